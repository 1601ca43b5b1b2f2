// Reading the encoding of XML bytes and transcoding them to UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/encoding.hpp"

using namespace vantrove;
using namespace std::string_view_literals;

namespace {

// Code points written in each encoding, to build inputs from one text.
void put_utf8(std::string& out, char32_t c) {
    // Each branch covers the values that fit its payload: 7 bits in one byte, 11 in two, 16 in
    // three, and the rest in four. The value must be a Unicode scalar, since a surrogate such as
    // 0xD800 would pass through the three-byte branch unnoticed.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // The lead byte takes the bits above the low six, the next byte the low six. For U+00E9
        // that gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // U+1F600 comes out as F0 9F 98 80: the top three bits are 0, then the six-bit groups are
        // 0x1F, 0x18 and 0.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Gives the expected side of the transcoding tests, worked out here without calling the library,
// so the two can disagree.
std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) put_utf8(out, c);
    return out;
}

// Writes the low 8 * bytes bits of unit in the chosen byte order. UTF-16 and UTF-32 share it, with
// 2 and 4 bytes per unit.
void put_unit(std::string& out, std::uint32_t unit, int bytes, bool big) {
    for (int i = 0; i < bytes; ++i) {
        // Big-endian starts at the highest byte, little-endian at the lowest. 0xFEFF in 2 bytes
        // uses shifts 8, 0 for FE FF, or 0, 8 for FF FE; in 4 big-endian bytes the shifts 24, 16,
        // 8, 0 give 00 00 FE FF.
        const int shift = 8 * (big ? bytes - 1 - i : i);
        out += static_cast<char>((unit >> shift) & 0xFF);
    }
}

std::string utf16(std::u32string_view text, bool big, bool bom) {
    std::string out;
    // The mark goes through the same routine as the text, so its byte order always matches what
    // follows.
    if (bom) put_unit(out, 0xFEFF, 2, big);
    for (char32_t c : text) {
        // Code points beyond 16 bits need a surrogate pair that carries the 20 bits left after
        // subtracting 0x10000. U+1F600 leaves 0xF600, whose high ten bits 0x3D give D83D and low
        // ten bits 0x200 give DE00.
        if (c >= 0x10000) {
            put_unit(out, 0xD800 + ((c - 0x10000) >> 10), 2, big);
            put_unit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), 2, big);
        } else {
            put_unit(out, c, 2, big);
        }
    }
    return out;
}

std::string utf32(std::u32string_view text, bool big, bool bom) {
    std::string out;
    if (bom) put_unit(out, 0xFEFF, 4, big);
    for (char32_t c : text) put_unit(out, c, 4, big);
    return out;
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores. declared_name is filled only where the encoding is other; a declared name that
// is recognised is expected back as empty.
struct DetectCase {
    const char* label;
    std::string_view bytes;
    InputEncoding encoding;
    std::size_t bom_length;
    std::string_view declared_name;
};

}  // namespace

class DetectEncoding : public testing::TestWithParam<DetectCase> {};

// All three results are checked, because a right encoding with a wrong mark length would make a
// later transcoding keep or lose bytes at the start.
TEST_P(DetectEncoding, FromMarkOrDeclaration) {
    const DetectCase& c = GetParam();
    const DetectedEncoding found = detect_encoding(c.bytes);
    EXPECT_EQ(found.encoding, c.encoding);
    EXPECT_EQ(found.bom_length, c.bom_length);
    EXPECT_EQ(found.declared_name, c.declared_name);
}

// The byte strings need the sv suffix, as a plain literal would end at its first NUL. The UTF-32
// little-endian mark FF FE 00 00 starts with the UTF-16 one, so the longer mark has to win. An
// encoding value counts once its closing quote is there, even without "?>": cut_declaration is
// latin1, while unterminated falls back to UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Encoding, DetectEncoding,
    testing::Values(
        DetectCase{"empty", ""sv, InputEncoding::utf8, 0, ""},
        DetectCase{"plain", "<r/>"sv, InputEncoding::utf8, 0, ""},
        DetectCase{"utf8_bom", "\xEF\xBB\xBF<r/>"sv, InputEncoding::utf8, 3, ""},
        DetectCase{"utf16le_bom", "\xFF\xFE<\0r\0"sv, InputEncoding::utf16le, 2, ""},
        DetectCase{"utf16be_bom", "\xFE\xFF\0<\0r"sv, InputEncoding::utf16be, 2, ""},
        DetectCase{"utf32le_bom", "\xFF\xFE\0\0<\0\0\0"sv, InputEncoding::utf32le, 4, ""},
        DetectCase{"utf32be_bom", "\0\0\xFE\xFF\0\0\0<"sv, InputEncoding::utf32be, 4, ""},
        DetectCase{"utf16le_no_bom", "<\0?\0x\0"sv, InputEncoding::utf16le, 0, ""},
        DetectCase{"utf16be_no_bom", "\0<\0r"sv, InputEncoding::utf16be, 0, ""},
        DetectCase{"utf32le_no_bom", "<\0\0\0r\0\0\0"sv, InputEncoding::utf32le, 0, ""},
        DetectCase{"utf32be_no_bom", "\0\0\0<"sv, InputEncoding::utf32be, 0, ""},
        DetectCase{"latin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>"sv, InputEncoding::latin1, 0, ""},
        DetectCase{"latin1_alias", "<?xml version=\"1.0\" encoding=\"latin1\"?>"sv, InputEncoding::latin1, 0, ""},
        DetectCase{"single_quotes_odd_spacing", "<?xml  version = '1.0'\n\tencoding =\t'Windows-1252' ?><r/>"sv,
                   InputEncoding::windows1252, 0, ""},
        DetectCase{"cp1252", "<?xml version='1.0' encoding='cp1252'?>"sv, InputEncoding::windows1252, 0, ""},
        DetectCase{"ascii", "<?xml version='1.0' encoding='US-ASCII'?>"sv, InputEncoding::utf8, 0, ""},
        DetectCase{"utf8_declared", "<?xml version='1.0' encoding='utf-8'?>"sv, InputEncoding::utf8, 0, ""},
        DetectCase{"other", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r/>"sv, InputEncoding::other, 0,
                   "Shift_JIS"},
        // A declaration that lies: the bytes it is read in decide.
        DetectCase{"utf16_declared_in_8_bits", "<?xml version='1.0' encoding='UTF-16'?><r/>"sv, InputEncoding::utf8, 0,
                   ""},
        DetectCase{"bom_beats_declaration", "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?>"sv,
                   InputEncoding::utf8, 3, ""},
        DetectCase{"no_encoding", "<?xml version=\"1.0\" standalone='yes'?><r/>"sv, InputEncoding::utf8, 0, ""},
        DetectCase{"not_a_declaration", "<?xml-stylesheet encoding='latin1'?><r/>"sv, InputEncoding::utf8, 0, ""},
        DetectCase{"not_at_start", " <?xml version='1.0' encoding='latin1'?>"sv, InputEncoding::utf8, 0, ""},
        DetectCase{"in_an_element", "<r encoding='latin1'/>"sv, InputEncoding::utf8, 0, ""},
        DetectCase{"unterminated", "<?xml version='1.0' encoding='latin1"sv, InputEncoding::utf8, 0, ""},
        DetectCase{"cut_declaration", "<?xml version='1.0' encoding='latin1'"sv, InputEncoding::latin1, 0, ""},
        DetectCase{"after_the_end", "<?xml version='1.0'?><r encoding='latin1'/>"sv, InputEncoding::utf8, 0, ""}),
    [](const testing::TestParamInfo<DetectCase>& info) { return std::string(info.param.label); });

// Texts long enough for the 16-byte paths, with other characters at
// several offsets.
const std::u32string transcoded_texts[] = {
    U"",
    U"<r>caf\u00e9 \u20ac \U0001F600</r>",
    U"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<root><item id=\"1\">plain ascii text here</item></root>",
    U"0123456\u00e9789abcdef0123456789\u4e2d\u6587abcdefgh\U00010348ijklmnopqrstuvwxyz\u00ff",
    U"\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF",
};

// Each text is written in eight forms, two widths by two byte orders, with and without a mark, and
// all must yield the same UTF-8. The expected text never holds a mark, so bom_length bytes have to
// be skipped.
TEST(Transcode, UnicodeEncodingsToUtf8) {
    for (const std::u32string& text : transcoded_texts) {
        const std::string expected = utf8(text);
        for (bool big : {false, true}) {
            for (bool bom : {false, true}) {
                const std::string wide16 = utf16(text, big, bom);
                const std::string wide32 = utf32(text, big, bom);
                // The description is built by hand instead of taken from detect_encoding, so a
                // detection error cannot hide or cause a transcoding failure.
                const DetectedEncoding e16{big ? InputEncoding::utf16be : InputEncoding::utf16le, bom ? 2u : 0u, {}};
                const DetectedEncoding e32{big ? InputEncoding::utf32be : InputEncoding::utf32le, bom ? 4u : 0u, {}};
                EXPECT_EQ(transcode_to_utf8(wide16, e16).view(), expected) << "UTF-16 big=" << big << " bom=" << bom;
                EXPECT_EQ(transcode_to_utf8(wide32, e32).view(), expected) << "UTF-32 big=" << big << " bom=" << bom;
                // Detection is checked only for marked, non-empty input. The unmarked wide cases
                // in the table above all start with '<', which several of these texts do not.
                if (bom && !text.empty()) {
                    EXPECT_EQ(detect_encoding(wide16).encoding, e16.encoding);
                    EXPECT_EQ(detect_encoding(wide32).encoding, e32.encoding);
                }
            }
        }
    }
}

// Both views may hold any bytes, NUL included, so the literals in the table carry the sv suffix as
// well.
struct TranscodeCase {
    const char* label;
    std::string_view bytes;
    InputEncoding encoding;
    std::string_view utf8;
};

class TranscodeBytes : public testing::TestWithParam<TranscodeCase> {};

// The encoding comes from the case and the mark length is 0, so no detection takes part and
// conversion starts at the first byte.
TEST_P(TranscodeBytes, ToUtf8) {
    const TranscodeCase& c = GetParam();
    EXPECT_EQ(transcode_to_utf8(c.bytes, {c.encoding, 0, {}}).view(), c.utf8);
}

// Byte 0x80 tells the two 8-bit sets apart: C2 80 from latin1, the euro sign E2 82 AC from
// windows1252. Malformed input becomes U+FFFD (EF BF BD), and reading goes on: a lone surrogate
// costs one replacement and the 'a' after it survives. A cut last unit also gives one, whether one
// byte is left over or two. The UTF-32 values 0x110000 and 0xD800 give one each. Some literals are
// split because a following 'a' would be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Encoding, TranscodeBytes,
    testing::Values(TranscodeCase{"latin1", "caf\xE9 \x80\xFF <r/>"sv, InputEncoding::latin1,
                                  "caf\xC3\xA9 \xC2\x80\xC3\xBF <r/>"sv},
                    TranscodeCase{"windows1252", "\x80\x93x\x94\x9F\xE9"sv, InputEncoding::windows1252,
                                  "\xE2\x82\xAC\xE2\x80\x9Cx\xE2\x80\x9D\xC5\xB8\xC3\xA9"sv},
                    TranscodeCase{"windows1252_undefined", "a\x81\x8D\x8F\x90\x9D"sv, InputEncoding::windows1252,
                                  "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
                    TranscodeCase{"utf16_lone_high_surrogate",
                                  "\x00\xD8"
                                  "a\0"sv,
                                  InputEncoding::utf16le,
                                  "\xEF\xBF\xBD"
                                  "a"sv},
                    TranscodeCase{"utf16_lone_low_surrogate", "\xDC\x00\0a"sv, InputEncoding::utf16be,
                                  "\xEF\xBF\xBD"
                                  "a"sv},
                    TranscodeCase{"utf16_high_surrogate_last", "a\0\x00\xD8"sv, InputEncoding::utf16le,
                                  "a\xEF\xBF\xBD"sv},
                    TranscodeCase{"utf16_odd_length", "a\0b"sv, InputEncoding::utf16le, "a\xEF\xBF\xBD"sv},
                    TranscodeCase{"utf32_out_of_range", "\0\0\x11\0\0\xD8\0\0a\0\0\0"sv, InputEncoding::utf32le,
                                  "\xEF\xBF\xBD\xEF\xBF\xBD"
                                  "a"sv},
                    TranscodeCase{"utf32_cut", "a\0\0\0b\0"sv, InputEncoding::utf32le, "a\xEF\xBF\xBD"sv}),
    [](const testing::TestParamInfo<TranscodeCase>& info) { return std::string(info.param.label); });
