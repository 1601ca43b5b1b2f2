// Input in UTF-16 or UTF-32, recognised by its byte order mark (or, for
// UTF-16 without one, by a leading `<?` in two-byte units), turned into
// UTF-8 so that the checkers see one encoding.
#pragma once

#include <cstddef>
#include <string>

namespace vantrove {

enum class WideForm { none, utf16le, utf16be, utf32le, utf32be };

// The wide form of `length` bytes at `text`, or none (UTF-8 and every
// single-byte encoding).
WideForm detect_wide_form(const char* text, std::size_t length);

// The text in UTF-8, without its byte order mark. Units that encode no
// character (an unpaired surrogate, a value past U+10FFFF, a cut-off last
// unit) become the byte 0xFF, which is never valid UTF-8, so a checker
// reports them where they stand.
std::string wide_to_utf8(const char* text, std::size_t length, WideForm form);

}  // namespace vantrove
