/*
 * Cuts an XPath query into tokens in one forward scan, closing the list with a token that marks
 * the end. The previous token decides whether a star or a name is an operator, and the bytes after
 * a name decide whether it is a function, an axis or a plain name. Token texts are views into the
 * query, which must outlive them. Malformed input throws SyntaxError with a column counted in
 * characters, which column_of derives from the byte offset.
 */
#include "xpath/parse/lexer.hpp"

#include <charconv>
#include <limits>
#include <string>

#include "xpath/ast.hpp"

namespace vantrove::xpath {
namespace {

// Form feed and vertical tab are not blanks here and end in an unexpected character error.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// XML name characters. Bytes of multi-byte UTF-8 characters count as
// letters: names are compared as bytes, and every non-ASCII character the
// query holds stays inside the name it appears in.
bool is_name_start(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b >= 0x80;
}
// The hyphen belongs to names, so a-b is one name while a - b is a subtraction.
bool is_name_char(char c) { return is_name_start(c) || is_digit(c) || c == '-' || c == '.'; }

// A token after which `*` multiplies and a name is an operator: anything but
// `@`, `::`, `(`, `[`, `,` and the operators themselves.
bool ends_operand(TokenKind kind) {
    // Function and axis names are absent because a parenthesis or :: comes after them, never an
    // operator.
    switch (kind) {
    case TokenKind::RightParen:
    case TokenKind::RightBracket:
    case TokenKind::Dot:
    case TokenKind::DotDot:
    case TokenKind::Star:
    case TokenKind::Literal:
    case TokenKind::Number:
    case TokenKind::Name:
    case TokenKind::Variable: return true;
    default: return false;
    }
}

class Lexer {
public:
    explicit Lexer(std::string_view query) : query_(query) {}

    std::vector<Token> run() {
        std::vector<Token> tokens;
        for (;;) {
            skip_space();
            Token token;
            // Taken after the blanks are skipped, so the offset points at the token itself.
            token.offset = static_cast<std::uint32_t>(pos_);
            // At the start of the query there is no operand, so a leading star or name is never an
            // operator.
            const bool after_operand = !tokens.empty() && ends_operand(tokens.back().kind);
            if (pos_ >= query_.size()) {
                // The token is pushed as constructed, with its offset at the end of the query.
                tokens.push_back(token);
                return tokens;
            }
            read(token, after_operand);
            tokens.push_back(token);
        }
    }

private:
    void skip_space() {
        while (pos_ < query_.size() && is_space(query_[pos_])) ++pos_;
    }

    // Past the end it yields NUL, which lets callers look ahead without a bounds check.
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < query_.size() ? query_[pos_ + ahead] : '\0'; }

    // The column comes from pos_, so callers must leave pos_ on the byte to report.
    [[noreturn]] void fail(const std::string& what) const {
        throw SyntaxError(column_of(query_, static_cast<std::uint32_t>(pos_)), what);
    }

    void simple(Token& token, TokenKind kind, std::size_t length) {
        token.kind = kind;
        token.text = query_.substr(pos_, length);
        pos_ += length;
    }

    std::size_t name_end(std::size_t from) const {
        // The first byte is not held to the stricter start rule; callers check it beforehand.
        std::size_t end = from;
        while (end < query_.size() && is_name_char(query_[end])) ++end;
        return end;
    }

    // The next non-space byte at or after `from`, or NUL.
    char next_significant(std::size_t from) const {
        while (from < query_.size() && is_space(query_[from])) ++from;
        return from < query_.size() ? query_[from] : '\0';
    }

    void read(Token& token, bool after_operand) {
        const char c = peek();
        switch (c) {
        case '(': return simple(token, TokenKind::LeftParen, 1);
        case ')': return simple(token, TokenKind::RightParen, 1);
        case '[': return simple(token, TokenKind::LeftBracket, 1);
        case ']': return simple(token, TokenKind::RightBracket, 1);
        case '@': return simple(token, TokenKind::At, 1);
        case ',': return simple(token, TokenKind::Comma, 1);
        case '|': return simple(token, TokenKind::Bar, 1);
        case '+': return simple(token, TokenKind::Plus, 1);
        case '-': return simple(token, TokenKind::Minus, 1);
        case '=': return simple(token, TokenKind::Equal, 1);
        // In * * * the tokens are Star, Multiply, Star, because the first star is an operand and
        // the second is not.
        case '*': return simple(token, after_operand ? TokenKind::Multiply : TokenKind::Star, 1);
        case '/': return peek(1) == '/' ? simple(token, TokenKind::DoubleSlash, 2) : simple(token, TokenKind::Slash, 1);
        case '<': return peek(1) == '=' ? simple(token, TokenKind::LessEqual, 2) : simple(token, TokenKind::Less, 1);
        case '>':
            return peek(1) == '=' ? simple(token, TokenKind::GreaterEqual, 2) : simple(token, TokenKind::Greater, 1);
        case '!':
            if (peek(1) == '=') return simple(token, TokenKind::NotEqual, 2);
            // fail does not return, so control cannot slip into the next case.
            fail("expected '=' after '!'");
        case ':':
            if (peek(1) == ':') return simple(token, TokenKind::ColonColon, 2);
            fail("unexpected ':'");
        case '"':
        case '\'': {
            // There are no escapes: the literal runs to the next quote of the same kind and may
            // hold the other kind. The token text leaves both quotes out.
            const std::size_t close = query_.find(c, pos_ + 1);
            if (close == std::string_view::npos) fail("unterminated string literal");
            token.kind = TokenKind::Literal;
            token.text = query_.substr(pos_ + 1, close - pos_ - 1);
            pos_ = close + 1;
            return;
        }
        case '$': {
            // Stepping over the $ first keeps it out of the text and puts the error column on the
            // byte after it. No blank may stand in between.
            ++pos_;
            if (!is_name_start(peek())) fail("expected a variable name after '$'");
            const std::size_t start = pos_;
            pos_ = qname_end(pos_);
            token.kind = TokenKind::Variable;
            token.text = query_.substr(start, pos_ - start);
            return;
        }
        default: break;
        }
        // Must come before the dot tests, or .5 would be read as a Dot and a number.
        if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return read_number(token);
        if (c == '.') return peek(1) == '.' ? simple(token, TokenKind::DotDot, 2) : simple(token, TokenKind::Dot, 1);
        if (is_name_start(c)) return read_name(token, after_operand);
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up were taken as name starts, so what remains for the plain message is
        // control characters, which are not echoed.
        if (byte >= 0x20 && byte < 0x7f) fail(std::string("unexpected character '") + c + "'");
        fail("unexpected character");
    }

    void read_number(Token& token) {
        const std::size_t start = pos_;
        while (is_digit(peek())) ++pos_;
        // Digits may be missing on one side of the point, as in 5. or .5, but there is no
        // exponent: 1e3 gives the number 1 and then fails on e3, where an operator is due.
        if (peek() == '.') {
            ++pos_;
            while (is_digit(peek())) ++pos_;
        }
        token.kind = TokenKind::Number;
        token.text = query_.substr(start, pos_ - start);
        double value = 0;
        const auto [ptr, ec] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
        // On this error from_chars leaves the value untouched. A nonzero digit before the point,
        // or with no point at all, means too large; otherwise the number was too small and becomes
        // 0.
        if (ec == std::errc::result_out_of_range) {
            // Hundreds of digits: beyond the largest double, or a fraction
            // too small for one.
            value = token.text.find_first_not_of("0.") < token.text.find('.') ? std::numeric_limits<double>::infinity()
                                                                              : 0.0;
        }
        (void)ptr;
        token.number = value;
    }

    // End of an NCName or QName starting at `from` (a name start byte).
    std::size_t qname_end(std::size_t from) const {
        std::size_t end = name_end(from);
        // The colon is joined only when a name follows directly, which leaves :: to be read as its
        // own token.
        if (end + 1 < query_.size() && query_[end] == ':' && is_name_start(query_[end + 1])) end = name_end(end + 1);
        return end;
    }

    void read_name(Token& token, bool after_operand) {
        const std::size_t start = pos_;
        std::size_t end = name_end(pos_);
        const std::string_view first = query_.substr(start, end - start);
        // In a/div div 2 the first div follows a slash and is a name, the second follows a name
        // and is the operator.
        if (after_operand) {
            // Here a name can only be an operator.
            token.text = first;
            pos_ = end;
            if (first == "and")
                token.kind = TokenKind::And;
            else if (first == "or")
                token.kind = TokenKind::Or;
            else if (first == "div")
                token.kind = TokenKind::Div;
            else if (first == "mod")
                token.kind = TokenKind::Mod;
            else {
                // Moves back so that the reported column is the start of the name, not its end.
                pos_ = start;
                fail("expected an operator, found '" + std::string(first) + "'");
            }
            return;
        }
        token.kind = TokenKind::Name;
        // The prefix, colon and star form one token, with no blanks allowed between them.
        if (end + 1 < query_.size() && query_[end] == ':' && query_[end + 1] == '*') {
            end += 2;  // prefix:*
        } else if (end + 1 < query_.size() && query_[end] == ':' && is_name_start(query_[end + 1])) {
            end = name_end(end + 1);
        }
        token.text = query_.substr(start, end - start);
        pos_ = end;
        // Looks past blanks without consuming them, so count (x) is still a function name. Node
        // tests such as text() get the same kind.
        const char next = next_significant(end);
        if (next == '(' && token.text.back() != '*') {
            token.kind = TokenKind::FunctionName;
        } else if (next == ':' && token.text.back() != '*') {
            std::size_t at = end;
            while (at < query_.size() && is_space(query_[at])) ++at;
            // Both colons must be adjacent, though blanks may precede them. With a single colon
            // the name stays a Name, and the colon fails as the next token.
            if (at + 1 < query_.size() && query_[at + 1] == ':') token.kind = TokenKind::AxisName;
        }
    }

    std::string_view query_;
    std::size_t pos_ = 0;
};

}  // namespace

std::vector<Token> tokenize(std::string_view query) { return Lexer(query).run(); }

std::uint32_t column_of(std::string_view query, std::uint32_t offset) {
    std::uint32_t column = 1;
    // UTF-8 continuation bytes have the form 10xxxxxx and add nothing. For é+ the plus is at byte
    // offset 2, and the result is column 2. An offset past the end stops at the end.
    for (std::uint32_t i = 0; i < offset && i < query.size(); ++i)
        column += (static_cast<unsigned char>(query[i]) & 0xC0) != 0x80;
    return column;
}

// Restores what the token text leaves out: the $ of a variable and the quotes of a string, shown
// as single quotes whichever kind the query used.
std::string describe(const Token& token) {
    switch (token.kind) {
    case TokenKind::End: return "end of query";
    case TokenKind::Literal: return "string '" + std::string(token.text) + "'";
    case TokenKind::Number: return "number " + std::string(token.text);
    case TokenKind::Name:
    case TokenKind::FunctionName:
    case TokenKind::AxisName: return "name '" + std::string(token.text) + "'";
    case TokenKind::Variable: return "variable $" + std::string(token.text);
    default: return "'" + std::string(token.text) + "'";
    }
}

}  // namespace vantrove::xpath
