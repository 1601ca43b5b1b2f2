// Predicate expressions: text in, tree and unread rest out.
#include <gtest/gtest.h>

#include <pthread.h>

#include <clocale>
#include <cstdint>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "xpath/expr.hpp"
#include "xpath_tree_printer.hpp"

using namespace vantrove::xpath;
using namespace std::string_view_literals;
using vantrove::xpath::tree_printer::render;

namespace {

// The fields are views, so text that contains a NUL byte has to be written with the sv suffix; a
// plain literal would be cut at that byte.
struct ExprCase {
    std::string_view text;
    std::string_view tree;
    std::string_view rest;  // what the outermost call leaves unread
};

// Checks three things for each text: the tree, the unread rest and the nesting count. Trees are
// compared in printed form, so a mismatch shows both shapes.
void expect_cases(const std::vector<ExprCase>& cases) {
    for (const ExprCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: [" << c.text << "]");
        XPathCursor cursor{c.text};
        XPathExprPtr tree = parse_xpath_expr(cursor);
        EXPECT_EQ(render(tree), c.tree);
        // substr throws when the position lies beyond the end, so the bound is asserted before the
        // rest is taken.
        ASSERT_LE(cursor.pos, c.text.size());
        EXPECT_EQ(c.text.substr(cursor.pos), c.rest);
        // Each level opened while parsing must be closed again by the time the outermost call
        // returns, or a cursor used for several expressions would run into the limit too early.
        EXPECT_EQ(cursor.depth, 0u);
    }
}

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// The cursor is dropped, so text left unread goes unnoticed; tests that care about the rest use
// their own cursor.
XPathExprPtr parse_text(std::string_view text) {
    XPathCursor cursor{text};
    return parse_xpath_expr(cursor);
}

// Recomputes every height and checks the shape each kind promises.
std::uint32_t checked_height(const XPathExprPtr& node) {
    EXPECT_NE(node, nullptr);
    // An EXPECT failure does not leave the function, so a null node has to be handled here before
    // it is dereferenced.
    if (!node) return 0;
    switch (node->kind) {
    case XPathExprKind::BinaryOp: EXPECT_EQ(node->operands.size(), 2u); break;
    case XPathExprKind::Negate: EXPECT_EQ(node->operands.size(), 1u); break;
    case XPathExprKind::FunctionCall:
        // The enum stored at parse time must agree with a new lookup of the name, including names
        // that resolve to no known function.
        EXPECT_EQ(node->function, resolve_function(node->function_name));
        break;
    // The remaining kinds are leaves. Paths belong here as well, because they are stored as
    // captured text and not as child nodes.
    default: EXPECT_TRUE(node->operands.empty()); break;
    }
    std::uint32_t tallest = 0;
    for (const XPathExprPtr& operand : node->operands)
        tallest = std::max(tallest, checked_height(operand));
    // A leaf has height 1 and a parent is one taller than its tallest operand: `1 + 2 * 3` gives 1
    // for the numbers, 2 for the product and 3 for the sum.
    EXPECT_EQ(node->height, tallest + 1);
    EXPECT_LE(node->height, max_nesting_depth);
    // The recomputed height is returned, not the stored one, so a wrong value in a child cannot
    // make its parent look right.
    return tallest + 1;
}

TEST(XPathExpr, DocumentedExamples) {
    expect_cases({
        {"2", "NumberLiteral 2", ""},
        {"last()", "FunctionCall \"last\"()", ""},
        {"@id='x'", "Equal(AttributeRef \"id\", StringLiteral \"x\")", ""},
        {"position() > 1 and @a",
         "And(Greater(FunctionCall \"position\"(), NumberLiteral 1), AttributeRef \"a\")", ""},
        {"1 + 2 * 3", "Add(NumberLiteral 1, Multiply(NumberLiteral 2, NumberLiteral 3))", ""},
        {"a/b = 'x' or not(c)",
         "Or(Equal(PathExpr \"a/b\", StringLiteral \"x\"), FunctionCall \"not\"(PathExpr \"c\"))", ""},
        {". = 'x'", "Equal(PathExpr \".\", StringLiteral \"x\")", ""},
        {"text() = 'x'", "Equal(FunctionCall \"text\"(), StringLiteral \"x\")", ""},
        {"-count(x)", "Negate(FunctionCall \"count\"(PathExpr \"x\"))", ""},
        {"5 - -3", "Subtract(NumberLiteral 5, Negate(NumberLiteral 3))", ""},
    });
}

// Grouping to the left matters for subtraction: `10 - 2 - 3` has to mean 5, not 11. Two fallbacks
// also appear: an operand missing at the end of the text becomes the number 0, while one replaced
// by an unusable byte becomes an empty string. That is why `()` yields an empty string, and `(1 +
// 2` is accepted without its closing parenthesis.
TEST(XPathExpr, PrecedenceAndAssociativity) {
    expect_cases({
        {"", "NumberLiteral 0", ""},
        {" \t\r\n", "NumberLiteral 0", ""},
        {"10 - 2 - 3", "Subtract(Subtract(NumberLiteral 10, NumberLiteral 2), NumberLiteral 3)", ""},
        {"2 + 3 * 4", "Add(NumberLiteral 2, Multiply(NumberLiteral 3, NumberLiteral 4))", ""},
        {"2 * 3 + 4", "Add(Multiply(NumberLiteral 2, NumberLiteral 3), NumberLiteral 4)", ""},
        {"8 div 4 mod 3", "Modulo(Divide(NumberLiteral 8, NumberLiteral 4), NumberLiteral 3)", ""},
        {"a or b and c", "Or(PathExpr \"a\", And(PathExpr \"b\", PathExpr \"c\"))", ""},
        {"a and b or c", "Or(And(PathExpr \"a\", PathExpr \"b\"), PathExpr \"c\")", ""},
        {"a or b or c", "Or(Or(PathExpr \"a\", PathExpr \"b\"), PathExpr \"c\")", ""},
        {"1 + 2 = 3 and 4 < 5",
         "And(Equal(Add(NumberLiteral 1, NumberLiteral 2), NumberLiteral 3), "
         "Less(NumberLiteral 4, NumberLiteral 5))", ""},
        {"(1 + 2) * 3", "Multiply(Add(NumberLiteral 1, NumberLiteral 2), NumberLiteral 3)", ""},
        {"((1))", "NumberLiteral 1", ""},
        {"(1 + 2", "Add(NumberLiteral 1, NumberLiteral 2)", ""},
        {"()", "StringLiteral \"\"", ""},
        {"3 * -2", "Multiply(NumberLiteral 3, Negate(NumberLiteral 2))", ""},
        {"\n1\r+\t2", "Add(NumberLiteral 1, NumberLiteral 2)", ""},
        // Vertical tab and form feed are not whitespace: they cannot begin an operand.
        {"\v1", "StringLiteral \"\"", "\v1"},
        {"1 +\f2", "Add(NumberLiteral 1, StringLiteral \"\")", "\f2"},
    });
}

// A comparison does not chain, so `1 < 2 < 3` stops after the first and leaves `< 3` to the
// caller. An operator sign followed directly by certain bytes, as in `==`, `<<` or `</`, is not
// taken at all, and the left operand is returned alone.
TEST(XPathExpr, ComparisonsTakeOneOperatorAtMost) {
    expect_cases({
        {"a=1", "Equal(PathExpr \"a\", NumberLiteral 1)", ""},
        {"a != 'x'", "NotEqual(PathExpr \"a\", StringLiteral \"x\")", ""},
        {"a < 1", "Less(PathExpr \"a\", NumberLiteral 1)", ""},
        {"a <= 1", "LessEqual(PathExpr \"a\", NumberLiteral 1)", ""},
        {"a > 1", "Greater(PathExpr \"a\", NumberLiteral 1)", ""},
        {"a >= 1", "GreaterEqual(PathExpr \"a\", NumberLiteral 1)", ""},
        {"1 < 2 < 3", "Less(NumberLiteral 1, NumberLiteral 2)", "< 3"},
        {"1 = 2 = 3", "Equal(NumberLiteral 1, NumberLiteral 2)", "= 3"},
        {"a == 'x'", "PathExpr \"a\"", "== 'x'"},
        {"a </b", "PathExpr \"a\"", "</b"},
        {"a << b", "PathExpr \"a\"", "<< b"},
        {"a >> b", "PathExpr \"a\"", ">> b"},
        {"a >/b", "PathExpr \"a\"", ">/b"},
        {"a ! b", "PathExpr \"a\"", "! b"},
        {"a =", "Equal(PathExpr \"a\", NumberLiteral 0)", ""},
        {"a <", "Less(PathExpr \"a\", NumberLiteral 0)", ""},
        {"a >", "Greater(PathExpr \"a\", NumberLiteral 0)", ""},
        {"a !", "PathExpr \"a\"", "!"},
        // A NUL byte after "<" is an ordinary byte, not the end of the text.
        {"1<\0"sv, "Less(NumberLiteral 1, StringLiteral \"\")", "\0"sv},
    });
}

// A binary minus is refused when another minus follows directly, so `5--3` stops after 5 although
// `5 - -3` parses. In `--3` the first sign negates an empty operand, because a second minus cannot
// begin one, and the second sign then subtracts 3. A trailing `-` stays unread, unlike a trailing
// `+`, which takes 0 as its right operand.
TEST(XPathExpr, MinusSigns) {
    expect_cases({
        {"5-3", "Subtract(NumberLiteral 5, NumberLiteral 3)", ""},
        {"5--3", "NumberLiteral 5", "--3"},
        {"5 -", "NumberLiteral 5", "-"},
        {"5 +", "Add(NumberLiteral 5, NumberLiteral 0)", ""},
        {"--3", "Subtract(Negate(StringLiteral \"\"), NumberLiteral 3)", ""},
        {"- -3", "Subtract(Negate(StringLiteral \"\"), NumberLiteral 3)", ""},
        {"-", "Negate(NumberLiteral 0)", ""},
        {"- 3", "Negate(NumberLiteral 3)", ""},
        {"-a", "Negate(PathExpr \"a\")", ""},
        {"-(1 + 2)", "Negate(Add(NumberLiteral 1, NumberLiteral 2))", ""},
        // The negation binds to the primary only: -2 * 3 is (-2) * 3.
        {"-2 * 3", "Multiply(Negate(NumberLiteral 2), NumberLiteral 3)", ""},
    });
}

// A letter or digit after the keyword blocks it, while an underscore or a hyphen does not: `a
// div_b` divides by `_b`, and `a or-y` reads as `a or -y`. Keywords are matched in lower case
// only.
TEST(XPathExpr, KeywordsNeedAWordBoundary) {
    expect_cases({
        {"a div b", "Divide(PathExpr \"a\", PathExpr \"b\")", ""},
        {"a mod b", "Modulo(PathExpr \"a\", PathExpr \"b\")", ""},
        {"a divb", "PathExpr \"a\"", "divb"},
        {"a div_b", "Divide(PathExpr \"a\", PathExpr \"_b\")", ""},
        {"a div2", "PathExpr \"a\"", "div2"},
        {"a div", "Divide(PathExpr \"a\", NumberLiteral 0)", ""},
        {"a mod", "Modulo(PathExpr \"a\", NumberLiteral 0)", ""},
        {"a DIV b", "PathExpr \"a\"", "DIV b"},
        {"orange", "PathExpr \"orange\"", ""},
        {"a orange", "PathExpr \"a\"", "orange"},
        {"a or1", "PathExpr \"a\"", "or1"},
        {"a OR b", "PathExpr \"a\"", "OR b"},
        {"a or-y", "Or(PathExpr \"a\", Negate(PathExpr \"y\"))", ""},
        {"a and_x", "And(PathExpr \"a\", PathExpr \"_x\")", ""},
        {"a andx", "PathExpr \"a\"", "andx"},
        {"a and", "And(PathExpr \"a\", NumberLiteral 0)", ""},
        {"a or", "Or(PathExpr \"a\", NumberLiteral 0)", ""},
        {"a\tand\nb", "And(PathExpr \"a\", PathExpr \"b\")", ""},
        {"1 and(2)", "And(NumberLiteral 1, NumberLiteral 2)", ""},
        // At the start of an operand the words are names, hence paths.
        {"div", "PathExpr \"div\"", ""},
        {"and or b", "Or(PathExpr \"and\", PathExpr \"b\")", ""},
    });
}

TEST(XPathExpr, Numbers) {
    // A one with 400 zeros is beyond the range of a double; the expected result is 0, not
    // infinity.
    const std::string huge = "1" + std::string(400, '0');
    const std::string tiny = "0." + std::string(400, '0') + "1";
    // Below the smallest normal double: strtod reports a range error.
    const std::string subnormal = "0." + std::string(310, '0') + "1";
    // Strings built inside the list live until the end of this call, which is long enough for the
    // views that point at them. There is no exponent syntax: `1e5` reads 1 and leaves `e5`. The
    // value with 300 zeros still fits and is the counterpart to the overflow case.
    expect_cases({
        {".5", "NumberLiteral 0.5", ""},
        {"1.", "NumberLiteral 1", ""},
        {"007", "NumberLiteral 7", ""},
        {"1.25", "NumberLiteral 1.25", ""},
        {"1.2.3", "NumberLiteral 1.2", ".3"},
        {"1e5", "NumberLiteral 1", "e5"},
        {"0x10", "NumberLiteral 0", "x10"},
        {"1,5", "NumberLiteral 1", ",5"},
        {huge, "NumberLiteral 0", ""},
        {tiny, "NumberLiteral 0", ""},
        {subnormal, "NumberLiteral 0", ""},
        {"1" + std::string(300, '0'), "NumberLiteral 1e+300", ""},
        {"..5", "PathExpr \"..\"", "5"},
        {". 5", "PathExpr \".\"", "5"},
    });
}

// Checks the lexer without the parser around it, so the position is seen before blanks are
// skipped. In `3..4` the first dot belongs to the number and the second does not, which leaves the
// position at 2.
TEST(XPathExpr, LexNumberStopsAfterTheTakenText) {
    struct NumberCase {
        std::string_view text;
        double value;
        std::uint64_t end;
    };
    for (const NumberCase& c : std::vector<NumberCase>{
             {"12.5x", 12.5, 4}, {"3", 3, 1}, {"3..4", 3, 2}, {".75]", 0.75, 3}, {"9e9", 9, 1}}) {
        SCOPED_TRACE(c.text);
        XPathCursor cursor{c.text};
        EXPECT_EQ(lex_number(cursor), c.value);
        EXPECT_EQ(cursor.pos, c.end);
    }
    // The view need not end in NUL: digits just past its end must not be read.
    const std::string backing = "12345";
    // The view covers only `12` of a longer buffer. Converting straight from its data pointer
    // would run on into the following digits and give 12345.
    XPathCursor cursor{std::string_view(backing).substr(0, 2)};
    EXPECT_EQ(lex_number(cursor), 12);
    EXPECT_EQ(cursor.pos, 2u);
}

// "." stays the decimal point whatever the process locale says.
TEST(XPathExpr, NumbersIgnoreTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The text behind the pointer may be overwritten by the next setlocale call, so it is copied
    // before the loop tries other locales.
    const std::string saved = previous ? previous : "C";
    const char* comma_locale = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"}) {
        // setlocale returns null and changes nothing for a locale that is not installed, so the
        // skip below leaves the process as it was.
        if (std::setlocale(LC_NUMERIC, name)) {
            comma_locale = name;
            break;
        }
    }
    if (comma_locale == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
    XPathCursor cursor{"2.5"sv};
    const double value = lex_number(cursor);
    // The locale applies to the whole process, so it is put back before the result is compared.
    // Tests that run later then see the original setting even if this one fails.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(value, 2.5) << comma_locale;
}

// A doubled quote is not an escape: `'it''s'` ends at the second quote and leaves `'s'` unread.
// The other quote character may stand inside freely, and a literal without its closing quote runs
// to the end of the text.
TEST(XPathExpr, StringLiterals) {
    expect_cases({
        {"'x'", "StringLiteral \"x\"", ""},
        {"''", "StringLiteral \"\"", ""},
        {"'it''s'", "StringLiteral \"it\"", "'s'"},
        {"\"it's\"", "StringLiteral \"it's\"", ""},
        {"'say \"hi\"'", "StringLiteral \"say \"hi\"\"", ""},
        {"'abc", "StringLiteral \"abc\"", ""},
        {"'", "StringLiteral \"\"", ""},
        {"'a]b' = x", "Equal(StringLiteral \"a]b\", PathExpr \"x\")", ""},
        {"'\xc3\xa9'", "StringLiteral \"\xc3\xa9\"", ""},
    });
}

// The name must follow the `@` directly, so `@ id` gives an empty name and leaves `id`. A dot ends
// the name, whereas a digit may even begin it, as `@1` shows.
TEST(XPathExpr, AttributeReferences) {
    expect_cases({
        {"@*", "AttributeRef \"*\"", ""},
        {"@", "AttributeRef \"\"", ""},
        {"@ id", "AttributeRef \"\"", "id"},
        {"@xml:lang", "AttributeRef \"xml:lang\"", ""},
        {"@a-b_c1", "AttributeRef \"a-b_c1\"", ""},
        {"@a.b", "AttributeRef \"a\"", ".b"},
        {"@*x", "AttributeRef \"*\"", "x"},
        {"@1", "AttributeRef \"1\"", ""},
    });
}

// An empty list and a missing argument are told apart: `f( )` has no arguments, while `f(` at the
// end of the text has one, the number 0. Without a comma the call ends early, so `f(a b)` leaves
// `b)` unread. A star cannot begin an operand, which makes `count(*)` a product of two empty
// strings.
TEST(XPathExpr, FunctionCalls) {
    expect_cases({
        {"count(*)", "FunctionCall \"count\"(Multiply(StringLiteral \"\", StringLiteral \"\"))", ""},
        {"f( )", "FunctionCall \"f\"()", ""},
        {"f(a , b)", "FunctionCall \"f\"(PathExpr \"a\", PathExpr \"b\")", ""},
        {"f(a b)", "FunctionCall \"f\"(PathExpr \"a\")", "b)"},
        {"f(", "FunctionCall \"f\"(NumberLiteral 0)", ""},
        {"f(1,", "FunctionCall \"f\"(NumberLiteral 1, NumberLiteral 0)", ""},
        {"f(,)", "FunctionCall \"f\"(StringLiteral \"\", StringLiteral \"\")", ""},
        {"f (x)", "FunctionCall \"f\"(PathExpr \"x\")", ""},
        {"f(1) + 1", "Add(FunctionCall \"f\"(NumberLiteral 1), NumberLiteral 1)", ""},
        {"concat('a', 'b', 'c')",
         "FunctionCall \"concat\"(StringLiteral \"a\", StringLiteral \"b\", StringLiteral \"c\")", ""},
        {"substring(., 1 + 1, 2)",
         "FunctionCall \"substring\"(PathExpr \".\", Add(NumberLiteral 1, NumberLiteral 1), "
         "NumberLiteral 2)", ""},
        {"not(not(a))", "FunctionCall \"not\"(FunctionCall \"not\"(PathExpr \"a\"))", ""},
        {"node()", "FunctionCall \"node\"()", ""},
        {"ns:f(1)", "FunctionCall \"ns:f\"(NumberLiteral 1)", ""},
        {"count(a|b)", "FunctionCall \"count\"(PathExpr \"a\")", "|b)"},
        {"count(/)", "FunctionCall \"count\"(PathExpr \"/\")", ""},
    });
}

// An unknown name still parses as a call and is marked Unknown, so the parser itself does not
// reject it. The lookup is case-sensitive and compares whole names: neither `Count` nor `countx`
// is Count.
TEST(XPathExpr, FunctionNamesAreResolvedWhenParsed) {
    struct NameCase {
        std::string_view text;
        XPathFunction function;
    };
    for (const NameCase& c : std::vector<NameCase>{
             {"count(x)", XPathFunction::Count},
             {"local-name()", XPathFunction::LocalName},
             {"substring-after('a', 'b')", XPathFunction::SubstringAfter},
             {"text()", XPathFunction::Text},
             {"true()", XPathFunction::True},
             {"abs(1)", XPathFunction::Abs},
             {"Count(x)", XPathFunction::Unknown},
             {"node()", XPathFunction::Unknown},
             {"countx()", XPathFunction::Unknown},
         }) {
        SCOPED_TRACE(c.text);
        XPathExprPtr tree = parse_text(c.text);
        ASSERT_EQ(tree->kind, XPathExprKind::FunctionCall);
        EXPECT_EQ(tree->function, c.function);
    }
}

// A path is kept as text, not split into steps. Blanks before `[` or `/` are dropped from it, but
// a blank after the slash ends it, so `a/ b` gives `a/`. Brackets are matched without regard to
// quotes: in `a[.=']']` the quoted bracket closes the predicate.
TEST(XPathExpr, RelativePathCapture) {
    expect_cases({
        {"a [1]", "PathExpr \"a[1]\"", ""},
        {"a /b", "PathExpr \"a/b\"", ""},
        {"a/ b", "PathExpr \"a/\"", "b"},
        {"a/@id", "PathExpr \"a/@id\"", ""},
        {"a//@id", "PathExpr \"a//@id\"", ""},
        {"a/text()", "PathExpr \"a/text()\"", ""},
        {"a/f(1)", "PathExpr \"a/f(\"", "1)"},
        {"a/*", "PathExpr \"a/*\"", ""},
        {"a/@*", "PathExpr \"a/@*\"", ""},
        {"a//b[1][2]/c", "PathExpr \"a//b[1][2]/c\"", ""},
        {"a[b[c]]/d", "PathExpr \"a[b[c]]/d\"", ""},
        {"a[.=']']", "PathExpr \"a[.=']\"", "']"},
        {"a[1", "PathExpr \"a[1\"", ""},
        {"child::a", "PathExpr \"child::a\"", ""},
        {"ns:a/b", "PathExpr \"ns:a/b\"", ""},
        {"a.b", "PathExpr \"a\"", ".b"},
        {"a/../b", "PathExpr \"a/\"", "../b"},
        {"_a", "PathExpr \"_a\"", ""},
        {"a b", "PathExpr \"a\"", "b"},
    });
}

// The rules differ from those for relative paths: blanks are skipped on both sides of a slash, and
// a step takes one predicate only, so `/a[1][2]` leaves `[2]`. A second dot or a step made of a
// dot is not captured.
TEST(XPathExpr, AbsolutePathCapture) {
    expect_cases({
        {"/", "PathExpr \"/\"", ""},
        {"//", "PathExpr \"//\"", ""},
        {"//a", "PathExpr \"//a\"", ""},
        {"/a[1][2]", "PathExpr \"/a[1]\"", "[2]"},
        {"/ a / b", "PathExpr \"/a/b\"", ""},
        {"/a // b", "PathExpr \"/a//b\"", ""},
        {"/a/@id", "PathExpr \"/a/@id\"", ""},
        {"/@*", "PathExpr \"/@*\"", ""},
        {"/a/text()", "PathExpr \"/a/text()\"", ""},
        {"/a [x] /b", "PathExpr \"/a[x]/b\"", ""},
        {"/a = 1", "Equal(PathExpr \"/a\", NumberLiteral 1)", ""},
        {"/a/", "PathExpr \"/a/\"", ""},
        {"/a/.", "PathExpr \"/a/\"", "."},
        {"/*/b", "PathExpr \"/*/b\"", ""},
        {"/@", "PathExpr \"/@\"", ""},
    });
}

TEST(XPathExpr, CaptureFunctionsLeavePosOnTheFirstUnusedByte) {
    // The cursor starts at 1 because the leading name has already been read and is passed in as
    // the beginning of the captured text.
    XPathCursor relative{"a/ b"sv, 1};
    EXPECT_EQ(capture_relative_path(relative, "a"), "a/");
    EXPECT_EQ(relative.pos, 2u);  // the blank before "b" is not consumed

    XPathCursor absolute{"/a[1][2]"sv};
    EXPECT_EQ(capture_absolute_path(absolute), "/a[1]");
    EXPECT_EQ(absolute.pos, 5u);

    // A comma ends the capture, which lets an absolute path stand as a function argument: the
    // position stops at 4, ready for the argument list to go on.
    XPathCursor in_call{"/a/b, 2)"sv};
    EXPECT_EQ(capture_absolute_path(in_call), "/a/b");
    EXPECT_EQ(in_call.pos, 4u);

    // Hyphen and colon belong to a name and the dot does not, so reading stops at offset 6 in
    // front of `.e`.
    XPathCursor name{"ab-c:d.e"sv};
    EXPECT_EQ(lex_name(name), "ab-c:d");
    EXPECT_EQ(name.pos, 6u);
}

TEST(XPathExpr, DotsAreNeverExtended) {
    expect_cases({
        {".", "PathExpr \".\"", ""},
        {"..", "PathExpr \"..\"", ""},
        {"./a", "PathExpr \".\"", "/a"},
        {"../a", "PathExpr \"..\"", "/a"},
        {"...", "PathExpr \"..\"", "."},
        {".a", "PathExpr \".\"", "a"},
    });
}

// A byte that cannot begin an operand is not consumed: the result is an empty string and the byte
// remains at the front of the rest. A caller that loops until the text is used up therefore has to
// check for progress itself.
TEST(XPathExpr, UnusableBytesBecomeEmptyStrings) {
    expect_cases({
        {"$x", "StringLiteral \"\"", "$x"},
        {"|", "StringLiteral \"\"", "|"},
        {")", "StringLiteral \"\"", ")"},
        {"]", "StringLiteral \"\"", "]"},
        {",", "StringLiteral \"\"", ","},
        {"\x80", "StringLiteral \"\"", "\x80"},
        {"\xc3\xa9t\xc3\xa9", "StringLiteral \"\"", "\xc3\xa9t\xc3\xa9"},
        {"\0"sv, "StringLiteral \"\"", "\0"sv},
        {"*", "Multiply(StringLiteral \"\", NumberLiteral 0)", ""},
        {"* 2", "Multiply(StringLiteral \"\", NumberLiteral 2)", ""},
        {"1 = $x", "Equal(NumberLiteral 1, StringLiteral \"\")", "$x"},
        {"a and ]", "And(PathExpr \"a\", StringLiteral \"\")", "]"},
    });
}

// Parentheses only group and add no level, so `(((1)))` has height 1. In `1 or 2 or 3 or 4` three
// operators nest to the left above a leaf, which gives 4.
TEST(XPathExpr, HeightCountsTreeLevels) {
    struct HeightCase {
        std::string_view text;
        std::uint32_t height;
    };
    for (const HeightCase& c : std::vector<HeightCase>{
             {"1", 1}, {"f()", 1}, {"f(1)", 2}, {"-1", 2}, {"1 + 2 * 3", 3},
             {"-(1 + 2)", 3}, {"(((1)))", 1}, {"f(1, g(h(2)))", 4}, {"1 or 2 or 3 or 4", 4}}) {
        SCOPED_TRACE(c.text);
        XPathExprPtr tree = parse_text(c.text);
        EXPECT_EQ(tree->height, c.height);
        checked_height(tree);
    }
}

// Parsing recurses per "(" and argument list, and walking or freeing a tree
// recurses per level: both stop at max_nesting_depth.
TEST(XPathExpr, NestingAtTheLimitParses) {
    const std::size_t limit = max_nesting_depth;
    struct LimitCase {
        std::string text;
        std::uint32_t height;
    };
    // The two limits are exercised apart. Bare parentheses use up depth but leave a tree of height
    // 1, while a chain of `or` uses no nesting yet grows one level per operator: limit - 1
    // operators above a leaf reach the limit exactly. With `f(` repeated, the innermost empty call
    // is itself the leaf, so it takes the full count.
    for (const LimitCase& c : std::vector<LimitCase>{
             {repeat("(", limit) + "1" + repeat(")", limit), 1},
             {repeat("f(", limit) + repeat(")", limit), static_cast<std::uint32_t>(limit)},
             {repeat("f(", limit - 1) + "x", static_cast<std::uint32_t>(limit)},
             {repeat("x or ", limit - 1) + "x", static_cast<std::uint32_t>(limit)},
             {repeat("1 + ", limit - 1) + "1", static_cast<std::uint32_t>(limit)},
             {repeat("-(", limit - 1) + "1", static_cast<std::uint32_t>(limit)},
             // Depth is the current nesting, not a count of parentheses seen.
             {"f(" + repeat("(1), ", 4 * limit) + "1)", 2},
         }) {
        // The trace is cut to 12 characters because the full texts are very long.
        SCOPED_TRACE(c.text.substr(0, 12));
        XPathCursor cursor{c.text};
        XPathExprPtr tree = parse_xpath_expr(cursor);
        EXPECT_EQ(tree->height, c.height);
        EXPECT_EQ(cursor.pos, c.text.size());
        EXPECT_EQ(cursor.depth, 0u);
    }
}

TEST(XPathExpr, NestingPastTheLimitThrows) {
    const std::size_t limit = max_nesting_depth;
    // Inputs one step over the limit sit beside inputs far beyond it. The first check that the
    // boundary is exact; the second that the parser gives up early, before its recursion or the
    // growing tree can exhaust the stack.
    for (const std::string& text : std::vector<std::string>{
             repeat("(", limit + 1) + "1",
             repeat("(", 100000),
             repeat("f(", limit + 1),
             repeat("f(", 100000),
             repeat("f(1, ", 100000),
             repeat("x or ", limit) + "x",
             repeat("x or ", 500000) + "x",
             repeat("1 + ", limit) + "1",
             repeat("a=1 and ", 100000) + "1",
             repeat("-(", limit) + "1",
             repeat("-(", 100000),
             "f(" + repeat("1 * ", limit) + "1)",
         }) {
        SCOPED_TRACE(text.substr(0, 12));
        XPathCursor cursor{text};
        EXPECT_THROW(parse_xpath_expr(cursor), XPathNestingError);
    }
}

TEST(XPathExpr, MakeBinaryRefusesTallTrees) {
    // Each `or` adds a level above the first leaf, so limit - 2 repetitions give a tree of height
    // limit - 1, with room for exactly one more operator.
    XPathExprPtr tree = parse_text(repeat("x or ", max_nesting_depth - 2) + "x");
    ASSERT_EQ(tree->height, max_nesting_depth - 1);
    XPathExprPtr top = make_binary(XPathBinaryOp::And, tree, parse_text("1"));
    EXPECT_EQ(top->height, max_nesting_depth);
    // The tall tree is the right operand here and was the left one above, so both sides must count
    // towards the height. The result would be limit + 1 levels tall.
    EXPECT_THROW(make_binary(XPathBinaryOp::And, parse_text("1"), top), XPathNestingError);
}

// Runs `work` on a thread with a stack of `stack_bytes`, the size a host
// application's worker thread might have, and rethrows what it threw.
void run_on_small_stack(std::size_t stack_bytes, const std::function<void()>& work) {
    // The job lives in this function's frame while the other thread uses it. That is sound only
    // because the function waits for the thread before it returns.
    struct Job {
        const std::function<void()>* work;
        std::exception_ptr error;
    } job{&work, nullptr};
    // The pthread interface is used because std::thread offers no way to choose the stack size.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
    pthread_t thread;
    auto entry = [](void* raw) -> void* {
        auto* running = static_cast<Job*>(raw);
        // An exception that leaves a thread's entry function ends the process, so it is stored
        // here and carried back to the caller.
        try {
            (*running->work)();
        } catch (...) {
            running->error = std::current_exception();
        }
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, entry, &job), 0);
    // Joining comes before the stored error is read: it makes the thread's writes visible and
    // guarantees that the thread has finished with the job.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    if (job.error) std::rethrow_exception(job.error);
}

TEST(XPathExpr, DeepestInputsFitInAOneMebibyteStack) {
    struct Nesting {
        std::string_view piece;  // one level per repetition
        std::size_t at_limit;    // repetitions that still parse
        std::string_view tail;
    };
    const std::size_t limit = max_nesting_depth;
    // Repetitions are chosen so that each text just reaches a limit. `f(1, (` opens two levels at
    // a time, hence half the count. `(1 + 2) * (` repeated n times gives a tree of n + 2 levels,
    // because the innermost product already stands on a sum of height 2.
    const std::vector<Nesting> deepest = {
        {"(", limit, "1"},
        {"f(", limit, ")"},
        {"f(1, (", limit / 2, "1"},  // argument list and parentheses alternate
        {"(1 + 2) * (", limit - 2, "1"},  // Add(1, 2) is two levels tall
        {"1 or ", limit - 1, "1"},
    };
    run_on_small_stack(1 << 20, [&] {
        for (const Nesting& nesting : deepest) {
            const std::string text = repeat(nesting.piece, nesting.at_limit) + std::string(nesting.tail);
            XPathCursor cursor{text};
            XPathExprPtr tree = parse_xpath_expr(cursor);
            // Failures inside the thread are thrown as exceptions, which reach the test through
            // the rethrow in run_on_small_stack.
            if (cursor.pos != text.size()) throw std::logic_error("unread text");
        }
        // One level more throws, and unwinding from the deepest point is safe too.
        for (const Nesting& nesting : deepest) {
            const std::string text =
                repeat(nesting.piece, nesting.at_limit + 1) + std::string(nesting.tail);
            XPathCursor cursor{text};
            try {
                parse_xpath_expr(cursor);
                // Reached only if the parser accepted the text. This type does not match the
                // handler below, so it leaves the loop and fails the test, while the expected
                // nesting error is swallowed.
                throw std::logic_error("no nesting error: " + text.substr(0, 12));
            } catch (const XPathNestingError&) {
            }
        }
    });
}

// Random mixes of tokens and bytes: whatever the text, the parser returns a
// well-formed tree, stays inside the text and throws nothing but the nesting
// error.
TEST(XPathExpr, RandomTextNeverBreaksTheParser) {
    // The list favours pieces that nearly form something else, such as `==`, `<<`, `1.2.3` or an
    // opening `f(` without its end. The NUL entry needs its suffix, since a plain literal would
    // give an empty piece.
    static constexpr std::string_view tokens[] = {
        "(", ")", "[", "]", "'", "\"", "@", "*", "/", "//", ".", "..", ",", "|", "-", "+",
        "=", "!=", "<", "<=", ">", ">=", "==", "<<", " ", "\t", "\n", "and", "or", "div",
        "mod", "a", "b:c", "_x", "f(", "count(", "text()", "1", ".5", "007", "1.2.3", "$",
        "\x80", "\0"sv, "::", "node()"};
    // A fixed seed gives the same texts on each run, and the standard fixes the output of this
    // generator. Taking remainders avoids the distribution classes, whose results may differ
    // between libraries, so a reported round can be repeated elsewhere.
    std::mt19937 random(20240617);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int pieces = static_cast<int>(random() % 40);
        for (int i = 0; i < pieces; ++i) {
            // About one piece in five is an arbitrary byte, which brings in control characters and
            // broken UTF-8 that the token list lacks. A text has from 0 to 39 pieces, so the empty
            // text occurs too.
            if (random() % 5 == 0) {
                text += static_cast<char>(random() % 256);
            } else {
                text += tokens[random() % std::size(tokens)];
            }
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        XPathCursor cursor{text};
        XPathExprPtr tree;
        try {
            tree = parse_xpath_expr(cursor);
        } catch (const XPathNestingError&) {
            // A nesting error is an accepted outcome and leaves no tree to check. Another
            // exception type is not caught and fails the test.
            continue;
        }
        ASSERT_NE(tree, nullptr);
        EXPECT_LE(cursor.pos, text.size());
        EXPECT_EQ(cursor.depth, 0u);
        // Walks the whole tree, so a wrong operand count or height deep inside is found even
        // though no expected tree exists for random text.
        checked_height(tree);
    }
}

}  // namespace
