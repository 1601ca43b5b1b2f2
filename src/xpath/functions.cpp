/*
 * Evaluates library functions inside predicate expressions. evaluate_function_call bundles the
 * expression and its focus into a Call, then dispatches on the function code. Arguments are
 * evaluated through evaluate_expr, which may lead back here for nested calls. Strings are treated
 * as bytes, so lengths and positions count bytes rather than characters.
 */
#include "xpath/functions.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace vantrove::xpath {
namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// One call's arguments, read on demand.
struct Call {
    // References only: a Call must not outlive the evaluate_function_call invocation that creates
    // it.
    XPathEvalContext& context;
    const XPathPredExpr& expr;
    NodeIndex node;
    std::uint64_t position;
    std::uint64_t size;

    const ParsedDocument& doc() const { return context.doc; }
    // Also false for an operand that is present but null. value(k) dereferences the operand
    // without a check, so its callers test has(k) first.
    bool has(std::size_t k) const { return k < expr.operands.size() && expr.operands[k]; }
    std::size_t count() const { return expr.operands.size(); }

    // Nothing is cached: each call evaluates the operand again, so a function that needs an
    // argument more than once keeps the result in a local.
    XPathValue value(std::size_t k) const {
        return evaluate_expr(context, *expr.operands[k], node, position, size);
    }
    std::string string(std::size_t k) const {
        return has(k) ? value_to_string(doc(), value(k)) : std::string();
    }
    // A missing number argument is the empty string, which is NaN.
    double number(std::size_t k) const {
        return has(k) ? value_to_number(doc(), value(k)) : not_a_number;
    }
    // A missing argument counts as false, which makes not() without an argument true.
    bool boolean0() const { return has(0) && value_to_boolean(value(0)); }
    // Anything but a node-set counts as the empty node-set.
    NodeSet nodes0() const {
        if (!has(0)) return {};
        XPathValue v = value(0);
        if (v.index() != NodeSetValue) return {};
        return std::move(std::get<NodeSet>(v));
    }
    // The text below the context node; empty for an attribute.
    std::string context_text() const { return string_value(doc(), node); }
    // String argument 0, or the context text when there is none.
    std::string string0_or_context() const { return has(0) ? string(0) : context_text(); }
};

double count_to_number(std::uint64_t n) { return static_cast<double>(n); }

// Without an argument this is the context node's name. An argument that is an empty node-set, or
// no node-set at all, gives an empty name.
std::string_view name_of(const Call& call) {
    if (!call.has(0)) return node_name(call.doc(), call.node);
    const XPathValue v = call.value(0);
    if (v.index() != NodeSetValue || std::get<NodeSet>(v).empty()) return {};
    return node_name(call.doc(), std::get<NodeSet>(v).front());
}

// Cuts after the first colon only: "a:b" gives "b", "a:b:c" gives "b:c", and a name without a
// colon comes back whole.
std::string_view local_part(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// round() then truncation to signed 64 bits; NaN, the infinities and values
// outside the range become the most negative value.
std::int64_t rounded_position(double x) {
    const double r = std::round(x);
    // The test is negated because comparisons with NaN are false, so NaN takes this branch too.
    // The upper bound is exclusive since 2^63 itself does not fit a signed 64-bit integer. Casting
    // an out-of-range double would be undefined behaviour.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// Offsets are in bytes. For "12345" with start 2 and length 3, p is 2, first is 1 and n is 3,
// which gives "234".
std::string substring(const Call& call) {
    const std::string s = call.string(0);
    // first = p - 1 with 64-bit wrap-around, so the most negative p (NaN or
    // infinite start) becomes the largest positive value and selects nothing.
    const auto p = static_cast<std::uint64_t>(rounded_position(call.number(1)));
    const auto first_signed = static_cast<std::int64_t>(p - 1);
    // A start of 0 makes p - 1 equal to -1, which is raised to offset 0.
    const std::uint64_t first = first_signed < 0 ? 0 : static_cast<std::uint64_t>(first_signed);
    // This must come before substr, which throws std::out_of_range for an offset beyond the end.
    if (first >= s.size()) return std::string();
    if (call.count() <= 2) return s.substr(first);
    const std::int64_t n = rounded_position(call.number(2));
    // Zero and negative lengths end here. Cast to unsigned, a negative one would become a huge
    // count and select the whole rest. A NaN length arrives as the most negative value and stops
    // here as well.
    if (n <= 0) return std::string();
    return s.substr(first, static_cast<std::uint64_t>(n));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// after_copied is true only directly after a copied character, so leading whitespace is skipped
// and a run in the middle leaves one space. At most one space can remain at the end, hence the
// single pop_back: " a  b " gives "a b".
std::string normalize_space(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool after_copied = false;
    for (char c : s) {
        if (!is_space(c)) {
            out.push_back(c);
            after_copied = true;
        } else if (after_copied) {
            out.push_back(' ');
            after_copied = false;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string translate(std::string_view s, std::string_view from, std::string_view to) {
    // Position of each byte's first occurrence in `from`; -1 when absent.
    std::array<std::int64_t, 256> first_at;
    first_at.fill(-1);
    // Walks backwards so that the earliest occurrence of a repeated byte is written last and wins.
    for (std::size_t k = from.size(); k-- > 0;)
        first_at[static_cast<unsigned char>(from[k])] = static_cast<std::int64_t>(k);
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        const std::int64_t k = first_at[static_cast<unsigned char>(c)];
        // With `from` "abc" and `to` "AB", 'a' becomes 'A' and 'b' becomes 'B'. 'c' has position
        // 2, which is not below the size 2, so it is dropped. Bytes absent from `from` are kept.
        if (k < 0)
            out.push_back(c);
        else if (static_cast<std::uint64_t>(k) < to.size())
            out.push_back(to[static_cast<std::size_t>(k)]);
    }
    return out;
}

double sum(const Call& call) {
    const NodeSet nodes = call.nodes0();
    double total = 0;
    std::string text;
    for (NodeIndex n : nodes) {
        // append_string_value adds to the buffer, so it is emptied before each node. A node whose
        // text does not parse as a number leaves the total unchanged.
        text.clear();
        append_string_value(call.doc(), n, text);
        if (const std::optional<double> x = parse_number(text)) total += *x;
    }
    return total;
}

std::string concat(const Call& call) {
    std::string out;
    for (std::size_t k = 0; k < call.count(); ++k) out += call.string(k);
    return out;
}

std::string substring_before(const Call& call) {
    const std::string s = call.string(0);
    const std::string t = call.string(1);
    const std::size_t at = s.find(t);
    // An empty t is found at position 0, so the result is then empty.
    return at == std::string::npos ? std::string() : s.substr(0, at);
}

std::string substring_after(const Call& call) {
    const std::string s = call.string(0);
    const std::string t = call.string(1);
    const std::size_t at = s.find(t);
    // The offset cannot exceed s.size(), because t was found inside s. An empty t returns the
    // whole of s.
    return at == std::string::npos ? std::string() : s.substr(at + t.size());
}

bool starts_with(const Call& call) {
    const std::string s = call.string(0);
    // The temporary string for the argument lives until the end of the full expression, so the
    // view made from it stays valid during the comparison.
    return std::string_view(s).starts_with(call.string(1));
}

bool ends_with(const Call& call) {
    const std::string s = call.string(0);
    return std::string_view(s).ends_with(call.string(1));
}

bool contains(const Call& call) {
    const std::string s = call.string(0);
    return s.find(call.string(1)) != std::string::npos;
}

}  // namespace

XPathValue evaluate_function_call(XPathEvalContext& context, const XPathPredExpr& expr,
                                  NodeIndex node, std::uint64_t position, std::uint64_t size) {
    const Call call{context, expr, node, position, size};
    switch (expr.function) {
    case XPathFunction::True: return true;
    case XPathFunction::False: return false;
    case XPathFunction::Not: return !call.boolean0();
    case XPathFunction::Boolean: return call.boolean0();
    case XPathFunction::Position: return count_to_number(position);
    case XPathFunction::Last: return count_to_number(size);
    case XPathFunction::Count: return count_to_number(call.nodes0().size());
    case XPathFunction::Name: return std::string(name_of(call));
    case XPathFunction::LocalName: return std::string(local_part(name_of(call)));
    case XPathFunction::NamespaceUri: return std::string();
    case XPathFunction::String: return call.string0_or_context();
    case XPathFunction::Contains: return contains(call);
    case XPathFunction::StartsWith: return starts_with(call);
    case XPathFunction::EndsWith: return ends_with(call);
    case XPathFunction::StringLength: return count_to_number(call.string0_or_context().size());
    case XPathFunction::Substring: return substring(call);
    case XPathFunction::SubstringBefore: return substring_before(call);
    case XPathFunction::SubstringAfter: return substring_after(call);
    case XPathFunction::Concat: return concat(call);
    case XPathFunction::NormalizeSpace: return normalize_space(call.string0_or_context());
    case XPathFunction::Translate: {
        const std::string s = call.string(0);
        const std::string from = call.string(1);
        return translate(s, from, call.string(2));
    }
    case XPathFunction::Number:
        // The context text is used only when the argument is missing; number(0) alone would give
        // NaN then.
        return call.has(0) ? call.number(0) : value_to_number(call.doc(), call.context_text());
    case XPathFunction::Sum: return sum(call);
    case XPathFunction::Floor: return std::floor(call.number(0));
    case XPathFunction::Ceiling: return std::ceil(call.number(0));
    // Halves go up: 2.5 gives 3 and -2.5 gives -2.
    case XPathFunction::Round: return std::floor(call.number(0) + 0.5);
    case XPathFunction::Abs: return std::fabs(call.number(0));
    case XPathFunction::Text: return call.context_text();
    case XPathFunction::Unknown: break;
    }
    // Reached for Unknown, so a name outside the library yields an empty string instead of an
    // error.
    return std::string();
}

}  // namespace vantrove::xpath
