// Expression trees of predicates and the recursive-descent parser that builds
// them. The parser never rejects text: it reads the longest prefix the grammar
// accepts and leaves the rest unread.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "xpath/function_names.hpp"

namespace vantrove::xpath {

enum class XPathExprKind : std::uint8_t {
    NumberLiteral = 0,
    StringLiteral = 1,
    FunctionCall = 2,
    BinaryOp = 3,
    Negate = 4,
    AttributeRef = 6,
    PathExpr = 11,
};

enum class XPathBinaryOp : std::uint8_t {
    Add = 0,
    Subtract = 1,
    Multiply = 2,
    Divide = 3,
    Modulo = 4,
    Equal = 5,
    NotEqual = 6,
    Less = 7,
    LessEqual = 8,
    Greater = 9,
    GreaterEqual = 10,
    And = 11,
    Or = 12,
};

struct XPathPredExpr;
using XPathExprPtr = std::shared_ptr<XPathPredExpr>;

struct XPathPredExpr {
    XPathExprKind kind = XPathExprKind::NumberLiteral;
    double number = 0;
    std::string text;           // StringLiteral value; AttributeRef name ("*" = any)
    std::string function_name;  // FunctionCall, exactly as written
    std::vector<XPathExprPtr> operands;
    XPathBinaryOp op = XPathBinaryOp::Add;
    std::string path;           // PathExpr location-path text
    // FunctionCall: the library entry, resolved once when the node is built.
    XPathFunction function = XPathFunction::Unknown;
    // Levels of the tree rooted here (a leaf is 1). Walking and freeing a tree
    // recurse once per level, so the parser refuses trees past the nesting limit.
    std::uint32_t height = 1;
};

// Nesting limit shared by compilation and evaluation: parentheses, function
// arguments, operator chains and paths nested in predicates all count. Deep
// enough for any real query, shallow enough to stay far inside a 1 MiB stack.
inline constexpr std::uint32_t max_nesting_depth = 256;

// Raised when a query nests deeper than max_nesting_depth; reaches Python as
// ValueError.
class XPathNestingError : public std::invalid_argument {
public:
    XPathNestingError()
        : std::invalid_argument("XPath query is nested too deeply (limit: 256 levels)") {}
};

// One level of recursion, counted on `depth` for as long as it lives: the
// parser counts on its cursor, evaluation on its call's context.
class XPathNestingLevel {
public:
    explicit XPathNestingLevel(std::uint32_t& depth) : depth_(depth) {
        if (depth_ >= max_nesting_depth) throw XPathNestingError();
        ++depth_;
    }
    ~XPathNestingLevel() { --depth_; }
    XPathNestingLevel(const XPathNestingLevel&) = delete;
    XPathNestingLevel& operator=(const XPathNestingLevel&) = delete;

private:
    std::uint32_t& depth_;
};

struct XPathCursor {
    std::string_view input;  // not owned, need not end in NUL
    std::uint64_t pos = 0;   // next unread byte
    std::uint32_t depth = 0; // current parser recursion, checked against the limit
};

XPathExprPtr parse_xpath_expr(XPathCursor& cursor);
XPathExprPtr parse_and_expr(XPathCursor& cursor);
XPathExprPtr parse_comparison(XPathCursor& cursor);
XPathExprPtr parse_additive(XPathCursor& cursor);
XPathExprPtr parse_multiplicative(XPathCursor& cursor);
XPathExprPtr parse_unary(XPathCursor& cursor);
XPathExprPtr parse_primary(XPathCursor& cursor);

std::string lex_name(XPathCursor& cursor);
double lex_number(XPathCursor& cursor);
std::string capture_relative_path(XPathCursor& cursor, std::string first_name);
std::string capture_absolute_path(XPathCursor& cursor);

// New BinaryOp owning both operands. Throws XPathNestingError when the new
// tree would be taller than max_nesting_depth.
XPathExprPtr make_binary(XPathBinaryOp op, XPathExprPtr left, XPathExprPtr right);

}  // namespace vantrove::xpath
