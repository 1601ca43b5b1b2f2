// Evaluation of predicate expression trees, and the context one query call
// shares across every expression, step and path it evaluates.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/node_table.hpp"
#include "xpath/expr.hpp"
#include "xpath/location_path.hpp"
#include "xpath/value.hpp"

namespace vantrove::xpath {

// A query text split and compiled once: either one location path or the
// trimmed, non-blank alternatives of a top-level union.
struct XPathCompiledQuery {
    bool is_union = false;
    XPathLocationPath path;
    std::vector<std::string> alternatives;
};

struct XPathTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// Lives for one top-level call (document_xpath and friends) and is passed
// down by reference; nothing in it outlasts the call. It only ever makes
// evaluation faster: results are those of evaluating everything afresh.
struct XPathEvalContext {
    explicit XPathEvalContext(const ParsedDocument& document) : doc(document) {}

    const ParsedDocument& doc;
    // Parent of every node, built on the first parent lookup; attribute
    // nodes, node 0 and node 1 have none (0).
    std::vector<NodeIndex> parents;
    bool parents_built = false;
    // Query and predicate path texts already compiled during this call.
    // Node-based, so entries stay put while evaluation adds more.
    std::unordered_map<std::string, XPathCompiledQuery, XPathTextHash, std::equal_to<>> queries;
    // Current evaluation nesting: expressions plus paths inside predicates.
    std::uint32_t depth = 0;
};

// Value of the tree at `expr` for one context node, its 1-based position
// among the candidates and the candidate count.
XPathValue evaluate_expr(XPathEvalContext& context, const XPathPredExpr& expr, NodeIndex node,
                         std::uint64_t position, std::uint64_t size);

// The same with a context of its own, for a caller outside any query.
XPathValue evaluate_expr(const ParsedDocument& doc, const XPathPredExpr& expr, NodeIndex node,
                         std::uint64_t position, std::uint64_t size);

}  // namespace vantrove::xpath
