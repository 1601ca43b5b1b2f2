// Splits a query into XPath tokens, applying the grammar's rules for telling
// a `*` or a name that is an operator from one that is a name test.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vantrove::xpath {

enum class TokenKind : std::uint8_t {
    End,
    LeftParen,
    RightParen,
    LeftBracket,
    RightBracket,
    Dot,
    DotDot,
    At,
    Comma,
    ColonColon,
    Slash,
    DoubleSlash,
    Bar,
    Plus,
    Minus,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    Multiply,  // `*` as an operator
    Star,      // `*` as a name test
    And,
    Or,
    Div,
    Mod,
    Literal,  // `text` without its quotes
    Number,
    Name,          // a QName or `prefix:*` (`text` ends in ":*")
    FunctionName,  // a name followed by `(`
    AxisName,      // a name followed by `::`
    Variable,      // `$name`, `text` without the `$`
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::string_view text;
    double number = 0;
    std::uint32_t offset = 0;  // byte offset in the query
};

// Throws SyntaxError at the first byte that starts no token.
std::vector<Token> tokenize(std::string_view query);

// The 1-based column, in characters, of a byte offset of the query.
std::uint32_t column_of(std::string_view query, std::uint32_t offset);

// What a token looks like in a message: `'['`, `end of query`, `name 'x'`.
std::string describe(const Token& token);

}  // namespace vantrove::xpath
