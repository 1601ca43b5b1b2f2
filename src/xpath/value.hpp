// Values of predicate expressions, their conversions, the number text forms
// and the comparison rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/node_table.hpp"
#include "xpath/expr.hpp"
#include "xpath/node_set.hpp"

namespace vantrove::xpath {

// The alternative order is fixed: index() tells node-set 0, string 1,
// number 2, boolean 3.
using XPathValue = std::variant<NodeSet, std::string, double, bool>;

enum XPathValueType : std::size_t {
    NodeSetValue = 0,
    StringValue = 1,
    NumberValue = 2,
    BooleanValue = 3,
};

bool value_to_boolean(const XPathValue& value);
std::string value_to_string(const ParsedDocument& doc, const XPathValue& value);
std::string value_to_string(const ParsedDocument& doc, XPathValue&& value);
// Strings (and node-sets through their string) are trimmed of space, tab, CR
// and LF first; blank or unparsable text is NaN.
double value_to_number(const ParsedDocument& doc, const XPathValue& value);

// `text` without the space, tab, CR and LF bytes at either end.
std::string_view trim_xml_space(std::string_view text);

// The string of one member of a node-set: a text or attribute node's own
// value, otherwise the text below the node.
std::string node_string(const ParsedDocument& doc, NodeIndex node);

// strtod in the "C" locale whatever the process locale: leading whitespace,
// exponents, hexadecimal and the inf/nan words included; the rest after the
// number is ignored. Nothing converted or a range error (ERANGE) is failure.
std::optional<double> parse_number(std::string_view text);

// Integral values of the signed 64-bit range as integers, NaN and the
// infinities as words, everything else as "%f" with "." as decimal point.
std::string format_number(double x);

// One side of a comparison, converted once so that a node-set comparison
// can reuse it against every node of the other side.
struct XPathComparand {
    std::string text;        // the side's string; unset for a number (made on demand)
    double number = 0;       // meaningful when `numeric`
    bool numeric = false;    // a number value, or text that parses as one
    bool is_number = false;  // the value itself is a number
};

XPathComparand make_comparand(const ParsedDocument& doc, const XPathValue& value);
// Makes `out` the comparand of one node-set member, reusing its storage.
void load_node_comparand(const ParsedDocument& doc, NodeIndex node, XPathComparand& out);
// Numeric when both sides are numeric, otherwise byte-wise on the strings.
// Operators outside Equal..GreaterEqual give false.
bool compare_comparands(const XPathComparand& left, const XPathComparand& right, XPathBinaryOp op);

// compare_comparands of a text (a node's string, never a number value) and a
// fixed comparand, without copying the text. `fixed_text` is the fixed side's
// string: its text, or format_number of a number. `text_on_left` keeps the
// operand order of the comparison as written.
bool compare_text(std::string_view text, const XPathComparand& fixed, std::string_view fixed_text,
                  XPathBinaryOp op, bool text_on_left);

// One comparison of two values that are not node-sets (a node-set would take
// part through its string).
bool compare_values(const ParsedDocument& doc, const XPathValue& left, const XPathValue& right,
                    XPathBinaryOp op);

}  // namespace vantrove::xpath
