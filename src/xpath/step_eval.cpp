#include "xpath/step_eval.hpp"

#include <array>
#include <cstring>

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

    bool passes(NodeIndex index) const {
        const Node& n = doc.nodes[index];
        if (kind == any_node) return true;
        if (kind != static_cast<int>(n.kind)) return false;
        if (!by_name) return true;
        if (n.name_len != name.size()) return false;
        return name.empty() || std::memcmp(doc.source + n.name_offset, name.data(), name.size()) == 0;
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

    std::vector<NodeIndex> candidates;
    for (NodeIndex from : nodes) {
        candidates.clear();
        walk_axis(context, step.axis, from, stack, [&](NodeIndex k) {
            if (test.passes(k)) candidates.push_back(k);
        });
        for (const XPathPredicate& predicate : step.predicates) {
            if (candidates.empty()) break;
            if (!predicate.expr) continue;
            const std::uint64_t size = candidates.size();
            std::size_t kept = 0;
            for (std::size_t k = 0; k < candidates.size(); ++k) {
                const XPathValue value =
                    evaluate_expr(context, *predicate.expr, candidates[k], k + 1, size);
                if (predicate_keeps(value, k + 1)) candidates[kept++] = candidates[k];
            }
            candidates.resize(kept);
        }
        out.insert(out.end(), candidates.begin(), candidates.end());
    }
    return out;
}

NodeSet evaluate_step(const ParsedDocument& doc, const NodeSet& nodes, const XPathStep& step) {
    XPathEvalContext context(doc);
    return evaluate_step(context, nodes, step);
}

}  // namespace vantrove::xpath
