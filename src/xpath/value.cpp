/*
 * Converts XPath values to booleans, numbers and strings, and compares two values of whatever
 * types. A whole comparison enters at compare_values, which picks a rule from the two types: a
 * pair of node-sets goes to compare_node_sets, a node-set beside a boolean becomes a boolean
 * itself, and a node-set beside a string or number is tested one member at a time by compare_text.
 * Order operators end up comparing numbers, so string_to_number decides what text can take part in
 * them. Nothing is kept between calls.
 */
#include "xpath/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>
#include <vector>

namespace vantrove::xpath {
namespace {

// Stands for "not a number" as a result, not as an error: unparsable text and an empty node-set
// both convert to it, and the comparisons below rely on how it behaves.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Follows IEEE rules, so a NaN on either side makes every operator false except NotEqual, which is
// true. An operator that is not a comparison gives false.
bool compare_numbers(double left, double right, BinaryOp op) {
    switch (op) {
    case BinaryOp::Equal: return left == right;
    case BinaryOp::NotEqual: return left != right;
    case BinaryOp::Less: return left < right;
    case BinaryOp::LessEqual: return left <= right;
    case BinaryOp::Greater: return left > right;
    case BinaryOp::GreaterEqual: return left >= right;
    default: return false;
    }
}

bool is_equality(BinaryOp op) { return op == BinaryOp::Equal || op == BinaryOp::NotEqual; }

// Expects an equality operator: anything but Equal is treated as NotEqual. For "a" and "b" with
// NotEqual, both sides of the outer == are false, so the result is true.
bool equal_strings(std::string_view left, std::string_view right, BinaryOp op) {
    return (left == right) == (op == BinaryOp::Equal);
}

// A node-set against another node-set: some pair of members, one from each
// side, compares true. Linear in both sides: equality through a hash set of
// one side's strings, the order operators through the extreme numbers.
bool compare_node_sets(const ParsedDocument& doc, const NodeSet& left, const NodeSet& right, BinaryOp op) {
    // Without members there is no pair to compare, so even NotEqual is false. The front() call
    // further down also relies on this exit.
    if (left.empty() || right.empty()) return false;
    // Owns the strings that the hash set and `first` only view, so it must outlive both and stay
    // unchanged once they are made.
    std::vector<std::string> right_strings;
    right_strings.reserve(right.size());
    for (NodeIndex n : right) right_strings.push_back(string_value(doc, n));
    std::string scratch;
    if (op == BinaryOp::Equal) {
        // Holds views, not copies. One match is enough, so the left side is read only until its
        // first hit.
        std::unordered_set<std::string_view> wanted(right_strings.begin(), right_strings.end());
        for (NodeIndex n : left)
            if (wanted.count(string_value_view(doc, n, scratch))) return true;
        return false;
    }
    if (op == BinaryOp::NotEqual) {
        // Some pair differs unless every member of both sides has one string.
        const std::string_view first = right_strings.front();
        // Two different strings on the right settle it alone, since a left member can equal at
        // most one of them. Otherwise the right side is all `first`, and one left member that
        // differs from it makes the pair.
        for (const std::string& s : right_strings)
            if (s != first) return true;
        for (NodeIndex n : left)
            if (string_value_view(doc, n, scratch) != first) return true;
        return false;
    }
    // Each minimum starts at infinity and each maximum at minus infinity, so the first real number
    // replaces or equals them.
    double left_min = std::numeric_limits<double>::infinity(), left_max = -left_min;
    double right_min = left_min, right_max = left_max;
    bool left_any = false, right_any = false;
    for (NodeIndex n : left) {
        const double x = string_to_number(string_value_view(doc, n, scratch));
        // NaN satisfies no order operator, so it must not count as a member that could form a
        // pair.
        if (std::isnan(x)) continue;
        left_any = true;
        left_min = std::min(left_min, x);
        left_max = std::max(left_max, x);
    }
    for (const std::string& s : right_strings) {
        const double x = string_to_number(s);
        if (std::isnan(x)) continue;
        right_any = true;
        right_min = std::min(right_min, x);
        right_max = std::max(right_max, x);
    }
    // The flags are needed because the starting infinities could pass for data: a left side with
    // no numbers would leave left_min at infinity, which is <= a right_max that overflowed to
    // infinity.
    if (!left_any || !right_any) return false;
    // Only the most favourable pair matters. With left {5, 9} and right {1, 6}, Less tests 5 < 6
    // and Greater tests 9 > 1, and both hold. The default branch serves GreaterEqual.
    switch (op) {
    case BinaryOp::Less: return left_min < right_max;
    case BinaryOp::LessEqual: return left_min <= right_max;
    case BinaryOp::Greater: return left_max > right_min;
    default: return left_max >= right_min;
    }
}

}  // namespace

// Trims, walks the grammar while gathering digits, then converts by one of two routes depending on
// the digit count. " -.5 " gives -0.5 and "5." gives 5, while "+1", "1e3" and "- 1" give NaN.
double string_to_number(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_xml_space(text[begin])) ++begin;
    while (end > begin && is_xml_space(text[end - 1])) --end;
    std::size_t i = begin;
    const bool negative = i < end && text[i] == '-';
    if (negative) ++i;
    const std::size_t digits_start = i;
    // The digits are gathered as an integer on the way: a number of at most
    // 15 digits is that integer divided by a power of ten, both exact as
    // doubles, so the one rounding of the division is the correct one.
    std::uint64_t mantissa = 0;
    std::size_t fraction_digits = 0;
    while (i < end && is_digit(text[i])) mantissa = mantissa * 10 + static_cast<unsigned>(text[i++] - '0');
    // Counts leading and trailing zeros too, so a long run of zeros can send a small number down
    // the slower route. The mantissa may wrap beyond 19 digits, which is harmless because it is
    // used only up to 15.
    std::size_t digits = i - digits_start;
    if (i < end && text[i] == '.') {
        const std::size_t fraction_start = ++i;
        while (i < end && is_digit(text[i])) mantissa = mantissa * 10 + static_cast<unsigned>(text[i++] - '0');
        fraction_digits = i - fraction_start;
        digits += fraction_digits;
    }
    // Refuses text without a digit, such as "", "-" and ".", and text with something left over,
    // such as "1.2.3" or "1 2".
    if (digits == 0 || i != end) return nan_value;
    if (digits <= 15) {
        static constexpr double powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        // "12.50" arrives as mantissa 1250 with 2 fraction digits and gives 1250 / 100 = 12.5. The
        // index is at most 15, the table's last entry.
        const double value = static_cast<double>(mantissa) / powers_of_ten[fraction_digits];
        return negative ? -value : value;
    }
    // The grammar checked above is a subset of what from_chars reads, and
    // from_chars rounds correctly whatever the locale.
    double value = 0;
    // Starts at the minus sign, if there is one, so from_chars applies the sign itself. The spaces
    // must already be gone, as from_chars does not skip them.
    const char* first = text.data() + begin;
    const auto [ptr, ec] = std::from_chars(first, text.data() + end, value);
    if (ec == std::errc::result_out_of_range) {
        // Too many digits for a double: overflow to infinity, underflow to 0.
        std::size_t k = digits_start;
        while (k < end && (text[k] == '0' || text[k] == '.')) ++k;
        // from_chars reports both directions with the same error, so the text decides. The scan
        // stops at the first nonzero digit: if a point was passed on the way, the number is below
        // one and underflowed; a 1 followed by 400 zeros passes none and overflowed.
        const bool below_one =
            k < end && std::find(text.data() + digits_start, text.data() + k, '.') != text.data() + k;
        if (below_one || k == end) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (ec != std::errc() || ptr != text.data() + end) return nan_value;
    return value;
}

// The special values are handled first because to_chars would spell them differently. 3.0 gives
// "3", -0.5 gives "-0.5" and 1e21 gives a 1 with 21 zeros.
std::string number_to_string(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    if (x == 0) return "0";  // -0 too
    // Fixed notation of the shortest round-trip digits: at most 309 digits
    // before the point, or 324 places after it.
    char buffer[400];
    // to_chars writes no terminator, so the string is built from the range up to result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

// Looks at emptiness, not content: the strings "false" and "0" are true, and so is a node-set
// whose only node has an empty string.
bool to_boolean(const Value& value) {
    switch (type_of(value)) {
    case ValueType::NodeSet: return !std::get<NodeSet>(value).empty();
    case ValueType::String: return !std::get<std::string>(value).empty();
    case ValueType::Number: {
        const double x = std::get<double>(value);
        return x != 0 && !std::isnan(x);
    }
    case ValueType::Boolean: return std::get<bool>(value);
    }
    return false;
}

double to_number(const ParsedDocument& doc, const Value& value) {
    switch (type_of(value)) {
    case ValueType::NodeSet: {
        const NodeSet& set = std::get<NodeSet>(value);
        // An empty set has no front() to read. Otherwise only the first member counts, in the
        // order the set already has, since nothing here sorts it.
        if (set.empty()) return nan_value;
        std::string scratch;
        return string_to_number(string_value_view(doc, set.front(), scratch));
    }
    case ValueType::String: return string_to_number(std::get<std::string>(value));
    case ValueType::Number: return std::get<double>(value);
    case ValueType::Boolean: return std::get<bool>(value) ? 1.0 : 0.0;
    }
    return nan_value;
}

std::string to_string(const ParsedDocument& doc, const Value& value) {
    switch (type_of(value)) {
    case ValueType::NodeSet: {
        const NodeSet& set = std::get<NodeSet>(value);
        return set.empty() ? std::string() : string_value(doc, set.front());
    }
    case ValueType::String: return std::get<std::string>(value);
    case ValueType::Number: return number_to_string(std::get<double>(value));
    case ValueType::Boolean: return std::get<bool>(value) ? "true" : "false";
    }
    return {};
}

// Saves a copy when the value holds a string, which is moved out of the caller's object. Other
// types go to the const overload, which the cast selects explicitly.
std::string to_string(const ParsedDocument& doc, Value&& value) {
    if (auto* text = std::get_if<std::string>(&value)) return std::move(*text);
    return to_string(doc, static_cast<const Value&>(value));
}

// A boolean or node-set would leave the defaults, a 0 that is not marked as a number, so callers
// must handle those types first.
Scalar make_scalar(const Value& value) {
    Scalar scalar;
    if (const double* number = std::get_if<double>(&value)) {
        scalar.is_number = true;
        scalar.number = *number;
    } else if (const std::string* text = std::get_if<std::string>(&value)) {
        scalar.text = *text;
        scalar.number = string_to_number(*text);
    }
    return scalar;
}

// The text is parsed only when numbers are needed. Text "1.0" equals the number 1 but not the
// string "1". For order operators `other_number` must already hold the number of `other_text`, as
// make_scalar arranges.
bool compare_text(std::string_view text, bool other_is_number, double other_number, std::string_view other_text,
                  BinaryOp op, bool text_on_left) {
    if (is_equality(op) && !other_is_number) return equal_strings(text, other_text, op);
    const double x = string_to_number(text);
    return text_on_left ? compare_numbers(x, other_number, op) : compare_numbers(other_number, x, op);
}

bool compare_text(std::string_view text, const Scalar& other, BinaryOp op, bool text_on_left) {
    return compare_text(text, other.is_number, other.number, other.text, op, text_on_left);
}

// The order of the cases matters: node-sets are dealt with first, so the code after them sees only
// strings, numbers and booleans.
bool compare_values(const ParsedDocument& doc, const Value& left, const Value& right, BinaryOp op) {
    const ValueType lt = type_of(left), rt = type_of(right);
    if (lt == ValueType::NodeSet && rt == ValueType::NodeSet)
        return compare_node_sets(doc, std::get<NodeSet>(left), std::get<NodeSet>(right), op);
    if (lt == ValueType::NodeSet || rt == ValueType::NodeSet) {
        const bool set_on_left = lt == ValueType::NodeSet;
        const NodeSet& set = std::get<NodeSet>(set_on_left ? left : right);
        const Value& other = set_on_left ? right : left;
        if (type_of(other) == ValueType::Boolean) {
            // The node-set takes part as its boolean.
            const Value as_boolean(!set.empty());
            // Recurses once at most, because neither side is a node-set any more. An empty set
            // therefore equals false.
            return set_on_left ? compare_values(doc, as_boolean, other, op)
                               : compare_values(doc, other, as_boolean, op);
        }
        const Scalar scalar = make_scalar(other);
        std::string scratch;
        // One member that passes is enough, so a set with the strings "1" and "2" is both = "1"
        // and != "1".
        for (NodeIndex n : set)
            if (compare_text(string_value_view(doc, n, scratch), scalar, op, set_on_left)) return true;
        return false;
    }
    // Boolean outranks number, and number outranks string: true = "x" holds because "x" is
    // non-empty, and 1 = "1.0" holds as numbers. Only two strings reach equal_strings, so its
    // std::get calls cannot throw.
    if (is_equality(op)) {
        if (lt == ValueType::Boolean || rt == ValueType::Boolean)
            return (to_boolean(left) == to_boolean(right)) == (op == BinaryOp::Equal);
        if (lt == ValueType::Number || rt == ValueType::Number)
            return compare_numbers(to_number(doc, left), to_number(doc, right), op);
        return equal_strings(std::get<std::string>(left), std::get<std::string>(right), op);
    }
    // Strings are not ordered alphabetically: "10" > "9" is true as numbers, and "a" < "b" is
    // false because both are NaN.
    return compare_numbers(to_number(doc, left), to_number(doc, right), op);
}

}  // namespace vantrove::xpath
