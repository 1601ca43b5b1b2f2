#include "xpath/value.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <new>

namespace vantrove::xpath {
namespace {

constexpr double two_pow_63 = 9223372036854775808.0;

// Created once, never changed, never freed: a constant, not state. A failed
// creation throws, so the next call tries again.
locale_t c_numeric_locale() {
    static const locale_t locale = [] {
        locale_t created = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
        if (created == static_cast<locale_t>(nullptr)) throw std::bad_alloc();
        return created;
    }();
    return locale;
}

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_word(std::string_view text, std::size_t at, std::string_view lower_word) {
    if (text.size() - at < lower_word.size()) return false;
    for (std::size_t k = 0; k < lower_word.size(); ++k)
        if ((text[at + k] | 0x20) != lower_word[k]) return false;
    return true;
}

// A necessary condition for strtod to convert anything: most strings met in
// comparisons are words, and this spares them the copy and the call.
bool may_hold_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= text.size()) return false;
    if (is_digit(text[i])) return true;
    if (text[i] == '.') return i + 1 < text.size() && is_digit(text[i + 1]);
    return starts_with_word(text, i, "inf") || starts_with_word(text, i, "nan");
}

std::optional<double> strtod_c(const char* terminated) {
    const int saved_errno = errno;
    errno = 0;
    char* end = nullptr;
    const double value = strtod_l(terminated, &end, c_numeric_locale());
    const bool out_of_range = errno == ERANGE;
    errno = saved_errno;
    if (end == terminated || out_of_range) return std::nullopt;
    return value;
}

double string_to_number(std::string_view text) {
    const std::string_view trimmed = trim_xml_space(text);
    if (trimmed.empty()) return std::numeric_limits<double>::quiet_NaN();
    return parse_number(trimmed).value_or(std::numeric_limits<double>::quiet_NaN());
}

void parse_comparand(XPathComparand& side) {
    const std::optional<double> parsed = parse_number(side.text);
    side.numeric = parsed.has_value();
    side.number = parsed.value_or(0);
}

bool compare_numbers(double left, double right, XPathBinaryOp op) {
    switch (op) {
    case XPathBinaryOp::Equal: return left == right;
    case XPathBinaryOp::NotEqual: return left != right;
    case XPathBinaryOp::Less: return left < right;
    case XPathBinaryOp::LessEqual: return left <= right;
    case XPathBinaryOp::Greater: return left > right;
    case XPathBinaryOp::GreaterEqual: return left >= right;
    default: return false;
    }
}

// char_traits<char> compares as unsigned char, so this is byte order with a
// proper prefix first.
bool compare_strings(std::string_view left, std::string_view right, XPathBinaryOp op) {
    const int order = left.compare(right);
    switch (op) {
    case XPathBinaryOp::Equal: return order == 0;
    case XPathBinaryOp::NotEqual: return order != 0;
    case XPathBinaryOp::Less: return order < 0;
    case XPathBinaryOp::LessEqual: return order <= 0;
    case XPathBinaryOp::Greater: return order > 0;
    case XPathBinaryOp::GreaterEqual: return order >= 0;
    default: return false;
    }
}

}  // namespace

std::string_view trim_xml_space(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool value_to_boolean(const XPathValue& value) {
    switch (value.index()) {
    case NodeSetValue: return !std::get<NodeSet>(value).empty();
    case StringValue: return !std::get<std::string>(value).empty();
    case NumberValue: {
        const double x = std::get<double>(value);
        return x != 0 && !std::isnan(x);
    }
    default: return std::get<bool>(value);
    }
}

std::string value_to_string(const ParsedDocument& doc, const XPathValue& value) {
    switch (value.index()) {
    case NodeSetValue: {
        const NodeSet& set = std::get<NodeSet>(value);
        return set.empty() ? std::string() : node_string(doc, set.front());
    }
    case StringValue: return std::get<std::string>(value);
    case NumberValue: return format_number(std::get<double>(value));
    default: return std::get<bool>(value) ? "true" : "false";
    }
}

std::string value_to_string(const ParsedDocument& doc, XPathValue&& value) {
    if (value.index() == StringValue) return std::move(std::get<std::string>(value));
    return value_to_string(doc, static_cast<const XPathValue&>(value));
}

double value_to_number(const ParsedDocument& doc, const XPathValue& value) {
    switch (value.index()) {
    case StringValue: return string_to_number(std::get<std::string>(value));
    case NumberValue: return std::get<double>(value);
    case BooleanValue: return std::get<bool>(value) ? 1.0 : 0.0;
    default: return string_to_number(value_to_string(doc, value));
    }
}

std::string node_string(const ParsedDocument& doc, NodeIndex node) {
    const NodeKind kind = doc.nodes[node].kind;
    if (kind == NodeKind::Text || kind == NodeKind::Attribute)
        return std::string(node_value(doc, node));
    return string_value(doc, node);
}

namespace {

// The number of a plain decimal text ([+-]digits[.digits], after C-locale
// space) whose digits fit in 53 bits with at most 22 after the point: the
// digits and the power of ten are then both exact doubles, so one IEEE
// division rounds exactly as strtod does. Anything else (exponents,
// hexadecimal, words, longer digit strings) is left to strtod: nullopt.
std::optional<double> parse_plain_decimal(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint64_t digits = 0;
    std::size_t integer_digits = 0, fraction_digits = 0;
    constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;
    for (; i < n && is_digit(text[i]); ++i, ++integer_digits) {
        digits = digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (digits > exact_limit) return std::nullopt;
    }
    if (i < n && text[i] == '.') {
        for (++i; i < n && is_digit(text[i]); ++i, ++fraction_digits) {
            digits = digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
            if (digits > exact_limit || fraction_digits == 22) return std::nullopt;
        }
    }
    if (integer_digits + fraction_digits == 0) return std::nullopt;
    // An exponent, or "0x" starting a hexadecimal number, would extend it.
    if (i < n && (text[i] == 'e' || text[i] == 'E' || text[i] == 'x' || text[i] == 'X')) return std::nullopt;
    static constexpr double powers_of_ten[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double value = static_cast<double>(digits) / powers_of_ten[fraction_digits];
    return negative ? -value : value;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
    if (!may_hold_number(text)) return std::nullopt;
    if (const std::optional<double> plain = parse_plain_decimal(text)) return plain;
    // strtod needs a terminator; short texts, the usual case, stay on the stack.
    std::array<char, 64> small;
    if (text.size() < small.size()) {
        text.copy(small.data(), text.size());
        small[text.size()] = '\0';
        return strtod_c(small.data());
    }
    const std::string copy(text);
    return strtod_c(copy.c_str());
}

std::string format_number(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    // Longest "%f" of a double: sign, 309 digits, point, 6 decimals.
    std::array<char, 328> buffer;
    std::to_chars_result written;
    if (x >= -two_pow_63 && x < two_pow_63 && std::trunc(x) == x) {
        // In range, so the cast is exact; negative zero becomes 0.
        written = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                static_cast<std::int64_t>(x));
    } else {
        // to_chars is "%f" of the "C" locale, whatever the process locale.
        written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x,
                                std::chars_format::fixed, 6);
    }
    return std::string(buffer.data(), written.ptr);
}

XPathComparand make_comparand(const ParsedDocument& doc, const XPathValue& value) {
    XPathComparand side;
    if (value.index() == NumberValue) {
        side.number = std::get<double>(value);
        side.numeric = true;
        side.is_number = true;
        return side;
    }
    side.text = value_to_string(doc, value);
    parse_comparand(side);
    return side;
}

void load_node_comparand(const ParsedDocument& doc, NodeIndex node, XPathComparand& out) {
    out.text.clear();
    out.is_number = false;
    const NodeKind kind = doc.nodes[node].kind;
    if (kind == NodeKind::Text || kind == NodeKind::Attribute)
        out.text.assign(node_value(doc, node));
    else
        append_string_value(doc, node, out.text);
    parse_comparand(out);
}

bool compare_comparands(const XPathComparand& left, const XPathComparand& right, XPathBinaryOp op) {
    if (left.numeric && right.numeric) return compare_numbers(left.number, right.number, op);
    // A number side is numeric, so at most one side here is a number still
    // waiting for its string form.
    if (left.is_number) return compare_strings(format_number(left.number), right.text, op);
    if (right.is_number) return compare_strings(left.text, format_number(right.number), op);
    return compare_strings(left.text, right.text, op);
}

bool compare_text(std::string_view text, const XPathComparand& fixed, std::string_view fixed_text,
                  XPathBinaryOp op, bool text_on_left) {
    // Numbers only when both sides are numeric; the text is never a number
    // value itself, so otherwise both sides compare as strings.
    if (fixed.numeric) {
        if (const std::optional<double> number = parse_number(text))
            return text_on_left ? compare_numbers(*number, fixed.number, op) : compare_numbers(fixed.number, *number, op);
    }
    return text_on_left ? compare_strings(text, fixed_text, op) : compare_strings(fixed_text, text, op);
}

bool compare_values(const ParsedDocument& doc, const XPathValue& left, const XPathValue& right,
                    XPathBinaryOp op) {
    return compare_comparands(make_comparand(doc, left), make_comparand(doc, right), op);
}

}  // namespace vantrove::xpath
