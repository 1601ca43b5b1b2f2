/*
 * Decides which encoding a byte string is in and rewrites it as UTF-8. Detection tries byte order
 * marks, then the byte pattern of a leading `<`, then the name in the XML declaration, and its
 * result is what the transcoder takes. The transcoder allocates one buffer for the worst case, and
 * a walker chosen by encoding turns the input into code points that a sink appends through a
 * moving pointer. The walkers and the sink check no output bounds, so the size computed before the
 * walk must cover whatever they can emit.
 */
#include "core/encoding.hpp"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrove {
namespace {

// Goes through unsigned char because plain char may be signed: 0xEF would then turn into a huge
// unsigned value and match no mark.
inline unsigned byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The search for the declaration's end stops here: a real one is far shorter.
constexpr std::size_t declaration_limit = 1024;

// The value of `encoding="..."` in an XML declaration at the start, or empty.
std::string_view declared_encoding(std::string_view bytes) {
    // The white space after `<?xml` is required, so a processing instruction such as
    // `<?xml-stylesheet` is not taken for a declaration.
    if (bytes.size() < 6 || bytes.substr(0, 5) != "<?xml" || !is_space(bytes[5])) return {};
    const std::string_view head = bytes.substr(0, declaration_limit);
    const std::size_t close = head.find("?>");
    // With no `?>` within the limit, the whole head is scanned. The checks below then give up with
    // an empty result as soon as the text stops fitting the pattern or ends inside a value.
    const std::string_view decl = head.substr(0, close == std::string_view::npos ? head.size() : close);
    // Pseudo-attributes: name, `=`, a quoted value, with any spacing.
    std::size_t p = 5;
    while (p < decl.size()) {
        while (p < decl.size() && is_space(decl[p])) ++p;
        const std::size_t name = p;
        while (p < decl.size() && !is_space(decl[p]) && decl[p] != '=') ++p;
        const std::string_view attribute = decl.substr(name, p - name);
        while (p < decl.size() && is_space(decl[p])) ++p;
        if (p == decl.size() || decl[p] != '=') return {};
        ++p;
        while (p < decl.size() && is_space(decl[p])) ++p;
        if (p == decl.size() || (decl[p] != '"' && decl[p] != '\'')) return {};
        const char quote = decl[p++];
        const std::size_t value = p;
        while (p < decl.size() && decl[p] != quote) ++p;
        if (p == decl.size()) return {};
        // The match is case-sensitive, and the result is a view into the caller's bytes. Earlier
        // pseudo-attributes are stepped over: in ` version="1.0" encoding="latin1"` the first
        // round skips `1.0` and its quote, the second returns `latin1`.
        if (attribute == "encoding") return decl.substr(value, p - value);
        ++p;
    }
    return {};
}

// Compares without regard to ASCII case, independent of the locale. Only `a` is folded, so `lower`
// must already be in lower case or it can never match.
bool same_name(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool any_name(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (same_name(name, n)) return true;
    return false;
}

InputEncoding encoding_named(std::string_view name) {
    // An empty name stands for no declaration, a malformed one or an empty value; all of them are
    // read as UTF-8.
    if (name.empty() || any_name(name, {"utf-8", "utf8", "us-ascii", "ascii"})) return InputEncoding::utf8;
    if (any_name(name, {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1", "cp819", "ibm819",
                        "iso-ir-100", "csisolatin1"}))
        return InputEncoding::latin1;
    if (any_name(name, {"windows-1252", "cp1252", "x-cp1252"})) return InputEncoding::windows1252;
    // Bytes in which this declaration could be read are not UTF-16 or UTF-32.
    if (any_name(name, {"utf-16", "utf-16le", "utf-16be", "utf16", "ucs-2", "iso-10646-ucs-2", "utf-32", "utf-32le",
                        "utf-32be", "utf32", "ucs-4", "iso-10646-ucs-4"}))
        return InputEncoding::utf8;
    return InputEncoding::other;
}

// windows-1252's bytes 0x80-0x9F; 0 marks the five it leaves undefined.
constexpr std::array<std::uint16_t, 32> windows1252_high = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Takes three bytes in UTF-8, which the worst-case sizes in transcode_to_utf8 count on.
constexpr std::uint32_t replacement = 0xFFFD;

// Writes one to four bytes at `to` and returns the position after them. Surrogates and values past
// U+10FFFF are not checked here; the walkers replace them first. For example, 0x20AC takes the
// three-byte branch and becomes E2 82 AC.
inline char* put_utf8(std::uint32_t c, char* to) {
    if (c < 0x80) {
        *to++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *to++ = static_cast<char>(0xC0 | (c >> 6));
        *to++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *to++ = static_cast<char>(0xE0 | (c >> 12));
        *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *to++ = static_cast<char>(0xF0 | (c >> 18));
        *to++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return to;
}

// Every decoder walks the input as a sequence of code points into a sink.
struct Writer {
    // The next free byte of a buffer owned by the caller; nothing here knows where that buffer
    // ends.
    char* to;
    void put(std::uint32_t c) { to = put_utf8(c, to); }
    void ascii(const char* from, std::size_t n) {
        std::memcpy(to, from, n);
        to += n;
    }
#if defined(__SSE2__)
    void ascii16(__m128i bytes) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
        to += 16;
    }
#endif
};

// Builds the unit from single bytes, so neither the input's alignment nor the host's byte order
// matters.
template <bool BigEndian>
inline std::uint32_t unit16(const unsigned char* p) {
    return BigEndian ? (std::uint32_t{p[0]} << 8 | p[1]) : (std::uint32_t{p[1]} << 8 | p[0]);
}

template <bool BigEndian, class Sink>
void walk_utf16(const unsigned char* p, const unsigned char* end, Sink& sink) {
    while (end - p >= 2) {
#if defined(__SSE2__)
        // Sixteen code units below 0x80 (most markup) become sixteen bytes
        // at once. A lane holds a unit's two bytes in memory order; the
        // ASCII byte is the low one in little endian, the high one in big.
        if (end - p >= 32) {
            __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            // The bits that must be zero in a lane for its unit to be below 0x80: the whole high
            // byte and the top bit of the low one. In big endian the two bytes sit swapped in the
            // lane, hence 0x80FF instead of 0xFF80.
            const __m128i high_bits = _mm_set1_epi16(BigEndian ? static_cast<short>(0x80FF) : 0xFF80);
            // Merging both halves first lets one comparison judge all sixteen units. If one fails,
            // a single unit is decoded below and the block test is tried again from the next.
            const __m128i either = _mm_and_si128(_mm_or_si128(first, second), high_bits);
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(either, _mm_setzero_si128())) == 0xFFFF) {
                if (BigEndian) {
                    // Moves the ASCII byte down to the low half of its lane, where the pack
                    // expects it. The pack saturates, but values below 0x80 pass unchanged.
                    first = _mm_srli_epi16(first, 8);
                    second = _mm_srli_epi16(second, 8);
                }
                sink.ascii16(_mm_packus_epi16(first, second));
                p += 32;
                continue;
            }
        }
#endif
        const std::uint32_t u = unit16<BigEndian>(p);
        p += 2;
        // A high surrogate needs a whole unit after it. If that unit is no low surrogate it is not
        // consumed: the high one becomes U+FFFD and the next round decodes the other unit by
        // itself.
        if (u >= 0xD800 && u < 0xDC00 && end - p >= 2) {
            const std::uint32_t low = unit16<BigEndian>(p);
            if (low >= 0xDC00 && low < 0xE000) {
                p += 2;
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                sink.put(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        sink.put(u >= 0xD800 && u < 0xE000 ? replacement : u);
    }
    // An odd byte is left over at the end.
    if (p != end) sink.put(replacement);
}

template <bool BigEndian, class Sink>
void walk_utf32(const unsigned char* p, const unsigned char* end, Sink& sink) {
    while (end - p >= 4) {
        // The bytes are widened before shifting, since a byte of 0x80 or more shifted by 24 as a
        // signed int would not fit.
        const std::uint32_t c =
            BigEndian ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                      : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
        p += 4;
        sink.put(c > 0x10FFFF || (c >= 0xD800 && c < 0xE000) ? replacement : c);
    }
    // One to three leftover bytes give a single U+FFFD.
    if (p != end) sink.put(replacement);
}

// Copies each run of ASCII in one go and converts the bytes between runs one at a time. Latin-1
// bytes equal their code points, as do windows-1252 bytes from 0xA0 up; the table is needed just
// for 0x80-0x9F, where 0x80 becomes U+20AC and 0x81 becomes U+FFFD.
template <bool Windows1252, class Sink>
void walk_single_byte(const unsigned char* p, const unsigned char* end, Sink& sink) {
    while (p < end) {
        const unsigned char* run = p;
        while (p < end && *p < 0x80) ++p;
        if (p != run) sink.ascii(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end) break;
        const unsigned char b = *p++;
        if (Windows1252 && b < 0xA0) {
            const std::uint32_t c = windows1252_high[b - 0x80];
            sink.put(c == 0 ? replacement : c);
        } else {
            sink.put(b);
        }
    }
}

// Byte order and code page are template arguments, so they are settled once here and not tested
// again for each character.
template <class Sink>
void walk(InputEncoding encoding, const unsigned char* p, const unsigned char* end, Sink& sink) {
    switch (encoding) {
    case InputEncoding::utf16le: walk_utf16<false>(p, end, sink); break;
    case InputEncoding::utf16be: walk_utf16<true>(p, end, sink); break;
    case InputEncoding::utf32le: walk_utf32<false>(p, end, sink); break;
    case InputEncoding::utf32be: walk_utf32<true>(p, end, sink); break;
    case InputEncoding::latin1: walk_single_byte<false>(p, end, sink); break;
    case InputEncoding::windows1252: walk_single_byte<true>(p, end, sink); break;
    default: sink.ascii(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)); break;
    }
}

}  // namespace

DetectedEncoding detect_encoding(std::string_view bytes) {
    const std::size_t n = bytes.size();
    // Past the end this gives 0x100, a value no byte has, so short input fails the comparisons
    // without separate length checks. The `< 0x100` tests below are there because `!= 0` alone
    // would accept it.
    const auto b = [&](std::size_t i) { return i < n ? byte_at(bytes, i) : 0x100u; };
    if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return {InputEncoding::utf8, 3, {}};
    // Must come before the UTF-16 little endian mark, because FF FE is also the start of this one.
    if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) return {InputEncoding::utf32le, 4, {}};
    if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) return {InputEncoding::utf32be, 4, {}};
    if (b(0) == 0xFF && b(1) == 0xFE) return {InputEncoding::utf16le, 2, {}};
    if (b(0) == 0xFE && b(1) == 0xFF) return {InputEncoding::utf16be, 2, {}};
    // No mark: a `<` in the wider encodings (the first bytes of any document).
    if (b(0) == '<' && b(1) == 0 && b(2) == 0 && b(3) == 0) return {InputEncoding::utf32le, 0, {}};
    if (b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == '<') return {InputEncoding::utf32be, 0, {}};
    // The second unit must be in 0x01-0xFF: a zero there would make the pattern that of UTF-32,
    // tested above.
    if (b(0) == '<' && b(1) == 0 && b(2) != 0 && b(2) < 0x100 && b(3) == 0) return {InputEncoding::utf16le, 0, {}};
    if (b(0) == 0 && b(1) == '<' && b(2) == 0 && b(3) != 0 && b(3) < 0x100) return {InputEncoding::utf16be, 0, {}};
    const std::string_view name = declared_encoding(bytes);
    const InputEncoding encoding = encoding_named(name);
    // The name is kept just for `other`; it is a view into `bytes` and is valid no longer than
    // they are.
    return {encoding, 0, encoding == InputEncoding::other ? name : std::string_view()};
}

TranscodedText transcode_to_utf8(std::string_view bytes, const DetectedEncoding& encoding) {
    // Clamped so that a mark length greater than the input leaves an empty range instead of a
    // start past the end.
    const std::size_t skip = encoding.bom_length < bytes.size() ? encoding.bom_length : bytes.size();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + skip;
    const auto* end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();
    const auto n = static_cast<std::size_t>(end - p);
    // The longest output: three bytes per UTF-16 unit, four per UTF-32 unit,
    // two per Latin-1 byte, three per windows-1252 byte; a cut last unit
    // gives three.
    std::size_t longest = n + 3;
    switch (encoding.encoding) {
    case InputEncoding::utf16le:
    // Five bytes give 2 * 3 + 3 = 9: two units of up to three bytes and a U+FFFD for the odd byte.
    // A surrogate pair stays within this, with four bytes out for two units. UTF-32 keeps the
    // default n + 3, as four bytes in give at most four out.
    case InputEncoding::utf16be: longest = n / 2 * 3 + 3; break;
    case InputEncoding::latin1: longest = n * 2; break;
    case InputEncoding::windows1252: longest = n * 3; break;
    default: break;
    }
    TranscodedText out;
    // Not initialised: pages the output never reaches are never touched.
    out.bytes = std::make_unique_for_overwrite<char[]>(longest);
    Writer writer{out.bytes.get()};
    walk(encoding.encoding, p, end, writer);
    // The walk advanced `writer.to` itself, since the sink is passed by reference, so its distance
    // from the start is the number of bytes written.
    out.size = static_cast<std::size_t>(writer.to - out.bytes.get());
    return out;
}

}  // namespace vantrove
