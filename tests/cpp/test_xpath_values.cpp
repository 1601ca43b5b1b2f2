// Conversions between XPath's value types.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "xpath/functions/functions.hpp"
#include "xpath/value.hpp"

using namespace vantrove::xpath;

TEST(XPathValues, StringsToNumbersFollowTheNumberGrammar) {
    EXPECT_EQ(string_to_number("12"), 12);
    EXPECT_EQ(string_to_number(" \t-3.5\n"), -3.5);
    EXPECT_EQ(string_to_number(".5"), 0.5);
    EXPECT_EQ(string_to_number("5."), 5);
    EXPECT_EQ(string_to_number("0.1"), 0.1);
    EXPECT_TRUE(std::signbit(string_to_number("-0")));
    EXPECT_EQ(string_to_number(std::string(400, '9')), std::numeric_limits<double>::infinity());
    EXPECT_EQ(string_to_number("0." + std::string(400, '0') + "1"), 0);
    for (const char* text : {"", " ", "+1", "1e3", "0x10", "inf", "NaN", "1,5", "1 2", "-", ".", "--1", "1.2.3", "\v1"})
        EXPECT_TRUE(std::isnan(string_to_number(text))) << text;
}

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
    for (double x : {0.1, 1e300, 5e-324, 123456.789, -1.7976931348623157e308})
        EXPECT_EQ(string_to_number(number_to_string(x)), x) << x;
}

TEST(XPathValues, StringFunctionsCountCharacters) {
    EXPECT_EQ(character_count("é"), 1u);
    EXPECT_EQ(character_count("a€b"), 3u);
    EXPECT_EQ(substring("aé€b", 2, 2, true), "é€");
    EXPECT_EQ(substring("12345", 0, 3, true), "12");
    EXPECT_EQ(substring("12345", 1.5, 2.6, true), "234");
    EXPECT_EQ(substring("12345", -42, std::numeric_limits<double>::infinity(), true), "12345");
    EXPECT_EQ(substring("12345", std::nan(""), 3, true), "");
    EXPECT_EQ(substring("12345", 2, 0, false), "2345");
    EXPECT_EQ(translate("aéb", "é", "e"), "aeb");
    EXPECT_EQ(translate("--aaa--", "abc-", "ABC"), "AAA");
    EXPECT_EQ(round_half_up(2.5), 3);
    EXPECT_EQ(round_half_up(-2.5), -2);
    EXPECT_EQ(round_half_up(0.49999999999999994), 0);
    EXPECT_TRUE(std::signbit(round_half_up(-0.1)));
}
