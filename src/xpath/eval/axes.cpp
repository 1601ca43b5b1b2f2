#include "xpath/eval/axes.hpp"

#include <algorithm>

namespace vantrove::xpath {

TestMatcher make_matcher(EvalContext& context, const Step& step) {
    TestMatcher matcher;
    matcher.doc = &context.doc;
    matcher.test = step.test;
    matcher.principal = step.axis == Axis::Attribute ? NodeKind::Attribute : NodeKind::Element;
    matcher.name = step.name;
    matcher.never = step.axis == Axis::Namespace;
    if (matcher.never) return matcher;
    if (step.test == NodeTest::ExpandedName || step.test == NodeTest::NamespaceWildcard) {
        matcher.namespaces = &namespaces_of(context);
        matcher.namespace_id = matcher.namespaces->id_of(step.uri);
        matcher.never = matcher.namespace_id == NamespaceTable::absent;
    } else if (step.resolves_namespaces && step.axis == Axis::Attribute &&
               (step.test == NodeTest::Any || step.test == NodeTest::Node)) {
        matcher.namespaces = &namespaces_of(context);
        matcher.skip_declarations = true;
    }
    return matcher;
}

NodeIndex subtree_end(EvalContext& context, NodeIndex node) {
    const ParsedDocument& doc = context.doc;
    const Node* nodes = doc.nodes;
    const auto last = static_cast<NodeIndex>(doc.node_count - 1);
    if (node == 0) return 0;  // the null record has no subtree
    if (node == document_node) return last;
    if (nodes[node].kind == NodeKind::Attribute) return node;
    if (nodes[node].next_sibling != 0) return nodes[node].next_sibling - 1;
    // A root element that nothing follows at the top level holds every later
    // record: the walk below would read each of its children's records.
    if (node == doc.root) return last;
    if (context.parents_built) {
        for (NodeIndex k = node; k > document_node; k = context.parents[k])
            if (nodes[k].next_sibling != 0) return nodes[k].next_sibling - 1;
        return last;
    }
    // Down the last children to the last node of the subtree, then past the
    // attributes of that node.
    NodeIndex end = node;
    for (NodeIndex child = nodes[node].first_child; child != 0;) {
        end = child;
        while (nodes[end].next_sibling != 0) end = nodes[end].next_sibling;
        child = nodes[end].first_child;
    }
    for (NodeIndex a = nodes[end].first_attr; a != 0; a = nodes[a].next_sibling) end = std::max(end, a);
    return end;
}

namespace {

// Child steps from at most this many nodes read each sibling chain with
// its records fetched early; from more, the chains are short (the children
// of the elements a scan found) and lie in records read just before.
constexpr std::size_t few_parents = 16;

// descendant::T and descendant-or-self::T for a name T, from any node-set:
// the index's elements of that name inside each subtree, or a pass over
// the subtrees that tests names in place. In document order, once each.
NodeSet named_descendants(EvalContext& context, Axis axis, const NodeSet& from, const TestMatcher& matcher) {
    const Node* nodes = context.doc.nodes;
    const ElementsByName* index = element_index(context);
    const std::span<const NodeIndex> named =
        index != nullptr ? index->named(matcher.name) : std::span<const NodeIndex>{};
    NodeSet out;
    NodeIndex covered = 0;
    for (NodeIndex x : from) {
        if (x <= covered) continue;  // inside a subtree already read, itself included
        if (axis == Axis::DescendantOrSelf && nodes[x].kind == NodeKind::Element && matcher.has_name(nodes[x]))
            out.push_back(x);
        const NodeIndex end = subtree_end(context, x);
        if (index != nullptr) {
            const std::span<const NodeIndex> within = named_within(named, x, end);
            out.insert(out.end(), within.begin(), within.end());
        } else {
            for (NodeIndex k = x + 1; k <= end && k > x; ++k)
                if (nodes[k].kind == NodeKind::Element && matcher.has_name(nodes[k])) out.push_back(k);
        }
        covered = std::max(covered, end);
    }
    return out;
}

}  // namespace

NodeSet axis_of_set(EvalContext& context, Axis axis, const NodeSet& from, const TestMatcher& matcher) {
    NodeSet out;
    if (from.empty() || matcher.never) return out;
    if (context.use_plan && (axis == Axis::Descendant || axis == Axis::DescendantOrSelf) &&
        matcher.test == NodeTest::Name && matcher.principal == NodeKind::Element)
        return named_descendants(context, axis, from, matcher);
    const ParsedDocument& doc = context.doc;
    const Node* nodes = doc.nodes;
    const auto count = static_cast<NodeIndex>(doc.node_count);
    auto keep = [&](NodeIndex k) {
        if (matcher.passes(k)) out.push_back(k);
    };
    if (from.size() == 1 && axis != Axis::Child && axis != Axis::Attribute) {
        // One node (every path inside a predicate): its walk, without the
        // marks a set needs, then into document order.
        std::vector<NodeIndex> scratch;
        walk_axis(context, axis, from.front(), scratch, [&](NodeIndex k) {
            keep(k);
            return true;
        });
        if (is_reverse(axis)) std::reverse(out.begin(), out.end());
        return out;
    }
    switch (axis) {
    case Axis::Child:
        if (from.size() <= few_parents) {
            // A step into a large document's top levels (`/catalog/item`):
            // long sibling chains, read with their records fetched early.
            for (NodeIndex x : from) for_each_child(doc, x, keep);
            break;
        }
        if (matcher.test == NodeTest::Name) {
            // The usual step after a scan (`//item/name`), in a loop that
            // tests names in place rather than through passes().
            for (NodeIndex x : from)
                for (NodeIndex k = nodes[x].first_child; k != 0; k = nodes[k].next_sibling)
                    if (nodes[k].kind == NodeKind::Element && matcher.has_name(nodes[k])) out.push_back(k);
            break;
        }
        for (NodeIndex x : from)
            for (NodeIndex k = nodes[x].first_child; k != 0; k = nodes[k].next_sibling) keep(k);
        break;
    case Axis::Attribute:
        for (NodeIndex x : from)
            for (NodeIndex k = nodes[x].first_attr; k != 0; k = nodes[k].next_sibling) keep(k);
        break;
    case Axis::Self:
        for (NodeIndex x : from) keep(x);
        break;
    case Axis::Descendant:
    case Axis::DescendantOrSelf: {
        // `from` is in document order: a node inside the subtree scanned
        // last adds nothing new.
        // An attribute inside a scanned subtree is its own descendant-or-self
        // and is added out of order.
        NodeIndex covered = 0;
        bool ordered = true;
        for (NodeIndex x : from) {
            if (x <= covered) {
                if (axis == Axis::DescendantOrSelf && nodes[x].kind == NodeKind::Attribute && matcher.passes(x)) {
                    out.push_back(x);
                    ordered = false;
                }
                continue;
            }
            const NodeIndex end = subtree_end(context, x);
            if (axis == Axis::DescendantOrSelf) keep(x);
            for (NodeIndex k = x + 1; k <= end && k > x; ++k)
                if (nodes[k].kind != NodeKind::Attribute) keep(k);
            covered = std::max(covered, end);
        }
        if (!ordered) normalize(out, doc.node_count);
        return out;
    }
    case Axis::Parent:
        for (NodeIndex x : from)
            if (const NodeIndex parent = parent_of(context, x); parent != 0) keep(parent);
        break;
    case Axis::Ancestor:
    case Axis::AncestorOrSelf: {
        // Each node climbs until it meets a node already climbed through.
        NodeMarks seen(doc.node_count);
        for (NodeIndex x : from) {
            if (axis == Axis::AncestorOrSelf) seen.mark(x);
            for (NodeIndex k = parent_of(context, x); k != 0 && seen.mark(k); k = parent_of(context, k)) {
            }
        }
        NodeSet all;
        seen.collect(all);
        for (NodeIndex k : all) keep(k);
        return out;
    }
    case Axis::FollowingSibling: {
        NodeMarks seen(doc.node_count);
        for (NodeIndex x : from) {
            if (nodes[x].kind == NodeKind::Attribute) continue;
            for (NodeIndex k = nodes[x].next_sibling; k != 0 && seen.mark(k); k = nodes[k].next_sibling) {
            }
        }
        NodeSet all;
        seen.collect(all);
        for (NodeIndex k : all) keep(k);
        return out;
    }
    case Axis::PrecedingSibling: {
        // The last member of a chain has every other member's preceding
        // siblings among its own: walk each chain once, from the last.
        NodeMarks chains(doc.node_count);
        for (auto it = from.rbegin(); it != from.rend(); ++it) {
            const NodeIndex x = *it;
            const NodeIndex parent = parent_of(context, x);
            if (nodes[x].kind == NodeKind::Attribute || parent == 0 || !chains.mark(parent)) continue;
            for (NodeIndex k = nodes[parent].first_child; k != 0 && k != x; k = nodes[k].next_sibling) keep(k);
        }
        break;
    }
    case Axis::Following: {
        // The following nodes of the node whose subtree ends first hold
        // every other node's.
        NodeIndex first_end = count;
        for (NodeIndex x : from)
            if (x != 0) first_end = std::min(first_end, subtree_end(context, x));
        for (NodeIndex k = first_end + 1; k < count; ++k)
            if (nodes[k].kind != NodeKind::Attribute) keep(k);
        return out;
    }
    case Axis::Preceding: {
        // Likewise those of the last node hold every other node's.
        const NodeIndex last = from.back();
        std::vector<NodeIndex> scratch;
        NodeSet reversed;
        walk_axis(context, Axis::Preceding, last, scratch, [&](NodeIndex k) {
            if (matcher.passes(k)) reversed.push_back(k);
            return true;
        });
        out.assign(reversed.rbegin(), reversed.rend());
        return out;
    }
    case Axis::Namespace: return out;
    }
    normalize(out, doc.node_count);
    return out;
}

}  // namespace vantrove::xpath
