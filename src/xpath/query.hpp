// Whole queries: compile once (parse, then plan) and evaluate from a
// document or an element. The entry points of the binding.
#pragma once

#include <string>
#include <string_view>

#include "core/namespace_table.hpp"
#include "core/node_table.hpp"
#include "xpath/ast.hpp"
#include "xpath/node_set.hpp"
#include "xpath/value.hpp"

namespace vantrove::xpath {

// Parses and plans a query; throws SyntaxError or NestingError. With
// `namespaces` the query is namespace-aware (see NamespaceBindings): its
// prefixes are resolved to URIs now, and one the bindings lack throws
// UndefinedPrefixError.
Expr compile_query(std::string_view query, const NamespaceBindings* namespaces = nullptr);

// compile_query for a query whose value must be a node-set; throws
// NotANodeSetError, before anything is evaluated, for any other.
Expr compile_node_query(std::string_view query, const NamespaceBindings* namespaces = nullptr);

// Where a query runs: from the document (its root element is the context
// node, absolute paths start at the document node) or from an element (the
// context node, where the query's own leading `/` stays).
struct QueryStart {
    NodeIndex context_node;
    NodeIndex top_root;
};

QueryStart document_start(const ParsedDocument& doc);
QueryStart element_start(const ParsedDocument& doc, NodeIndex element);

// `use_plan` false runs the general rules only (for checking the fast ones).
// `resolved` is resolve_namespaces(doc) when the caller keeps it with the
// document; without it a namespace-aware query resolves the document's
// namespaces itself, once per call, when it first needs them.
Value evaluate_compiled(const ParsedDocument& doc, const Expr& query, QueryStart start, bool use_plan = true,
                        const NamespaceTable* resolved = nullptr);

// The entry points below compile `query` with `namespaces` (null: names as
// written, prefix included) and evaluate it with `resolved` as above.

// Any expression's value.
Value evaluate_query(const ParsedDocument& doc, std::string_view query, QueryStart start,
                     const NamespaceBindings* namespaces = nullptr, const NamespaceTable* resolved = nullptr);

// A node-set query's nodes, in document order without duplicates; throws
// NotANodeSetError, before evaluating anything, when the query's value is
// not a node-set.
NodeSet select_nodes(const ParsedDocument& doc, std::string_view query, QueryStart start,
                     const NamespaceBindings* namespaces = nullptr, const NamespaceTable* resolved = nullptr);

// The XPath string() of the query's value.
std::string select_string(const ParsedDocument& doc, std::string_view query, QueryStart start,
                          const NamespaceBindings* namespaces = nullptr, const NamespaceTable* resolved = nullptr);

}  // namespace vantrove::xpath
