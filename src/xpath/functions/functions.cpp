/*
 * Evaluates calls to library functions on parsed expressions. evaluate_call wraps the expression,
 * context and focus in a Call, whose run() dispatches on the function code and evaluates arguments
 * at that same focus. Lengths, positions and translation work on UTF-8 characters, with byte-wise
 * shortcuts where the text involved is ASCII. The index behind id lookups lives in the context and
 * is built on first use, so later calls with that context share it.
 */
#include "xpath/functions/functions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "xpath/eval/evaluator.hpp"

namespace vantrove::xpath {
namespace {

// Length of the UTF-8 character whose first byte is `lead`, within `left`
// bytes. A byte that starts no character counts as one.
std::size_t character_length(unsigned char lead, std::size_t left) {
    std::size_t length = 1;
    if (lead >= 0xF0 && lead < 0xF8)
        length = 4;
    else if (lead >= 0xE0 && lead < 0xF0)
        length = 3;
    else if (lead >= 0xC0 && lead < 0xE0)
        length = 2;
    // A character cut off by the end of the text is shortened to the bytes that are left: lead
    // byte 0xE2 with 2 bytes left gives 2, not 3. This keeps the caller's index within the text.
    return std::min(length, left);
}

// Passes each character to `visit` as a view into `text` and stops as soon as `visit` returns
// false. The length is at least 1 while bytes remain, so the loop always advances.
template <class Visit>
void for_each_character(std::string_view text, Visit&& visit) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = character_length(static_cast<unsigned char>(text[i]), text.size() - i);
        if (!visit(text.substr(i, length))) return;
        i += length;
    }
}

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string normalize_space(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    // Each round skips whitespace and copies one word. The space is written before every word but
    // the first, so none can trail, and text of whitespace alone gives an empty string.
    for (;;) {
        while (i < text.size() && is_xml_space(text[i])) ++i;
        if (i == text.size()) return out;
        if (!out.empty()) out.push_back(' ');
        const std::size_t start = i;
        while (i < text.size() && !is_xml_space(text[i])) ++i;
        out.append(text.substr(start, i - start));
    }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Matches the whole tag or a prefix that ends at a hyphen, ignoring ASCII case: "EN-us" matches
// "en", but "eng" does not, since its third character is 'g'. The size check comes first so that
// the indexing stays in range.
bool lang_matches(std::string_view lang, std::string_view wanted) {
    if (lang.size() < wanted.size()) return false;
    for (std::size_t k = 0; k < wanted.size(); ++k)
        if (ascii_lower(lang[k]) != ascii_lower(wanted[k])) return false;
    return lang.size() == wanted.size() || lang[wanted.size()] == '-';
}

// Nodes of other kinds, such as text, have an empty name here.
std::string_view node_name_of(const ParsedDocument& doc, NodeIndex node) {
    const NodeKind kind = doc.nodes[node].kind;
    if (kind == NodeKind::Element || kind == NodeKind::Attribute || kind == NodeKind::ProcessingInstruction)
        return node_name(doc, node);
    return {};
}

void build_ids(EvalContext& context) {
    const ParsedDocument& doc = context.doc;
    for (std::size_t i = 2; i < doc.node_count; ++i) {
        if (doc.nodes[i].kind != NodeKind::Element) continue;
        const auto element = static_cast<NodeIndex>(i);
        if (const NodeIndex a = find_attribute(doc, element, "xml:id"); a != 0)
            context.ids.emplace(node_value(doc, a), element);  // the first holder of a value wins
    }
    // Set even when no element has an id, so that such a document is not scanned again.
    context.ids_built = true;
}

// Looks up each whitespace-separated token and ignores unknown ones. Elements are appended in
// token order, and a repeated token appends its element again, so the caller has to normalize
// `out`.
void add_ids(EvalContext& context, std::string_view tokens, NodeSet& out) {
    std::size_t i = 0;
    while (i < tokens.size()) {
        while (i < tokens.size() && is_xml_space(tokens[i])) ++i;
        const std::size_t start = i;
        while (i < tokens.size() && !is_xml_space(tokens[i])) ++i;
        // Trailing whitespace leaves an empty token, which is skipped.
        if (i > start)
            if (const auto found = context.ids.find(tokens.substr(start, i - start)); found != context.ids.end())
                out.push_back(found->second);
    }
}

// Binds one call expression to its context and focus. It holds references only, so it must not
// outlive them. Operands are indexed without a check: the argument count has to satisfy the
// function's minimum before run() is called. Each accessor evaluates its operand anew, so run()
// keeps arguments it reads more than once in locals.
class Call {
public:
    Call(EvalContext& context, const Expr& call, const Focus& focus) : context_(context), call_(call), focus_(focus) {}

    std::size_t count() const { return call_.operands.size(); }
    Value value(std::size_t k) const { return evaluate(context_, call_.operands[k], focus_); }
    std::string string(std::size_t k) const { return to_string(context_.doc, value(k)); }
    double number(std::size_t k) const { return to_number(context_.doc, value(k)); }
    NodeSet nodes(std::size_t k) const { return evaluate_node_set(context_, call_.operands[k], focus_); }

    // The argument's string, or the context node's string-value without one.
    std::string string_or_context() const { return count() > 0 ? string(0) : string_value(context_.doc, focus_.node); }

    // The first node of the node-set argument, or the context node without
    // one; 0 for an empty node-set.
    NodeIndex node_or_context() const {
        if (count() == 0) return focus_.node;
        const NodeSet set = nodes(0);
        return set.empty() ? 0 : set.front();
    }

    Value run() const;

private:
    Value lang() const;
    Value id() const;

    EvalContext& context_;
    const Expr& call_;
    const Focus& focus_;
};

Value Call::lang() const {
    const std::string wanted = string(0);
    const ParsedDocument& doc = context_.doc;
    // Climbs from the focus node towards the root, passing over nodes that are not elements. The
    // nearest element with xml:lang decides alone: if its value does not match, the result is
    // false even when an outer element would match.
    for (NodeIndex n = focus_.node; n != 0; n = parent_of(context_, n)) {
        if (doc.nodes[n].kind != NodeKind::Element) continue;
        if (const NodeIndex a = find_attribute(doc, n, "xml:lang"); a != 0)
            return lang_matches(node_value(doc, a), wanted);
    }
    return false;
}

Value Call::id() const {
    // The index has to exist before add_ids searches it.
    if (!context_.ids_built) build_ids(context_);
    NodeSet out;
    const Value argument = value(0);
    // For a node-set, the text of each node is split into tokens separately; any other value is
    // converted to one string first.
    if (const NodeSet* set = std::get_if<NodeSet>(&argument)) {
        for (NodeIndex n : *set) add_ids(context_, string_value(context_.doc, n), out);
    } else {
        add_ids(context_, to_string(context_.doc, argument), out);
    }
    // add_ids may have pushed an element twice and follows token order, so the set is normalized
    // before it is returned.
    normalize(out, context_.doc.node_count);
    return out;
}

Value Call::run() const {
    const ParsedDocument& doc = context_.doc;
    switch (call_.function) {
    case Function::Last: return static_cast<double>(focus_.size);
    case Function::Position: return static_cast<double>(focus_.position);
    case Function::Count: return static_cast<double>(nodes(0).size());
    case Function::Id: return id();
    case Function::LocalName: {
        const NodeIndex n = node_or_context();
        if (n == 0) return std::string();
        const std::string_view name = node_name_of(doc, n);
        // With namespace resolution the node's resolved id takes part in finding the local name.
        // Without it, everything after the first colon counts, so "a:b" gives "b".
        if (call_.resolves_namespaces) return std::string(local_name(name, namespaces_of(context_).ids[n]));
        const std::size_t colon = name.find(':');
        return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
    }
    case Function::NamespaceUri: {
        // Without a namespace mapping names are plain strings, in no
        // namespace.
        if (!call_.resolves_namespaces) return std::string();
        const NodeIndex n = node_or_context();
        return n == 0 ? std::string() : std::string(namespaces_of(context_).uri_of(n));
    }
    case Function::Name: {
        const NodeIndex n = node_or_context();
        return n == 0 ? std::string() : std::string(node_name_of(doc, n));
    }
    case Function::String: return string_or_context();
    case Function::Concat: {
        std::string out;
        for (std::size_t k = 0; k < count(); ++k) out += string(k);
        return out;
    }
    case Function::StartsWith: {
        const std::string text = string(0), prefix = string(1);
        // compare clips its range to the end of the text, so a text shorter than the prefix
        // compares unequal rather than throwing.
        return text.compare(0, prefix.size(), prefix) == 0 && text.size() >= prefix.size();
    }
    case Function::EndsWith: {
        const std::string text = string(0), suffix = string(1);
        // The size test must come first, since the subtraction would wrap around for a suffix
        // longer than the text.
        return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    case Function::Contains: return string(0).find(string(1)) != std::string::npos;
    case Function::SubstringBefore: {
        const std::string text = string(0), pattern = string(1);
        const std::size_t at = text.find(pattern);
        return at == std::string::npos ? std::string() : text.substr(0, at);
    }
    case Function::SubstringAfter: {
        const std::string text = string(0), pattern = string(1);
        const std::size_t at = text.find(pattern);
        // An empty pattern is found at 0, so this returns the whole text, while substring-before
        // returns an empty string.
        return at == std::string::npos ? std::string() : text.substr(at + pattern.size());
    }
    case Function::Substring: {
        const std::string text = string(0);
        const double start = number(1);
        const bool has_length = count() > 2;
        // Without a third argument the 0 is only a filler, which substring ignores because
        // has_length is false.
        return substring(text, start, has_length ? number(2) : 0, has_length);
    }
    case Function::StringLength: return static_cast<double>(character_count(string_or_context()));
    case Function::NormalizeSpace: return normalize_space(string_or_context());
    case Function::Translate: {
        const std::string text = string(0), from = string(1), to = string(2);
        return translate(text, from, to);
    }
    case Function::Boolean: return to_boolean(value(0));
    case Function::Not: return !to_boolean(value(0));
    case Function::True: return true;
    case Function::False: return false;
    case Function::Lang: return lang();
    case Function::Number: return count() > 0 ? number(0) : string_to_number(string_value(doc, focus_.node));
    case Function::Sum: {
        double total = 0;
        std::string scratch;
        // scratch is reused for all nodes. Each view is turned into a number before the next
        // iteration can overwrite the buffer.
        for (NodeIndex n : nodes(0)) total += string_to_number(string_value_view(doc, n, scratch));
        return total;
    }
    case Function::Floor: return std::floor(number(0));
    case Function::Ceiling: return std::ceil(number(0));
    case Function::Round: return round_half_up(number(0));
    case Function::Abs: return std::fabs(number(0));
    }
    return std::string();
}

}  // namespace

Value evaluate_call(EvalContext& context, const Expr& call, const Focus& focus) {
    return Call(context, call, focus).run();
}

// For ASCII text the byte count is the answer. Otherwise characters are counted, so "é" in its
// two-byte form counts as 1.
std::size_t character_count(std::string_view text) {
    if (is_ascii(text)) return text.size();
    std::size_t count = 0;
    for_each_character(text, [&](std::string_view) {
        ++count;
        return true;
    });
    return count;
}

// For "12345", start 1.5 and length 2.6, first is 2 and end is 2 + 3 = 5, so characters 2 to 4
// give "234". With start 0 and length 3, end is 3 and only characters 1 and 2 remain.
std::string substring(std::string_view text, double start, double length, bool has_length) {
    // Character p (from 1) is kept when round(start) <= p < round(start) +
    // round(length); NaN anywhere keeps nothing, infinities are limits.
    const double first = round_half_up(start);
    const double end = has_length ? first + round_half_up(length) : std::numeric_limits<double>::infinity();
    // end can be NaN even when neither argument is: a start of minus infinity plus an infinite
    // length has no defined sum.
    if (std::isnan(first) || std::isnan(end)) return std::string();
    const double lowest = std::max(first, 1.0);
    if (!(end > lowest)) return std::string();
    const bool ascii = is_ascii(text);
    const double total = ascii ? static_cast<double>(text.size()) : static_cast<double>(character_count(text));
    // This must precede the casts. It ensures that lowest is finite and no larger than the text,
    // since converting an infinite double to an integer is undefined. Empty text also ends here,
    // with a total of 0.
    if (lowest > total) return std::string();
    const auto from = static_cast<std::size_t>(lowest);                  // 1-based, inclusive
    // Clipping to total + 1 turns an infinite end into the position just past the last character.
    const auto to = static_cast<std::size_t>(std::min(end, total + 1));  // exclusive
    if (ascii) return std::string(text.substr(from - 1, to - from));
    std::string out;
    std::size_t position = 0;
    for_each_character(text, [&](std::string_view character) {
        ++position;
        if (position >= to) return false;
        if (position >= from) out.append(character);
        return true;
    });
    return out;
}

std::string translate(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    // The text itself need not be ASCII. All bytes of a multi-byte UTF-8 character are 0x80 or
    // above, so ASCII `from` never maps them and they are copied unchanged.
    if (is_ascii(from) && is_ascii(to)) {
        // -1: keep the byte; -2: drop it; otherwise the replacement.
        std::array<int, 256> map;
        map.fill(-1);
        for (std::size_t k = 0; k < from.size(); ++k) {
            const auto c = static_cast<unsigned char>(from[k]);
            // Only an untouched entry is set, so the first occurrence of a repeated character in
            // `from` decides.
            if (map[c] == -1) map[c] = k < to.size() ? static_cast<unsigned char>(to[k]) : -2;
        }
        for (char c : text) {
            const int m = map[static_cast<unsigned char>(c)];
            if (m == -1)
                out.push_back(c);
            else if (m >= 0)
                out.push_back(static_cast<char>(m));
        }
        return out;
    }
    // These views point into `from` and `to`, so the characters are located once without being
    // copied.
    std::vector<std::string_view> from_chars, to_chars;
    for_each_character(from, [&](std::string_view c) {
        from_chars.push_back(c);
        return true;
    });
    for_each_character(to, [&](std::string_view c) {
        to_chars.push_back(c);
        return true;
    });
    for_each_character(text, [&](std::string_view c) {
        // std::find returns the first match, the same rule for repeats as in the table above. With
        // `from` "éa" and `to` "e", é becomes e, and a has no counterpart and is dropped.
        const auto found = std::find(from_chars.begin(), from_chars.end(), c);
        if (found == from_chars.end()) {
            out.append(c);
        } else if (const auto k = static_cast<std::size_t>(found - from_chars.begin()); k < to_chars.size()) {
            out.append(to_chars[k]);
        }
        return true;
    });
    return out;
}

double round_half_up(double x) {
    if (std::isnan(x) || std::isinf(x)) return x;
    // Values from -0.5 up to but not including 0 round to negative zero, which keeps their sign.
    if (x < 0 && x >= -0.5) return -0.0;
    const double below = std::floor(x);
    // Comparing the fraction avoids floor(x + 0.5), where the addition itself can round: for the
    // largest double below 0.5 it would reach 1, while this gives 0. Halves go up, so 2.5 gives 3,
    // and -2.5 has below = -3 and gives -2.
    return x - below >= 0.5 ? below + 1 : below;
}

}  // namespace vantrove::xpath
