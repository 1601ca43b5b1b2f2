// Values of expressions and the conversions and comparisons between them.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/node_table.hpp"
#include "xpath/ast.hpp"
#include "xpath/node_set.hpp"

namespace vantrove::xpath {

// The alternative order follows ValueType: node-set, string, number, boolean.
using Value = std::variant<NodeSet, std::string, double, bool>;

inline ValueType type_of(const Value& value) { return static_cast<ValueType>(value.index()); }

// Space, tab, carriage return and line feed: XPath's and XML's whitespace.
inline bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// XPath's Number grammar after trimming whitespace: an optional minus,
// digits with an optional fraction (or a fraction alone). Anything else,
// exponents and words included, is NaN.
double string_to_number(std::string_view text);

// Integers without a decimal point, NaN, Infinity and -Infinity as words,
// otherwise the shortest decimal that reads back to the same double, never
// in exponent form.
std::string number_to_string(double x);

bool to_boolean(const Value& value);
double to_number(const ParsedDocument& doc, const Value& value);
std::string to_string(const ParsedDocument& doc, const Value& value);
std::string to_string(const ParsedDocument& doc, Value&& value);

// A string or number compared against many node strings: its number is
// worked out once.
struct Scalar {
    bool is_number = false;
    double number = 0;
    std::string text;
};

Scalar make_scalar(const Value& value);  // a string or number value

// One node's string `text` against a string or number, by the rules for a
// node-set beside that type: `=` and `!=` compare strings with a string and
// numbers with a number, the order operators compare numbers.
// `text_on_left` keeps the operand order as written.
bool compare_text(std::string_view text, const Scalar& other, BinaryOp op, bool text_on_left);
bool compare_text(std::string_view text, bool other_is_number, double other_number, std::string_view other_text,
                  BinaryOp op, bool text_on_left);

// A comparison (`=` to `>=`) of two values by XPath's rules.
bool compare_values(const ParsedDocument& doc, const Value& left, const Value& right, BinaryOp op);

}  // namespace vantrove::xpath
