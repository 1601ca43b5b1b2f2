// What one evaluation call shares across every expression it evaluates.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/namespace_table.hpp"
#include "core/node_table.hpp"
#include "xpath/ast.hpp"
#include "xpath/value.hpp"

namespace vantrove::xpath {

inline constexpr NodeIndex document_node = 1;

// Lives for one top-level call and is passed down by reference; nothing in
// it outlasts the call. Everything it caches only makes evaluation faster.
struct EvalContext {
    explicit EvalContext(const ParsedDocument& document, NodeIndex root_of_top_paths = document_node)
        : doc(document), top_root(root_of_top_paths) {}

    const ParsedDocument& doc;
    // Where the query's own absolute paths start: the document node, or the
    // element whose `xpath` was called (a leading `/` stays inside it).
    NodeIndex top_root;
    // false: every step and predicate by the general rules, ignoring the
    // planner's choices (the fast evaluations are checked against this).
    bool use_plan = true;

    // Parent of every node, built on first use.
    std::vector<NodeIndex> parents;
    bool parents_built = false;
    // Values of context-free expressions, computed once per call.
    std::unordered_map<const Expr*, Value> constants;
    // Elements by xml:id, built on the first id() call.
    std::unordered_map<std::string_view, NodeIndex> ids;
    bool ids_built = false;
    // The document's resolved namespaces, for namespace-aware queries: the
    // caller's (kept with the document), or built here on first use.
    const NamespaceTable* namespaces = nullptr;
    std::optional<NamespaceTable> own_namespaces;
};

// The context of one expression evaluation: node, position and size.
struct Focus {
    NodeIndex node;
    std::uint64_t position = 1;
    std::uint64_t size = 1;
};

inline const NamespaceTable& namespaces_of(EvalContext& context) {
    if (context.namespaces == nullptr)
        context.namespaces = &context.own_namespaces.emplace(resolve_namespaces(context.doc));
    return *context.namespaces;
}

inline NodeIndex parent_of(EvalContext& context, NodeIndex node) {
    if (!context.parents_built) {
        context.parents = build_parent_index(context.doc);
        context.parents_built = true;
    }
    return node < context.parents.size() ? context.parents[node] : 0;
}

}  // namespace vantrove::xpath
