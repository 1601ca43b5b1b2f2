// Renders expression trees and compiled location paths as one-line strings so
// that tests can state the expected result as text:
//   Equal(AttributeRef "id", StringLiteral "x")
//   / descendant-or-self::node() / child::"item"[NumberLiteral 2]
#pragma once

#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "xpath/expr.hpp"
#include "xpath/location_path.hpp"

namespace vantrove::xpath::tree_printer {

// Walks the tree depth first, with operands in stored order, so two trees of different shape give
// different nesting. A null node prints as a word instead of being dereferenced, which lets a
// failed assertion still show the rest of the tree.
inline std::string render(const XPathExprPtr& node) {
    if (!node) return "null";
    // Indexed by the operator's enum value, so the order here must follow the enum's declaration;
    // a reordering there would print wrong names without any error.
    static constexpr std::array<std::string_view, 13> op_names = {
        "Add", "Subtract", "Multiply", "Divide", "Modulo", "Equal", "NotEqual",
        "Less", "LessEqual", "Greater", "GreaterEqual", "And", "Or"};
    auto operand_list = [&](std::string out) {
        out += "(";
        for (std::size_t i = 0; i < node->operands.size(); ++i) {
            if (i != 0) out += ", ";
            out += render(node->operands[i]);
        }
        return out + ")";
    };
    switch (node->kind) {
    case XPathExprKind::NumberLiteral: {
        char digits[64];
        // to_chars writes the shortest text that reads back as the same double, so 2.0 prints as
        // 2. It adds no terminator, hence the string is built from the pointer range.
        auto end = std::to_chars(digits, digits + sizeof digits, node->number).ptr;
        return "NumberLiteral " + std::string(digits, end);
    }
    case XPathExprKind::StringLiteral: return "StringLiteral \"" + node->text + "\"";
    case XPathExprKind::AttributeRef: return "AttributeRef \"" + node->text + "\"";
    case XPathExprKind::PathExpr: return "PathExpr \"" + node->path + "\"";
    case XPathExprKind::FunctionCall:
        return operand_list("FunctionCall \"" + node->function_name + "\"");
    case XPathExprKind::Negate: return operand_list("Negate");
    case XPathExprKind::BinaryOp: {
        auto index = static_cast<std::size_t>(node->op);
        return operand_list(index < op_names.size() ? std::string(op_names[index]) : "BadOp");
    }
    }
    // Reached only by a kind outside the cases above.
    return "BadKind";
}

// Gives axis::test followed by the predicates in brackets, in stored order. Names are quoted,
// which keeps an element called text apart from the text() test. The axis table depends on enum
// order as the operator table does.
inline std::string render(const XPathStep& step) {
    static constexpr std::array<std::string_view, 10> axis_names = {
        "child", "descendant", "descendant-or-self", "parent", "self", "attribute",
        "ancestor", "ancestor-or-self", "following-sibling", "preceding-sibling"};
    auto axis = static_cast<std::size_t>(step.axis);
    std::string out = axis < axis_names.size() ? std::string(axis_names[axis]) : "bad-axis";
    out += "::";
    switch (step.test) {
    case XPathNodeTest::NameTest: out.append("\"").append(step.name).append("\""); break;
    case XPathNodeTest::AnyElementTest: out += "*"; break;
    case XPathNodeTest::TextTest: out += "text()"; break;
    case XPathNodeTest::CommentTest: out += "comment()"; break;
    case XPathNodeTest::AnyNodeTest: out += "node()"; break;
    }
    for (const XPathPredicate& predicate : step.predicates)
        out.append("[").append(render(predicate.expr)).append("]");
    return out;
}

// "/" first for an absolute path, then the steps joined by " / ".
inline std::string render(const XPathLocationPath& path) {
    std::string out = path.absolute ? "/" : "";
    for (std::size_t i = 0; i < path.steps.size(); ++i) {
        // An absolute path already starts with "/", so its first step needs just a space: "/
        // child::*". Later steps get " / ". An absolute path without steps stays "/", and a
        // relative one is empty.
        if (i != 0 || path.absolute) out += i == 0 ? " " : " / ";
        out += render(path.steps[i]);
    }
    return out;
}

}  // namespace vantrove::xpath::tree_printer
