// Conversions between XPath's value types.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "xpath/functions/functions.hpp"
#include "xpath/value.hpp"

using namespace vantrove::xpath;

// XPath's number grammar is narrower than C's: surrounding whitespace, one optional minus, digits
// and at most one point. Anything else becomes NaN instead of an error or a partly read prefix.
TEST(XPathValues, StringsToNumbersFollowTheNumberGrammar) {
    EXPECT_EQ(string_to_number("12"), 12);
    EXPECT_EQ(string_to_number(" \t-3.5\n"), -3.5);
    EXPECT_EQ(string_to_number(".5"), 0.5);
    EXPECT_EQ(string_to_number("5."), 5);
    EXPECT_EQ(string_to_number("0.1"), 0.1);
    // -0 equals 0 under ==, so only the sign bit can show that the minus was kept.
    EXPECT_TRUE(std::signbit(string_to_number("-0")));
    // Values beyond double's range saturate: too large gives infinity, and too small, on the next
    // line, gives 0. Neither becomes NaN.
    EXPECT_EQ(string_to_number(std::string(400, '9')), std::numeric_limits<double>::infinity());
    EXPECT_EQ(string_to_number("0." + std::string(400, '0') + "1"), 0);
    // strtod would accept several of these, such as +1, 1e3, 0x10 and inf. \v counts as space in C
    // but not in XML.
    for (const char* text : {"", " ", "+1", "1e3", "0x10", "inf", "NaN", "1,5", "1 2", "-", ".", "--1", "1.2.3", "\v1"})
        EXPECT_TRUE(std::isnan(string_to_number(text))) << text;
}

// Short decimals take a path of their own; whatever their length, every
// decimal must read as the double nearest to it.
TEST(XPathValues, DecimalsReadAsTheNearestDouble) {
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937_64 random(20261218);
    for (int round = 0; round < 20000; ++round) {
        const int integer_digits = static_cast<int>(random() % 18);
        const int fraction_digits = static_cast<int>(random() % 18);
        std::string text = random() % 2 ? "-" : "";
        for (int k = 0; k < integer_digits; ++k) text += static_cast<char>('0' + random() % 10);
        // Guarantees at least one digit. With both counts 0 the text is "." and the next loop runs
        // once because it still ends in a point, giving for example ".7".
        if (fraction_digits > 0 || integer_digits == 0) text += '.';
        for (int k = 0; k < fraction_digits || text.back() == '.'; ++k) text += static_cast<char>('0' + random() % 10);
        double expected = 0;
        // from_chars rounds to the nearest double, which makes it the reference here.
        std::from_chars(text.data(), text.data() + text.size(), expected);
        const double read = string_to_number(text);
        EXPECT_EQ(read, expected) << text;
        EXPECT_EQ(std::signbit(read), std::signbit(expected)) << text;
    }
    // Lengths around 15 and 16 digits, where integers stop being exact in a double:
    // 9999999999999999 is above 2^53 and reads as 10000000000000000.
    for (const char* text : {"999999999999999", "9999999999999999", "0.000000000000001", "0.1234567890123456",
                             "123456789012345.", "-.000000000000009"}) {
        double expected = 0;
        std::from_chars(text, text + std::char_traits<char>::length(text), expected);
        EXPECT_EQ(string_to_number(text), expected) << text;
    }
}

// Output never uses an exponent, since the number grammar could not read one back, and negative
// zero loses its sign.
TEST(XPathValues, NumbersPrintAsShortestDecimals) {
    EXPECT_EQ(number_to_string(1.0 / 3), "0.3333333333333333");
    EXPECT_EQ(number_to_string(0.5), "0.5");
    EXPECT_EQ(number_to_string(-0.0), "0");
    EXPECT_EQ(number_to_string(42), "42");
    EXPECT_EQ(number_to_string(-2.5), "-2.5");
    EXPECT_EQ(number_to_string(1e21), "1000000000000000000000");
    EXPECT_EQ(number_to_string(1e-7), "0.0000001");
    EXPECT_EQ(number_to_string(std::nan("")), "NaN");
    EXPECT_EQ(number_to_string(-std::numeric_limits<double>::infinity()), "-Infinity");
    // Printing and reading must be inverses even at the extremes, including the smallest
    // subnormal, 5e-324.
    for (double x : {0.1, 1e300, 5e-324, 123456.789, -1.7976931348623157e308})
        EXPECT_EQ(string_to_number(number_to_string(x)), x) << x;
}

// Positions and lengths count characters, not UTF-8 bytes: é takes two bytes and € three.
TEST(XPathValues, StringFunctionsCountCharacters) {
    EXPECT_EQ(character_count("é"), 1u);
    EXPECT_EQ(character_count("a€b"), 3u);
    EXPECT_EQ(substring("aé€b", 2, 2, true), "é€");
    EXPECT_EQ(substring("12345", 0, 3, true), "12");
    // Both arguments are rounded first: 1.5 becomes 2 and 2.6 becomes 3, so positions from 2 up to
    // but not including 5 are kept.
    EXPECT_EQ(substring("12345", 1.5, 2.6, true), "234");
    EXPECT_EQ(substring("12345", -42, std::numeric_limits<double>::infinity(), true), "12345");
    // Comparisons with NaN are false, so no position qualifies.
    EXPECT_EQ(substring("12345", std::nan(""), 3, true), "");
    // With false as the last argument the length of 0 is ignored and the rest of the string is
    // taken.
    EXPECT_EQ(substring("12345", 2, 0, false), "2345");
    EXPECT_EQ(translate("aéb", "é", "e"), "aeb");
    // The minus has no counterpart in the shorter third string, so it is removed.
    EXPECT_EQ(translate("--aaa--", "abc-", "ABC"), "AAA");
    EXPECT_EQ(round_half_up(2.5), 3);
    EXPECT_EQ(round_half_up(-2.5), -2);
    // Adding 0.5 and taking the floor would give 1 here, because the sum rounds up to 1.0.
    EXPECT_EQ(round_half_up(0.49999999999999994), 0);
    EXPECT_TRUE(std::signbit(round_half_up(-0.1)));
}
