#include "xpath/step_eval.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "xpath/query.hpp"

namespace vantrove::xpath {
namespace {

enum class AxisGroup : std::uint8_t { Child, Descendant, Upward, Sideways, Attribute };

// Indexed by XPathAxis.
constexpr std::array<AxisGroup, 10> axis_groups = {
    AxisGroup::Child,     AxisGroup::Descendant, AxisGroup::Descendant, AxisGroup::Upward,
    AxisGroup::Sideways,  AxisGroup::Attribute,  AxisGroup::Upward,     AxisGroup::Upward,
    AxisGroup::Sideways,  AxisGroup::Sideways,
};

// The kind a node must have to pass a test on an axis group.
constexpr int no_node = -1;
constexpr int any_node = -2;
constexpr int element = static_cast<int>(NodeKind::Element);
constexpr int text = static_cast<int>(NodeKind::Text);
constexpr int comment = static_cast<int>(NodeKind::Comment);
constexpr int attribute = static_cast<int>(NodeKind::Attribute);

// Rows by XPathNodeTest, columns by AxisGroup.
constexpr std::array<std::array<int, 5>, 5> required_kind = {{
    /* NameTest       */ {element, element, element, element, attribute},
    /* AnyElementTest */ {element, element, element, element, attribute},
    /* TextTest       */ {text, text, no_node, no_node, no_node},
    /* CommentTest    */ {comment, no_node, no_node, no_node, no_node},
    /* AnyNodeTest    */ {any_node, any_node, any_node, any_node, no_node},
}};

struct NodeTest {
    const ParsedDocument& doc;
    int kind;
    bool by_name;
    std::string_view name;

    bool passes(NodeIndex index) const { return passes(doc.nodes[index]); }

    bool passes(const Node& n) const {
        if (kind == any_node) return true;
        if (kind != static_cast<int>(n.kind)) return false;
        if (!by_name) return true;
        if (n.name_len != name.size()) return false;
        if (name.empty()) return true;
        const char* at = doc.source + n.name_offset;
        return at[0] == name[0] && std::memcmp(at, name.data(), name.size()) == 0;
    }
};

NodeTest make_test(const ParsedDocument& doc, const XPathStep& step) {
    const auto test = static_cast<std::size_t>(step.test);
    const auto axis = static_cast<std::size_t>(step.axis);
    if (test >= required_kind.size() || axis >= axis_groups.size())
        return {doc, no_node, false, {}};
    const int kind = required_kind[test][static_cast<std::size_t>(axis_groups[axis])];
    const bool by_name = step.test == XPathNodeTest::NameTest;
    // A name test needs source text to compare against; without any, no
    // name can match but an empty one.
    if (by_name && doc.source == nullptr && !step.name.empty()) return {doc, no_node, false, {}};
    return {doc, kind, by_name, step.name};
}

// Pre-order walk below `from` through child chains, `from` excluded. The
// stack holds the next sibling to resume at each open level, which visits
// nodes in the same order as pushing every child chain in reverse.
template <class Visit>
void walk_descendants(const ParsedDocument& doc, NodeIndex from, std::vector<NodeIndex>& stack,
                      Visit&& visit) {
    stack.clear();
    NodeIndex current = doc.nodes[from].first_child;
    for (;;) {
        while (current != 0) {
            visit(current);
            const Node& n = doc.nodes[current];
            if (n.first_child != 0) {
                if (n.next_sibling != 0) stack.push_back(n.next_sibling);
                current = n.first_child;
            } else {
                current = n.next_sibling;
            }
        }
        if (stack.empty()) return;
        current = stack.back();
        stack.pop_back();
    }
}

template <class Visit>
void walk_chain(const ParsedDocument& doc, NodeIndex first, Visit&& visit) {
    for (NodeIndex k = first; k != 0; k = doc.nodes[k].next_sibling) visit(k);
}

template <class Visit>
void walk_ancestors(XPathEvalContext& context, NodeIndex from, Visit&& visit) {
    for (NodeIndex here = from; here > 1;) {
        const NodeIndex parent = indexed_parent(context, here);
        if (parent == 0) return;
        visit(parent);
        here = parent;  // the loop ends after node 1
    }
}

// Every node on `axis` from `from`, in axis order.
template <class Visit>
void walk_axis(XPathEvalContext& context, XPathAxis axis, NodeIndex from,
               std::vector<NodeIndex>& stack, Visit&& visit) {
    const ParsedDocument& doc = context.doc;
    switch (axis) {
    case XPathAxis::Child: walk_chain(doc, doc.nodes[from].first_child, visit); return;
    case XPathAxis::DescendantOrSelf: visit(from); [[fallthrough]];
    case XPathAxis::Descendant: walk_descendants(doc, from, stack, visit); return;
    case XPathAxis::Parent:
        if (const NodeIndex parent = indexed_parent(context, from); parent != 0) visit(parent);
        return;
    case XPathAxis::Self: visit(from); return;
    case XPathAxis::Attribute: walk_chain(doc, doc.nodes[from].first_attr, visit); return;
    case XPathAxis::AncestorOrSelf: visit(from); [[fallthrough]];
    case XPathAxis::Ancestor: walk_ancestors(context, from, visit); return;
    case XPathAxis::FollowingSibling: walk_chain(doc, doc.nodes[from].next_sibling, visit); return;
    case XPathAxis::PrecedingSibling: {
        const NodeIndex parent = indexed_parent(context, from);
        if (parent == 0) return;
        for (NodeIndex k = doc.nodes[parent].first_child; k != 0 && k != from;
             k = doc.nodes[k].next_sibling)
            visit(k);
        return;
    }
    }
}

// The string-value of an element, in place when it is one text run (the
// usual `<price>12.50</price>`), otherwise collected into `scratch`.
std::string_view element_text(const ParsedDocument& doc, NodeIndex element, std::string& scratch) {
    const NodeIndex first = doc.nodes[element].first_child;
    if (first == 0) return {};
    if (doc.nodes[first].kind == NodeKind::Text && doc.nodes[first].next_sibling == 0) return node_value(doc, first);
    scratch.clear();
    append_string_value(doc, element, scratch);
    return scratch;
}

// A predicate of one of the shapes most queries use, checked without
// building values: `@name op literal` or `child op literal` (either operand
// order; `child` a relative one-step path of child elements by name, with no
// predicates). It gives exactly what evaluate_expr followed by
// predicate_keeps gives: the comparison rules of compare_expr_values, a
// missing attribute read as the empty string, and none of these shapes
// depends on the position or the size.
class FastPredicate {
public:
    // Empty for any other shape, and when the general evaluation would reach
    // the nesting limit, so that it is the one to report it.
    static std::optional<FastPredicate> make(XPathEvalContext& context, const XPathPredExpr& expr) {
        if (expr.kind != XPathExprKind::BinaryOp || expr.op < XPathBinaryOp::Equal ||
            expr.op > XPathBinaryOp::GreaterEqual || expr.operands.size() < 2 || !expr.operands[0] ||
            !expr.operands[1])
            return std::nullopt;
        const auto is_literal = [](const XPathPredExpr& e) {
            return e.kind == XPathExprKind::StringLiteral || e.kind == XPathExprKind::NumberLiteral;
        };
        const bool subject_on_left = is_literal(*expr.operands[1]);
        if (!subject_on_left && !is_literal(*expr.operands[0])) return std::nullopt;
        const XPathPredExpr& subject = *expr.operands[subject_on_left ? 0 : 1];
        const XPathPredExpr& literal = *expr.operands[subject_on_left ? 1 : 0];

        FastPredicate fast;
        fast.op_ = expr.op;
        fast.subject_on_left_ = subject_on_left;
        // Guards the general evaluation enters: the comparison, its operand
        // and, for a path, the path itself.
        std::uint32_t levels = 2;
        if (subject.kind == XPathExprKind::AttributeRef && subject.text != "*") {
            fast.attribute_ = true;
            fast.name_ = subject.text;
        } else if (subject.kind == XPathExprKind::PathExpr) {
            levels = 3;
            if (context.depth + levels > max_nesting_depth) return std::nullopt;
            // Compiling may throw (a path nested past the limit) where the
            // general evaluation, run only for candidates, might never get
            // to it; such a predicate is left to the general evaluation.
            const XPathCompiledQuery* compiled_path = nullptr;
            try {
                compiled_path = &compiled_query(context, subject.path);
            } catch (const std::exception&) {
                return std::nullopt;
            }
            const XPathCompiledQuery& compiled = *compiled_path;
            if (compiled.is_union || compiled.path.absolute || compiled.path.steps.size() != 1) return std::nullopt;
            const XPathStep& step = compiled.path.steps.front();
            if (step.axis != XPathAxis::Child || step.test != XPathNodeTest::NameTest || !step.predicates.empty())
                return std::nullopt;
            fast.name_ = step.name;
        } else {
            return std::nullopt;
        }
        if (context.depth + levels > max_nesting_depth) return std::nullopt;
        const XPathValue value = literal.kind == XPathExprKind::NumberLiteral ? XPathValue(literal.number)
                                                                             : XPathValue(literal.text);
        fast.literal_ = make_comparand(context.doc, value);
        fast.literal_text_ = fast.literal_.is_number ? format_number(fast.literal_.number) : fast.literal_.text;
        return fast;
    }

    bool matches(const ParsedDocument& doc, NodeIndex node, std::string& scratch) const {
        if (attribute_) {
            std::string_view text;
            for (NodeIndex a = doc.nodes[node].first_attr; a != 0; a = doc.nodes[a].next_sibling) {
                if (node_name(doc, a) == name_) {
                    text = node_value(doc, a);
                    break;
                }
            }
            return compare_text(text, literal_, literal_text_, op_, subject_on_left_);
        }
        // The path's name test on the child axis: elements of that name.
        for (NodeIndex c = doc.nodes[node].first_child; c != 0; c = doc.nodes[c].next_sibling) {
            if (doc.nodes[c].kind == NodeKind::Element && node_name(doc, c) == name_ &&
                compare_text(element_text(doc, c, scratch), literal_, literal_text_, op_, subject_on_left_))
                return true;
        }
        return false;
    }

private:
    bool attribute_ = false;
    std::string name_;
    XPathBinaryOp op_ = XPathBinaryOp::Equal;
    bool subject_on_left_ = true;
    XPathComparand literal_;
    std::string literal_text_;
};

// The predicates of one step, applied to one candidate list after another
// during one evaluate_step call, each through its fast form when it has one.
class PredicateFilter {
public:
    PredicateFilter(XPathEvalContext& context, const XPathStep& step) : context_(context), step_(step) {
        fast_.reserve(step.predicates.size());
        for (const XPathPredicate& predicate : step.predicates) {
            fast_.emplace_back();
            if (!predicate.expr) continue;
            if (std::optional<FastPredicate> fast = FastPredicate::make(context, *predicate.expr))
                fast_.back().emplace(std::move(*fast));
            else
                position_free_ = false;
        }
    }

    // Every predicate has a fast form (or there is none): a candidate's fate
    // then does not depend on the other candidates.
    bool position_free() const { return position_free_; }
    bool has_predicates() const { return !fast_.empty(); }

    // For position_free() filters: whether one candidate passes them all.
    bool keeps(NodeIndex candidate) {
        for (const std::optional<FastPredicate>& fast : fast_)
            if (fast && !fast->matches(context_.doc, candidate, scratch_)) return false;
        return true;
    }

    // Keeps the candidates that pass every predicate in turn, in order.
    void apply(std::vector<NodeIndex>& candidates) {
        for (std::size_t p = 0; p < step_.predicates.size(); ++p) {
            if (candidates.empty()) return;
            const XPathPredicate& predicate = step_.predicates[p];
            if (!predicate.expr) continue;
            std::size_t kept = 0;
            if (fast_[p]) {
                for (const NodeIndex candidate : candidates)
                    if (fast_[p]->matches(context_.doc, candidate, scratch_)) candidates[kept++] = candidate;
            } else {
                const std::uint64_t size = candidates.size();
                for (std::size_t k = 0; k < candidates.size(); ++k) {
                    const XPathValue value = evaluate_expr(context_, *predicate.expr, candidates[k], k + 1, size);
                    if (predicate_keeps(value, k + 1)) candidates[kept++] = candidates[k];
                }
            }
            candidates.resize(kept);
        }
    }

private:
    XPathEvalContext& context_;
    const XPathStep& step_;
    std::vector<std::optional<FastPredicate>> fast_;
    bool position_free_ = true;
    std::string scratch_;
};

struct ParentAndChild {
    NodeIndex parent;
    NodeIndex child;
};

bool parent_before(const ParentAndChild& a, const ParentAndChild& b) { return a.parent < b.parent; }

constexpr NodeIndex document_node = 1;

// The parent of a node met in the child chain of `chain_owner`: the owner
// itself in a table built by the parser, where every node lies in exactly
// one chain, and only element and document nodes own chains.
NodeIndex parent_in_chain(XPathEvalContext& context, NodeIndex chain_owner, NodeIndex node) {
    const NodeKind kind = context.doc.nodes[chain_owner].kind;
    if (kind == NodeKind::Element || kind == NodeKind::Document) return chain_owner;
    return indexed_parent(context, node);
}

// One child step fused with the `descendant-or-self::node()` before it (and
// perhaps a parent step after it), as evaluated from the document node.
class DocumentChildren {
public:
    DocumentChildren(XPathEvalContext& context, const XPathStep& step, const XPathStep* parent_step)
        : test_(make_test(context.doc, step)),
          to_parent_(parent_step != nullptr),
          parent_test_(to_parent_ ? make_test(context.doc, *parent_step) : NodeTest{context.doc, any_node, false, {}}),
          filter_(context, step),
          filter_each_(filter_.position_free() && filter_.has_predicates()) {}

    bool selects_nothing() const { return test_.kind == no_node || parent_test_.kind == no_node; }

    // The node test, to be copied where the scan keeps it in registers.
    const NodeTest& test() const { return test_; }

    // A node met in the scan that passes the node test, with its parent. Out
    // of line: the scan's loop stays small.
    [[gnu::noinline]] void add(NodeIndex index, NodeIndex parent) {
        if (!filter_each_ || filter_.keeps(index)) found_.push_back({parent, index});
    }

    // The step's nodes from what the scan found: grouped by parent, in walk
    // order of the parents; within a group index order is chain order.
    void emit(XPathEvalContext& context, NodeSet& out) {
        if (!std::is_sorted(found_.begin(), found_.end(), parent_before))
            std::stable_sort(found_.begin(), found_.end(), parent_before);
        if (filter_.position_free()) {
            // Already filtered; the parents found are element or document nodes.
            for (const ParentAndChild& pair : found_) {
                if (!to_parent_)
                    out.push_back(pair.child);
                else if (parent_test_.passes(pair.parent))
                    out.push_back(pair.parent);
            }
            return;
        }
        std::vector<NodeIndex> candidates;
        for (std::size_t g = 0; g < found_.size();) {
            const NodeIndex owner = found_[g].parent;
            candidates.clear();
            for (; g < found_.size() && found_[g].parent == owner; ++g) candidates.push_back(found_[g].child);
            filter_.apply(candidates);
            for (const NodeIndex child : candidates) {
                if (!to_parent_)
                    out.push_back(child);
                else if (const NodeIndex parent = parent_in_chain(context, owner, child);
                         parent != 0 && parent_test_.passes(parent))
                    out.push_back(parent);
            }
        }
    }

private:
    NodeTest test_;
    bool to_parent_;
    NodeTest parent_test_;
    PredicateFilter filter_;
    bool filter_each_;
    std::vector<ParentAndChild> found_;
};

// Every node below the document node with its parent, in index order. The
// parser writes each node after its parent and its attributes, and a node's
// subtree fills the indexes up to its next sibling, so the walk from the
// document node is the table in index order with the attributes left out;
// the parent of a node is the innermost element whose index range holds it.
// This reads the table front to back once instead of chasing links.
template <class Visit>
void scan_document(const ParsedDocument& doc, Visit&& visit) {
    struct Open {
        NodeIndex node;
        NodeIndex last;  // the last index of its subtree
    };
    std::vector<Open> enclosing;  // the open elements around the current parent
    const auto count = static_cast<NodeIndex>(doc.node_count);
    NodeIndex parent = document_node, last = count - 1;
    const Node* const nodes = doc.nodes;
    for (NodeIndex i = document_node + 1; i < count; ++i) {
        const Node& n = nodes[i];
        if (n.kind == NodeKind::Attribute) continue;
        while (last < i) {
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

// The scan for one step, out of line so that its loop state stays in
// registers.
[[gnu::noinline]] void scan_document_for(const ParsedDocument& doc, const NodeTest test, DocumentChildren& step) {
    scan_document(doc, [&](const Node& n, NodeIndex i, NodeIndex parent) {
        if (test.passes(n)) step.add(i, parent);
    });
}

// The scan for several steps at once (`tests[k]` is the test of `steps[k]`).
[[gnu::noinline]] void scan_document_for_each(const ParsedDocument& doc, std::span<const NodeTest> tests,
                                              std::span<DocumentChildren> steps) {
    scan_document(doc, [&](const Node& n, NodeIndex i, NodeIndex parent) {
        for (std::size_t k = 0; k < tests.size(); ++k)
            if (tests[k].passes(n)) steps[k].add(i, parent);
    });
}

}  // namespace

NodeIndex find_parent(const ParsedDocument& doc, NodeIndex node) {
    if (doc.node_count <= 1) return 0;
    for (std::size_t i = 1; i < doc.node_count; ++i) {
        const NodeKind kind = doc.nodes[i].kind;
        if (kind != NodeKind::Document && kind != NodeKind::Element) continue;
        for (NodeIndex k = doc.nodes[i].first_child; k != 0; k = doc.nodes[k].next_sibling)
            if (k == node) return static_cast<NodeIndex>(i);
    }
    return 0;
}

std::vector<NodeIndex> build_parent_index(const ParsedDocument& doc) {
    std::vector<NodeIndex> parents(doc.node_count, 0);
    for (std::size_t i = 1; i < doc.node_count; ++i) {
        const NodeKind kind = doc.nodes[i].kind;
        if (kind != NodeKind::Document && kind != NodeKind::Element) continue;
        for (NodeIndex k = doc.nodes[i].first_child; k != 0; k = doc.nodes[k].next_sibling)
            if (parents[k] == 0) parents[k] = static_cast<NodeIndex>(i);  // first chain wins, as in the scan
    }
    return parents;
}

NodeIndex indexed_parent(XPathEvalContext& context, NodeIndex node) {
    if (!context.parents_built) {
        context.parents = build_parent_index(context.doc);
        context.parents_built = true;
    }
    return node < context.parents.size() ? context.parents[node] : 0;
}

bool predicate_keeps(const XPathValue& value, std::uint64_t position) {
    switch (value.index()) {
    case NodeSetValue: return !std::get<NodeSet>(value).empty();
    case StringValue: return !std::get<std::string>(value).empty();
    case NumberValue: {
        // Truncation toward zero to unsigned 64 bits, done only where it is
        // defined: NaN, infinities, negatives and values below 1 select no
        // position, and neither does anything of 2^64 or more.
        const double x = std::get<double>(value);
        if (!(x >= 1.0) || !(x < 18446744073709551616.0)) return false;
        return static_cast<std::uint64_t>(x) == position;
    }
    default: return std::get<bool>(value);
    }
}

NodeSet evaluate_step(XPathEvalContext& context, std::span<const NodeIndex> nodes,
                      const XPathStep& step) {
    NodeSet out;
    const NodeTest test = make_test(context.doc, step);
    if (test.kind == no_node) return out;
    std::vector<NodeIndex> stack;

    if (step.predicates.empty()) {
        for (NodeIndex from : nodes)
            walk_axis(context, step.axis, from, stack, [&](NodeIndex k) {
                if (test.passes(k)) out.push_back(k);
            });
        return out;
    }

    PredicateFilter filter(context, step);
    std::vector<NodeIndex> candidates;
    for (NodeIndex from : nodes) {
        candidates.clear();
        walk_axis(context, step.axis, from, stack, [&](NodeIndex k) {
            if (test.passes(k)) candidates.push_back(k);
        });
        filter.apply(candidates);
        out.insert(out.end(), candidates.begin(), candidates.end());
    }
    return out;
}

NodeSet evaluate_descendant_children(XPathEvalContext& context, std::span<const NodeIndex> nodes,
                                     const XPathStep& step, const XPathStep* parent_step) {
    NodeSet out;
    const ParsedDocument& doc = context.doc;
    const NodeTest test = make_test(doc, step);
    if (test.kind == no_node) return out;
    const bool to_parent = parent_step != nullptr;
    const NodeTest parent_test = to_parent ? make_test(doc, *parent_step) : NodeTest{doc, any_node, false, {}};
    if (parent_test.kind == no_node) return out;
    PredicateFilter filter(context, step);
    std::vector<NodeIndex> candidates;
    std::vector<NodeIndex> stack;
    // The survivors among one node's candidates, or their parent once each.
    auto emit = [&](NodeIndex owner, const std::vector<NodeIndex>& survivors) {
        if (!to_parent) {
            out.insert(out.end(), survivors.begin(), survivors.end());
            return;
        }
        for (const NodeIndex child : survivors) {
            const NodeIndex parent = parent_in_chain(context, owner, child);
            if (parent != 0 && parent_test.passes(parent)) out.push_back(parent);
        }
    };
    // One node of the descendant-or-self walk: its children through the step.
    auto children_of = [&](NodeIndex owner) {
        const NodeIndex first = doc.nodes[owner].first_child;
        if (first == 0) return;
        candidates.clear();
        for (NodeIndex k = first; k != 0; k = doc.nodes[k].next_sibling)
            if (test.passes(k)) candidates.push_back(k);
        filter.apply(candidates);
        emit(owner, candidates);
    };
    for (NodeIndex from : nodes) {
        if (from == document_node && doc.nodes[from].kind == NodeKind::Document) {
            DocumentChildren fused(context, step, parent_step);
            scan_document_for(doc, fused.test(), fused);
            fused.emit(context, out);
            continue;
        }
        children_of(from);
        walk_descendants(doc, from, stack, children_of);
    }
    return out;
}

std::vector<NodeSet> evaluate_document_children(XPathEvalContext& context, std::span<const FusedChildStep> steps) {
    std::vector<DocumentChildren> fused;
    fused.reserve(steps.size());
    for (const FusedChildStep& step : steps) fused.emplace_back(context, *step.step, step.parent_step);
    std::vector<NodeSet> out(steps.size());
    if (context.doc.node_count < 2 || context.doc.nodes[document_node].kind != NodeKind::Document) {
        for (std::size_t k = 0; k < steps.size(); ++k)
            out[k] = evaluate_descendant_children(context, std::span<const NodeIndex>(&document_node, 1),
                                                  *steps[k].step, steps[k].parent_step);
        return out;
    }
    std::vector<NodeTest> tests;
    for (const DocumentChildren& step : fused) tests.push_back(step.test());
    scan_document_for_each(context.doc, tests, fused);
    for (std::size_t k = 0; k < steps.size(); ++k)
        if (!fused[k].selects_nothing()) fused[k].emit(context, out[k]);
    return out;
}

NodeSet evaluate_child_parents(XPathEvalContext& context, std::span<const NodeIndex> nodes,
                               const XPathStep& step, const XPathStep& parent_step) {
    NodeSet out;
    const ParsedDocument& doc = context.doc;
    const NodeTest test = make_test(doc, step);
    const NodeTest parent_test = make_test(doc, parent_step);
    if (test.kind == no_node || parent_test.kind == no_node) return out;
    PredicateFilter filter(context, step);
    std::vector<NodeIndex> candidates;
    for (NodeIndex from : nodes) {
        candidates.clear();
        for (NodeIndex k = doc.nodes[from].first_child; k != 0; k = doc.nodes[k].next_sibling)
            if (test.passes(k)) candidates.push_back(k);
        filter.apply(candidates);
        for (const NodeIndex child : candidates) {
            const NodeIndex parent = parent_in_chain(context, from, child);
            if (parent != 0 && parent_test.passes(parent)) out.push_back(parent);
        }
    }
    return out;
}

NodeSet evaluate_step(const ParsedDocument& doc, const NodeSet& nodes, const XPathStep& step) {
    XPathEvalContext context(doc);
    return evaluate_step(context, nodes, step);
}

}  // namespace vantrove::xpath
