// Searches for bytes in XML text, shared by the parser and the checker. Most
// runs between two points of interest are short, so the first 16 bytes are
// looked at inline (SSE2 where available) before memchr takes over. Nothing
// is read outside [p, end).
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrove::scan {

inline constexpr std::size_t block = 16;

// First `c` in [p, end), or `end`.
inline const char* find_byte(const char* p, const char* end, char c) {
    if (p >= end) return end;
#if defined(__SSE2__)
    if (static_cast<std::size_t>(end - p) >= block) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
        if (hits != 0) return p + __builtin_ctz(hits);
        p += block;
    }
#endif
    const void* hit = std::memchr(p, c, static_cast<std::size_t>(end - p));
    return hit == nullptr ? end : static_cast<const char*>(hit);
}

// Bit k set when byte k of the 16 at p is one of a, b, c, d (p + 16 must
// not pass the end of the input).
inline unsigned any_of_mask(const char* p, char a, char b, char c, char d) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i found =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(a)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(b))),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(d))));
    return static_cast<unsigned>(_mm_movemask_epi8(found));
#else
    unsigned hits = 0;
    for (std::size_t k = 0; k < block; ++k)
        if (p[k] == a || p[k] == b || p[k] == c || p[k] == d) hits |= 1u << k;
    return hits;
#endif
}

// First `quote` in [p, end), or `end`; `special` is set when one of a, b,
// c, d comes before it. One pass finds an attribute value's end and whether
// it needs decoding; most values fit in one 16-byte block.
inline const char* find_quote_noting(const char* p, const char* end, char quote, char a, char b, char c, char d,
                                     bool& special) {
#if defined(__SSE2__)
    const __m128i q = _mm_set1_epi8(quote);
    while (end - p >= static_cast<std::ptrdiff_t>(block)) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, q)));
        const __m128i found = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(a)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(b))),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(d))));
        const auto others = static_cast<unsigned>(_mm_movemask_epi8(found));
        if (quotes != 0) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(quotes));
            if ((others & ((1u << at) - 1)) != 0) special = true;
            return p + at;
        }
        p += block;
        if (others != 0) {
            special = true;
            return find_byte(p, end, quote);
        }
    }
#endif
    for (; p < end; ++p) {
        const char x = *p;
        if (x == quote) return p;
        if (x == a || x == b || x == c || x == d) special = true;
    }
    return end;
}

// Copies [p, p + n) to `to` and returns the offset of the first a or b in
// it, or n. Whole 16-byte blocks are copied while `end` (the end of the
// input) allows, so up to 15 bytes past to + n may be written; the copy
// stops after the block that holds the first a or b.
inline std::size_t copy_until_either(const char* p, std::size_t n, const char* end, char* to, char a, char b) {
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(a), second = _mm_set1_epi8(b);
    while (at < n && end - (p + at) >= static_cast<std::ptrdiff_t>(block)) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), bytes);
        const auto hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, first), _mm_cmpeq_epi8(bytes, second))));
        if (hits != 0) {
            const std::size_t found = at + static_cast<std::size_t>(__builtin_ctz(hits));
            return found < n ? found : n;
        }
        at += block;
    }
#endif
    for (; at < n; ++at) {
        to[at] = p[at];
        if (p[at] == a || p[at] == b) return at;
    }
    return n;
}

}  // namespace vantrove::scan
