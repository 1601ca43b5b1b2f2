#include "xpath/eval/fast_paths.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <type_traits>

#include "xpath/eval/axes.hpp"
#include "xpath/eval/evaluator.hpp"
#include "xpath/value.hpp"

namespace vantrove::xpath {
namespace {

// The node-at-a-time part of a step's predicates: those with an in-place
// form are checked during the scan, the others afterwards.
struct StepFilter {
    const ParsedDocument& doc;
    const Step& step;
    bool all_in_place = true;

    StepFilter(const ParsedDocument& document, const Step& s) : doc(document), step(s) {
        for (std::size_t p = 0; p < step.predicates.size(); ++p)
            if (p >= step.in_place.size() || step.in_place[p].kind == InPlaceKind::None) all_in_place = false;
    }

    bool keeps_in_place(NodeIndex node) const {
        for (const InPlacePredicate& predicate : step.in_place)
            if (predicate.kind != InPlaceKind::None && !in_place_keeps(doc, predicate, node)) return false;
        return true;
    }

    // The remaining predicates, which look at no position, on the candidates.
    void finish(EvalContext& context, NodeSet& candidates) const {
        if (all_in_place) return;
        for (std::size_t p = 0; p < step.predicates.size(); ++p) {
            if (p < step.in_place.size() && step.in_place[p].kind != InPlaceKind::None) continue;
            std::size_t kept = 0;
            for (NodeIndex n : candidates)
                if (predicate_keeps(context, step, p, n, 1, 1)) candidates[kept++] = n;
            candidates.resize(kept);
        }
    }
};

// Every non-attribute node in (top, end] with its parent, front to back.
// A node's subtree is the index range up to its next sibling (or up to the
// end of the enclosing subtree), so the parent is the innermost open node
// whose range holds the index; no parent index is needed.
template <class Visit>
void scan_with_parents(const ParsedDocument& doc, NodeIndex top, NodeIndex end, Visit&& visit) {
    struct Open {
        NodeIndex node;
        NodeIndex last;
    };
    std::vector<Open> enclosing;
    const Node* nodes = doc.nodes;
    NodeIndex parent = top, last = end;
    for (NodeIndex i = top + 1; i <= end && i > top; ++i) {
        const Node& n = nodes[i];
        if (n.kind == NodeKind::Attribute) continue;
        while (last < i && !enclosing.empty()) {
            parent = enclosing.back().node;
            last = enclosing.back().last;
            enclosing.pop_back();
        }
        visit(n, i, parent);
        if (n.first_child != 0) {
            enclosing.push_back({parent, last});
            if (n.next_sibling != 0) last = n.next_sibling - 1;
            parent = i;
        }
    }
}

// Whether the index of elements by name serves a step: a name test whose
// predicates read a candidate's own record and start tag only. A predicate
// on its children reads the rest of its subtree too, and then one pass front
// to back over the table, which the hardware fetches ahead, beats jumping
// from candidate to candidate.
bool index_serves(const TestMatcher& matcher, const Step& step) {
    if (matcher.test != NodeTest::Name || matcher.principal != NodeKind::Element) return false;
    if (step.in_place.size() != step.predicates.size()) return false;
    for (const InPlacePredicate& predicate : step.in_place)
        if (predicate.kind != InPlaceKind::AttributeCompare && predicate.kind != InPlaceKind::AttributeExists)
            return false;
    return true;
}

// The predicate of a step that the index of elements by attribute value
// serves: `@name = 'text'`, tested in place. Null when none is.
const InPlacePredicate* key_predicate(const TestMatcher& matcher, const Step& step) {
    if (!index_serves(matcher, step)) return nullptr;
    for (const InPlacePredicate& predicate : step.in_place)
        if (predicate.kind == InPlaceKind::AttributeCompare && predicate.op == BinaryOp::Equal &&
            !predicate.literal_is_number)
            return &predicate;
    return nullptr;
}

// The elements a keyed step may select, from the document's index of them
// by attribute value once it is built; null before (the caller scans). The
// step's predicates, the key's included, are still tested on each.
const ElementsByAttributeValue* keyed_elements(const EvalContext& context, const TestMatcher& matcher,
                                               const InPlacePredicate& key) {
    const ParsedDocument& doc = context.doc;
    if (doc.attribute_indexes == nullptr) return nullptr;
    const ElementsByName* names = doc.elements_by_name != nullptr ? doc.elements_by_name->built() : nullptr;
    return doc.attribute_indexes->request(doc, names, matcher.name, key.name);
}

// Whether reading `candidates` elements one by one beats the scan, where
// each must be tested: a candidate's record and start tag are a few cache
// lines fetched at random, and with a table larger than the caches that
// costs as much as streaming some dozens of records. A small table is read
// from the caches either way.
bool candidates_pay(const ParsedDocument& doc, bool tested, std::size_t candidates) {
    constexpr std::size_t records_per_candidate = 64;
    constexpr std::size_t cached_records = std::size_t{1} << 17;  // 4 MiB of records
    return !tested || doc.node_count <= cached_records || candidates * records_per_candidate <= doc.node_count;
}

// Where a scan puts the nodes it keeps: a node set (which takes a run of an
// index in one copy), or a function called with each.
template <class Keep>
void keep_node(Keep& keep, NodeIndex node) {
    if constexpr (std::is_same_v<Keep, NodeSet>)
        keep.push_back(node);
    else
        keep(node);
}

// The elements of `named` in (x, end] that pass the filter, to `keep`.
template <class Keep>
void keep_named(const StepFilter& filter, std::span<const NodeIndex> named, NodeIndex x, NodeIndex end, Keep& keep) {
    const std::span<const NodeIndex> within = named_within(named, x, end);
    const auto first = within.begin(), last = within.end();
    if (filter.step.in_place.empty()) {
        if constexpr (std::is_same_v<Keep, NodeSet>)
            keep.insert(keep.end(), first, last);
        else
            for (auto at = first; at != last; ++at) keep(*at);
        return;
    }
    // The elements lie hundreds of bytes apart, too far for the hardware to
    // fetch ahead: their records with the two lines after them (their
    // attributes and first children, which the next steps read), and the
    // source where their attributes are written, are asked for a few
    // elements early.
    const Node* nodes = filter.doc.nodes;
    const char* source = filter.doc.source;
    for (auto at = first; at != last; ++at) {
        if (last - at > 16) {
            __builtin_prefetch(nodes + at[16]);
            __builtin_prefetch(reinterpret_cast<const char*>(nodes + at[16]) + 64);
            __builtin_prefetch(reinterpret_cast<const char*>(nodes + at[16]) + 128);
        }
        if (last - at > 8 && source != nullptr) __builtin_prefetch(source + nodes[at[8]].name_offset);
        if (filter.keeps_in_place(*at)) keep_node(keep, *at);
    }
}

// The descendants of the input's nodes that pass `child`'s test and the
// in-place forms of its predicates, in document order, to `keep`; the
// caller applies the other predicates.
template <class Keep>
void scan_descendants(EvalContext& context, const NodeSet& input, const Step& child, const StepFilter& filter,
                      Keep& keep) {
    const ParsedDocument& doc = context.doc;
    const Node* nodes = doc.nodes;
    const TestMatcher matcher = make_matcher(context, child);
    NodeIndex covered = 0;
    // The elements of an index that lie in the input's subtrees, tested.
    const auto keep_indexed = [&](std::span<const NodeIndex> candidates) {
        for (NodeIndex x : input) {
            if (x <= covered) continue;
            const NodeIndex end = subtree_end(context, x);
            keep_named(filter, candidates, x, end, keep);
            covered = std::max(covered, end);
        }
    };
    const InPlacePredicate* key = key_predicate(matcher, child);
    if (const ElementsByAttributeValue* keyed = key != nullptr ? keyed_elements(context, matcher, *key) : nullptr) {
        keep_indexed(keyed->candidates(key->literal_text));
        return;
    }
    const ElementsByName* index = index_serves(matcher, child) ? element_index(context) : nullptr;
    const std::span<const NodeIndex> named =
        index != nullptr ? index->named(matcher.name) : std::span<const NodeIndex>{};
    if (index != nullptr && candidates_pay(doc, !child.in_place.empty(), named.size())) {
        keep_indexed(named);
        return;
    }
    for (NodeIndex x : input) {
        if (x <= covered) continue;  // inside a subtree already scanned
        const NodeIndex end = subtree_end(context, x);
        if (matcher.test == NodeTest::Name) {
            for (NodeIndex i = x + 1; i <= end && i > x; ++i) {
                const Node& n = nodes[i];
                if (n.kind == NodeKind::Element && matcher.has_name(n) && filter.keeps_in_place(i)) keep_node(keep, i);
            }
        } else {
            for (NodeIndex i = x + 1; i <= end && i > x; ++i) {
                const Node& n = nodes[i];
                if (n.kind != NodeKind::Attribute && matcher.passes(i) && filter.keeps_in_place(i)) keep_node(keep, i);
            }
        }
        covered = std::max(covered, end);
    }
}

NodeSet descendant_scan(EvalContext& context, const NodeSet& input, const Step& child) {
    const StepFilter filter(context.doc, child);
    NodeSet out;
    scan_descendants(context, input, child, filter, out);
    filter.finish(context, out);
    return out;
}

// Whether the step after a scan's `child::T[p]` is read during the scan:
// a plain `child::U` after predicates that are all checked in place, which
// read the kept element's children just before (`//item[price > 50]/name`).
// Read later, those records would come from memory a second time.
bool fuses_child_step(EvalContext& context, const Step& child, const Step& next) {
    if (child.in_place.empty() || next.axis != Axis::Child || !next.predicates.empty() ||
        next.plan != StepPlan::General)
        return false;
    if (!StepFilter(context.doc, child).all_in_place) return false;
    const TestMatcher matcher = make_matcher(context, next);
    return !matcher.never && matcher.test == NodeTest::Name && matcher.principal == NodeKind::Element;
}

// `descendant::T[p]/child::U` where fuses_child_step holds: each kept
// element's U children are taken as it is kept.
NodeSet descendant_scan_children(EvalContext& context, const NodeSet& input, const Step& child, const Step& next) {
    const ParsedDocument& doc = context.doc;
    const Node* nodes = doc.nodes;
    const StepFilter filter(doc, child);
    const TestMatcher matcher = make_matcher(context, next);
    NodeSet out;
    auto keep_children = [&](NodeIndex x) {
        for (NodeIndex k = nodes[x].first_child; k != 0; k = nodes[k].next_sibling)
            if (nodes[k].kind == NodeKind::Element && matcher.has_name(nodes[k])) out.push_back(k);
    };
    scan_descendants(context, input, child, filter, keep_children);
    // A kept element inside another one puts its children among the outer
    // one's: back into document order (no node has two parents, so no
    // duplicates).
    normalize(out, doc.node_count);
    return out;
}

NodeSet descendant_parent_scan(EvalContext& context, const NodeSet& input, const Step& child, const Step& up) {
    const ParsedDocument& doc = context.doc;
    const TestMatcher matcher = make_matcher(context, child);
    const TestMatcher parent_matcher = make_matcher(context, up);
    const StepFilter filter(doc, child);
    NodeMarks parents(doc.node_count);
    NodeSet found, found_parents;
    NodeIndex covered = 0, last_marked = 0;
    for (NodeIndex x : input) {
        if (x <= covered) continue;
        const NodeIndex end = subtree_end(context, x);
        const bool element_name = matcher.test == NodeTest::Name;
        scan_with_parents(doc, x, end, [&](const Node& n, NodeIndex i, NodeIndex parent) {
            const bool passes = element_name ? n.kind == NodeKind::Element && matcher.has_name(n) : matcher.passes(i);
            if (!passes || !filter.keeps_in_place(i)) return;
            if (filter.all_in_place) {
                // Siblings come in runs: most matches repeat the last parent.
                if (parent != last_marked) parents.mark(parent);
                last_marked = parent;
            } else {
                found.push_back(i);
                found_parents.push_back(parent);
            }
        });
        covered = std::max(covered, end);
    }
    if (!filter.all_in_place) {
        NodeSet kept = found;
        filter.finish(context, kept);
        // `kept` is a subsequence of `found`: walk both to pair parents.
        std::size_t j = 0;
        for (std::size_t k = 0; k < found.size() && j < kept.size(); ++k)
            if (found[k] == kept[j]) {
                parents.mark(found_parents[k]);
                ++j;
            }
    }
    NodeSet all, out;
    parents.collect(all);
    for (NodeIndex p : all)
        if (parent_matcher.passes(p)) out.push_back(p);
    return out;
}

NodeSet child_parents(EvalContext& context, const NodeSet& input, const Step& child, const Step& up) {
    const ParsedDocument& doc = context.doc;
    const TestMatcher matcher = make_matcher(context, child);
    const TestMatcher parent_matcher = make_matcher(context, up);
    const StepFilter filter(doc, child);
    NodeSet out, candidates;
    for (NodeIndex x : input) {
        if (!parent_matcher.passes(x)) continue;
        candidates.clear();
        for (NodeIndex k = doc.nodes[x].first_child; k != 0; k = doc.nodes[k].next_sibling)
            if (matcher.passes(k) && filter.keeps_in_place(k)) candidates.push_back(k);
        filter.finish(context, candidates);
        if (!candidates.empty()) out.push_back(x);
    }
    // A parent is a parent of something only once it is reached: `input`
    // is in document order, so `out` is too.
    return out;
}

bool shares_scan(const Expr& branch) {
    return branch.kind == ExprKind::Path && branch.start == PathStart::Root && branch.steps.size() >= 2 &&
           branch.steps[0].plan == StepPlan::DescendantScan;
}

}  // namespace

std::size_t run_planned_steps(EvalContext& context, const std::vector<Step>& steps, std::size_t first,
                              NodeSet& current) {
    switch (steps[first].plan) {
    case StepPlan::DescendantScan:
        if (first + 2 < steps.size() && fuses_child_step(context, steps[first + 1], steps[first + 2])) {
            current = descendant_scan_children(context, current, steps[first + 1], steps[first + 2]);
            return 3;
        }
        current = descendant_scan(context, current, steps[first + 1]);
        return 2;
    case StepPlan::DescendantParentScan:
        current = descendant_parent_scan(context, current, steps[first + 1], steps[first + 2]);
        return 3;
    case StepPlan::ChildParent: current = child_parents(context, current, steps[first], steps[first + 1]); return 2;
    case StepPlan::General: break;
    }
    current = run_steps(context, steps, first, std::move(current));
    return steps.size() - first;
}

bool in_place_keeps(const ParsedDocument& doc, const InPlacePredicate& predicate, NodeIndex node) {
    const Node* nodes = doc.nodes;
    switch (predicate.kind) {
    case InPlaceKind::AttributeExists: return find_attribute(doc, node, predicate.name) != 0;
    case InPlaceKind::AttributeCompare:
        for (NodeIndex a = nodes[node].first_attr; a != 0; a = nodes[a].next_sibling)
            if (nodes[a].name_len == predicate.name.size() && node_name(doc, a) == predicate.name &&
                compare_text(node_value(doc, a), predicate.literal_is_number, predicate.literal_number,
                             predicate.literal_text, predicate.op, predicate.subject_on_left))
                return true;
        return false;
    case InPlaceKind::ChildCompare: {
        std::string scratch;
        for (NodeIndex c = nodes[node].first_child; c != 0; c = nodes[c].next_sibling)
            if (nodes[c].kind == NodeKind::Element && nodes[c].name_len == predicate.name.size() &&
                node_name(doc, c) == predicate.name &&
                compare_text(string_value_view(doc, c, scratch), predicate.literal_is_number, predicate.literal_number,
                             predicate.literal_text, predicate.op, predicate.subject_on_left))
                return true;
        return false;
    }
    case InPlaceKind::None: break;
    }
    return false;
}

NodeSet evaluate_shared_union(EvalContext& context, const Expr& expr, const Focus& focus) {
    const ParsedDocument& doc = context.doc;
    const Node* nodes = doc.nodes;
    std::vector<const Expr*> shared;
    std::vector<TestMatcher> matchers;
    std::vector<StepFilter> filters;
    NodeSet all;
    for (const Expr& branch : expr.operands) {
        if (shares_scan(branch)) {
            shared.push_back(&branch);
            matchers.push_back(make_matcher(context, branch.steps[1]));
            filters.emplace_back(doc, branch.steps[1]);
        } else {
            NodeSet part = evaluate_node_set(context, branch, focus);
            all.insert(all.end(), part.begin(), part.end());
        }
    }
    if (shared.empty()) return all;
    // Every shared branch starts at the same node: they are all the query's
    // own paths or all inside one predicate.
    const NodeIndex top = shared.front()->top_level ? context.top_root : document_node;
    const NodeIndex end = subtree_end(context, top);
    std::vector<NodeSet> found(shared.size());
    bool element_names = true;  // the usual case, which gets a lean loop
    for (const TestMatcher& m : matchers) element_names = element_names && m.test == NodeTest::Name;
    // Branches that all look elements up by key read the elements that hold
    // the keys, once the indexes of them are built.
    std::vector<std::span<const NodeIndex>> keyed(shared.size());
    bool all_keyed = true;
    for (std::size_t b = 0; b < shared.size(); ++b) {
        const InPlacePredicate* key = key_predicate(matchers[b], shared[b]->steps[1]);
        const ElementsByAttributeValue* values = key != nullptr ? keyed_elements(context, matchers[b], *key) : nullptr;
        if (values == nullptr)
            all_keyed = false;
        else
            keyed[b] = values->candidates(key->literal_text);
    }
    bool indexed = element_names && !all_keyed;
    for (std::size_t b = 0; b < shared.size() && indexed; ++b) indexed = index_serves(matchers[b], shared[b]->steps[1]);
    const ElementsByName* index = indexed ? element_index(context) : nullptr;
    if (index != nullptr) {
        std::size_t candidates = 0;
        bool tested = false;
        for (std::size_t b = 0; b < shared.size(); ++b) {
            candidates += index->named(matchers[b].name).size();
            tested = tested || !shared[b]->steps[1].in_place.empty();
        }
        if (!candidates_pay(doc, tested, candidates)) index = nullptr;
    }
    if (all_keyed) {
        for (std::size_t b = 0; b < shared.size(); ++b) keep_named(filters[b], keyed[b], top, end, found[b]);
    } else if (index != nullptr) {
        // Each branch reads its own elements only, which beats one shared
        // pass over every node for any handful of names.
        for (std::size_t b = 0; b < shared.size(); ++b)
            keep_named(filters[b], index->named(matchers[b].name), top, end, found[b]);
    } else if (element_names) {
        for (NodeIndex i = top + 1; i <= end && i > top; ++i) {
            const Node& n = nodes[i];
            if (n.kind != NodeKind::Element) continue;
            for (std::size_t b = 0; b < shared.size(); ++b)
                if (matchers[b].has_name(n) && filters[b].keeps_in_place(i)) found[b].push_back(i);
        }
    } else {
        for (NodeIndex i = top + 1; i <= end && i > top; ++i) {
            const Node& n = nodes[i];
            if (n.kind == NodeKind::Attribute) continue;
            for (std::size_t b = 0; b < shared.size(); ++b)
                if (matchers[b].passes(i) && filters[b].keeps_in_place(i)) found[b].push_back(i);
        }
    }
    for (std::size_t b = 0; b < shared.size(); ++b) {
        filters[b].finish(context, found[b]);
        NodeSet part = run_steps(context, shared[b]->steps, 2, std::move(found[b]));
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace vantrove::xpath
