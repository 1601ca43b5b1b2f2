/*
 * Compiles an XPath query into an expression tree and evaluates that tree against a parsed
 * document. A query string is parsed, planned in place, then run from a pair of node indexes: the
 * context node and the top that absolute paths start from. The one-call functions compile afresh
 * on each call, so a caller repeating a query can keep the compiled tree and pass it to
 * evaluate_compiled.
 */
#include "xpath/query.hpp"

#include <utility>

#include "xpath/eval/context.hpp"
#include "xpath/eval/evaluator.hpp"
#include "xpath/parse/parser.hpp"
#include "xpath/plan/planner.hpp"

namespace vantrove::xpath {
namespace {

const char* type_name(ValueType type) {
    switch (type) {
    case ValueType::NodeSet: return "a node-set";
    case ValueType::String: return "a string";
    case ValueType::Number: return "a number";
    case ValueType::Boolean: return "a boolean";
    }
    return "a value";
}

}  // namespace

Expr compile_query(std::string_view query, const NamespaceBindings* namespaces) {
    Expr root = parse_query(query, namespaces);
    plan_query(root);
    return root;
}

QueryStart document_start(const ParsedDocument& doc) {
    // Without an element the context is the null record, which has no
    // relations: relative paths select nothing.
    return {doc.root, document_node};
}

QueryStart element_start(const ParsedDocument& doc, NodeIndex element) {
    // Index 0 is the null record, so it and any index past the table fall back to the document
    // node.
    if (element == 0 || element >= doc.node_count) element = document_node;
    return {element, element};
}

Value evaluate_compiled(const ParsedDocument& doc, const Expr& query, QueryStart start, bool use_plan,
                        const NamespaceTable* resolved) {
    // With fewer than two records there is no node to start from. A node-set query still gets a
    // NodeSet, which select_nodes relies on.
    if (doc.node_count < 2) return query.type == ValueType::NodeSet ? Value(NodeSet{}) : Value(std::string());
    EvalContext context(doc, start.top_root);
    context.use_plan = use_plan;
    context.namespaces = resolved;
    return evaluate(context, query, Focus{start.context_node, 1, 1});
}

Expr compile_node_query(std::string_view query, const NamespaceBindings* namespaces) {
    Expr compiled = compile_query(query, namespaces);
    // The check reads the tree's static type, so count(//a) throws with "a number" in the message
    // without touching a document.
    if (compiled.type != ValueType::NodeSet)
        throw NotANodeSetError(std::string("XPath query gives ") + type_name(compiled.type) +
                               ", not a node-set: use evaluate() for its value");
    return compiled;
}

Value evaluate_query(const ParsedDocument& doc, std::string_view query, QueryStart start,
                     const NamespaceBindings* namespaces, const NamespaceTable* resolved) {
    const Expr compiled = compile_query(query, namespaces);
    return evaluate_compiled(doc, compiled, start, true, resolved);
}

NodeSet select_nodes(const ParsedDocument& doc, std::string_view query, QueryStart start,
                     const NamespaceBindings* namespaces, const NamespaceTable* resolved) {
    const Expr compiled = compile_node_query(query, namespaces);
    Value value = evaluate_compiled(doc, compiled, start, true, resolved);
    // std::get would throw on another alternative; compile_node_query has already ruled out
    // queries of other types.
    return std::move(std::get<NodeSet>(value));
}

std::string select_string(const ParsedDocument& doc, std::string_view query, QueryStart start,
                          const NamespaceBindings* namespaces, const NamespaceTable* resolved) {
    return to_string(doc, evaluate_query(doc, query, start, namespaces, resolved));
}

}  // namespace vantrove::xpath
