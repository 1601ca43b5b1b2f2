// Character and entity references: recognising them (the writer keeps the
// well-formed ones of undecoded text) and decoding them (the parser, when
// asked to). Nothing is read outside [p, end).
#pragma once

#include <cstddef>

namespace vantrove {

// Length of the well-formed reference that starts at `amp` (a `&`):
// `&name;`, `&#digits;` or `&#xhex;`; 0 when the bytes there are not one.
std::size_t reference_length(const char* amp, const char* end);

// Copies the text run [p, end) to `to` as an XML processor reports it: the
// five predefined entities and character references to characters XML
// allows are decoded (into UTF-8), every other `&` stays as written, and
// line ends (`\r\n`, `\r`) become `\n`. Returns the bytes written, never more
// than end - p.
std::size_t decode_text(const char* p, const char* end, char* to);

// The same for an attribute value, where tab, line feed, carriage return and
// `\r\n` each become one space (a reference to them stays that character).
std::size_t decode_attribute_value(const char* p, const char* end, char* to);

// Line ends only (`\r\n`, `\r` become `\n`): for CDATA sections, comments
// and processing instructions, which hold no references.
std::size_t normalize_line_ends(const char* p, const char* end, char* to);

}  // namespace vantrove
