// Recursive-descent parser for predicate expressions, one function per
// precedence level. It never rejects text: a byte that cannot begin an operand
// becomes an empty string literal, a missing operand becomes 0, and an
// unrecognised operator ends the expression with the rest left unread.
#include "xpath/expr.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <locale.h>
#include <new>

namespace vantrove::xpath {
namespace {

enum ByteClass : std::uint8_t {
    Space = 1,      // space, tab, line feed, carriage return
    Letter = 2,     // ASCII letters only
    Digit = 4,      // ASCII digits only
    NameExtra = 8,  // "-", "_" and ":" (no "." in expressions)
};

constexpr std::array<std::uint8_t, 256> byte_classes = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned char c : {' ', '\t', '\n', '\r'}) table[c] = Space;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = Letter;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = Letter;
    for (int c = '0'; c <= '9'; ++c) table[c] = Digit;
    for (unsigned char c : {'-', '_', ':'}) table[c] = NameExtra;
    return table;
}();

bool in_class(char c, std::uint8_t classes) {
    return (byte_classes[static_cast<unsigned char>(c)] & classes) != 0;
}

bool at_end(const XPathCursor& cursor) { return cursor.pos >= cursor.input.size(); }

// The byte `offset` bytes past pos, or NUL past the end; callers that must
// tell a NUL byte from the end check the length themselves.
char peek(const XPathCursor& cursor, std::uint64_t offset = 0) {
    std::uint64_t at = cursor.pos + offset;
    return at < cursor.input.size() ? cursor.input[at] : '\0';
}

bool has_byte(const XPathCursor& cursor, char c, std::uint64_t offset = 0) {
    return cursor.pos + offset < cursor.input.size() && cursor.input[cursor.pos + offset] == c;
}

void skip_space(XPathCursor& cursor) {
    while (!at_end(cursor) && in_class(cursor.input[cursor.pos], Space)) ++cursor.pos;
}

// "and", "or", "div", "mod": all letters present and no letter or digit after.
bool take_keyword(XPathCursor& cursor, std::string_view keyword) {
    if (cursor.input.substr(std::min<std::uint64_t>(cursor.pos, cursor.input.size()))
            .substr(0, keyword.size()) != keyword)
        return false;
    std::uint64_t after = cursor.pos + keyword.size();
    if (after < cursor.input.size() && in_class(cursor.input[after], Letter | Digit)) return false;
    cursor.pos = after;
    return true;
}

XPathExprPtr make_node(XPathExprKind kind) {
    auto node = std::make_shared<XPathPredExpr>();
    node->kind = kind;
    return node;
}

// Sets the height of a node from its operands. Walking and freeing a tree
// recurse once per level, so a tree is never allowed past the limit.
void seal_height(XPathPredExpr& node) {
    std::uint32_t tallest = 0;
    for (const XPathExprPtr& operand : node.operands) tallest = std::max(tallest, operand->height);
    node.height = tallest + 1;
    if (node.height > max_nesting_depth) throw XPathNestingError();
}

// The levels below recurse into each other once per "(" and argument list, so
// their frames are kept small: each holds little more than its left operand,
// and building nodes, lexing and capturing happen in leaf functions that are
// off the stack again before the next level is entered.

// left = op(left, right), outside the frame of the level that recurses.
[[gnu::noinline]] void join(XPathExprPtr& left, XPathBinaryOp op, XPathExprPtr&& right) {
    left = make_binary(op, std::move(left), std::move(right));
}

// Skips whitespace; if the keyword stands there, takes it and the whitespace
// after it.
bool take_keyword_operator(XPathCursor& cursor, std::string_view keyword) {
    skip_space(cursor);
    if (!take_keyword(cursor, keyword)) return false;
    skip_space(cursor);
    return true;
}

// The operator matchers skip whitespace first and keep the advanced pos
// whether or not an operator follows; after an operator they skip the
// whitespace before the right operand.

// "==" is no operator, and "</", "<<", ">/", ">>" are not comparisons either:
// the comparison level then returns its left operand.
bool take_comparison(XPathCursor& cursor, XPathBinaryOp& op) {
    skip_space(cursor);
    if (at_end(cursor)) return false;
    const bool has_next = cursor.pos + 1 < cursor.input.size();
    const char next = peek(cursor, 1);
    std::uint64_t length = 1;
    switch (peek(cursor)) {
    case '=':
        if (next == '=') return false;
        op = XPathBinaryOp::Equal;
        break;
    case '!':
        if (next != '=') return false;
        op = XPathBinaryOp::NotEqual;
        length = 2;
        break;
    case '<':
    case '>': {
        const bool less = peek(cursor) == '<';
        if (next == '=') {
            op = less ? XPathBinaryOp::LessEqual : XPathBinaryOp::GreaterEqual;
            length = 2;
        } else if (has_next && (next == '/' || next == peek(cursor))) {
            return false;
        } else {
            op = less ? XPathBinaryOp::Less : XPathBinaryOp::Greater;
        }
        break;
    }
    default:
        return false;
    }
    cursor.pos += length;
    skip_space(cursor);
    return true;
}

// "-" subtracts only when another byte follows and it is not "-": "5 -" and
// "5--3" stop before the minus.
bool take_additive(XPathCursor& cursor, XPathBinaryOp& op) {
    skip_space(cursor);
    if (has_byte(cursor, '+')) {
        op = XPathBinaryOp::Add;
    } else if (has_byte(cursor, '-') && cursor.pos + 1 < cursor.input.size() &&
               peek(cursor, 1) != '-') {
        op = XPathBinaryOp::Subtract;
    } else {
        return false;
    }
    ++cursor.pos;
    skip_space(cursor);
    return true;
}

struct MultiplicativeOperator {
    std::string_view text;
    bool keyword;  // needs a non-alphanumeric byte (or the end) after it
    XPathBinaryOp op;
};

constexpr std::array<MultiplicativeOperator, 3> multiplicative_operators = {{
    {"*", false, XPathBinaryOp::Multiply},
    {"div", true, XPathBinaryOp::Divide},
    {"mod", true, XPathBinaryOp::Modulo},
}};

bool take_multiplicative(XPathCursor& cursor, XPathBinaryOp& op) {
    skip_space(cursor);
    for (const MultiplicativeOperator& candidate : multiplicative_operators) {
        if (candidate.keyword) {
            if (!take_keyword(cursor, candidate.text)) continue;
        } else {
            if (!has_byte(cursor, candidate.text[0])) continue;
            ++cursor.pos;
        }
        op = candidate.op;
        skip_space(cursor);
        return true;
    }
    return false;
}

// Copies one bracket group, "[" through its matching "]", into `path`.
// Quotes get no special treatment; an unclosed group runs to the end.
void copy_bracket_group(XPathCursor& cursor, std::string& path) {
    std::uint64_t depth = 0;
    while (!at_end(cursor)) {
        char c = cursor.input[cursor.pos++];
        path += c;
        if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (--depth == 0) return;
        }
    }
}

// After a step name inside a path: "(" and then ")" are kept, so "text()"
// and "node()" survive the capture.
void take_call_parens(XPathCursor& cursor, std::string& path) {
    if (!has_byte(cursor, '(')) return;
    path += '(';
    ++cursor.pos;
    if (!has_byte(cursor, ')')) return;
    path += ')';
    ++cursor.pos;
}

bool take_byte(XPathCursor& cursor, char c, std::string& path) {
    if (!has_byte(cursor, c)) return false;
    path += c;
    ++cursor.pos;
    return true;
}

// With pos just past "(": the arguments in source order. "f(" gets the one
// argument 0; a missing ")" is accepted.
void parse_call_arguments(XPathCursor& cursor, XPathPredExpr& call) {
    XPathNestingLevel level(cursor.depth);
    skip_space(cursor);
    if (has_byte(cursor, ')')) {
        ++cursor.pos;
        return;
    }
    for (;;) {
        call.operands.push_back(parse_xpath_expr(cursor));
        if (!has_byte(cursor, ',')) break;
        ++cursor.pos;
        skip_space(cursor);
    }
    skip_space(cursor);
    if (has_byte(cursor, ')')) ++cursor.pos;
    seal_height(call);
}

XPathExprPtr make_path(std::string path) {
    XPathExprPtr node = make_node(XPathExprKind::PathExpr);
    node->path = std::move(path);
    return node;
}

XPathExprPtr make_number(double value) {
    XPathExprPtr node = make_node(XPathExprKind::NumberLiteral);
    node->number = value;
    return node;
}

XPathExprPtr make_string(std::string value) {
    XPathExprPtr node = make_node(XPathExprKind::StringLiteral);
    node->text = std::move(value);
    return node;
}

// Each piece of strtod's contract that matters here: "." as decimal point
// whatever the process locale, and ERANGE for overflow and underflow.
double convert_number(const std::string& digits) {
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_locale == static_cast<locale_t>(nullptr)) throw std::bad_alloc();
    const int saved_errno = errno;
    errno = 0;
    double value = strtod_l(digits.c_str(), nullptr, c_locale);
    const bool out_of_range = errno == ERANGE;
    errno = saved_errno;
    freelocale(c_locale);
    return out_of_range ? 0.0 : value;
}

[[gnu::noinline]] XPathExprPtr make_negate(XPathExprPtr&& operand) {
    XPathExprPtr node = make_node(XPathExprKind::Negate);
    node->operands.push_back(std::move(operand));
    seal_height(*node);
    return node;
}

// Every operand that needs no recursion, plus the head of a function call:
// for a name followed by "(" it returns the FunctionCall node with pos past
// the "(" and leaves the arguments to the caller.
[[gnu::noinline]] XPathExprPtr parse_operand(XPathCursor& cursor) {
    if (at_end(cursor)) return make_number(0);
    const char c = cursor.input[cursor.pos];

    if (c == '\'' || c == '"') {
        const std::uint64_t start = cursor.pos + 1;
        std::uint64_t close = cursor.input.find(c, start);
        if (close == std::string_view::npos) close = cursor.input.size();
        cursor.pos = std::min<std::uint64_t>(close + 1, cursor.input.size());
        return make_string(std::string(cursor.input.substr(start, close - start)));
    }
    if (in_class(c, Digit)) return make_number(lex_number(cursor));
    if (c == '@') {
        ++cursor.pos;
        XPathExprPtr node = make_node(XPathExprKind::AttributeRef);
        if (has_byte(cursor, '*')) {
            ++cursor.pos;
            node->text.push_back('*');
        } else {
            node->text = lex_name(cursor);
        }
        return node;
    }
    if (c == '/') return make_path(capture_absolute_path(cursor));
    if (in_class(c, Letter) || c == '_') {
        std::string name = lex_name(cursor);
        skip_space(cursor);
        if (!has_byte(cursor, '(')) return make_path(capture_relative_path(cursor, std::move(name)));
        ++cursor.pos;
        XPathExprPtr call = make_node(XPathExprKind::FunctionCall);
        call->function = resolve_function(name);
        call->function_name = std::move(name);
        return call;
    }
    if (c == '.') {
        if (has_byte(cursor, '.', 1)) {
            cursor.pos += 2;
            return make_path("..");
        }
        if (in_class(peek(cursor, 1), Digit)) return make_number(lex_number(cursor));
        // "." is never extended: in "./a" the "/a" stays unread.
        ++cursor.pos;
        return make_path(".");
    }
    return make_string(std::string());
}

}  // namespace

std::string lex_name(XPathCursor& cursor) {
    const std::uint64_t start = std::min<std::uint64_t>(cursor.pos, cursor.input.size());
    while (!at_end(cursor) && in_class(cursor.input[cursor.pos], Letter | Digit | NameExtra))
        ++cursor.pos;
    return std::string(cursor.input.substr(start, cursor.pos - start));
}

double lex_number(XPathCursor& cursor) {
    const std::uint64_t start = std::min<std::uint64_t>(cursor.pos, cursor.input.size());
    while (!at_end(cursor) && in_class(cursor.input[cursor.pos], Digit)) ++cursor.pos;
    if (has_byte(cursor, '.')) {
        ++cursor.pos;
        while (!at_end(cursor) && in_class(cursor.input[cursor.pos], Digit)) ++cursor.pos;
    }
    // The input is a view without a terminator; strtod needs one.
    return convert_number(std::string(cursor.input.substr(start, cursor.pos - start)));
}

std::string capture_relative_path(XPathCursor& cursor, std::string first_name) {
    std::string path = std::move(first_name);
    for (;;) {
        if (has_byte(cursor, '/')) {
            take_byte(cursor, '/', path);
            take_byte(cursor, '/', path);
            take_byte(cursor, '@', path);
            std::string name = lex_name(cursor);
            if (!name.empty()) {
                path += name;
                take_call_parens(cursor, path);
            } else {
                take_byte(cursor, '*', path);
            }
        } else if (has_byte(cursor, '[')) {
            copy_bracket_group(cursor, path);
        } else {
            return path;
        }
    }
}

std::string capture_absolute_path(XPathCursor& cursor) {
    std::string path;
    take_byte(cursor, '/', path);
    take_byte(cursor, '/', path);
    for (;;) {
        const char c = peek(cursor);
        if (at_end(cursor) || c == ')' || c == ',' || c == ']') return path;
        skip_space(cursor);
        take_byte(cursor, '@', path);
        if (!take_byte(cursor, '*', path)) {
            std::string name = lex_name(cursor);
            if (name.empty()) return path;
            path += name;
            take_call_parens(cursor, path);
        }
        skip_space(cursor);
        if (has_byte(cursor, '[')) copy_bracket_group(cursor, path);
        skip_space(cursor);
        if (!take_byte(cursor, '/', path)) return path;
        take_byte(cursor, '/', path);
    }
}

XPathExprPtr make_binary(XPathBinaryOp op, XPathExprPtr left, XPathExprPtr right) {
    XPathExprPtr node = make_node(XPathExprKind::BinaryOp);
    node->op = op;
    node->operands.reserve(2);
    node->operands.push_back(std::move(left));
    node->operands.push_back(std::move(right));
    seal_height(*node);
    return node;
}

XPathExprPtr parse_xpath_expr(XPathCursor& cursor) {
    XPathExprPtr left = parse_and_expr(cursor);
    while (take_keyword_operator(cursor, "or")) join(left, XPathBinaryOp::Or, parse_and_expr(cursor));
    return left;
}

XPathExprPtr parse_and_expr(XPathCursor& cursor) {
    XPathExprPtr left = parse_comparison(cursor);
    while (take_keyword_operator(cursor, "and"))
        join(left, XPathBinaryOp::And, parse_comparison(cursor));
    return left;
}

XPathExprPtr parse_comparison(XPathCursor& cursor) {
    XPathExprPtr left = parse_additive(cursor);
    XPathBinaryOp op;
    // At most one comparison: in "a = b = c" the "= c" stays unread.
    if (take_comparison(cursor, op)) join(left, op, parse_additive(cursor));
    return left;
}

XPathExprPtr parse_additive(XPathCursor& cursor) {
    XPathExprPtr left = parse_multiplicative(cursor);
    XPathBinaryOp op;
    while (take_additive(cursor, op)) join(left, op, parse_multiplicative(cursor));
    return left;
}

XPathExprPtr parse_multiplicative(XPathCursor& cursor) {
    XPathExprPtr left = parse_unary(cursor);
    XPathBinaryOp op;
    while (take_multiplicative(cursor, op)) join(left, op, parse_unary(cursor));
    return left;
}

XPathExprPtr parse_unary(XPathCursor& cursor) {
    skip_space(cursor);
    if (!has_byte(cursor, '-')) return parse_primary(cursor);
    ++cursor.pos;
    skip_space(cursor);
    // One minus only: a second "-" reaches the primary level and becomes an
    // empty string literal.
    return make_negate(parse_primary(cursor));
}

XPathExprPtr parse_primary(XPathCursor& cursor) {
    skip_space(cursor);
    if (has_byte(cursor, '(')) {
        ++cursor.pos;
        XPathNestingLevel level(cursor.depth);
        XPathExprPtr inner = parse_xpath_expr(cursor);
        skip_space(cursor);
        if (has_byte(cursor, ')')) ++cursor.pos;
        return inner;  // no node for the parentheses
    }
    XPathExprPtr operand = parse_operand(cursor);
    if (operand->kind == XPathExprKind::FunctionCall) parse_call_arguments(cursor, *operand);
    return operand;
}

}  // namespace vantrove::xpath
