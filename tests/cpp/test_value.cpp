// Values: number text forms, conversions, comparison rules, and the
// operators of the expression evaluator.
#include <gtest/gtest.h>
#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/parser.hpp"
#include "xpath/evaluator.hpp"
#include "xpath/expr.hpp"
#include "xpath/query.hpp"
#include "xpath/value.hpp"

#include "test_document.hpp"

using namespace vantrove;
using namespace vantrove::xpath;

namespace {

// NaN compares unequal even to itself, so tests that expect it go through std::isnan or the
// rendered text "NaN".
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

using test_support::label;
using test_support::TestDoc;

// Type-tagged rendering: strings quoted, numbers bare, booleans as words,
// node-sets as their labels in brackets.
std::string show(const ParsedDocument& doc, const XPathValue& value) {
    // The variant's index selects the rendering, and the boolean is what remains for the default
    // case. The tagging lets a string '7' and a number 7 fail against each other, which
    // value_to_string alone would hide.
    switch (value.index()) {
    case NodeSetValue: {
        std::string out = "[";
        // The length is above 1 once a label follows the opening bracket, so the separator goes
        // between labels and an empty set gives "[]".
        for (NodeIndex n : std::get<NodeSet>(value)) out += (out.size() > 1 ? " " : "") + label(doc, n);
        return out + "]";
    }
    case StringValue: return "'" + std::get<std::string>(value) + "'";
    case NumberValue: return format_number(std::get<double>(value));
    default: return std::get<bool>(value) ? "true" : "false";
    }
}

// Parses and evaluates in one step, with `node` as the node that relative paths start from. The
// tree dies on return, and the result holds its own strings and node lists.
XPathValue evaluate_text(const ParsedDocument& doc, std::string_view expression, NodeIndex node) {
    XPathCursor cursor{expression};
    const XPathExprPtr tree = parse_xpath_expr(cursor);
    return evaluate_expr(doc, *tree, node, 1, 1);
}

// Runs `body` with LC_NUMERIC set to a locale whose decimal point is a comma,
// restoring the previous one; false when no such locale is installed.
template <class Body>
bool with_comma_locale(Body&& body) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the query returned.
    const std::string saved = previous ? previous : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name) == nullptr) continue;
        char probe[16];
        // A locale name alone does not prove a decimal comma, so the locale is tried on 0.5 and
        // the next name is taken unless the output is "0,5".
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        if (std::string_view(probe) == "0,5") {
            body();
            std::setlocale(LC_NUMERIC, saved.c_str());
            return true;
        }
    }
    // Needed even on failure: a listed locale may have been set and then rejected by the probe.
    std::setlocale(LC_NUMERIC, saved.c_str());
    return false;
}

// ---------------------------------------------------------------- numbers

TEST(NumberText, FormatTable) {
    // Whole numbers that fit a signed 64-bit integer print without decimals, other finite values
    // with six. The limits are uneven: -2^63 fits and prints as an integer, while 2^63 does not
    // and gets ".000000". Negative zero loses its sign, but a tiny negative value rounded to zero
    // keeps it. The literal 9007199254740993.0 is already ...992 as a double, before any
    // formatting.
    const struct {
        double x;
        std::string_view text;
    } cases[] = {
        {3, "3"},
        {-3, "-3"},
        {0, "0"},
        {-0.0, "0"},
        {0.5, "0.500000"},
        {-0.25, "-0.250000"},
        {0.0000001, "0.000000"},
        {-0.0000001, "-0.000000"},
        {2.0000005, "2.000001"},  // rounding of the sixth decimal, as printf does
        {1e20, "100000000000000000000.000000"},
        {-9223372036854775808.0, "-9223372036854775808"},
        {9223372036854775808.0, "9223372036854775808.000000"},
        {-9223372036854777856.0, "-9223372036854777856.000000"},
        {9007199254740993.0, "9007199254740992"},
        {nan_value, "NaN"},
        {-nan_value, "NaN"},
        {infinity, "Infinity"},
        {-infinity, "-Infinity"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_number(c.x), c.text) << c.x;
}

TEST(NumberText, FormatMatchesPrintfOfTheCLocale) {
    // The fixed seed gives the same samples on every run, so a failure can be repeated.
    std::mt19937_64 random(7);
    std::vector<double> samples = {std::numeric_limits<double>::max(),
                                   -std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::denorm_min(), 1e300, 123.456789,
                                   0.1, 1.0 / 3};
    for (int k = 0; k < 2000; ++k) {
        // Random bit patterns spread the samples over the whole exponent range, from tiny to huge,
        // where a uniform range would give mostly large values. Patterns that are infinite or NaN
        // are dropped below.
        const std::uint64_t bits = random();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (std::isfinite(x)) samples.push_back(x);
    }
    for (double x : samples) {
        // printf is no reference for these: format_number gives "3" where "%f" gives "3.000000".
        // FormatTable covers them instead.
        if (std::trunc(x) == x && std::fabs(x) < 9.2e18) continue;  // printed as integers
        // The longest output is that of the negative maximum: a sign, 309 digits, the point, six
        // decimals and the terminator make 318 bytes.
        char expected[400];
        std::snprintf(expected, sizeof expected, "%f", x);
        ASSERT_EQ(format_number(x), expected) << x;
    }
}

TEST(NumberText, ParseTable) {
    // A number at the start is enough and the rest is ignored, so "12abc" gives 12, "1e" gives 1
    // and "0x" gives 0. Failure covers texts with no number at the start and also range errors in
    // both directions: "1e999" and "1e-999" give no value rather than infinity or zero.
    const struct {
        std::string_view text;
        bool parses;
        double value;
    } cases[] = {
        {"42", true, 42},
        {"  42", true, 42},
        {"\v\f\n\r\t 7", true, 7},
        {"42 ", true, 42},
        {"12abc", true, 12},
        {"-3.5", true, -3.5},
        {"+.5e1", true, 5},
        {".5", true, 0.5},
        {"5.", true, 5},
        {"1e3", true, 1000},
        {"1E-2", true, 0.01},
        {"1e", true, 1},
        {"0x10", true, 16},
        {"0X1p4", true, 16},
        {"0x", true, 0},
        {"inf", true, infinity},
        {"-Infinity", true, -infinity},
        {"INFx", true, infinity},
        {"007", true, 7},
        {std::string_view("5\0" "9", 3), true, 5},
        {"", false, 0},
        {"   ", false, 0},
        {"abc", false, 0},
        {".", false, 0},
        {".e5", false, 0},
        {"-", false, 0},
        {"- 5", false, 0},
        {"in", false, 0},
        {"true", false, 0},
        {"1e999", false, 0},
        {"-1e999", false, 0},
        {"1e-999", false, 0},
        {std::string_view("\0" "5", 2), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: [" << c.text << "]");
        const std::optional<double> parsed = parse_number(c.text);
        // Must stop the test on a difference, because the value is dereferenced next.
        ASSERT_EQ(parsed.has_value(), c.parses);
        if (c.parses) {
            EXPECT_EQ(*parsed, c.value);
        }
    }
    // Kept out of the table, whose equality check can never hold for NaN.
    const std::optional<double> word = parse_number("NaN(123)");
    ASSERT_TRUE(word.has_value());
    EXPECT_TRUE(std::isnan(*word));
}

// Plain decimals are converted without strtod when the digits and the power
// of ten are exact doubles; every result must still be strtod's, bit for bit,
// on both sides of each limit (53-bit digits, 22 decimals).
TEST(NumberText, PlainDecimalsMatchStrtodBitForBit) {
    // The texts sit in pairs around the limits. 9007199254740992 is 2^53, and the odd number after
    // it has no exact double. 10^22 is the largest power of ten that is an exact double, hence one
    // fraction with 22 digits and the same one with 23. Signs, leading zeros and trailing text
    // must not change the outcome.
    const std::string_view texts[] = {
        "0", "-0", "-0.0", "+0.000", "0.1", "0.2", "0.3", "1.1", "12.50", "-12.50", "100", "007.500",
        "0.30000000000000004", "1.0000000000000002", "123456.789", "3.14159265358979323846",
        "9007199254740991", "9007199254740992", "9007199254740993", "9007199254740994", "18014398509481985",
        "900719925474099.3", "90071992547409.93", "0.1234567890123456789012", "0.12345678901234567890123",
        "1.0000000000000000000001", "1.00000000000000000000001", "0.0000000000000000000001",
        "4503599627370497.5", "2.2250738585072014", "99999999999999999999", "12.50abc", "  -7.25 ", "1.5.2"};
    // A locale object of its own makes the reference conversion independent of whatever setlocale
    // has set for the process.
    locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    ASSERT_NE(c_locale, static_cast<locale_t>(nullptr));
    for (std::string_view text : texts) {
        SCOPED_TRACE(testing::Message() << "text: [" << text << "]");
        // strtod_l reads up to a terminator, which a string_view does not promise, so it gets a
        // terminated copy.
        const std::string terminated(text);
        const double expected = strtod_l(terminated.c_str(), nullptr, c_locale);
        const std::optional<double> parsed = parse_number(text);
        ASSERT_TRUE(parsed.has_value());
        // Comparing bytes tells -0.0 from 0.0, which == calls equal, and also shows a difference
        // in the last bit.
        EXPECT_EQ(std::memcmp(&*parsed, &expected, sizeof expected), 0) << *parsed << " != " << expected;
    }
    freelocale(c_locale);
}

TEST(NumberText, ParseNeedsNoTerminatorAndTakesLongTexts) {
    // The view stops before "9": the byte after it must not be read.
    const std::string backing = "12349";
    // Reading one byte too many would give 12349 instead of 1234.
    EXPECT_EQ(parse_number(std::string_view(backing).substr(0, 4)), 1234);
    // 209 characters, with the first significant digit after 200 of them, so a conversion that
    // looked at a short prefix only would miss the value 125.
    const std::string long_text = std::string(100, ' ') + std::string(100, '0') + "1.25e2xyz";
    EXPECT_EQ(parse_number(long_text), 125);
}

TEST(NumberText, IgnoreTheProcessLocale) {
    std::string formatted, long_formatted;
    std::optional<double> parsed, parsed_long;
    // The results are stored in the body and compared after the old locale is back, so the checks
    // and their messages do not run under the comma locale.
    const bool ran = with_comma_locale([&] {
        formatted = format_number(0.5);
        // The subtracted term is 0, so the value is -1e20. It is outside the 64-bit range and
        // therefore printed with six decimals, whose separator must stay a point.
        long_formatted = format_number(-1e20 - 0.5 * 0);  // integral: no decimal point
        parsed = parse_number("2.5");
        // The padding makes this the long-text counterpart of the "2.5" above. If the comma were
        // honoured, parsing would stop at the point and give 2.
        parsed_long = parse_number(std::string(80, ' ') + "2.75");
    });
    // Without such a locale the body never ran and the strings are empty, so the test is skipped
    // rather than failed.
    if (!ran) GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ(formatted, "0.500000");
    EXPECT_EQ(long_formatted, "-100000000000000000000.000000");
    EXPECT_EQ(parsed, 2.5);
    EXPECT_EQ(parsed_long, 2.75);
}

// ------------------------------------------------------------ conversions

TEST(Conversions, ToNumber) {
    // Node indices follow document order, with attributes after their element: 2 is r, 3 is @a, 4
    // is t, 5 its text, 6 is n and 7 its text. A node-set converts through its first entry as
    // stored, not the first in the document: {4, 6} gives NaN from "abc" and {6, 4} gives 7.
    TestDoc d("<r a=' 12 '><t>abc</t><n> 7 </n></r>");
    const struct {
        XPathValue value;
        double expected;  // NaN means NaN
    } cases[] = {
        {std::string("42"), 42},
        {std::string(" 42 "), 42},
        {std::string("\t\r\n42\n"), 42},
        {std::string("\v42"), 42},  // not trimmed, but skipped by strtod
        {std::string("    "), nan_value},
        {std::string(""), nan_value},
        {std::string("abc"), nan_value},
        {std::string("1e999"), nan_value},
        {std::string("4 2"), 4},
        {true, 1},
        {false, 0},
        {2.5, 2.5},
        {NodeSet{}, nan_value},
        {NodeSet{3}, 12},       // attribute a
        {NodeSet{4, 6}, nan_value},  // t first: "abc"
        {NodeSet{6, 4}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(d.doc, c.value));
        const double got = value_to_number(d.doc, c.value);
        // NaN needs a check of its own, since EXPECT_EQ would fail even when both sides are NaN.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << got;
        else
            EXPECT_EQ(got, c.expected);
    }
}

TEST(Conversions, ToStringAndBoolean) {
    TestDoc d("<r id=''><a k='v'>x<b>y</b>z</a><c/></r>");
    // Nodes: 2 r, 3 @id, 4 a, 5 @k, 6 'x', 7 b, 8 'y', 9 'z', 10 c.
    const struct {
        XPathValue value;
        std::string_view text;
        // Truth is not read off the text: the strings "0" and "false" are true because they are
        // not empty, while the number 0 and NaN are false although their texts are not empty.
        bool truth;
    } cases[] = {
        {NodeSet{}, "", false},
        {NodeSet{5}, "v", true},
        {NodeSet{3}, "", true},      // a node-set is true even when its text is empty
        {NodeSet{4}, "xyz", true},
        {NodeSet{10, 4}, "", true},  // only the first node counts
        {NodeSet{6, 10}, "x", true},
        {NodeSet{1}, "xyz", true},
        {std::string(""), "", false},
        {std::string("0"), "0", true},
        {std::string("false"), "false", true},
        {0.0, "0", false},
        {-0.0, "0", false},
        {nan_value, "NaN", false},
        {0.5, "0.500000", true},
        {-infinity, "-Infinity", true},
        {true, "true", true},
        {false, "false", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(d.doc, c.value));
        EXPECT_EQ(value_to_string(d.doc, c.value), c.text);
        // No document is passed: whether a node-set is true depends on its having a node, never on
        // that node's content.
        EXPECT_EQ(value_to_boolean(c.value), c.truth);
    }
    EXPECT_EQ(node_string(d.doc, 3), "");
    EXPECT_EQ(node_string(d.doc, 5), "v");
    // An element's string joins the text below it in document order, nested elements included: x,
    // then y from inside b, then z.
    EXPECT_EQ(node_string(d.doc, 2), "xyz");
}

// ------------------------------------------------------------- comparisons

TEST(Comparisons, EveryTypePair) {
    using Op = XPathBinaryOp;
    // Both sides are compared as numbers if both parse, otherwise as text. So "10" < "9" is false
    // (10 against 9), though bytewise it would be true, and "1.0" equals "1x" because the leading
    // 1 is enough. Against text that does not parse, a number takes its format_number form.
    // Booleans do not become 1 or 0 here, so true = 1 compares "true" with "1" and fails.
    const struct {
        XPathValue left;
        Op op;
        XPathValue right;
        bool expected;
    } cases[] = {
        // string/string: numeric when both parse, bytes otherwise
        {std::string("10"), Op::Less, std::string("9"), false},
        {std::string("abc"), Op::Less, std::string("abd"), true},
        {std::string("B"), Op::Less, std::string("a"), true},
        {std::string("ab"), Op::Less, std::string("abc"), true},
        {std::string("abc"), Op::GreaterEqual, std::string("ab"), true},
        {std::string("\xC3\xA9"), Op::Greater, std::string("z"), true},  // unsigned bytes
        {std::string("1.0"), Op::Equal, std::string("1"), true},
        {std::string("1.0"), Op::Equal, std::string("1x"), true},
        {std::string("a"), Op::Equal, std::string("a"), true},
        {std::string("a"), Op::NotEqual, std::string("a"), false},
        {std::string(""), Op::Equal, std::string(""), true},
        {std::string("nan"), Op::Equal, std::string("nan"), false},  // both parse, to NaN
        {std::string("nan"), Op::NotEqual, std::string("nan"), true},
        {std::string("inf"), Op::Equal, std::string("infinity"), true},
        {std::string("1e999"), Op::Equal, std::string("1e999"), true},  // range error: bytes
        // string/number and number/string
        {std::string("12abc"), Op::Equal, 12.0, true},
        {std::string(" 7"), Op::Equal, 7.0, true},
        {std::string("0x10"), Op::Equal, 16.0, true},
        {std::string("abc"), Op::Equal, 5.0, false},
        {std::string("abc"), Op::NotEqual, 5.0, true},
        {std::string("abc"), Op::Greater, 5.0, true},  // "abc" > "5"
        {5.0, Op::Less, std::string("abc"), true},     // "5" < "abc"
        {0.5, Op::Equal, std::string("0.500000"), true},  // parses: 0.5 = 0.5
        {0.5, Op::Less, std::string("x"), true},          // "0.500000" < "x"
        {std::string("x"), Op::Greater, 0.5, true},
        {3.0, Op::Equal, std::string("3 apples"), true},
        // number/number, NaN
        {1.0, Op::Less, 2.0, true},
        {2.0, Op::LessEqual, 2.0, true},
        {2.0, Op::Greater, 2.0, false},
        {nan_value, Op::Equal, nan_value, false},
        {nan_value, Op::NotEqual, nan_value, true},
        {nan_value, Op::GreaterEqual, 1.0, false},
        {-0.0, Op::Equal, 0.0, true},
        // booleans take part as "true" and "false"
        {true, Op::Equal, std::string("true"), true},
        {false, Op::Equal, std::string("false"), true},
        {true, Op::Equal, 1.0, false},
        {false, Op::Equal, 0.0, false},
        {true, Op::NotEqual, 1.0, true},
        {true, Op::Equal, true, true},
        {true, Op::Greater, false, true},  // "true" > "false"
        {1.0, Op::Equal, true, false},
        {std::string("1"), Op::Equal, true, false},
        // not a comparison operator
        {1.0, Op::And, 1.0, false},
        {std::string("a"), Op::Add, std::string("a"), false},
    };
    // No case holds a node-set, so the smallest document will do; it is there because the calls
    // require one.
    TestDoc d("<r/>");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << show(d.doc, c.left) << " op " << static_cast<int>(c.op)
                                        << " " << show(d.doc, c.right));
        EXPECT_EQ(compare_values(d.doc, c.left, c.right, c.op), c.expected);
    }
}

// ------------------------------------------------------ expression values

struct ExpressionCase {
    std::string_view expression;
    std::string_view value;  // rendered by show()
};

void expect_values(const TestDoc& d, NodeIndex node, const std::vector<ExpressionCase>& cases) {
    for (const ExpressionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "expression: [" << c.expression << "]");
        // Comparing the rendered form checks type and value together: "'7'" demands a string and
        // "7" a number.
        EXPECT_EQ(show(d.doc, evaluate_text(d.doc, c.expression, node)), c.value);
    }
}

TEST(Expressions, ArithmeticAndDivisionByZero) {
    TestDoc d("<r><n>6</n><m>x</m></r>");
    // Operands are converted to numbers first, so '3' + true() is 3 + 1 and text such as x gives
    // NaN. The sign of a zero divisor counts: 1 div -(0) is -Infinity. The result of mod takes the
    // sign of the left side, so -7 mod 2 is -1 and 7 mod -2 is 1.
    expect_values(d, d.doc.root, {
        {"1 + 2 * 3", "7"},
        {"10 - 2 - 3", "5"},
        {"7 div 2", "3.500000"},
        {"n * 2", "12"},
        {"n + m", "NaN"},
        {"'3' + true()", "4"},
        {"1 div 0", "Infinity"},
        {"-1 div 0", "-Infinity"},
        {"0 div 0", "NaN"},
        {"(0 div 0) div 0", "NaN"},
        {"m div 0", "NaN"},
        {"1 div -(0)", "-Infinity"},
        {"-1 div -(0)", "Infinity"},
        {"5 mod 0", "NaN"},
        {"-7 mod 2", "-1"},
        {"7 mod -2", "1"},
        {"7.5 mod 2", "1.500000"},
        {"-(n)", "-6"},
        {"-'abc'", "NaN"},
        {"--3", "NaN"},  // Negate('') - 3
    });
    // The rendering drops the sign of zero, so only signbit can show that the negation kept it.
    const XPathValue negative_zero = evaluate_text(d.doc, "-(0)", d.doc.root);
    // Stops the test before std::get<double>, which throws when the value has another type.
    ASSERT_EQ(negative_zero.index(), NumberValue);
    EXPECT_TRUE(std::signbit(std::get<double>(negative_zero)));
    EXPECT_EQ(show(d.doc, negative_zero), "0");
}

TEST(Expressions, AttributeReferencesAreStrings) {
    TestDoc d("<r id='7' e='' k='1' k='2'/><x/>");
    // A missing attribute and an empty one both give '', so neither can be told from the other by
    // value, and both are false in a condition. @* is the exception: it yields a boolean that says
    // whether the element has attributes.
    expect_values(d, d.doc.root, {
        {"@id", "'7'"},
        {"@e", "''"},
        {"@missing", "''"},
        {"@k", "'1'"},  // first of duplicates
        {"@*", "true"},
        {"@missing = ''", "true"},
        {"@e or @missing", "false"},
        {"@id = 7", "true"},
        {"@id > 6.5", "true"},
    });
    // The counterpart of @* above: an element with no attributes gives false, while a named
    // attribute still gives the empty string.
    TestDoc bare("<r><x/></r>");
    expect_values(bare, bare.doc.root, {{"@*", "false"}, {"@id", "''"}});
}

TEST(Expressions, NodeSetComparisons) {
    TestDoc d("<r><b>x</b><b>y</b><c>y</c><c>z</c><n>1</n><n>5</n></r>");
    // A comparison holds if some pair of nodes satisfies it. That is why b = 'x' and b != 'x' are
    // both true for the texts x and y, and why an empty set makes even != false. In n > n the pair
    // 5 and 1 is enough.
    expect_values(d, d.doc.root, {
        {"b = 'x'", "true"},
        {"b != 'x'", "true"},  // y differs
        {"b = 'q'", "false"},
        {"none = 'x'", "false"},
        {"none != 'x'", "false"},
        {"'x' != none", "false"},
        {"none = none", "false"},
        {"b = none", "false"},
        {"b = c", "true"},
        {"b != c", "true"},
        {"c = b", "true"},
        {"n > 4", "true"},
        {"n > 5", "false"},
        {"4 < n", "true"},  // sides kept: 4 < 5
        {"6 < n", "false"},
        {"n < b", "true"},  // "1" < "x" bytewise: b does not parse
        {"n = 1", "true"},
        {"n = true()", "false"},  // "true" against "1" and "5"
        {"b = b", "true"},
        {"n >= n", "true"},
        {"n > n", "true"},  // 5 > 1
    });
    // Empty text against a missing attribute and an empty string.
    TestDoc e("<r><t/></r>");
    // Here t is a set of one node with empty text, not an empty set, so it has a pair to compare
    // and equals ''. The missing attribute takes part as a string and matches as well.
    expect_values(e, e.doc.root, {{"t = ''", "true"}, {"t = @none", "true"}, {"t != ''", "false"}});
}

TEST(Expressions, LogicEvaluatesBothSidesAndConverts) {
    TestDoc d("<r><b/></r>");
    // A name that matches nothing is an empty set and counts as false. "and" binds tighter than
    // "or", so the last case is (1 and 2) or 0.
    expect_values(d, d.doc.root, {
        {"b and 1", "true"},
        {"b and 0", "false"},
        {"x or ''", "false"},
        {"x or 'a'", "true"},
        {"(0 div 0) or 0", "false"},
        {"1 and 2 or 0", "true"},
    });
    // The right side of "or" is evaluated even when the left decides: here
    // it nests past the limit, and the error surfaces.
    std::string deep = "1 or ";
    for (int k = 0; k < 200; ++k) deep += "b[";
    deep += std::string(200, ']');
    std::string nested;
    // The document is nested deeper (300) than the predicates (200), so the steps keep finding a b
    // child and evaluation does not run out of nodes before it reaches the limit.
    for (int k = 0; k < 300; ++k) nested += "<b>";
    for (int k = 0; k < 300; ++k) nested += "</b>";
    TestDoc tall("<r>" + nested + "</r>");
    XPathCursor cursor{deep};
    // Parsed outside EXPECT_THROW, so the expected error can come from the evaluation only.
    const XPathExprPtr tree = parse_xpath_expr(cursor);
    EXPECT_THROW(evaluate_expr(tall.doc, *tree, tall.doc.root, 1, 1), XPathNestingError);
}

}  // namespace
