#include "core/wellformed.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/byte_scan.hpp"

namespace vantrove {
namespace {

// Bytes that end a tag name: C-locale whitespace (vertical tab and form feed
// included), `>`, and for start tags `/`.
enum : std::uint8_t { space = 1, slash = 2, close = 4 };

constexpr std::array<std::uint8_t, 256> make_name_stops() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = space;
    table['/'] = slash;
    table['>'] = close;
    return table;
}

constexpr std::array<std::uint8_t, 256> name_stops = make_name_stops();

// Names are a few bytes long: a byte loop beats any block search here.
inline const char* name_end(const char* p, const char* end, std::uint8_t stop) {
    while (p < end && !(name_stops[static_cast<unsigned char>(*p)] & stop)) ++p;
    return p;
}

std::string message(std::string_view a, std::string_view b, std::string_view c) {
    std::string out;
    out.reserve(a.size() + b.size() + c.size());
    out.append(a).append(b).append(c);
    return out;
}

// First `needle` (of size m) at or after `p` lying wholly before `end`, or
// `end`.
const char* find(const char* p, const char* end, const char* needle, std::size_t m) {
    while (end - p >= static_cast<std::ptrdiff_t>(m)) {
        const char* at = scan::find_byte(p, end - (m - 1), needle[0]);
        if (at == end - (m - 1)) return end;
        if (std::memcmp(at, needle, m) == 0) return at;
        p = at + 1;
    }
    return end;
}

// Just past a terminator of `width` bytes found at `at`; the input's end
// when there was none, which ends the scan.
inline const char* past(const char* at, const char* end, std::size_t width) { return at == end ? end : at + width; }

// One scan: the input, the open start tags (innermost last, as views into
// the input, which outlives the scan) and the messages so far.
class Scan {
public:
    Scan(const char* text, std::size_t length) : begin_(text), end_(text + length) {}

    std::vector<std::string> run() {
        const char* const end = end_;
        const char* p = begin_;
        while (p < end) {
            p = scan::find_byte(p, end, '<');
            if (end - p <= 1) break;  // no `<`, or one as the last byte
            const char c = p[1];
            if (c == '/')
                p = end_tag(p);
            else if (c == '?')
                p = past(find(p + 1, end, "?>", 2), end, 2);
            else if (c == '!')
                p = declaration(p);
            else
                p = start_tag(p);
        }
        for (auto it = open_.rbegin(); it != open_.rend(); ++it)
            messages_.push_back(message("Unclosed tag: <", *it, ">"));
        return std::move(messages_);
    }

private:
    const char* const begin_;
    const char* const end_;
    std::vector<std::string_view> open_;
    std::vector<std::string> messages_;

    // `<!`: comment (one dash is enough), CDATA section, document type
    // declaration, or anything else up to the first `>`.
    const char* declaration(const char* lt) const {
        const std::size_t left = static_cast<std::size_t>(end_ - lt);
        if (left > 2 && lt[2] == '-') return past(find(lt + 3, end_, "-->", 3), end_, 3);
        if (left > 8 && std::memcmp(lt + 2, "[CDATA[", 7) == 0) return past(find(lt + 9, end_, "]]>", 3), end_, 3);
        if (left > 8 && (std::memcmp(lt + 2, "DOCTYPE", 7) == 0 || std::memcmp(lt + 2, "doctype", 7) == 0))
            return doctype(lt + 9);
        return past(scan::find_byte(lt + 2, end_, '>'), end_, 1);
    }

    // A document type declaration from just past `<!DOCTYPE`: it ends at the
    // first `>` outside quoted strings and outside the internal subset,
    // where comments and processing instructions are passed over too, so
    // markup written inside any of them is not taken for tags.
    const char* doctype(const char* p) const {
        bool subset = false;
        while (p < end_) {
            const char c = *p;
            if (c == '"' || c == '\'') {
                p = past(scan::find_byte(p + 1, end_, c), end_, 1);
                continue;
            }
            if (subset) {
                if (c == ']') {
                    subset = false;
                } else if (c == '<' && end_ - p >= 4 && std::memcmp(p, "<!--", 4) == 0) {
                    p = past(find(p + 4, end_, "-->", 3), end_, 3);
                    continue;
                } else if (c == '<' && end_ - p >= 2 && p[1] == '?') {
                    p = past(find(p + 2, end_, "?>", 2), end_, 2);
                    continue;
                }
            } else if (c == '[') {
                subset = true;
            } else if (c == '>') {
                return p + 1;
            }
            ++p;
        }
        return end_;
    }

    // The name runs to whitespace or `>` (a `/` belongs to it).
    const char* end_tag(const char* lt) {
        const char* const name_begin = lt + 2;
        const char* const name_stop = name_end(name_begin, end_, space | close);
        const std::string_view name(name_begin, static_cast<std::size_t>(name_stop - name_begin));
        if (open_.empty()) {
            messages_.push_back(message("End tag </", name, "> without matching start tag"));
        } else {
            if (open_.back() != name) {
                std::string text = message("Mismatched tags: expected </", open_.back(), ">, got </");
                text.append(name).append(">");
                messages_.push_back(std::move(text));
            }
            open_.pop_back();
        }
        return past(scan::find_byte(name_stop, end_, '>'), end_, 1);
    }

    // The name runs to whitespace, `/` or `>`. A quoted value after the name
    // runs to the same quote byte, so a `/` or `>` inside it (as in every
    // URL) neither self-closes nor ends the tag. An unterminated tag or value
    // leaves the element open and ends the scan.
    const char* start_tag(const char* lt) {
        const char* const name_begin = lt + 1;
        const char* p = name_end(name_begin, end_, space | slash | close);
        const std::string_view name(name_begin, static_cast<std::size_t>(p - name_begin));
        char quote = 0;  // the quote byte of the value being read, if any
        // Where the tag ends at `at`, or null while it goes on.
        auto step = [&](const char* at) -> const char* {
            const char c = *at;
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '>') {
                if (!name.empty()) open_.push_back(name);
                return at + 1;
            } else if (c == '/') {
                return end_ - at > 1 && at[1] == '>' ? at + 2 : at + 1;
            } else if (c == '"' || c == '\'') {
                quote = c;
            }
            return nullptr;
        };
        // Attribute lists are long and dense in quotes: the bytes that
        // matter are found 16 at a time and visited in order.
        for (; end_ - p >= static_cast<std::ptrdiff_t>(scan::block); p += scan::block) {
            for (unsigned hits = scan::any_of_mask(p, '/', '>', '"', '\''); hits != 0; hits &= hits - 1)
                if (const char* next = step(p + __builtin_ctz(hits))) return next;
        }
        for (; p < end_; ++p)
            if (const char* next = step(p)) return next;
        if (!name.empty()) open_.push_back(name);
        return end_;
    }
};

}  // namespace

std::vector<std::string> check_well_formed(std::size_t length, const char* text) {
    if (length == 0) return {};
    return Scan(text, length).run();
}

}  // namespace vantrove
