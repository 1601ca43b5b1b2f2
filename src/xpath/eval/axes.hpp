// Axes and node tests over the node table: the walk of one axis from one
// node, and the whole axis of a node-set at once.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "core/node_table.hpp"
#include "xpath/ast.hpp"
#include "xpath/eval/context.hpp"
#include "xpath/node_set.hpp"

namespace vantrove::xpath {

// A step's node test on its axis: names and `*` select the axis' principal
// kind (attributes on the attribute axis, elements elsewhere).
struct TestMatcher {
    const ParsedDocument* doc = nullptr;
    NodeTest test = NodeTest::Node;
    NodeKind principal = NodeKind::Element;
    std::string_view name;
    // The namespace of ExpandedName and NamespaceWildcard, and the table that
    // gives each node's; also set to pass over declarations on the
    // attribute axis of a namespace-aware query.
    const NamespaceTable* namespaces = nullptr;
    NamespaceTable::Id namespace_id = NamespaceTable::no_namespace;
    bool skip_declarations = false;
    // Nothing can pass: the namespace axis (which holds no nodes here), or a
    // namespace no node of the document is in.
    bool never = false;

    // The name test's comparison; the first byte decides most mismatches
    // without a call.
    bool has_name(const Node& n) const {
        if (n.name_len != name.size()) return false;
        if (name.empty()) return true;
        const char* at = doc->source + n.name_offset;
        return at[0] == name[0] && std::memcmp(at, name.data(), name.size()) == 0;
    }

    bool passes(NodeIndex index) const {
        const Node& n = doc->nodes[index];
        switch (test) {
        case NodeTest::Node: return !skip_declarations || !is_declaration(n, index);
        case NodeTest::Any: return n.kind == principal && (!skip_declarations || !is_declaration(n, index));
        case NodeTest::Name: return n.kind == principal && has_name(n);
        case NodeTest::PrefixWildcard:
            return n.kind == principal && n.name_len > name.size() &&
                   std::memcmp(doc->source + n.name_offset, name.data(), name.size()) == 0;
        case NodeTest::ExpandedName:
            return n.kind == principal && namespaces->ids[index] == namespace_id &&
                   local_name(std::string_view(doc->source + n.name_offset, n.name_len), namespace_id) == name;
        case NodeTest::NamespaceWildcard: return n.kind == principal && namespaces->ids[index] == namespace_id;
        case NodeTest::Text: return is_text_kind(n.kind);
        case NodeTest::Comment: return n.kind == NodeKind::Comment;
        case NodeTest::ProcessingInstruction:
            return n.kind == NodeKind::ProcessingInstruction &&
                   (name.empty() || (n.name_len == name.size() &&
                                     std::memcmp(doc->source + n.name_offset, name.data(), name.size()) == 0));
        }
        return false;
    }

    bool is_declaration(const Node& n, NodeIndex index) const {
        return n.kind == NodeKind::Attribute && namespaces->ids[index] == NamespaceTable::declaration;
    }
};

// Resolves the document's namespaces first when the step needs them.
TestMatcher make_matcher(EvalContext& context, const Step& step);

// The document's index of elements by name, once it is built; null while it
// is not (the caller scans). Each call counts as a request (see
// LazyElementsByName).
inline const ElementsByName* element_index(const EvalContext& context) {
    LazyElementsByName* lazy = context.doc.elements_by_name.get();
    return lazy == nullptr ? nullptr : lazy->request(context.doc);
}

// The elements of `named` (one name's, in document order) in (x, end]: the
// descendants of x of that name when end is subtree_end(x).
inline std::span<const NodeIndex> named_within(std::span<const NodeIndex> named, NodeIndex x, NodeIndex end) {
    const auto first = std::upper_bound(named.begin(), named.end(), x);
    return {first, std::upper_bound(first, named.end(), end)};
}

// The last index of a node's subtree (its attributes and descendants lie in
// between); an attribute's is itself.
NodeIndex subtree_end(EvalContext& context, NodeIndex node);

// Every node on `axis` from `from` in axis order (reverse axes nearest
// first) until `visit` returns false.
template <class Visit>
void walk_axis(EvalContext& context, Axis axis, NodeIndex from, std::vector<NodeIndex>& scratch, Visit&& visit) {
    const ParsedDocument& doc = context.doc;
    const Node* nodes = doc.nodes;
    const bool attribute = nodes[from].kind == NodeKind::Attribute;
    if (from == 0) {
        // The null record (the context of a document without elements) is
        // related to nothing.
        if (axis == Axis::Self || axis == Axis::DescendantOrSelf || axis == Axis::AncestorOrSelf) visit(from);
        return;
    }
    switch (axis) {
    case Axis::Child:
        for (NodeIndex k = nodes[from].first_child; k != 0; k = nodes[k].next_sibling)
            if (!visit(k)) return;
        return;
    case Axis::DescendantOrSelf:
        if (!visit(from)) return;
        [[fallthrough]];
    case Axis::Descendant: {
        // Index order inside the subtree is document order; attributes are
        // not descendants.
        const NodeIndex end = subtree_end(context, from);
        for (NodeIndex k = from + 1; k <= end && k > from; ++k)
            if (nodes[k].kind != NodeKind::Attribute && !visit(k)) return;
        return;
    }
    case Axis::Parent:
        if (const NodeIndex parent = parent_of(context, from); parent != 0) visit(parent);
        return;
    case Axis::Self: visit(from); return;
    case Axis::Attribute:
        for (NodeIndex k = nodes[from].first_attr; k != 0; k = nodes[k].next_sibling)
            if (!visit(k)) return;
        return;
    case Axis::AncestorOrSelf:
        if (!visit(from)) return;
        [[fallthrough]];
    case Axis::Ancestor:
        for (NodeIndex k = parent_of(context, from); k != 0; k = parent_of(context, k))
            if (!visit(k)) return;
        return;
    case Axis::FollowingSibling:
        if (attribute) return;
        for (NodeIndex k = nodes[from].next_sibling; k != 0; k = nodes[k].next_sibling)
            if (!visit(k)) return;
        return;
    case Axis::PrecedingSibling: {
        const NodeIndex parent = parent_of(context, from);
        if (attribute || parent == 0) return;
        scratch.clear();
        for (NodeIndex k = nodes[parent].first_child; k != 0 && k != from; k = nodes[k].next_sibling)
            scratch.push_back(k);
        for (auto k = scratch.rbegin(); k != scratch.rend(); ++k)
            if (!visit(*k)) return;
        return;
    }
    case Axis::Following: {
        const auto count = static_cast<NodeIndex>(doc.node_count);
        for (NodeIndex k = subtree_end(context, from) + 1; k < count; ++k)
            if (nodes[k].kind != NodeKind::Attribute && !visit(k)) return;
        return;
    }
    case Axis::Preceding: {
        // Ancestors lie before the node too; they are skipped as met.
        NodeIndex ancestor = parent_of(context, from);
        for (NodeIndex k = from - 1; k > document_node; --k) {
            if (k == ancestor) {
                ancestor = parent_of(context, k);
                continue;
            }
            if (nodes[k].kind != NodeKind::Attribute && !visit(k)) return;
        }
        return;
    }
    case Axis::Namespace: return;
    }
}

// The nodes on `axis` from any node of `from` (a node-set) that pass
// `matcher`, as a node-set: in time linear in the document, whatever the
// size of `from`.
NodeSet axis_of_set(EvalContext& context, Axis axis, const NodeSet& from, const TestMatcher& matcher);

}  // namespace vantrove::xpath
