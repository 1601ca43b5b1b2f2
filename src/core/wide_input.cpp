/*
 * Decodes UTF-16 or UTF-32 unit by unit into code points and re-encodes them as UTF-8, in the form
 * detected from the first two to four bytes; the form none must not reach the converter, which
 * would read it as big-endian UTF-16.
 */
#include "core/wide_input.hpp"

#include <cstdint>
#include <cstring>

namespace vantrove {
namespace {

constexpr char bad_unit = static_cast<char>(0xFF);

// Does no range check, so the caller must filter out surrogates and values past U+10FFFF first;
// U+20AC takes the third branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The prefix size is passed in because some prefixes contain zero bytes, at which strlen would
// stop.
bool starts(const char* text, std::size_t length, const char* prefix, std::size_t n) {
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

}  // namespace

WideForm detect_wide_form(const char* text, std::size_t length) {
    // UTF-32 first: its little-endian mark begins with UTF-16's.
    if (starts(text, length, "\xFF\xFE\0\0", 4)) return WideForm::utf32le;
    if (starts(text, length, "\0\0\xFE\xFF", 4)) return WideForm::utf32be;
    if (starts(text, length, "\xFF\xFE", 2) || starts(text, length, "<\0?\0", 4)) return WideForm::utf16le;
    if (starts(text, length, "\xFE\xFF", 2) || starts(text, length, "\0<\0?", 4)) return WideForm::utf16be;
    return WideForm::none;
}

std::string wide_to_utf8(const char* text, std::size_t length, WideForm form) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const bool wide32 = form == WideForm::utf32le || form == WideForm::utf32be;
    const bool little = form == WideForm::utf16le || form == WideForm::utf32le;
    const std::size_t unit = wide32 ? 4 : 2;
    auto read = [&](std::size_t at) -> std::uint32_t {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < unit; ++k) {
            const std::uint32_t b = bytes[at + (little ? unit - 1 - k : k)];
            value = value << 8 | b;
        }
        return value;
    };
    std::string out;
    // An estimate, not a bound: a UTF-16 unit can need three bytes, and the string then grows.
    out.reserve(length / unit * 3 / 2 + 4);
    std::size_t at = 0;
    if (length >= unit && read(0) == 0xFEFF) at = unit;
    for (; at + unit <= length; at += unit) {
        std::uint32_t cp = read(at);
        if (!wide32 && cp >= 0xD800 && cp <= 0xDBFF && at + 2 * unit <= length) {
            const std::uint32_t low = read(at + unit);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step below then
                // skips the low half.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                at += unit;
            }
        }
        // A high surrogate without its low half costs one marker; the unit after it is still
        // decoded on its own.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            out += bad_unit;
        else
            append_utf8(out, cp);
    }
    if (at < length) out += bad_unit;
    return out;
}

}  // namespace vantrove
