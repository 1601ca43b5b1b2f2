#include "core/references.hpp"

#include <cstdint>
#include <cstring>

#include "core/byte_scan.hpp"

namespace vantrove {
namespace {

// Name bytes as the parser reads them: every byte from 0x80 up may be part
// of a multi-byte name character.
inline bool is_name_start(unsigned char c) {
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}
inline bool is_name_byte(unsigned char c) { return is_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

inline int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters a reference may stand for: XML's Char production.
inline bool is_xml_char(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

std::size_t put_utf8(std::uint32_t c, char* to) {
    if (c < 0x80) {
        to[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        to[0] = static_cast<char>(0xC0 | (c >> 6));
        to[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        to[0] = static_cast<char>(0xE0 | (c >> 12));
        to[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        to[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    to[0] = static_cast<char>(0xF0 | (c >> 18));
    to[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    to[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    to[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

struct Decoded {
    std::size_t consumed;  // 0: not decoded, the `&` stays as written
    std::size_t written;
};

// A character reference `&#...;` at amp. Digits past the largest code point
// are still read to the `;` (the reference is then kept as written), so one
// reference is read once, whatever its length.
Decoded decode_character_reference(const char* amp, const char* end, char* to) {
    const char* p = amp + 2;
    const bool hex = p < end && *p == 'x';
    if (hex) ++p;
    const char* const digits = p;
    std::uint32_t value = 0;
    bool too_large = false;
    for (; p < end; ++p) {
        const int d = hex ? hex_digit(static_cast<unsigned char>(*p)) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
        if (d < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        if (value > 0x10FFFF) {
            too_large = true;
            value = 0x110000;  // keeps the arithmetic bounded
        }
    }
    if (p == digits || p == end || *p != ';' || too_large || !is_xml_char(value)) return {0, 0};
    return {static_cast<std::size_t>(p + 1 - amp), put_utf8(value, to)};
}

// One of the five predefined entities at amp.
Decoded decode_entity_reference(const char* amp, const char* end, char* to) {
    struct Entity {
        const char* text;  // what follows the `&`, `;` included
        std::size_t length;
        char value;
    };
    static constexpr Entity entities[] = {
        {"amp;", 4, '&'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"quot;", 5, '"'}, {"apos;", 5, '\''},
    };
    const auto left = static_cast<std::size_t>(end - amp - 1);
    for (const Entity& e : entities) {
        if (left >= e.length && std::memcmp(amp + 1, e.text, e.length) == 0) {
            *to = e.value;
            return {e.length + 1, 1};
        }
    }
    return {0, 0};
}

inline Decoded decode_reference(const char* amp, const char* end, char* to) {
    if (amp + 1 < end && amp[1] == '#') return decode_character_reference(amp, end, to);
    return decode_entity_reference(amp, end, to);
}

// First byte of [p, end) that is one of a, b, c, d, or end.
inline const char* find_any(const char* p, const char* end, char a, char b, char c, char d) {
    while (end - p >= static_cast<std::ptrdiff_t>(scan::block)) {
        const unsigned hits = scan::any_of_mask(p, a, b, c, d);
        if (hits != 0) return p + __builtin_ctz(hits);
        p += scan::block;
    }
    while (p < end && *p != a && *p != b && *p != c && *p != d) ++p;
    return p;
}

// The shared loop: `special` bytes stop the copy; `&` is decoded, `\r` (with
// a following `\n`) becomes `line_end`, tab and line feed become `blank`
// when they are special.
template <bool Attribute>
std::size_t decode(const char* p, const char* end, char* to) {
    char* out = to;
    while (true) {
        const char* stop = Attribute ? find_any(p, end, '&', '\r', '\n', '\t') : find_any(p, end, '&', '\r', '&', '\r');
        std::memcpy(out, p, static_cast<std::size_t>(stop - p));
        out += stop - p;
        p = stop;
        if (p == end) break;
        if (*p == '&') {
            const Decoded d = decode_reference(p, end, out);
            if (d.consumed == 0) {
                *out++ = '&';
                ++p;
            } else {
                p += d.consumed;
                out += d.written;
            }
        } else if (*p == '\r') {
            *out++ = Attribute ? ' ' : '\n';
            p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
        } else {  // tab or line feed in an attribute value
            *out++ = ' ';
            ++p;
        }
    }
    return static_cast<std::size_t>(out - to);
}

}  // namespace

std::size_t reference_length(const char* amp, const char* end) {
    const char* p = amp + 1;
    if (p < end && *p == '#') {
        ++p;
        const bool hex = p < end && *p == 'x';
        if (hex) ++p;
        const char* const digits = p;
        while (p < end && (hex ? hex_digit(static_cast<unsigned char>(*p)) >= 0 : (*p >= '0' && *p <= '9'))) ++p;
        if (p == digits) return 0;
    } else {
        if (p == end || !is_name_start(static_cast<unsigned char>(*p))) return 0;
        while (p < end && is_name_byte(static_cast<unsigned char>(*p))) ++p;
    }
    return p < end && *p == ';' ? static_cast<std::size_t>(p + 1 - amp) : 0;
}

std::size_t decode_text(const char* p, const char* end, char* to) { return decode<false>(p, end, to); }

std::size_t decode_attribute_value(const char* p, const char* end, char* to) { return decode<true>(p, end, to); }

std::size_t normalize_line_ends(const char* p, const char* end, char* to) {
    char* out = to;
    while (true) {
        const char* stop = find_any(p, end, '\r', '\r', '\r', '\r');
        std::memcpy(out, p, static_cast<std::size_t>(stop - p));
        out += stop - p;
        if (stop == end) break;
        *out++ = '\n';
        p = stop + ((stop + 1 < end && stop[1] == '\n') ? 2 : 1);
    }
    return static_cast<std::size_t>(out - to);
}

}  // namespace vantrove
