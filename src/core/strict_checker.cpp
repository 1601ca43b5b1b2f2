/*
 * Checks an XML text for well-formedness and returns one message per problem, with line and
 * column, up to a limit past which the rest is counted in a last message. check_strict picks how
 * the bytes are read, converts wide input to UTF-8 and runs one StrictScan over the text. The
 * scan's methods hand a pointer along: one takes the position of a construct and returns where
 * reading goes on, so a reported problem rarely ends the scan. They share the stack of open
 * elements, the table of declared entities and the end pointer, which is swapped while an entity's
 * replacement text is checked. Block-wise shortcuts accept just the plain shapes and leave
 * everything else to the byte loops, which do the reporting.
 */
#include "core/strict_checker.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/byte_scan.hpp"
#include "core/char_class.hpp"
#include "core/wide_input.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrove {
namespace {

using chars::is;
using std::string_view_literals::operator""sv;

// Input quoted in one message is cut after this many bytes, so a message
// stays short whatever the input.
constexpr std::size_t quote_limit = 60;
// Entities whose replacement text refers to further entities are checked
// one inside the other; deeper chains are reported rather than followed.
constexpr int max_entity_depth = 40;
// Attribute names of one tag are compared pairwise up to this many, then
// through a hash set.
constexpr std::size_t linear_attribute_limit = 16;

// Bit k set when byte k of the 16 at p is a, b or c, or needs a closer look:
// a C0 control other than tab, line feed and carriage return, or a byte of a
// multi-byte character. Whatever else text holds passes 16 bytes at a time.
inline unsigned stop_mask(const char* p, char a, char b, char c) {
#if defined(__SSE2__)
    // Reads 16 bytes whatever they hold, so the caller must have a full block left; next_stop
    // tests that before each call.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes of 0x80 and above are negative, so below 0x20.
    const __m128i low = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
    // The three controls that XML allows. They are below 0x20 and so set in `low`; the and-not at
    // the end takes them out again: 0x0A is low and fine, hence no stop, while 0x01 is low but not
    // fine and stops.
    const __m128i fine = _mm_or_si128(
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
    // A caller with fewer than three stop bytes repeats one, as comment() does with three dashes.
    const __m128i stops =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(a)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(b)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
    // Zero means that the whole block can be skipped; otherwise the number of trailing zero bits
    // is the offset of the first byte to look at.
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(fine, low), stops)));
#else
    // Without SSE2 the same mask is built a byte at a time from the character class table.
    unsigned hits = 0;
    for (std::size_t k = 0; k < scan::block; ++k)
        if (p[k] == a || p[k] == b || p[k] == c || is(p[k], chars::illegal | chars::non_ascii)) hits |= 1u << k;
    return hits;
#endif
}

// As stop_mask, but tab, line feed and carriage return stop too: cheaper
// where they are rare, as in attribute values.
inline unsigned loose_stop_mask(const char* p, char a, char b, char c) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The signed compare takes in all controls and, being negative, all bytes from 0x80 up, so one
    // comparison does what stop_mask needs four for.
    const __m128i stops = _mm_or_si128(
        _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(a)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(b)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)))));
    return static_cast<unsigned>(_mm_movemask_epi8(stops));
#else
    unsigned hits = 0;
    // Subtracting 0x20 moves the plain range 0x20 to 0x7F down to 0 to 0x5F. A control wraps round
    // (0x09 becomes 0xE9) and 0x80 becomes 0x60, so a single unsigned compare catches both sides.
    for (std::size_t k = 0; k < scan::block; ++k)
        if (p[k] == a || p[k] == b || p[k] == c || static_cast<unsigned char>(p[k] - 0x20) >= 0x60) hits |= 1u << k;
    return hits & 0xFFFF;
#endif
}

#if defined(__SSE2__)
// Bit k set when byte k of `bytes` is an ASCII name character: letters,
// digits, `_`, `:`, `.`, `-`. A mask rather than a byte loop, since name
// lengths vary too much for a loop's exit to be predicted.
inline unsigned name_char_bits(__m128i bytes) {
    // Setting bit 0x20 folds upper case onto lower case: `A` (0x41) becomes 0x61. The neighbours
    // stay out: `@` becomes 0x60 and `[` becomes 0x7B, one short of `a` and one past `z`. Bytes
    // from 0x80 up stay negative and fail the first compare.
    const __m128i lower = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    const __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
    // `-` `.` `/` digits `:` are one range; `/` is cut out of it.
    const __m128i range =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('-' - 1)), _mm_cmplt_epi8(bytes, _mm_set1_epi8(':' + 1)));
    // `/` has to go because it ends a name in an empty-element tag such as `<a/>`.
    const __m128i punctuation = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('/')), range);
    const __m128i underscore = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letter, _mm_or_si128(punctuation, underscore))));
}
#endif

// Needs 16 readable bytes. A non-ASCII byte has to be examined apart from this mask: name_end
// looks at the byte where the run of name characters stops and goes on to name_rest if it is one.
inline unsigned name_char_mask(const char* p) {
#if defined(__SSE2__)
    return name_char_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
#else
    unsigned hits = 0;
    for (std::size_t k = 0; k < scan::block; ++k)
        if (is(p[k], chars::name_char)) hits |= 1u << k;
    return hits;
#endif
}

// The usual shape of an attribute, whitespace, an ASCII name, `=` and a
// quote, read from the 16 bytes at p in one step: returns the opening
// quote, with `name` set, and `value_end` past the closing quote when the
// value also ends within those bytes and holds nothing to look at (no `<`,
// `&`, control or non-ASCII byte); null when the bytes hold anything else
// (the byte loops then read them). One block per attribute keeps the chain
// of dependent loads short.
inline const char* attribute_head(const char* p, const char* end, std::string_view& name, const char*& value_end) {
#if defined(__SSE2__)
    // With less than a block left the load would run past the end, so the last attributes of a
    // text are left to the byte loops.
    if (end - p < static_cast<std::ptrdiff_t>(scan::block)) return nullptr;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto bits = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const unsigned spaces = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(bits(' '), bits('\n')), _mm_or_si128(bits('\t'), bits('\r')))));
    // The complement has bits 16 to 31 set, so the count is defined even when all 16 bytes are
    // whitespace; it is then 16 and refused on the next line. Zero would mean that no whitespace
    // comes before the name.
    const unsigned first = static_cast<unsigned>(__builtin_ctz(~spaces));
    if (first == 0 || first >= scan::block || !is(p[first], chars::name_start)) return nullptr;
    // Bits of the bytes that cannot go on the name, shifted so that bit 0 is the name's first
    // byte. Zero means that the name reaches the end of the block and may continue after it, so
    // its length is unknown.
    const unsigned rest = (~name_char_bits(bytes) & 0xFFFFu) >> first;
    if (rest == 0) return nullptr;
    // Offset of the byte after the name, where `=` must stand. The quote after it has to lie in
    // the block as well, hence the test of stop + 1.
    const unsigned stop = first + static_cast<unsigned>(__builtin_ctz(rest));
    if (stop + 1 >= scan::block) return nullptr;
    const unsigned equals = static_cast<unsigned>(_mm_movemask_epi8(bits('=')));
    const unsigned double_quotes = static_cast<unsigned>(_mm_movemask_epi8(bits('"')));
    const unsigned single_quotes = static_cast<unsigned>(_mm_movemask_epi8(bits('\'')));
    const unsigned open = stop + 1;
    // Both tests in one: bit 0 survives only if `=` is at `stop` and a quote of either kind at
    // `open`. For ` id="7"` first is 1, stop 3, open 4 and the closing quote is at 6.
    if (((equals >> stop) & ((double_quotes | single_quotes) >> open) & 1u) == 0) return nullptr;
    name = std::string_view(p + first, stop - first);
    // The bits above `open`. With open at 4 this is the complement of 31, so bits 5 and up; for
    // open at 15 no bit of the block is left and the value counts as running on.
    const unsigned after_open = ~((2u << open) - 1);
    // Only the kind of quote that opened the value can close it, so `"it's"` is not cut at the
    // apostrophe.
    const unsigned closing = ((double_quotes >> open) & 1u ? double_quotes : single_quotes) & after_open;
    // Null together with a returned quote means that the name is settled but the value is not;
    // start_tag then reads it with attribute_value.
    value_end = nullptr;
    if (closing != 0) {
        const unsigned close = static_cast<unsigned>(__builtin_ctz(closing));
        // Bytes that need attention are looked for only between the quotes, in bits open + 1 to
        // close - 1. Tabs and line ends are legal there but count too, which costs no more than
        // the slower path.
        const unsigned odd = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)), _mm_or_si128(bits('<'), bits('&')))));
        if ((odd & after_open & ((1u << close) - 1)) == 0) value_end = p + close + 1;
    }
    return p + open;
#else
    (void)p, (void)end, (void)name, (void)value_end;
    // With null for every call, start_tag reads all attributes through its general path and finds
    // the same problems.
    return nullptr;
#endif
}

#if defined(__SSE2__)
// Byte classes of 64 bytes of a start tag, one bit per byte.
struct TagBits {
    // Bit k stands for byte k. They start at zero because tag_bits fills them in by or-ing four
    // blocks of 16 bits.
    std::uint64_t space = 0, name = 0, equals = 0, double_quotes = 0, single_quotes = 0;
    std::uint64_t odd = 0;  // `<`, `&`, controls (tab, line feed, carriage return too), non-ASCII
};

// Reads 64 bytes at p without a look at the end; plain_attributes makes sure that many are left.
inline TagBits tag_bits(const char* p) {
    TagBits bits;
    for (unsigned k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const auto is_byte = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
        // The mask is widened to 64 bits before the shift, as the bits of the last block move up
        // by 48.
        const auto mask = [&](__m128i m) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
        };
        bits.space |=
            mask(_mm_or_si128(_mm_or_si128(is_byte(' '), is_byte('\n')), _mm_or_si128(is_byte('\t'), is_byte('\r'))));
        bits.name |= static_cast<std::uint64_t>(name_char_bits(bytes)) << (16 * k);
        bits.equals |= mask(is_byte('='));
        bits.double_quotes |= mask(is_byte('"'));
        bits.single_quotes |= mask(is_byte('\''));
        bits.odd |=
            mask(_mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)), _mm_or_si128(is_byte('<'), is_byte('&'))));
    }
    return bits;
}
#endif

// First byte in [p, end) that is a, b or c or needs a closer look; or end.
inline const char* next_stop(const char* p, const char* end, char a, char b, char c) {
    // Whole blocks first, then the loop below takes the fewer than 16 bytes that remain, so
    // nothing at or past `end` is read.
    for (; end - p >= static_cast<std::ptrdiff_t>(scan::block); p += scan::block)
        if (const unsigned hits = stop_mask(p, a, b, c)) return p + __builtin_ctz(hits);
    for (; p < end; ++p) {
        const char x = *p;
        if (x == a || x == b || x == c || is(x, chars::illegal | chars::non_ascii)) return p;
    }
    return end;
}

// The length is compared first, which makes the call valid with p at the end: the answer is then
// false for a non-empty prefix. p must not lie beyond it.
inline bool starts(const char* p, const char* end, std::string_view prefix) {
    return static_cast<std::size_t>(end - p) >= prefix.size() && std::memcmp(p, prefix.data(), prefix.size()) == 0;
}

// Writes exactly `digits` hex digits, the highest first and padded with zeros: 0xB with four
// digits goes through shifts 12, 8, 4 and 0 and gives 000B.
void append_hex(std::string& out, const char* prefix, std::uint32_t value, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

// Input bytes for a message: valid UTF-8 as it stands, controls and bytes
// that are not UTF-8 as \xNN, cut after quote_limit bytes.
std::string quoted(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    // The limit is tested on the output before a character is added, and characters go in whole.
    // The result can thus run over a little: at 59 bytes a four-byte character still fits and
    // makes 63, before any dots.
    while (i < bytes.size() && out.size() < quote_limit) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::uint32_t cp = 0;
        // Length 0 stands for both a control, which is not handed to the decoder at all, and bytes
        // the decoder refuses. The bytes of a declared legacy encoding that do not happen to form
        // UTF-8 are shown as \xNN for the same reason.
        const unsigned length = b >= 0x20 && b != 0x7F ? chars::decode_utf8(bytes.data() + i, bytes.size() - i, cp) : 0;
        if (length == 0) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0xF];
            ++i;
        } else {
            out.append(bytes.data() + i, length);
            i += length;
        }
    }
    // The dots appear only when input is left over, not when the text ends right at the limit.
    if (i < bytes.size()) out += "...";
    return out;
}

std::string quote(std::string_view bytes) {
    std::string out(1, '"');
    out += quoted(bytes);
    out += '"';
    return out;
}
// Takes `<` or `</` as the prefix and closes the tag itself; the name goes through quoted(), so a
// very long one is cut here as well.
std::string tag(std::string_view prefix, std::string_view name) { return std::string(prefix) + quoted(name) + ">"; }

// Positions are kept as byte offsets from the start of the document; messages() turns them into
// lines and columns once the scan is over.
struct Problem {
    std::size_t offset;
    std::string text;
};

// The name is a pointer into the text being checked, not a copy. For an element opened in an
// entity's replacement text this holds because check_entity takes such elements off the stack
// before that text is destroyed. The byte before the name is the tag's `<`, which unclosed()
// relies on.
struct OpenElement {
    const char* name;
    std::size_t length;
    std::string_view view() const { return {name, length}; }
};

// An entity goes from `no` to `running` and then to one of the verdicts. Meeting `running` again
// means that the entity is reached from within its own text. Either verdict ends further checks,
// so the same trouble is not reported at each reference.
enum class Checked : std::uint8_t { no, running, good, bad };

// `literal` is a view of the document, which outlives the scan. check_entity fills in the two
// verdicts when the entity is first used in that way.
struct Entity {
    std::string_view literal;  // the quoted value, for internal entities
    bool external = false;
    // Set for an external entity declared with NDATA. No reference may name it, so reference()
    // tests this before `external`.
    bool unparsed = false;
    // One verdict per kind of use, since the rules differ: a text such as `<b/>` is fine as
    // content but not in an attribute value.
    Checked as_content = Checked::no;
    Checked as_attribute = Checked::no;
};

// `entity_value` is the literal of a declaration. Named references in it are checked for their
// form and not looked up, because the entities they name may be declared further down; that
// happens when the replacement text is checked.
enum class RefIn { content, attribute, entity_value };

// Keeps pointers to the text and to the encoding name, so both must outlive it. An object serves
// for one run(): the stack, the entity table and the problems are not reset. Most methods expect p
// at or before end_ and return a position in the same range.
class StrictScan {
public:
    // `declared`: whether the XML declaration's encoding applies.
    StrictScan(const char* text, std::size_t length, const char* encoding, bool declared = true)
        : begin_(text), end_(text + length), encoding_(encoding), declared_(declared) {}

    // The order matters: the XML declaration decides how bytes of 0x80 and above are read, so it
    // comes before any content, and what is missing can be told only once the content has been
    // read.
    std::vector<std::string> run() {
        const char* p = begin_;
        if (starts(p, end_, "\xEF\xBB\xBF"sv)) p += 3;
        // The byte after `<?xml` must be whitespace, or an instruction such as `<?xml-stylesheet
        // ...?>` would be taken for the declaration.
        if (starts(p, end_, "<?xml"sv) && end_ - p > 5 && is(p[5], chars::space)) p = xml_declaration(p);
        content(p);
        if (!root_seen_) report(end_, "no root element");
        unclosed(0);
        return messages();
    }

private:
    // Fixed for the whole scan, unlike end_. While an entity is checked the two belong to
    // different buffers, so nothing may be measured from begin_ to a position in the replacement
    // text; report() exchanges the position first.
    const char* const begin_;
    const char* end_;               // of the document, or of the replacement text being checked
    const char* encoding_;          // of the input, for messages about its bytes
    const bool declared_;           // the declared encoding applies
    bool bytes_are_chars_ = false;  // another declared encoding: bytes are taken as they stand
    bool double_byte_ = false;      // ... and one of two bytes per character
    bool latin1_ = false;           // ... or ISO-8859-1, where a byte is its code point
    // Set by the first start tag outside any element, even an empty one. From then on text, a
    // further root and a document type declaration at that level are reported as out of place.
    bool root_seen_ = false;
    bool doctype_seen_ = false;
    bool declaring_ = false;  // reading the document type declaration that counts
    // This and the next flag note declarations that are not read here: an external identifier in
    // the DOCTYPE, or a use of a parameter entity. An undeclared entity is then reported only if
    // the document says standalone="yes".
    bool external_subset_ = false;
    bool parameter_references_ = false;
    bool standalone_ = false;
    // The open elements, innermost last: the first `depth_` entries.
    std::vector<OpenElement> open_;
    // Entries from here on are left over from closed elements and get overwritten; the vector is
    // not shrunk.
    std::size_t depth_ = 0;
    std::size_t base_ = 0;  // open elements below this index belong to the enclosing text
    // The current tag's attribute names: the first few, then all in a set.
    std::array<std::string_view, linear_attribute_limit> attribute_names_;
    // Stops at the array's size. Further names go into the set, which is empty for tags with fewer
    // attributes.
    std::size_t attribute_count_ = 0;
    std::unordered_set<std::string_view> attribute_set_;
    // Names are views of the document. check_entity holds a reference to an entry while it looks
    // up nested ones; nothing is inserted meanwhile, since a DOCTYPE met inside replacement text
    // declares nothing.
    std::unordered_map<std::string_view, Entity> entities_;
    // While an entity's replacement text is checked: the reference in the
    // document where its problems are reported, and the entity's name.
    const char* entity_reference_ = nullptr;
    // The innermost entity being checked, while entity_reference_ stays at the outermost
    // reference: with `&a;` leading to a fault in b, the message names b and points to `&a;`.
    std::string_view entity_name_;
    int entity_depth_ = 0;
    std::vector<Problem> problems_;
    // Problems found after the list was full; see report().
    std::size_t unlisted_ = 0;

    // ------------------------------------------------------------ reporting

    [[gnu::cold, gnu::noinline]] void report(const char* at, std::string text) {
        // Past the limit a problem is only counted, so badly broken input cannot make the list
        // grow with its size.
        if (problems_.size() >= max_strict_messages) {
            ++unlisted_;
            return;
        }
        // Inside an entity `at` points into a temporary string. It has to be replaced by a
        // position in the document before the offset from begin_ is taken below.
        if (entity_reference_ != nullptr) {
            at = entity_reference_;
            text = "in entity " + quote(entity_name_) + ": " + text;
        }
        problems_.push_back({static_cast<std::size_t>(at - begin_), std::move(text)});
    }

    // Includes the unlisted ones, so check_entity still notices a new problem when the list is
    // full.
    std::size_t problem_count() const { return problems_.size() + unlisted_; }

    // The character at p, for a message.
    std::string describe(const char* p) const {
        // Reads the byte at p, so p must be before end_. The decoder's answer is used three ways:
        // bytes it refuses are given in hex, controls as a code point, and anything else is quoted
        // as it stands.
        const auto b = static_cast<unsigned char>(*p);
        std::uint32_t cp = 0;
        std::string out;
        if (b >= 0x80 && !bytes_are_chars_ && chars::decode_utf8(p, static_cast<std::size_t>(end_ - p), cp) == 0) {
            append_hex(out, "byte 0x", b, 2);
        } else if (b < 0x20 || b == 0x7F) {
            append_hex(out, "character U+", b, 4);
        } else {
            // In a declared legacy encoding the byte cannot be decoded here and is quoted alone;
            // quoted() then decides how it is shown.
            const std::size_t length = b < 0x80 || bytes_are_chars_ ? 1 : chars::decode_utf8(p, end_ - p, cp);
            out = quote({p, length});
        }
        return out;
    }

    // Line and column of every problem, found in one walk over the text.
    std::vector<std::string> messages() const {
        // Problems are not found in the order of their positions: an element that is never closed
        // is reported at the end but points to its start tag. Sorting indices lets the walk below
        // go forward once and leaves problems_ as it is.
        std::vector<std::size_t> order(problems_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return problems_[a].offset < problems_[b].offset; });
        // Filled by the original index, so the messages come out in the order in which the
        // problems were reported, not sorted by position.
        std::vector<std::string> out(problems_.size());
        std::size_t line = 1, column = 1;
        const char* at = begin_;
        for (std::size_t index : order) {
            const char* target = begin_ + problems_[index].offset;
            // `at`, `line` and `column` carry over from one problem to the next; two problems at
            // one offset get the same position without a further step.
            for (; at < target; ++at) {
                const char c = *at;
                if (c == '\n' || (c == '\r' && (at + 1 == end_ || at[1] != '\n'))) {
                    ++line;
                    column = 1;
                } else if (c != '\r' && (bytes_are_chars_ || (static_cast<unsigned char>(c) & 0xC0) != 0x80)) {
                    // Columns count characters: bytes of the form 10xxxxxx continue a UTF-8
                    // character and are passed over, so a two-byte letter takes one column. When
                    // another encoding was declared, each byte counts.
                    ++column;
                }
            }
            out[index] =
                "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + problems_[index].text;
        }
        if (unlisted_ != 0)
            out.push_back(std::to_string(unlisted_) + (unlisted_ == 1 ? " more problem" : " more problems") +
                          " not listed");
        return out;
    }

    // ------------------------------------------------------------ bytes

    const char* skip_space(const char* p) const {
        while (p < end_ && is(*p, chars::space)) ++p;
        return p;
    }

    // Past a name starting at p; p itself when no name starts there. ASCII
    // names are read inline; a name with other characters goes on out of line.
    [[gnu::always_inline]] const char* name_end(const char* p) const {
        // The first byte is tested apart because digits, `-` and `.` may go on a name but not
        // start one.
        if (p < end_ && is(*p, chars::name_start)) {
            ++p;
            while (end_ - p >= static_cast<std::ptrdiff_t>(scan::block)) {
                // For `item id` the block starts at `tem id`; its first byte that is no name
                // character is the space, bit 3, and p moves there.
                if (const unsigned others = ~name_char_mask(p) & 0xFFFFu) {
                    p += __builtin_ctz(others);
                    return is(*p, chars::non_ascii) ? name_rest(p) : p;
                }
                p += scan::block;
            }
            while (p < end_ && is(*p, chars::name_char)) ++p;
            // The same question for the last bytes of the text: the run of ASCII name characters
            // ended either for good or at a non-ASCII byte that may belong to the name.
            return p == end_ || !is(*p, chars::non_ascii) ? p : name_rest(p);
        }
        return p < end_ && is(*p, chars::non_ascii) ? non_ascii_name(p) : p;
    }

    // Decides by what the encoding lets it know: a byte is the code point in ISO-8859-1, any
    // character of 0x80 and above passes in another declared encoding, and UTF-8 is decoded and
    // looked up. Returning p unchanged tells the caller that no name starts here.
    [[gnu::noinline]] const char* non_ascii_name(const char* p) const {
        if (latin1_) return chars::is_name_start(static_cast<unsigned char>(*p)) ? name_rest(p + 1) : p;
        if (bytes_are_chars_) return name_rest(legacy_character_end(p));
        std::uint32_t cp = 0;
        const unsigned length = chars::decode_utf8(p, static_cast<std::size_t>(end_ - p), cp);
        return length == 0 || !chars::is_name_start(cp) ? p : name_rest(p + length);
    }

    // Tests for name characters only, not for a name start. That is what lets attribute_type use
    // it for name tokens such as `1st`.
    [[gnu::noinline]] const char* name_rest(const char* p) const {
        for (;;) {
            while (p < end_ && is(*p, chars::name_char)) ++p;
            // ASCII has been skipped above, so what is left is either the end of the name or a
            // byte that needs the encoding's rule below.
            if (p == end_ || !is(*p, chars::non_ascii)) return p;
            if (latin1_) {
                if (!chars::is_name_char(static_cast<unsigned char>(*p))) return p;
                ++p;
                continue;
            }
            if (bytes_are_chars_) {
                p = legacy_character_end(p);
                continue;
            }
            std::uint32_t cp = 0;
            const unsigned length = chars::decode_utf8(p, static_cast<std::size_t>(end_ - p), cp);
            if (length == 0 || !chars::is_name_char(cp)) return p;
            p += length;
        }
    }

    // Past a character of a declared legacy encoding that starts with a
    // byte of 0x80 or above.
    const char* legacy_character_end(const char* p) const {
        // A second byte below 0x40 is not taken, which keeps `<`, `>`, `&`, quotes and spaces as
        // markup after a stray lead byte. So 0x83 0x5D is one character although 0x5D is `]`,
        // while after 0x83 0x3C the `<` is still seen.
        return double_byte_ && end_ - p >= 2 && static_cast<unsigned char>(p[1]) >= 0x40 ? p + 2 : p + 1;
    }

    // A control or non-ASCII byte at p: past the character, reporting it
    // when it is not a legal one.
    const char* character(const char* p) {
        // Callers come here from next_stop with a byte that is none of their stop characters. An
        // ASCII byte is therefore reported without a further test, and calling this for an
        // ordinary letter would report that letter.
        const auto b = static_cast<unsigned char>(*p);
        if (b < 0x80) {
            report(p, describe(p) + " is not allowed in XML");
            return p + 1;
        }
        // Bytes of a declared legacy encoding cannot be judged here, so they are passed over
        // without a message.
        if (bytes_are_chars_) return legacy_character_end(p);
        std::uint32_t cp = 0;
        const unsigned length = chars::decode_utf8(p, static_cast<std::size_t>(end_ - p), cp);
        if (length == 0) {
            std::string text = std::string("invalid ") + encoding_;
            // A byte value is of use in UTF-8 input only. UTF-16 and UTF-32 were converted before
            // the scan, so the byte at hand does not occur in the user's file.
            if (encoding_ == "UTF-8"sv)
                append_hex(text, " byte 0x", b, 2);
            else
                text += " code unit";
            report(p, std::move(text));
            // One message for a broken sequence: its continuation bytes go with it.
            ++p;
            while (p < end_ && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) ++p;
            return p;
        }
        // Well-formed UTF-8 can still encode a code point that XML excludes, such as U+FFFE.
        if (!chars::is_legal(cp)) {
            std::string text;
            append_hex(text, "character U+", cp, 4);
            report(p, text + " is not allowed in XML");
        }
        return p + length;
    }

    // Past the character at p, whatever it is.
    const char* past_character(const char* p) const {
        // Unlike character(), this reports nothing: internal_subset has already reported the
        // character it steps over with it. A byte that does not decode counts as one character, so
        // the position moves on in any case.
        std::uint32_t cp = 0;
        if (!is(*p, chars::non_ascii)) return p + 1;
        if (bytes_are_chars_) return legacy_character_end(p);
        const unsigned length = chars::decode_utf8(p, static_cast<std::size_t>(end_ - p), cp);
        return p + (length == 0 ? 1 : length);
    }

    // Used to get over broken markup. When the byte does not occur, the end is returned as is
    // rather than a position one past it.
    const char* past_byte(const char* p, char c) const {
        const char* at = scan::find_byte(p, end_, c);
        return at == end_ ? end_ : at + 1;
    }

    // ------------------------------------------------------------ document

    bool outside_root() const { return depth_ == 0 && entity_reference_ == nullptr; }

    void open(const char* name, std::size_t length) {
        // Grows from 0 to 16, 48, 112 and so on. Closed elements leave their slots behind, so a
        // document needs as many as it is deep.
        if (depth_ == open_.size()) open_.resize(open_.size() * 2 + 16);
        open_[depth_++] = {name, length};
    }

    // Content and markup up to the end of the current text.
    void content(const char* p) {
        while (p < end_) {
            // Asked again on each round, since the last piece of markup may have opened or closed
            // the root element. The loop ends because markup() returns a position past the `<` it
            // was given, even for broken tags.
            p = outside_root() ? outside_text(p) : text(p);
            if (p < end_) p = markup(p);
        }
    }

    // Character data inside an element, up to the next `<`.
    const char* text(const char* p) {
        for (;;) {
            // `]` is a stop only because of `]]>`, which may not stand in text.
            p = next_stop(p, end_, '<', '&', ']');
            if (p == end_) return p;
            switch (*p) {
            case '<': return p;
            case '&': p = reference(p, RefIn::content); break;
            case ']':
                if (starts(p, end_, "]]>"sv)) {
                    report(p, "\"]]>\" is not allowed in text");
                    p += 3;
                } else {
                    // One byte at a time, so that in `]]]>` the second `]` is tried as a start as
                    // well and the sequence is found.
                    ++p;
                }
                break;
            default: p = character(p);
            }
        }
    }

    // Before and after the root element only whitespace may stand as text.
    const char* outside_text(const char* p) {
        p = skip_space(p);
        if (p == end_ || *p == '<') return p;
        // One message for the whole run of text up to the next `<`; after it only illegal
        // characters are reported.
        report(p, root_seen_ ? "text after the root element" : "text before the root element");
        for (;;) {
            p = next_stop(p, end_, '<', '<', '<');
            if (p == end_ || *p == '<') return p;
            p = character(p);
        }
    }

    // At a `<`.
    [[gnu::always_inline]] const char* markup(const char* lt) {
        // A `<` as the last byte of the text has no following byte to look at and falls through to
        // the message below.
        if (end_ - lt >= 2) {
            const char c = lt[1];
            // A non-ASCII byte may or may not start a name; start_tag finds out and reports it if
            // not.
            if (is(c, chars::name_start | chars::non_ascii)) return start_tag(lt);
            if (c == '/') return end_tag(lt);
            if (c == '?') return processing_instruction(lt);
            if (c == '!') {
                if (starts(lt, end_, "<!--"sv)) return comment(lt);
                if (starts(lt, end_, "<![CDATA["sv)) {
                    // Reported but still read as a CDATA section, so its content is not mistaken
                    // for markup.
                    if (outside_root()) report(lt, "CDATA section outside the root element");
                    return cdata(lt);
                }
                if (starts(lt, end_, "<!DOCTYPE"sv)) return doctype(lt);
                report(lt, "unknown markup declaration");
                return lt + 2;
            }
        }
        report(lt, "\"<\" not followed by a name");
        // Outside the root a broken tag is passed over whole, not taken as text.
        return outside_root() ? past_byte(lt + 1, '>') : lt + 1;
    }

    // ------------------------------------------------------------ tags

    const char* start_tag(const char* lt) {
        // Reads the name, then one attribute per round of the loop, trying three ways from the
        // cheapest to the most general: a 64-byte window, a 16-byte block, single steps. The
        // general one must cope with all that the others refuse, as it is the one that reports
        // malformed tags.
        const char* const name = lt + 1;
        const char* p = name_end(name);
        if (p == name) {
            report(lt, "\"<\" not followed by a name");
            return outside_root() ? past_byte(name, '>') : name;
        }
        const std::string_view element(name, static_cast<std::size_t>(p - name));
        // Asked before the element is opened. Inside an entity this is false even with no element
        // open, so its elements are not taken for roots.
        if (outside_root()) {
            if (root_seen_) report(lt, "second root element " + tag("<", element));
            root_seen_ = true;
        }
        // The attribute names are shared members rather than locals, so they have to be reset for
        // each tag; the set is cleared only when an earlier tag filled it.
        attribute_count_ = 0;
        if (!attribute_set_.empty()) attribute_set_.clear();
        std::uint64_t seen_hashes = 0;
        for (;;) {
            if (p < end_ && is(*p, chars::space)) {
                const char* after = plain_attributes(p, seen_hashes, element);
                // An unchanged position means that the window held no complete plain attribute.
                // Going on to the next method is then what keeps the loop from repeating itself.
                if (after != p) {
                    p = after;
                    continue;
                }
            }
            std::string_view usual_name;
            const char* value_end = nullptr;
            const char* open_quote =
                p < end_ && is(*p, chars::space) ? attribute_head(p, end_, usual_name, value_end) : nullptr;
            if (open_quote != nullptr) {
                // A repeated attribute is reported, and its value is still read and checked.
                if (!add_attribute(usual_name, seen_hashes))
                    report(usual_name.data(),
                           "attribute " + quote(usual_name) + " appears twice in " + tag("<", element));
                p = value_end != nullptr ? value_end : attribute_value(open_quote + 1, *open_quote);
                // Null means that the closing quote is missing. The value then reaches to the end
                // of the text, so there is nothing left to go on with.
                if (p == nullptr) {
                    report(open_quote,
                           "value of attribute " + quote(usual_name) + " in " + tag("<", element) + " is not closed");
                    return end_;
                }
                continue;
            }
            const char* q = skip_space(p);
            if (q == end_) {
                report(lt, "start tag " + tag("<", element) + " is not closed");
                return end_;
            }
            const char c = *q;
            if (c == '>') {
                open(name, element.size());
                // The element is opened only at the tag's `>`, so end_tag and unclosed see it from
                // the content on.
                return q + 1;
            }
            // An empty element is complete here and is not put on the stack.
            if (c == '/' && end_ - q >= 2 && q[1] == '>') return q + 2;
            const char* const attribute = q;
            const char* const attribute_end = name_end(q);
            if (attribute_end == q) {
                // A `<` where an attribute could start means that the `>` was forgotten. The
                // element is opened all the same, so that its end tag finds it, and reading goes
                // on at the new tag: in `<a <b>` both a and b are open.
                if (c == '<') {
                    report(lt, "start tag " + tag("<", element) + " is not closed");
                    open(name, element.size());
                    return q;
                }
                // What follows is no attribute: give up on the tag.
                report(q, "unexpected " + describe(q) + " in start tag " + tag("<", element));
                const char* gt = scan::find_byte(q, end_, '>');
                if (gt == end_) return end_;
                // The element counts as open unless the tag ends in `/>`, so its end tag does not
                // cause a second message. Reading gt[-1] is within the tag, as gt lies after its
                // name.
                if (gt[-1] != '/') open(name, element.size());
                return gt + 1;
            }
            // No whitespace was skipped since the last value, as in `a="1"b="2"`. The attribute
            // itself is still read.
            if (q == p) report(q, "whitespace required between attributes in " + tag("<", element));
            const std::string_view attribute_name(attribute, static_cast<std::size_t>(attribute_end - attribute));
            if (!add_attribute(attribute_name, seen_hashes))
                report(attribute, "attribute " + quote(attribute_name) + " appears twice in " + tag("<", element));
            q = attribute_end;
            // Most attributes are written name="value": no spaces to skip.
            if (end_ - q >= 2 && q[0] == '=' && (q[1] == '"' || q[1] == '\'')) {
                p = attribute_value(q + 2, q[1]);
                if (p == nullptr) {
                    report(q + 1, "value of attribute " + quote(attribute_name) + " in " + tag("<", element) +
                                      " is not closed");
                    return end_;
                }
                continue;
            }
            // Whitespace is allowed on both sides of the `=`, which the shortcuts above do not
            // cover.
            q = skip_space(q);
            if (q == end_ || *q != '=') {
                report(attribute, "attribute " + quote(attribute_name) + " in " + tag("<", element) + " has no value");
                p = q;
                continue;
            }
            q = skip_space(q + 1);
            // An unquoted value is skipped up to whitespace, `<`, `>` or `/>`, so the attributes
            // after it are still checked.
            if (q == end_ || (*q != '"' && *q != '\'')) {
                report(q,
                       "value of attribute " + quote(attribute_name) + " in " + tag("<", element) + " is not quoted");
                while (q < end_ && !is(*q, chars::space) && *q != '>' && *q != '<' && !starts(q, end_, "/>"sv)) ++q;
                p = q;
                continue;
            }
            p = attribute_value(q + 1, *q);
            if (p == nullptr) {
                report(q,
                       "value of attribute " + quote(attribute_name) + " in " + tag("<", element) + " is not closed");
                return end_;
            }
        }
    }

    // Attributes of the usual shape (whitespace, an ASCII name, `=`, a
    // quoted value with nothing in it to look at), read from the byte
    // classes of 64 bytes: an attribute then costs a few bit operations
    // rather than a chain of dependent loads. Returns where the first
    // attribute of another shape, or the end of the tag, starts: p when
    // none was read.
    const char* plain_attributes(const char* p, std::uint64_t& seen_hashes, std::string_view element) {
#if defined(__SSE2__)
        // The window is loaded whole, so near the end of the text this gives up and the 16-byte
        // block or the single steps take over.
        if (end_ - p < 64) return p;
        const TagBits bits = tag_bits(p);
        // Offset in the window of the first byte not yet used. For ` a="1" b="2">` it goes from 0
        // to 6 and then to 12, where `>` is no whitespace and the loop ends.
        unsigned at = 0;
        while (at < 64 && ((bits.space >> at) & 1) != 0) {
            // Zeros are shifted in from the top, so zero means whitespace up to the end of the
            // window. It must be ruled out before counting trailing zeros, whose result is
            // undefined for 0; the name below needs the same test.
            const std::uint64_t rest = ~bits.space >> at;
            if (rest == 0) break;
            const unsigned first = at + static_cast<unsigned>(__builtin_ctzll(rest));
            if (!is(p[first], chars::name_start)) break;
            const std::uint64_t after_name = ~bits.name >> first;
            if (after_name == 0) break;
            const unsigned stop = first + static_cast<unsigned>(__builtin_ctzll(after_name));
            // Keeps `open` at 62 or less, so that the shift by open + 1 below is at most 63. A
            // shift by 64 would be undefined.
            if (stop >= 62 || ((bits.equals >> stop) & 1) == 0) break;
            const unsigned open = stop + 1;
            const bool double_quoted = ((bits.double_quotes >> open) & 1) != 0;
            if (!double_quoted && ((bits.single_quotes >> open) & 1) == 0) break;
            const std::uint64_t after_open = ~std::uint64_t{0} << (open + 1);
            const std::uint64_t closing = (double_quoted ? bits.double_quotes : bits.single_quotes) & after_open;
            // The value runs past the window. The attribute is left unread as a whole and `at`
            // stays on the whitespace before it, so the next window, which starts there, may hold
            // it.
            if (closing == 0) break;
            const unsigned close = static_cast<unsigned>(__builtin_ctzll(closing));
            // The same rule as in attribute_head: anything to look at between the quotes leaves
            // the attribute to the methods that can report it.
            if ((bits.odd & after_open & ((std::uint64_t{1} << close) - 1)) != 0) break;
            const std::string_view attribute(p + first, stop - first);
            if (!add_attribute(attribute, seen_hashes))
                report(attribute.data(), "attribute " + quote(attribute) + " appears twice in " + tag("<", element));
            // At most 64, which ends the loop when the window closes with a quote.
            at = close + 1;
        }
        return p + at;
#else
        (void)seen_hashes, (void)element;
        return p;
#endif
    }

    // False when the tag already has an attribute of that name. The names
    // of a tag are told apart by a 64-bit filter of one hash bit each, so
    // only a repeated bit leads to comparing names.
    [[gnu::always_inline]] bool add_attribute(std::string_view name, std::uint64_t& seen_hashes) {
        // Built from the length and the first, last and middle bytes, so equal names give equal
        // keys. Different names may share one, which costs a comparison but no wrong answer. The
        // name must not be empty.
        const std::uint64_t key = name.size() | std::uint64_t{static_cast<unsigned char>(name.front())} << 8 |
                                  std::uint64_t{static_cast<unsigned char>(name.back())} << 16 |
                                  std::uint64_t{static_cast<unsigned char>(name[name.size() / 2])} << 24;
        // The multiplication spreads the key over the upper bits, and its top six select one of
        // the 64 bits of the filter.
        const auto bit = std::uint64_t{1} << ((key * 0x9E3779B97F4A7C15u) >> 58);
        // A clear bit proves that no earlier name of this tag equals this one, so it is stored
        // without comparing. Once the array is full the slow path is taken whatever the bit says,
        // as the name must go into the set.
        if ((seen_hashes & bit) == 0 && attribute_count_ < linear_attribute_limit) {
            seen_hashes |= bit;
            attribute_names_[attribute_count_++] = name;
            return true;
        }
        seen_hashes |= bit;
        return add_attribute_slowly(name);
    }

    [[gnu::noinline]] bool add_attribute_slowly(std::string_view name) {
        // The name's bit was already set, either by the same name or by a different one, so the
        // stored names decide.
        if (attribute_count_ < linear_attribute_limit) {
            for (std::size_t i = 0; i < attribute_count_; ++i) {
                const std::string_view seen = attribute_names_[i];
                if (seen.size() == name.size() && seen.front() == name.front() &&
                    std::memcmp(seen.data(), name.data(), name.size()) == 0)
                    return false;
            }
            attribute_names_[attribute_count_++] = name;
            return true;
        }
        // Reached with the array full, so all its entries are names of this tag. They are copied
        // into the set once; after that it is not empty and alone tells whether a name is new.
        if (attribute_set_.empty()) attribute_set_.insert(attribute_names_.begin(), attribute_names_.end());
        return attribute_set_.insert(name).second;
    }

    // From just past the opening quote: past the closing one, or null when
    // there is none. Most values end within 16 bytes with nothing to look
    // at: that case is inline.
    [[gnu::always_inline]] const char* attribute_value(const char* p, char quote_byte) {
        if (end_ - p >= static_cast<std::ptrdiff_t>(scan::block)) {
            // Only the first hit counts: if it is the closing quote, nothing before it needed a
            // look.
            if (const unsigned hits = loose_stop_mask(p, quote_byte, '<', '&')) {
                const char* at = p + __builtin_ctz(hits);
                if (*at == quote_byte) return at + 1;
            }
        }
        // Starts again from the beginning of the value, so nothing seen above has to be handed
        // over.
        return value_rest(p, quote_byte);
    }

    // The general form, for values that are long, near the end of the text or hold something to
    // check. A null result is reported by the callers, which know the attribute's name.
    [[gnu::noinline]] const char* value_rest(const char* p, char quote_byte) {
        for (;;) {
            while (end_ - p >= static_cast<std::ptrdiff_t>(scan::block)) {
                if (const unsigned hits = loose_stop_mask(p, quote_byte, '<', '&')) {
                    p += __builtin_ctz(hits);
                    break;
                }
                p += scan::block;
            }
            // Two cases meet here. With a block or more left, p already stands on a hit; with
            // less, the rest is searched by bytes. A tab or line end that p may stand on is then
            // simply passed, as next_stop does not stop there.
            if (end_ - p < static_cast<std::ptrdiff_t>(scan::block)) p = next_stop(p, end_, quote_byte, '<', '&');
            if (p == end_) return nullptr;
            const char c = *p;
            if (c == quote_byte) return p + 1;
            // These are legal in a value and stop the scan just because the loose mask does not
            // tell them from other controls.
            if (c == '\t' || c == '\n' || c == '\r') {
                ++p;
            } else if (c == '<') {
                report(p, "\"<\" is not allowed in attribute values");
                ++p;
            } else if (c == '&') {
                p = reference(p, RefIn::attribute);
            } else {
                p = character(p);
            }
        }
    }

    const char* end_tag(const char* lt) {
        const char* const name = lt + 2;
        // Elements below base_ were opened outside the entity's text being checked, and an end tag
        // in that text must not close them.
        if (depth_ > base_) {
            // The usual case, the innermost element's name and `>`: a short
            // name is compared in one 8-byte word. The start tag lies
            // before, in the same text, so its 8 bytes are there too.
            const OpenElement& top = open_[depth_ - 1];
            const std::size_t left = static_cast<std::size_t>(end_ - name);
            // With fewer than 8 bytes in the name, the `>` after it is still within the 8 bytes
            // known to be there, and the mask's shift stays below 64.
            if (top.length < 8 && left >= 8) {
                std::uint64_t here, there;
                std::memcpy(&here, name, 8);
                std::memcpy(&there, top.name, 8);
                // Ones for the bytes of the name: a length of 3 gives 0xFFFFFF, so what follows
                // the name in either word is ignored.
                const std::uint64_t mask = (std::uint64_t{1} << (8 * top.length)) - 1;
                if (((here ^ there) & mask) == 0 && name[top.length] == '>') {
                    --depth_;
                    return name + top.length + 1;
                }
            } else if (left > top.length && std::memcmp(name, top.name, top.length) == 0 && name[top.length] == '>') {
                --depth_;
                return name + top.length + 1;
            }
        }
        // All else comes here: whitespace before the `>`, another element's name, or a broken tag.
        const char* const stop = name_end(name);
        if (stop == name) {
            report(lt, "\"</\" not followed by a name");
            return name;
        }
        const std::string_view element(name, static_cast<std::size_t>(stop - name));
        const char* p = skip_space(stop);
        if (p == end_) {
            report(lt, "end tag " + tag("</", element) + " is not closed");
        } else if (*p != '>') {
            report(p, "unexpected " + describe(p) + " in end tag " + tag("</", element));
            p = scan::find_byte(p, end_, '>');
        }
        // Nothing was opened in this text, so there is nothing to compare with and the depth stays
        // as it is.
        if (depth_ == base_) {
            report(lt, "end tag " + tag("</", element) + " has no start tag");
        } else if (open_[depth_ - 1].view() != element) {
            report(lt,
                   "end tag " + tag("</", element) + " does not match start tag " + tag("<", open_[depth_ - 1].view()));
            // Close up to the element it names; a name open nowhere is
            // taken as a misspelling of the innermost one.
            std::size_t match = depth_ - 1;
            // Searches from the innermost element outwards, not below base_. With a, b and c open,
            // an end tag for b finds index 1 and leaves just a open; one for x finds nothing and
            // closes c.
            for (std::size_t i = depth_; i-- > base_;) {
                if (open_[i].view() == element) {
                    match = i;
                    break;
                }
            }
            // The elements closed along the way get no message of their own, since the mismatch
            // just reported stands for them.
            depth_ = match;
        } else {
            --depth_;
        }
        return p == end_ ? end_ : p + 1;
    }

    // Elements still open above `base` at the end of their text, innermost first.
    void unclosed(std::size_t base) {
        while (depth_ > base) {
            --depth_;
            // The name starts right after the `<`, so one byte back is where the start tag begins.
            report(open_[depth_].name - 1, "element " + tag("<", open_[depth_].view()) + " is not closed");
        }
    }

    // ------------------------------------------------------------ other markup

    const char* comment(const char* lt) {
        bool dashes_reported = false;
        // Starts after the four bytes of the opening, so its dashes cannot count towards the
        // closing `-->`.
        const char* p = lt + 4;
        for (;;) {
            p = next_stop(p, end_, '-', '-', '-');
            if (p == end_) {
                report(lt, "comment is not closed");
                return end_;
            }
            if (*p != '-') {
                p = character(p);
            } else if (end_ - p >= 2 && p[1] == '-') {
                // The closing form is tried before the double dash is reported, as it begins with
                // one.
                if (end_ - p >= 3 && p[2] == '>') return p + 3;
                if (!dashes_reported) report(p, "comment contains \"--\"");
                dashes_reported = true;
                // Moves by one dash, not two: in `--->` the first pair is reported and the `-->`
                // that starts one byte later still closes the comment.
                ++p;
            } else {
                ++p;
            }
        }
    }

    // Only `]` can begin the end of the section; `<` and `&` are plain characters here. As in
    // text(), moving one byte past a `]` finds the end in `]]]>`.
    const char* cdata(const char* lt) {
        const char* p = lt + 9;
        for (;;) {
            p = next_stop(p, end_, ']', ']', ']');
            if (p == end_) {
                report(lt, "CDATA section is not closed");
                return end_;
            }
            if (*p != ']') {
                p = character(p);
            } else if (starts(p, end_, "]]>"sv)) {
                return p + 3;
            } else {
                ++p;
            }
        }
    }

    const char* processing_instruction(const char* lt) {
        const char* const target = lt + 2;
        const char* p = name_end(target);
        if (p == target) {
            report(lt, "processing instruction has no target");
        } else {
            const std::string_view name(target, static_cast<std::size_t>(p - target));
            // The real declaration is read by run() before content(), so this spelling is
            // reported. Other mixes of upper and lower case are reserved names and get their own
            // message.
            if (name == "xml"sv) {
                report(lt, "XML declaration not at the start of the document");
            } else if (name.size() == 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' &&
                       (name[2] | 0x20) == 'l') {
                report(lt, "processing instruction target " + quote(name) + " is reserved");
            }
            if (p < end_ && !is(*p, chars::space) && !starts(p, end_, "?>"sv))
                report(p, "whitespace required after processing instruction target " + quote(name));
        }
        for (;;) {
            // What follows the target is free text: only illegal characters and a missing `?>` are
            // looked for.
            p = next_stop(p, end_, '?', '?', '?');
            if (p == end_) {
                report(lt, "processing instruction is not closed");
                return end_;
            }
            if (*p != '?') {
                p = character(p);
            } else if (end_ - p >= 2 && p[1] == '>') {
                return p + 2;
            } else {
                ++p;
            }
        }
    }

    // `<?xml` and whitespace at the start: version, then optionally encoding
    // and standalone, in that order.
    const char* xml_declaration(const char* lt) {
        static constexpr std::string_view fields[] = {"version", "encoding", "standalone"};
        // Index of the first field still allowed. The search below starts from it, so a field that
        // is repeated or comes too late is not found: after standalone it is 3, and encoding is
        // then malformed.
        std::size_t next_field = 0;
        bool version = false;
        const char* p = lt + 5;
        // Reports once and passes over the rest of the declaration up to its `?>`; without one,
        // the whole text is given up.
        auto malformed = [&](const char* at) {
            report(at, "malformed XML declaration");
            const char* close = at;
            while (close < end_ && !starts(close, end_, "?>"sv)) ++close;
            return close == end_ ? end_ : close + 2;
        };
        for (;;) {
            const char* q = skip_space(p);
            if (q == end_) {
                report(lt, "XML declaration is not closed");
                return end_;
            }
            if (starts(q, end_, "?>"sv)) {
                if (!version) report(lt, "XML declaration has no version");
                return q + 2;
            }
            // No whitespace before the field. This comes after the test for `?>`, which needs
            // none.
            if (q == p) return malformed(q);
            const char* const field_end = name_end(q);
            const std::string_view field(q, static_cast<std::size_t>(field_end - q));
            std::size_t which = next_field;
            while (which < 3 && fields[which] != field) ++which;
            if (which == 3) return malformed(q);
            // Setting `version` after the message keeps the test at the closing `?>` from
            // reporting it a second time.
            if (which > 0 && !version) {
                report(lt, "XML declaration has no version");
                version = true;
            }
            next_field = which + 1;
            const char* r = skip_space(field_end);
            if (r == end_ || *r != '=') return malformed(r);
            r = skip_space(r + 1);
            if (r == end_ || (*r != '"' && *r != '\'')) return malformed(r);
            const char* const value_begin = r + 1;
            const char* const value_end = scan::find_byte(value_begin, end_, *r);
            if (value_end == end_) return malformed(r);
            const std::string_view value(value_begin, static_cast<std::size_t>(value_end - value_begin));
            if (which == 0) {
                version = true;
                // Accepts `1.` and one or more digits, so 1.0 and 1.1 pass, while `1.` and 2.0 are
                // reported.
                const bool one_dot =
                    value.size() > 2 && value.substr(0, 2) == "1."sv &&
                    std::all_of(value.begin() + 2, value.end(), [](char c) { return c >= '0' && c <= '9'; });
                if (!one_dot) report(value_begin, "unsupported XML version " + quote(value));
            } else if (which == 1) {
                // Takes effect at once for all that follows, names and characters alike.
                encoding(value, value_begin);
            } else if (value == "yes"sv) {
                standalone_ = true;
            } else if (value != "no"sv) {
                report(value_begin, "standalone must be \"yes\" or \"no\", not " + quote(value));
            }
            p = value_end + 1;
        }
    }

    void encoding(std::string_view name, const char* at) {
        const bool well_formed = !name.empty() && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') &&
                                 std::all_of(name.begin(), name.end(), [](char c) {
                                     return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                            (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
                                 });
        // A malformed name is only reported; the bytes go on being read as UTF-8.
        if (!well_formed) {
            report(at, "malformed encoding name " + quote(name));
            return;
        }
        if (encoding_ != "UTF-8"sv || !declared_) return;  // the byte order mark or the caller decided
        std::string lower(name);
        for (char& c : lower) c = static_cast<char>(c | (c >= 'A' && c <= 'Z' ? 0x20 : 0));
        static constexpr std::string_view utf8_like[] = {"utf-8", "utf8", "us-ascii", "ascii", "utf-16", "utf-32"};
        // Any name not in the list means bytes that are not decoded. UTF-16 and UTF-32 are in it
        // because text that gets here was not recognised as wide and is read as UTF-8.
        bytes_are_chars_ = std::find(std::begin(utf8_like), std::end(utf8_like), lower) == std::end(utf8_like);
        // In the double-byte encodings of East Asia the second byte of a
        // character may be an ASCII letter or `[`, `]`, `\`: it goes with
        // the first.
        static constexpr std::string_view double_byte[] = {"jis", "euc", "gb",   "big5", "932",   "936",
                                                           "949", "950", "ks_c", "uhc",  "johab", "2022"};
        // Found by a part of the name, so `shift_jis` and `euc-kr` both match. This matters only
        // with bytes_are_chars_, which such names have set above.
        double_byte_ = std::any_of(std::begin(double_byte), std::end(double_byte),
                                   [&](std::string_view part) { return lower.find(part) != lower.npos; });
        static constexpr std::string_view latin1[] = {"iso-8859-1", "iso8859-1", "iso_8859-1",
                                                      "latin1",     "latin-1",   "l1"};
        latin1_ = std::find(std::begin(latin1), std::end(latin1), lower) != std::end(latin1);
    }

    // ------------------------------------------------------------ references

    const char* reference(const char* amp, RefIn where) {
        // Returns past the reference, or past as much of it as could be read. With `where` it also
        // decides what an entity may be used for; the entity's own text is checked from here, so
        // this and check_entity call each other.
        const char* const name = amp + 1;
        if (name < end_ && *name == '#') return character_reference(amp);
        const char* const stop = name_end(name);
        // A lone `&`: reading goes on right after it, so what follows is treated as ordinary text.
        if (stop == name) {
            report(amp, "\"&\" does not start a reference (write \"&amp;\")");
            return name;
        }
        const std::string_view entity(name, static_cast<std::size_t>(stop - name));
        if (stop == end_ || *stop != ';') {
            report(amp, "reference " + quote(std::string("&") + std::string(entity)) + " is missing \";\"");
            return stop;
        }
        // The predefined five need no declaration.
        if (where == RefIn::entity_value || entity == "lt"sv || entity == "gt"sv || entity == "amp"sv ||
            entity == "apos"sv || entity == "quot"sv)
            return stop + 1;
        const auto found = entities_.find(entity);
        if (found == entities_.end()) {
            // With declarations out of reach, an undeclared name may be declared there.
            if (standalone_ || (!external_subset_ && !parameter_references_))
                report(amp, "entity " + quote(entity) + " is not declared");
        } else if (found->second.unparsed) {
            report(amp, "unparsed entity " + quote(entity) + " cannot be referenced");
        } else if (where == RefIn::attribute && found->second.external) {
            report(amp, "external entity " + quote(entity) + " cannot be used in an attribute value");
        } else if (!found->second.external) {
            // External entities in content are left alone, as their text is not at hand. An
            // internal one is checked as if its text stood here.
            check_entity(found->first, found->second, amp, where == RefIn::attribute);
        }
        return stop + 1;
    }

    const char* character_reference(const char* amp) {
        const char* p = amp + 2;
        const bool hex = p < end_ && *p == 'x';
        if (hex) ++p;
        std::uint32_t cp = 0;
        const char* const digits = p;
        for (; p < end_; ++p) {
            const char c = *p;
            std::uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<std::uint32_t>(c - '0');
            else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                digit = static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
            else
                break;
            // The cap, one past the last code point, keeps the arithmetic within 32 bits: the
            // largest next step is 0x110000 * 16 + 15. Once reached it is not left again, so a
            // long row of digits cannot wrap round to a legal value.
            cp = std::min<std::uint32_t>(cp * (hex ? 16 : 10) + digit, 0x110000);
        }
        // Covers `&#;` and `&#x;` as well as a missing semicolon. The message quotes what was read
        // so far, and reading goes on after it.
        if (p == digits || p == end_ || *p != ';') {
            report(amp, "malformed character reference " + quote({amp, static_cast<std::size_t>(p - amp)}));
            return p;
        }
        if (!chars::is_legal(cp))
            report(amp, "character reference " + quote({amp, static_cast<std::size_t>(p + 1 - amp)}) +
                            " is not a legal character");
        return p + 1;
    }

    // The replacement text of an internal entity: its literal with character
    // references replaced by their characters.
    static std::string replacement_text(std::string_view literal) {
        // Named references are copied as they are and followed when the text is scanned. A
        // character reference turns into the character itself, so `&#60;` gives a `<` that counts
        // as markup in that scan, while `&#38;lt;` gives `&lt;`, which stays a reference.
        std::string out;
        // Enough for the result, as a reference is longer than the UTF-8 bytes it stands for.
        out.reserve(literal.size());
        for (std::size_t i = 0; i < literal.size(); ++i) {
            const std::size_t semicolon = literal.find(';', i);
            if (literal[i] == '&' && i + 2 < literal.size() && literal[i + 1] == '#' && semicolon != literal.npos) {
                const bool hex = literal[i + 2] == 'x';
                std::uint32_t cp = 0;
                // Asks for at least one digit: in `&#;` the semicolon is at i + 2 and in `&#x;` at
                // i + 3, neither past the start of the digits.
                bool digits_only = semicolon > i + 2 + hex;
                for (std::size_t k = i + 2 + hex; k < semicolon && digits_only; ++k) {
                    const char c = literal[k];
                    // 16 is no digit in either base, so any other character ends the loop and the
                    // reference is kept as written.
                    std::uint32_t digit = 16;
                    if (c >= '0' && c <= '9')
                        digit = static_cast<std::uint32_t>(c - '0');
                    else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                        digit = static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
                    digits_only = digit < (hex ? 16u : 10u);
                    cp = std::min<std::uint32_t>(cp * (hex ? 16 : 10) + digit, 0x110000);
                }
                if (digits_only && chars::is_legal(cp)) {
                    char bytes[4];
                    std::size_t n;
                    if (cp < 0x80) {
                        bytes[0] = static_cast<char>(cp), n = 1;
                    } else if (cp < 0x800) {
                        // For U+00E9 the first byte is 0xC0 | 3 and the second 0x80 | 0x29, giving
                        // 0xC3 0xA9.
                        bytes[0] = static_cast<char>(0xC0 | cp >> 6), bytes[1] = static_cast<char>(0x80 | (cp & 0x3F)),
                        n = 2;
                    } else if (cp < 0x10000) {
                        bytes[0] = static_cast<char>(0xE0 | cp >> 12),
                        bytes[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                        bytes[2] = static_cast<char>(0x80 | (cp & 0x3F)), n = 3;
                    } else {
                        bytes[0] = static_cast<char>(0xF0 | cp >> 18),
                        bytes[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
                        bytes[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
                        bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
                        n = 4;
                    }
                    out.append(bytes, n);
                    // The loop's own increment then steps past the semicolon, so the characters
                    // produced are not read again as a reference.
                    i = semicolon;
                    continue;
                }
            }
            out += literal[i];
        }
        return out;
    }

    // Checks an internal entity's replacement text once per use (as content
    // or in an attribute value), where it is first referenced.
    void check_entity(std::string_view name, Entity& entity, const char* amp, bool in_attribute) {
        // A reference into the table, not a copy: a nested call for the same entity changes what
        // this call sees after the scan.
        Checked& state = in_attribute ? entity.as_attribute : entity.as_content;
        if (state == Checked::good || state == Checked::bad) return;
        // Reached through a chain such as a to b and back to a. Marking it bad here makes the
        // outer call keep that verdict, as it sets one only if the state is still `running`.
        if (state == Checked::running) {
            report(amp, "entity " + quote(name) + " refers to itself");
            state = Checked::bad;
            return;
        }
        // The state stays `no`, so the entity can still be checked if it is met again at a lesser
        // depth.
        if (entity_depth_ >= max_entity_depth) {
            report(amp, "entity references nest more than " + std::to_string(max_entity_depth) + " deep");
            return;
        }
        state = Checked::running;
        const std::string text = replacement_text(entity.literal);
        // These members describe the text being read and are all put back below, so the caller
        // goes on in its own text after the reference.
        const char* const saved_end = end_;
        const char* const saved_reference = entity_reference_;
        const std::string_view saved_name = entity_name_;
        const std::size_t saved_base = base_;
        const std::size_t problems_before = problem_count();
        end_ = text.data() + text.size();
        // Set by the outermost entity only: a reference inside replacement text has no position in
        // the document.
        if (entity_reference_ == nullptr) entity_reference_ = amp;
        entity_name_ = name;
        // The entity's text must close the elements it opens and may not close those around it.
        base_ = depth_;
        ++entity_depth_;
        if (in_attribute) {
            // Quotes are not stops here: one in replacement text does not end the attribute value
            // the entity is used in.
            for (const char* p = text.data(); (p = next_stop(p, end_, '<', '&', '&')) != end_;) {
                if (*p == '<') {
                    report(p, "\"<\" is not allowed in attribute values");
                    ++p;
                } else if (*p == '&') {
                    p = reference(p, RefIn::attribute);
                } else {
                    p = character(p);
                }
            }
        } else {
            content(text.data());
            // Must come before the members are restored and the text is destroyed: it takes the
            // remaining elements, whose names point into that text, off the stack and reports them
            // under this entity's name.
            unclosed(base_);
        }
        --entity_depth_;
        end_ = saved_end;
        entity_reference_ = saved_reference;
        entity_name_ = saved_name;
        base_ = saved_base;
        // Any new problem counts against this entity, those of nested entities included.
        if (state == Checked::running) state = problem_count() == problems_before ? Checked::good : Checked::bad;
    }

    // ------------------------------------------------------------ document type declaration

    const char* doctype(const char* lt) {
        if (doctype_seen_ || root_seen_ || entity_reference_ != nullptr)
            report(lt, "document type declaration not allowed here");
        // Only the first declaration, before the root, declares anything;
        // one inside an entity's replacement text must not, as that text
        // is gone once checked.
        const bool counts = !doctype_seen_ && !root_seen_ && entity_reference_ == nullptr;
        doctype_seen_ = true;
        declaring_ = counts;
        // Passes over the declaration up to the next `>`, from where content() goes on.
        auto malformed = [&](const char* at) {
            report(at, "malformed document type declaration");
            return past_byte(at, '>');
        };
        const char* p = lt + 9;
        const char* q = skip_space(p);
        if (q == p) return malformed(p);
        p = name_end(q);
        if (p == q) return malformed(q);
        q = skip_space(p);
        // Without whitespace before it, the keyword is not accepted, and the test for `>` further
        // down reports the place.
        if (q != p && (starts(q, end_, "SYSTEM"sv) || starts(q, end_, "PUBLIC"sv))) {
            q = external_id(q);
            if (q == nullptr) return end_;
            // Noted only for the declaration that counts, like the entities in entity_declaration.
            if (counts) external_subset_ = true;
            q = skip_space(q);
        }
        if (q < end_ && *q == '[') {
            q = internal_subset(q + 1);
            if (q == end_) {
                report(lt, "document type declaration is not closed");
                return end_;
            }
            q = skip_space(q);
        }
        if (q == end_) {
            report(lt, "document type declaration is not closed");
            return end_;
        }
        if (*q != '>') return malformed(q);
        return q + 1;
    }

    // `SYSTEM` or `PUBLIC` at p: past the identifier, or null (reported,
    // with the input's end as where to go on).
    const char* external_id(const char* p) {
        // Both keywords have six letters, so the first letter is enough to tell them apart and the
        // offset is the same.
        const bool system = p[0] == 'S';
        const char* q = skip_space(p + 6);
        if (q == p + 6) {
            report(q, "whitespace required after " + std::string(system ? "SYSTEM" : "PUBLIC"));
            return nullptr;
        }
        if (!system) {
            const char* const literal_end = quoted_literal(q);
            if (literal_end == nullptr) return nullptr;
            // From the first byte inside the quotes up to the closing one. Only the first bad
            // character is reported.
            for (const char* c = q + 1; c < literal_end - 1; ++c) {
                if (!is_pubid_char(*c)) {
                    report(c, describe(c) + " is not allowed in a public identifier");
                    break;
                }
            }
            const char* after = skip_space(literal_end);
            if (after == literal_end || after == end_ || (*after != '"' && *after != '\'')) {
                // A public identifier alone belongs to notations only.
                report(after, "system identifier expected after the public identifier");
                return nullptr;
            }
            q = after;
        }
        return quoted_literal(q);
    }

    static bool is_pubid_char(char c) {
        const auto b = static_cast<unsigned char>(c);
        // The test for zero is needed because strchr also finds the string's terminator, which
        // would let a NUL byte pass. A tab is not in the set, unlike space and line ends.
        return b == ' ' || b == '\r' || b == '\n' || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
               (b >= '0' && b <= '9') || (b != 0 && std::strchr("-'()+,./:=?;!*#@$_%", b) != nullptr);
    }

    // A quoted literal at p: past its closing quote, or null (reported).
    const char* quoted_literal(const char* p) {
        if (p == end_ || (*p != '"' && *p != '\'')) {
            report(p, "quoted literal expected");
            return nullptr;
        }
        const char* close = literal_close(p);
        // No closing quote leaves literal_close at the end of the text; a quote that is found lies
        // before it, so the two cases cannot be confused.
        if (close == end_) {
            report(p, "literal is not closed");
            return nullptr;
        }
        return close + 1;
    }

    // The closing quote of the literal whose opening quote is at p, or end;
    // the characters between are checked.
    const char* literal_close(const char* p) {
        // The quote that opened the literal is the one that closes it; `<` and `&` mean nothing
        // here.
        const char quote_byte = *p;
        for (++p;;) {
            p = next_stop(p, end_, quote_byte, quote_byte, quote_byte);
            if (p == end_ || *p == quote_byte) return p;
            p = character(p);
        }
    }

    // From just past `[`: past the closing `]`, or end.
    const char* internal_subset(const char* p) {
        for (;;) {
            p = skip_space(p);
            if (p == end_) return end_;
            const char c = *p;
            if (c == ']') return p + 1;
            if (c == '%') {
                // A reference is recorded, not expanded. The record makes reference() lenient
                // about undeclared entities from this point on.
                const char* stop = name_end(p + 1);
                if (stop == p + 1 || stop == end_ || *stop != ';') {
                    report(p, "malformed parameter entity reference");
                    p = stop == p + 1 ? p + 1 : stop;
                } else {
                    parameter_references_ = true;
                    p = stop + 1;
                }
            } else if (starts(p, end_, "<!--"sv)) {
                p = comment(p);
            } else if (starts(p, end_, "<?"sv)) {
                p = processing_instruction(p);
            } else if (starts(p, end_, "<!ENTITY"sv)) {
                p = entity_declaration(p);
            } else if (starts(p, end_, "<!ELEMENT"sv)) {
                p = markup_declaration(p, &StrictScan::element_declaration, "element");
            } else if (starts(p, end_, "<!ATTLIST"sv)) {
                p = markup_declaration(p, &StrictScan::attribute_list_declaration, "attribute-list");
            } else if (starts(p, end_, "<!NOTATION"sv)) {
                p = markup_declaration(p, &StrictScan::notation_declaration, "notation");
            } else {
                report(p, "unexpected " + describe(p) + " in the internal subset");
                // Unknown markup is skipped as a whole, anything else by one character, so the
                // loop moves on in either case.
                p = c == '<' ? past_byte(p + 1, '>') : past_character(p);
            }
        }
    }

    // A declaration read by `parse`, which gives the position past its `>`,
    // or null where it goes wrong; it is then reported there and passed over
    // up to its `>`.
    using DeclarationParser = const char* (StrictScan::*)(const char*);
    const char* markup_declaration(const char* lt, DeclarationParser parse, const char* kind) {
        // The parser is chosen by internal_subset from the keyword. A non-null result is the end
        // of a correct declaration; after null the place is in failed_at_.
        if (const char* done = (this->*parse)(lt)) return done;
        const char* const stop = failed_at_;
        if (stop < end_ && *stop == '%')
            report(stop, "parameter entity reference inside a declaration of the internal subset");
        else
            report(stop, std::string("malformed ") + kind + " declaration");
        for (const char* p = stop; p < end_;) {
            // Looks for the end from where parsing stopped. Quoted strings are skipped whole, so a
            // `>` in a default value does not end the declaration, while `<` or `]` shows that the
            // `>` is missing and is left for internal_subset.
            const char c = *p;
            if (c == '>') return p + 1;
            if (c == '<' || c == ']') return p;
            p = c == '"' || c == '\'' ? past_byte(p + 1, c) : p + 1;
        }
        return end_;
    }

    // Where a declaration parser stopped: it returns null after setting it.
    const char* failed_at_ = nullptr;
    // Records the place and gives null in one expression. A parser that gets null from another
    // passes it on without calling this again, so the innermost place is the one reported.
    const char* fail(const char* at) {
        failed_at_ = at;
        return nullptr;
    }

    // Whitespace that the grammar requires: past it, or null.
    const char* required_space(const char* p) const {
        const char* q = skip_space(p);
        return q == p ? nullptr : q;
    }

    // False at the end of the text, which spares the parsers a separate test there.
    bool at(const char* p, char c) const { return p < end_ && *p == c; }

    // A keyword not followed by a name character.
    const char* keyword(const char* p, std::string_view word) const {
        // The character after it decides: `ID` does not match at `IDREF`, so the order in which
        // attribute types are tried does not matter.
        if (!starts(p, end_, word)) return nullptr;
        const char* after = p + word.size();
        return after < end_ && is(*after, chars::name_char) ? nullptr : after;
    }

    // <!ELEMENT Name (EMPTY | ANY | mixed content | children)>
    const char* element_declaration(const char* lt) {
        const char* p = required_space(lt + 9);
        if (p == nullptr) return fail(lt + 9);
        const char* q = name_end(p);
        if (q == p) return fail(p);
        p = required_space(q);
        if (p == nullptr) return fail(q);
        if (const char* after = keyword(p, "EMPTY"sv)) {
            p = after;
        } else if (const char* after_any = keyword(p, "ANY"sv)) {
            p = after_any;
        } else if (at(p, '(')) {
            // What follows the bracket decides between the two kinds of model. content_group gets
            // the bracket itself, as it skips that on its own for nested groups too.
            const char* inside = skip_space(p + 1);
            p = starts(inside, end_, "#PCDATA"sv) ? mixed_content(inside + 7) : content_group(p, 0);
            if (p == nullptr) return nullptr;
        } else {
            return fail(p);
        }
        p = skip_space(p);
        return at(p, '>') ? p + 1 : fail(p);
    }

    // After `(#PCDATA`: `)`, or `| Name ...)*`.
    const char* mixed_content(const char* p) {
        bool names = false;
        for (;;) {
            p = skip_space(p);
            if (at(p, ')')) {
                // The star is allowed without names and required with them: `(#PCDATA)`,
                // `(#PCDATA)*` and `(#PCDATA|b)*` pass, `(#PCDATA|b)` fails after its bracket.
                if (at(p + 1, '*')) return p + 2;
                return names ? fail(p + 1) : p + 1;
            }
            if (!at(p, '|')) return fail(p);
            p = skip_space(p + 1);
            const char* q = name_end(p);
            if (q == p) return fail(p);
            names = true;
            p = q;
        }
    }

    // A choice or sequence from its `(`, with its `?`, `*` or `+`.
    const char* content_group(const char* p, int depth) {
        // Content models nest as deep as the text says; the recursion does not.
        if (depth > max_entity_depth) return fail(p);
        // The first separator binds the group: `(a,b,c)` and `(a|b)` pass, `(a,b|c)` fails at the
        // `|`. A nested group has its own.
        char separator = 0;
        p = skip_space(p + 1);
        for (;;) {
            // An item is either a group in turn or a name, each with its own occurrence mark. An
            // empty group fails here, as `)` is no name.
            p = at(p, '(') ? content_group(p, depth + 1) : content_name(p);
            if (p == nullptr) return nullptr;
            p = skip_space(p);
            if (at(p, ')')) return occurrence(p + 1);
            if (!at(p, '|') && !at(p, ',')) return fail(p);
            if (separator != 0 && *p != separator) return fail(p);
            separator = *p;
            p = skip_space(p + 1);
        }
    }

    const char* content_name(const char* p) {
        const char* q = name_end(p);
        return q == p ? fail(p) : occurrence(q);
    }

    // The mark must follow directly; with none, the position is returned unchanged, which is no
    // failure.
    const char* occurrence(const char* p) const { return at(p, '?') || at(p, '*') || at(p, '+') ? p + 1 : p; }

    // <!ATTLIST Name (S Name S type S default)* S? >
    const char* attribute_list_declaration(const char* lt) {
        const char* p = required_space(lt + 9);
        if (p == nullptr) return fail(lt + 9);
        const char* q = name_end(p);
        if (q == p) return fail(p);
        p = q;
        for (;;) {
            q = skip_space(p);
            // Tested before the whitespace, as the declaration may end with or without it and may
            // hold no attributes at all.
            if (at(q, '>')) return q + 1;
            if (q == p) return fail(q);
            p = name_end(q);
            if (p == q) return fail(q);
            q = required_space(p);
            if (q == nullptr) return fail(p);
            p = attribute_type(q);
            if (p == nullptr) return nullptr;
            q = required_space(p);
            if (q == nullptr) return fail(p);
            p = default_declaration(q);
            if (p == nullptr) return nullptr;
        }
    }

    const char* attribute_type(const char* p) {
        static constexpr std::string_view types[] = {"CDATA"sv,  "IDREFS"sv,   "IDREF"sv,    "ID"sv,
                                                     "ENTITY"sv, "ENTITIES"sv, "NMTOKENS"sv, "NMTOKEN"sv};
        for (std::string_view type : types)
            if (const char* after = keyword(p, type)) return after;
        bool notation = false;
        // Not in the list above because a bracketed list of names has to follow, after whitespace.
        if (const char* after = keyword(p, "NOTATION"sv)) {
            p = required_space(after);
            if (p == nullptr) return fail(after);
            notation = true;
        }
        if (!at(p, '(')) return fail(p);
        for (;;) {
            // p stands on the opening bracket in the first round and on a `|` in later ones, so
            // both are skipped by the same step.
            p = skip_space(p + 1);
            // Enumerated values are name tokens; notations are names.
            const char* q = notation ? name_end(p) : name_rest(p);
            if (q == p) return fail(p);
            p = skip_space(q);
            if (at(p, ')')) return p + 1;
            if (!at(p, '|')) return fail(p);
        }
    }

    const char* default_declaration(const char* p) {
        if (const char* after = keyword(p, "#REQUIRED"sv)) return after;
        if (const char* after = keyword(p, "#IMPLIED"sv)) return after;
        // Falls through to the quoted value, which is required after this keyword and after
        // whitespace.
        if (const char* after = keyword(p, "#FIXED"sv)) {
            p = required_space(after);
            if (p == nullptr) return fail(after);
        }
        if (!at(p, '"') && !at(p, '\'')) return fail(p);
        // The value obeys the rules of one written in a tag. Entities in it are looked up now, so
        // they must be declared before this point.
        const char* q = attribute_value(p + 1, *p);
        return q == nullptr ? fail(end_) : q;
    }

    // <!NOTATION Name S (SYSTEM S literal | PUBLIC S pubid (S literal)?) S? >
    const char* notation_declaration(const char* lt) {
        const char* p = required_space(lt + 10);
        if (p == nullptr) return fail(lt + 10);
        const char* q = name_end(p);
        if (q == p) return fail(p);
        p = required_space(q);
        if (p == nullptr) return fail(q);
        const bool system = starts(p, end_, "SYSTEM"sv);
        if (!system && !starts(p, end_, "PUBLIC"sv)) return fail(p);
        q = required_space(p + 6);
        if (q == nullptr) return fail(p + 6);
        // Tested here because literal_close takes the byte at q for the opening quote without a
        // look.
        if (!at(q, '"') && !at(q, '\'')) return fail(q);
        const char* close = literal_close(q);
        if (close == end_) return fail(q);
        if (!system) {
            for (const char* c = q + 1; c < close; ++c) {
                if (!is_pubid_char(*c)) {
                    report(c, describe(c) + " is not allowed in a public identifier");
                    break;
                }
            }
        }
        p = close + 1;
        // For a notation, unlike in external_id, the system identifier after a public one is
        // optional; if present, it needs whitespace before it.
        if (!system) {
            q = skip_space(p);
            if (q != p && (at(q, '"') || at(q, '\''))) {
                close = literal_close(q);
                if (close == end_) return fail(q);
                p = close + 1;
            }
        }
        p = skip_space(p);
        return at(p, '>') ? p + 1 : fail(p);
    }

    const char* entity_declaration(const char* lt) {
        auto malformed = [&](const char* at) {
            report(at, "malformed entity declaration");
            return past_byte(at, '>');
        };
        const char* p = skip_space(lt + 8);
        if (p == lt + 8) return malformed(p);
        bool parameter = false;
        // Here whitespace follows the `%`, which sets the declaration of a parameter entity apart
        // from a reference to one.
        if (p < end_ && *p == '%') {
            parameter = true;
            const char* q = skip_space(p + 1);
            if (q == p + 1) return malformed(q);
            p = q;
        }
        const char* const name_stop = name_end(p);
        if (name_stop == p) return malformed(p);
        const std::string_view name(p, static_cast<std::size_t>(name_stop - p));
        p = skip_space(name_stop);
        if (p == name_stop || p == end_) return malformed(p);
        Entity entity;
        if (*p == '"' || *p == '\'') {
            const char* const value_end = entity_value(p + 1, *p);
            if (value_end == nullptr) {
                report(p, "entity value is not closed");
                return end_;
            }
            // value_end is past the closing quote, so one byte less at the end and one more at the
            // start leaves the bare value: for `"ab"` the length is 4 - 1 - 1 = 2.
            entity.literal = std::string_view(p + 1, static_cast<std::size_t>(value_end - 1 - (p + 1)));
            p = value_end;
        } else if (starts(p, end_, "SYSTEM"sv) || starts(p, end_, "PUBLIC"sv)) {
            p = external_id(p);
            if (p == nullptr) return end_;
            entity.external = true;
            const char* q = skip_space(p);
            // Without whitespace before it, NDATA is not recognised and the test for `>` reports
            // it.
            if (q != p && starts(q, end_, "NDATA"sv)) {
                const char* n = skip_space(q + 5);
                const char* n_end = name_end(n);
                // A parameter entity cannot be unparsed, so NDATA is malformed there even with a
                // good name.
                if (parameter || n == q + 5 || n_end == n) return malformed(q);
                entity.unparsed = true;
                q = n_end;
            }
            p = q;
        } else {
            return malformed(p);
        }
        p = skip_space(p);
        if (p == end_ || *p != '>') return malformed(p);
        // The first declaration of a name binds; parameter entities are not
        // expanded, so only their use is noted.
        if (!parameter && declaring_) entities_.try_emplace(name, entity);
        return p + 1;
    }

    // From just past the opening quote: past the closing one, or null when
    // there is none.
    const char* entity_value(const char* p, char quote_byte) {
        for (;;) {
            // `<` is no stop: a value may hold markup, which is judged where the entity is used.
            // `%` is one, as parameter entities may not be used within a declaration here.
            p = next_stop(p, end_, quote_byte, '%', '&');
            if (p == end_) return nullptr;
            const char c = *p;
            if (c == quote_byte) return p + 1;
            if (c == '%') {
                report(p, "parameter entity reference inside a declaration of the internal subset");
                ++p;
            } else if (c == '&') {
                // Character references are checked in full, named ones for their form.
                p = reference(p, RefIn::entity_value);
            } else {
                p = character(p);
            }
        }
    }
};

}  // namespace

std::vector<std::string> check_strict(std::size_t length, const char* text, TextEncoding encoding) {
    // The caller has settled the encoding, so the one in the XML declaration is checked for its
    // form but changes nothing.
    if (encoding == TextEncoding::utf8) return StrictScan(text, length, "UTF-8", false).run();
    const WideForm form = detect_wide_form(text, length);
    if (form == WideForm::none) return StrictScan(text, length, "UTF-8").run();
    // The scan keeps pointers into this string, so it has to live until run() returns. Positions
    // are found in the converted text; as columns count characters and not bytes, they hold for
    // the input too.
    const std::string utf8 = wide_to_utf8(text, length, form);
    const bool utf32 = form == WideForm::utf32le || form == WideForm::utf32be;
    // Any name other than UTF-8 makes the scan ignore the declared encoding, which no longer
    // describes the converted text.
    return StrictScan(utf8.data(), utf8.size(), utf32 ? "UTF-32" : "UTF-16").run();
}

}  // namespace vantrove
