// Character classes of the XML document grammar: one byte table for the
// ASCII range (and the class of every other byte), and the code point rules
// for names and legal characters that the table cannot hold.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrove::chars {

enum : std::uint8_t {
    space = 1,       // S: space, tab, line feed, carriage return
    name_start = 2,  // ASCII NameStartChar: letters, `_`, `:`
    name_char = 4,   // ASCII NameChar: name_start, digits, `-`, `.`
    markup = 8,      // bytes that end a run of text or a value: < > & ] " '
    illegal = 16,    // C0 controls other than tab, line feed, carriage return
    non_ascii = 32,  // 0x80 and above: part of a multi-byte character
};

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = illegal;
    table['\t'] = table['\n'] = table['\r'] = table[' '] = space;
    for (int c = 0; c < 256; ++c) {
        const bool start = c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (start) table[c] |= name_start | name_char;
        if (c == '-' || c == '.' || (c >= '0' && c <= '9')) table[c] |= name_char;
        if (c >= 0x80) table[c] = non_ascii;
    }
    for (unsigned char c : {'<', '>', '&', ']', '"', '\''}) table[c] |= markup;
    return table;
}

inline constexpr std::array<std::uint8_t, 256> table = make_table();

inline bool is(char c, std::uint8_t cls) { return (table[static_cast<unsigned char>(c)] & cls) != 0; }

// Char: what a document may hold at all.
constexpr bool is_legal(std::uint32_t cp) {
    if (cp < 0x20) return cp == 0x9 || cp == 0xA || cp == 0xD;
    if (cp < 0xD800) return true;
    if (cp < 0xE000) return false;  // surrogates
    if (cp <= 0xFFFD) return true;
    return cp >= 0x10000 && cp <= 0x10FFFF;
}

constexpr bool is_name_start(std::uint32_t cp) {
    if (cp < 0x80) return (table[cp] & name_start) != 0;
    return (cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0x2FF) ||
           (cp >= 0x370 && cp <= 0x37D) || (cp >= 0x37F && cp <= 0x1FFF) || (cp >= 0x200C && cp <= 0x200D) ||
           (cp >= 0x2070 && cp <= 0x218F) || (cp >= 0x2C00 && cp <= 0x2FEF) || (cp >= 0x3001 && cp <= 0xD7FF) ||
           (cp >= 0xF900 && cp <= 0xFDCF) || (cp >= 0xFDF0 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0xEFFFF);
}

constexpr bool is_name_char(std::uint32_t cp) {
    if (cp < 0x80) return (table[cp] & name_char) != 0;
    return is_name_start(cp) || cp == 0xB7 || (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x203F && cp <= 0x2040);
}

// The UTF-8 character at p (at most `left` bytes): its length, 0 when the
// bytes are not a shortest-form encoding of a scalar value. `cp` gets the
// code point.
inline unsigned decode_utf8(const char* p, std::size_t left, std::uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(p[0]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    unsigned length;
    std::uint32_t low = 0;  // smallest code point of that length
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1Fu, low = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0Fu, low = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07u, low = 0x10000;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (unsigned k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(p[k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b & 0x3Fu);
    }
    if (cp < low || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

}  // namespace vantrove::chars
