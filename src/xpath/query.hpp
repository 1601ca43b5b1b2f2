// Whole queries: top-level unions of location paths, paths inside
// predicates, and the document and element entry points.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/node_table.hpp"
#include "xpath/evaluator.hpp"
#include "xpath/node_set.hpp"

namespace vantrove::xpath {

// A single path gives its nodes in evaluation order, duplicates kept; a
// union (top-level "|", outside quotes and brackets) gives the distinct
// nodes of its non-blank alternatives in document order.
NodeSet evaluate_query(XPathEvalContext& context, std::span<const NodeIndex> nodes,
                       std::string_view query);

// The same with a context of its own.
NodeSet evaluate_query(const ParsedDocument& doc, const NodeSet& nodes, std::string_view query);

// A query text split and compiled once per context: later uses of the same
// text (a path inside a predicate, evaluated per candidate) find it here.
// The reference stays valid for the context's life.
const XPathCompiledQuery& compiled_query(XPathEvalContext& context, std::string_view query);

// The node-set of a PathExpr: its path text as a query from `node` alone.
XPathValue evaluate_path_expr(XPathEvalContext& context, const XPathPredExpr& expr,
                              NodeIndex node);

// Entry points for the binding. Each makes the one context of its call.
// The context node is the root element (0 when the text holds none).
NodeSet document_xpath(const ParsedDocument& doc, std::string_view query);
// The first result's value (text, attribute) or the text below it; empty
// when nothing is selected.
std::string document_xpath_string(const ParsedDocument& doc, std::string_view query);
// One location path from `element`: a leading "/" does not leave the
// element, a "|" ends the path, and no steps select the element itself.
NodeSet element_xpath(const ParsedDocument& doc, NodeIndex element, std::string_view query);

}  // namespace vantrove::xpath
