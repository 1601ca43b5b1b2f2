#include "core/wellformed.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vantrove {
namespace {

// Byte classes of the scan. Whitespace is the C locale's isspace set, vertical
// tab and form feed included, looked up here rather than through a locale.
enum : std::uint8_t { space = 1, slash = 2, close = 4, quote = 8 };

constexpr std::array<std::uint8_t, 256> make_byte_class() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = space;
    table['/'] = slash;
    table['>'] = close;
    table['"'] = quote;
    table['\''] = quote;
    return table;
}

constexpr std::array<std::uint8_t, 256> byte_class = make_byte_class();

inline std::uint8_t class_of(char c) { return byte_class[static_cast<unsigned char>(c)]; }

constexpr std::size_t none = std::string_view::npos;

// First position at or after `from` holding `c`, or `none`.
inline std::size_t find_byte(const char* text, std::size_t length, std::size_t from, char c) {
    if (from >= length) return none;
    const void* hit = std::memchr(text + from, c, length - from);
    return hit == nullptr ? none : static_cast<std::size_t>(static_cast<const char*>(hit) - text);
}

// First position at or after `from` whose byte is not in `stop`, or `length`.
inline std::size_t skip_until(const char* text, std::size_t length, std::size_t from, std::uint8_t stop) {
    while (from < length && !(class_of(text[from]) & stop)) ++from;
    return from;
}

std::string message(std::string_view a, std::string_view b, std::string_view c) {
    std::string out;
    out.reserve(a.size() + b.size() + c.size());
    out.append(a).append(b).append(c);
    return out;
}

// One scan's state: the input, the open start tags (innermost last, as views
// into the input, which outlives the scan) and the messages so far.
struct Scan {
    std::string_view source;
    std::vector<std::string_view> open;
    std::vector<std::string> messages;
};

// Position just past a terminator of `width` bytes found at `at`; the input's
// end when there was none, which ends the scan.
inline std::size_t skip_past(const Scan& scan, std::size_t at, std::size_t width) {
    return at == none ? scan.source.size() : at + width;
}

// `<!`: comment (one dash is enough), CDATA section, or anything else up to
// the first `>` (document type declarations and their subsets alike).
std::size_t skip_declaration(const Scan& scan, std::size_t pos) {
    const std::string_view s = scan.source;
    if (pos + 2 < s.size() && s[pos + 2] == '-') return skip_past(scan, s.find("-->", pos + 3), 3);
    if (pos + 8 < s.size() && s.compare(pos + 2, 7, "[CDATA[") == 0)
        return skip_past(scan, s.find("]]>", pos + 9), 3);
    return skip_past(scan, find_byte(s.data(), s.size(), pos + 2, '>'), 1);
}

std::size_t end_tag(Scan& scan, std::size_t pos) {
    const std::string_view s = scan.source;
    const std::size_t name_begin = pos + 2;
    const std::size_t name_end = skip_until(s.data(), s.size(), name_begin, space | close);
    const std::string_view name = s.substr(name_begin, name_end - name_begin);
    if (scan.open.empty()) {
        scan.messages.push_back(message("End tag </", name, "> without matching start tag"));
    } else {
        if (scan.open.back() != name) {
            std::string text = message("Mismatched tags: expected </", scan.open.back(), ">, got </");
            text.append(name).append(">");
            scan.messages.push_back(std::move(text));
        }
        scan.open.pop_back();
    }
    return skip_past(scan, find_byte(s.data(), s.size(), name_end, '>'), 1);
}

// A quoted value after the name runs to the same quote byte, so a `/` or `>`
// inside it (as in every URL) neither self-closes nor ends the tag.
std::size_t start_tag(Scan& scan, std::size_t pos) {
    const std::string_view s = scan.source;
    const std::size_t name_begin = pos + 1;
    const std::size_t name_end = skip_until(s.data(), s.size(), name_begin, space | slash | close);
    const std::string_view name = s.substr(name_begin, name_end - name_begin);
    std::size_t p = name_end;
    while (true) {
        p = skip_until(s.data(), s.size(), p, slash | close | quote);
        if (p == s.size()) break;  // unterminated tag: left open
        const char c = s[p];
        if (c == '>') {
            if (!name.empty()) scan.open.push_back(name);
            return p + 1;
        }
        if (c == '/') return p + 1 < s.size() && s[p + 1] == '>' ? p + 2 : p + 1;
        const std::size_t closing = find_byte(s.data(), s.size(), p + 1, c);
        if (closing == none) break;  // unterminated quote: left open
        p = closing + 1;
    }
    if (!name.empty()) scan.open.push_back(name);
    return s.size();
}

}  // namespace

std::vector<std::string> check_well_formed(std::size_t length, const char* text) {
    if (length == 0) return {};
    Scan scan{std::string_view(text, length), {}, {}};
    std::size_t pos = 0;
    while (pos < length) {
        pos = find_byte(text, length, pos, '<');
        if (pos == none || pos + 1 == length) break;
        const char c = text[pos + 1];
        if (c == '?')
            pos = skip_past(scan, scan.source.find("?>", pos + 1), 2);
        else if (c == '!')
            pos = skip_declaration(scan, pos);
        else if (c == '/')
            pos = end_tag(scan, pos);
        else
            pos = start_tag(scan, pos);
    }
    for (auto it = scan.open.rbegin(); it != scan.open.rend(); ++it)
        scan.messages.push_back(message("Unclosed tag: <", *it, ">"));
    return std::move(scan.messages);
}

}  // namespace vantrove
