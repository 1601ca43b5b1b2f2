/*
 * Computes the value of a predicate expression tree for one node by walking it recursively.
 * evaluate_expr switches on the kind of the tree's root; operators and negation get their operands
 * from operand_value, which calls evaluate_expr again. Function calls and paths go to their own
 * evaluators with the same context, so nesting is counted on one shared depth. Operands stay as
 * they were evaluated until an operator converts them to a number or boolean, and comparisons keep
 * node-sets whole because they test member by member.
 */
#include "xpath/evaluator.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "xpath/functions.hpp"
#include "xpath/query.hpp"

namespace vantrove::xpath {
namespace {

double divide(double left, double right) {
    // IEEE division, spelled out so that no sanitizer has to take a view on
    // division by zero: x/±0 is a signed infinity, 0/0 and NaN/0 are NaN.
    if (right != 0) return left / right;
    if (left == 0 || std::isnan(left)) return std::numeric_limits<double>::quiet_NaN();
    // signbit rather than < 0, because -0 compares equal to 0 and would lose its sign: 1 over -0
    // has differing signs and gives -infinity, -1 over -0 gives +infinity.
    const bool negative = std::signbit(left) != std::signbit(right);
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
}

using Arithmetic = double (*)(double, double);

// Indexed by XPathBinaryOp Add..Modulo.
constexpr std::array<Arithmetic, 5> arithmetic = {
    [](double a, double b) { return a + b; },
    [](double a, double b) { return a - b; },
    [](double a, double b) { return a * b; },
    divide,
    [](double a, double b) { return std::fmod(a, b); },
};

bool is_node_set(const XPathValue& value) { return value.index() == NodeSetValue; }

// Comparison of two values at least one of which may be a node-set: true
// when some member (or pair of members) compares true. Each node's string
// is produced once, however often it is compared.
bool compare_expr_values(const ParsedDocument& doc, const XPathValue& left,
                         const XPathValue& right, XPathBinaryOp op) {
    if (!is_node_set(left) && !is_node_set(right)) return compare_values(doc, left, right, op);

    if (is_node_set(left) && is_node_set(right)) {
        const NodeSet& lefts = std::get<NodeSet>(left);
        const NodeSet& rights = std::get<NodeSet>(right);
        // With no pair to test nothing can hold, so an empty set makes even != false.
        if (lefts.empty() || rights.empty()) return false;
        // The right side is loaded once up front and the left one member per outer pass: 3 nodes
        // against 4 cost 7 loads, not two for each of up to 12 comparisons.
        std::vector<XPathComparand> right_sides(rights.size());
        for (std::size_t k = 0; k < rights.size(); ++k)
            load_node_comparand(doc, rights[k], right_sides[k]);
        XPathComparand left_side;
        for (NodeIndex node : lefts) {
            load_node_comparand(doc, node, left_side);
            for (const XPathComparand& right_side : right_sides)
                if (compare_comparands(left_side, right_side, op)) return true;
        }
        return false;
    }

    const bool left_is_set = is_node_set(left);
    const NodeSet& members = std::get<NodeSet>(left_is_set ? left : right);
    if (members.empty()) return false;
    const XPathComparand fixed = make_comparand(doc, left_is_set ? right : left);
    XPathComparand member;
    for (NodeIndex node : members) {
        load_node_comparand(doc, node, member);
        // The operands keep their written order because the ordering operators are not symmetric:
        // for 3 < set, a member 5 must be tested as 3 < 5, not 5 < 3.
        const bool holds = left_is_set ? compare_comparands(member, fixed, op)
                                       : compare_comparands(fixed, member, op);
        if (holds) return true;
    }
    return false;
}

XPathValue operand_value(XPathEvalContext& context, const XPathPredExpr& expr, std::size_t k,
                         NodeIndex node, std::uint64_t position, std::uint64_t size) {
    // The parser always supplies the operands; a hand-made tree without one
    // reads as the empty string rather than out of bounds.
    if (k >= expr.operands.size() || !expr.operands[k]) return std::string();
    return evaluate_expr(context, *expr.operands[k], node, position, size);
}

XPathValue evaluate_binary(XPathEvalContext& context, const XPathPredExpr& expr, NodeIndex node,
                           std::uint64_t position, std::uint64_t size) {
    // Both sides always, "and" and "or" included.
    const XPathValue left = operand_value(context, expr, 0, node, position, size);
    // An error thrown by the right operand therefore surfaces even when the left one has already
    // settled the result.
    const XPathValue right = operand_value(context, expr, 1, node, position, size);
    const ParsedDocument& doc = context.doc;
    const auto op = static_cast<std::size_t>(expr.op);
    // Relies on Add to Modulo being 0 to 4 in table order. Equal is 5, the table's size, so it and
    // everything after it reach the switch.
    if (op < arithmetic.size())
        return arithmetic[op](value_to_number(doc, left), value_to_number(doc, right));
    switch (expr.op) {
    case XPathBinaryOp::And: return value_to_boolean(left) && value_to_boolean(right);
    case XPathBinaryOp::Or: return value_to_boolean(left) || value_to_boolean(right);
    // Equal through GreaterEqual.
    default: return compare_expr_values(doc, left, right, expr.op);
    }
}

XPathValue attribute_reference(const ParsedDocument& doc, const std::string& name,
                               NodeIndex node) {
    const NodeIndex first = doc.nodes[node].first_attr;
    if (name == "*") return first != 0;
    // Index 0 ends the attribute chain; the first attribute with a matching name wins.
    for (NodeIndex attr = first; attr != 0; attr = doc.nodes[attr].next_sibling)
        if (node_name(doc, attr) == name) return std::string(node_value(doc, attr));
    return std::string();
}

}  // namespace

XPathValue evaluate_expr(XPathEvalContext& context, const XPathPredExpr& expr, NodeIndex node,
                         std::uint64_t position, std::uint64_t size) {
    // Held until return or throw, so the depth is restored either way. Entering at depth 255
    // succeeds; at 256 it throws before counting.
    XPathNestingLevel level(context.depth);
    switch (expr.kind) {
    case XPathExprKind::NumberLiteral: return expr.number;
    case XPathExprKind::StringLiteral: return expr.text;
    case XPathExprKind::FunctionCall:
        return evaluate_function_call(context, expr, node, position, size);
    case XPathExprKind::BinaryOp: return evaluate_binary(context, expr, node, position, size);
    case XPathExprKind::Negate:
        // Negating a zero yields -0, so "1 div -0" evaluates to -infinity.
        return -value_to_number(context.doc, operand_value(context, expr, 0, node, position, size));
    case XPathExprKind::AttributeRef: return attribute_reference(context.doc, expr.text, node);
    // A path starts from the node alone; the outer position and size are not passed on.
    case XPathExprKind::PathExpr: return evaluate_path_expr(context, expr, node);
    }
    // Reached only by a kind with no enumerator, such as 5 cast to the enum.
    return std::string();
}

XPathValue evaluate_expr(const ParsedDocument& doc, const XPathPredExpr& expr, NodeIndex node,
                         std::uint64_t position, std::uint64_t size) {
    // Depth starts at 0 here and the context's caches end with this call, so repeated calls share
    // nothing.
    XPathEvalContext context(doc);
    return evaluate_expr(context, expr, node, position, size);
}

}  // namespace vantrove::xpath
