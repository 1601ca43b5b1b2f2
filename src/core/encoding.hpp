// The encoding of XML bytes, read from a byte order mark or the XML
// declaration, and transcoding to UTF-8, the only form the parser reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vantrove {

enum class InputEncoding : std::uint8_t {
    utf8,  // also US-ASCII and anything undeclared: read as it is
    utf16le,
    utf16be,
    utf32le,
    utf32be,
    latin1,  // ISO-8859-1
    windows1252,
    other,  // a declared name this file does not transcode
};

struct DetectedEncoding {
    InputEncoding encoding = InputEncoding::utf8;
    std::size_t bom_length = 0;      // bytes of the byte order mark, if any
    std::string_view declared_name;  // the declaration's name, for `other`
};

// A byte order mark decides (UTF-8, UTF-16 and UTF-32 in either byte order);
// without one, the first bytes of `<` in UTF-16 or UTF-32 do; otherwise the
// `encoding` of an XML declaration at the very start. A declaration that
// names UTF-16 or UTF-32 in bytes that are not is ignored. Reads at most the
// first kilobyte.
DetectedEncoding detect_encoding(std::string_view bytes);

// UTF-8 made by transcoding. The buffer is sized for the longest output the
// input could give and only the first `size` bytes are written, so the
// input is read once and no byte is written twice.
struct TranscodedText {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::string_view view() const { return {bytes.get(), size}; }
};

// `bytes` (byte order mark included) read in `encoding` and written as
// UTF-8 without the mark. Code units that do not decode (lone surrogates,
// values past U+10FFFF, a cut last unit, bytes windows-1252 leaves
// undefined) become U+FFFD. Only for the encodings that need it: not for
// `utf8` or `other`.
TranscodedText transcode_to_utf8(std::string_view bytes, const DetectedEncoding& encoding);

}  // namespace vantrove
