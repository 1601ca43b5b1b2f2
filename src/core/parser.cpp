#include "core/parser.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/byte_scan.hpp"
#include "core/char_class.hpp"
#include "core/references.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrove {
namespace {

// The grammar's byte classes, shared with the checker. The parser reads
// names leniently: every byte of a multi-byte character may start or
// continue one.
constexpr std::uint8_t ws = chars::space;
constexpr std::uint8_t name_start = chars::name_start | chars::non_ascii;
constexpr std::uint8_t name_char = chars::name_char | chars::non_ascii;

using chars::is;

// At most 255 elements are open at once; deeper tags are created but not
// opened, which keeps every later walk of the table bounded.
constexpr std::size_t max_open_depth = 255;

using scan::find_byte;

// Runs of up to 16 bytes (indentation, a word, a number: most runs) are
// copied into the arena with one 16-byte store.
constexpr std::size_t inline_scan = scan::block;

// First `needle` (of size m) at or after `p` lying wholly before `end`, or null.
const char* find(const char* p, const char* end, const char* needle, std::size_t m) {
    while (end - p >= static_cast<std::ptrdiff_t>(m)) {
        const void* hit = std::memchr(p, needle[0], static_cast<std::size_t>(end - p) - m + 1);
        if (hit == nullptr) return nullptr;
        const char* at = static_cast<const char*>(hit);
        if (std::memcmp(at, needle, m) == 0) return at;
        p = at + 1;
    }
    return nullptr;
}

inline const char* scan_name(const char* p, const char* end) {
    while (p < end && is(*p, name_char)) ++p;
    return p;
}

inline const char* skip_ws(const char* p, const char* end) {
    while (p < end && is(*p, ws)) ++p;
    return p;
}

inline bool only_whitespace(const char* p, const char* end) { return skip_ws(p, end) == end; }

// Passes over a document type declaration starting at `lt`: quoted strings,
// and comments and processing instructions of the internal subset, may
// hold any bytes; the declaration ends at the first `>` outside them and
// outside the subset. Returns the byte after that `>`, or null at the end.
const char* skip_doctype(const char* lt, const char* end) {
    bool in_subset = false;
    for (const char* p = lt + 9; p < end;) {
        const char c = *p;
        if (c == '"' || c == '\'') {
            const char* closing = find_byte(p + 1, end, c);
            if (closing == end) return nullptr;
            p = closing + 1;
        } else if (!in_subset) {
            if (c == '>') return p + 1;
            in_subset = c == '[';
            ++p;
        } else if (c == ']') {
            in_subset = false;
            ++p;
        } else if (c == '<' && end - p > 3 && p[1] == '!' && p[2] == '-' && p[3] == '-') {
            const char* k = find(p + 4, end, "-->", 3);
            if (k == nullptr) return nullptr;
            p = k + 3;
        } else if (c == '<' && end - p > 1 && p[1] == '?') {
            const char* k = find(p + 2, end, "?>", 2);
            if (k == nullptr) return nullptr;
            p = k + 2;
        } else {
            ++p;
        }
    }
    return nullptr;
}

// The text arena is filled through a write cursor; its vector size runs
// ahead of the cursor by at least 64 bytes, so a run of up to 64 bytes can be
// stored with a few 16-byte writes instead of a call to memcpy. The size is
// cut back to the cursor at the end.
constexpr std::size_t arena_slack = 64;

// The tables' pages are made present a stretch at a time, ahead of the
// writes: an eighth of what is written so far, from 64 KiB to 1 MiB. A page
// made present and never written costs as much as one written (the kernel
// clears it), which for a small document was a quarter of its pages; a large
// one still makes few requests.
inline std::size_t prefault_stretch(std::size_t written) {
    return std::clamp(written / 8, std::size_t{64} << 10, std::size_t{1} << 20);
}

// Stores a whole record with two 16-byte writes (links zero, padding zero),
// so the array needs no zeroing pass and no field-by-field stores.
static_assert(offsetof(Node, name_offset) == 0 && offsetof(Node, name_len) == 4 && offsetof(Node, first_child) == 8 &&
                  offsetof(Node, next_sibling) == 12 && offsetof(Node, first_attr) == 16 &&
                  offsetof(Node, value_offset) == 20 && offsetof(Node, value_len) == 24 && offsetof(Node, kind) == 28 &&
                  offsetof(Node, flags) == 29,
              "store_node writes the record layout of node_table.hpp");

inline void store_node(Node* at, std::uint32_t name_offset, std::uint32_t name_len, std::uint32_t value_offset,
                       std::uint32_t value_len, NodeKind kind, std::uint8_t flags) {
#if defined(__SSE2__)
    const auto kind_flags = static_cast<int>(static_cast<std::uint32_t>(kind) | std::uint32_t{flags} << 8);
    auto* words = reinterpret_cast<__m128i*>(at);
    _mm_storeu_si128(words, _mm_set_epi32(0, 0, static_cast<int>(name_len), static_cast<int>(name_offset)));
    _mm_storeu_si128(words + 1,
                     _mm_set_epi32(kind_flags, static_cast<int>(value_len), static_cast<int>(value_offset), 0));
#else
    std::memset(static_cast<void*>(at), 0, sizeof(Node));
    at->name_offset = name_offset;
    at->name_len = name_len;
    at->value_offset = value_offset;
    at->value_len = value_len;
    at->kind = kind;
    at->flags = flags;
#endif
}

class Parser {
public:
    Parser(const char* text, std::size_t length, const ParseOptions& options, TableMemory memory)
        : begin_(text), end_(text + length), length_(length), options_(options) {
        doc_.memory = std::move(memory);
    }

    ParsedDocument run() {
        TableMemoryCache* const cache = doc_.memory.get();
        if (length_ != 0) {
            // Text runs are copies of input bytes, so the input's length is
            // all the arena can ever need; reserving it up front means the
            // arena never moves. Pages not written are never touched.
            doc_.arena.reserve(length_ + arena_slack, cache);
        }
        // The capacity follows the estimate and its doublings, whatever
        // room the block has beyond it.
        const std::size_t capacity = length_ / 35 + 64;
        doc_.node_block = acquire_table_block(capacity * sizeof(Node), cache);
        doc_.nodes = static_cast<Node*>(doc_.node_block.data);
        doc_.node_capacity = capacity;
        doc_.source = begin_;
        doc_.root = 0;
        std::memset(doc_.nodes, 0, 2 * sizeof(Node));
        doc_.node_count = 2;
        doc_.info.decoded = options_.unescape;
        if (length_ != 0) {
            // Two instances of one loop: decoding costs the default mode
            // nothing, not even a test per text run.
            if (options_.unescape)
                parse_content<true>();
            else
                parse_content<false>();
        }
        return std::move(doc_);
    }

private:
    const char* const begin_;
    const char* const end_;
    const std::size_t length_;
    const ParseOptions options_;
    ParsedDocument doc_;

    // Where the next stretch of records written from `count` ends: the array
    // is doubled first when full (doc_ always holds the live array, so a
    // failure releases it), and that stretch's pages made present (see
    // prefault_table). Records are written in order, so never more than a
    // stretch beyond what is written is present.
    [[gnu::noinline]] std::size_t next_stretch(std::size_t count) {
        if (count == doc_.node_capacity) {
            const std::size_t capacity = doc_.node_capacity * 2;
            grow_table_block(doc_.node_block, capacity * sizeof(Node), doc_.memory.get());
            doc_.nodes = static_cast<Node*>(doc_.node_block.data);
            doc_.node_capacity = capacity;
        }
        const std::size_t stop =
            std::min(doc_.node_capacity, count + prefault_stretch(count * sizeof(Node)) / sizeof(Node));
        prefault_table(doc_.node_block, count * sizeof(Node), (stop - count) * sizeof(Node));
        return stop;
    }

    // Makes at least `needed` bytes writable past `used`; never past the
    // reservation, which holds every run plus the slack.
    [[gnu::noinline]] char* grow_arena(std::size_t used, std::size_t needed) {
        const std::size_t before = doc_.arena.size();
        std::size_t size = before + prefault_stretch(before);
        if (size < used + needed) size = used + needed;
        if (size > doc_.arena.capacity()) size = doc_.arena.capacity();
        doc_.arena.resize(size);
        doc_.arena.prefault(before, size - before);
        return doc_.arena.data();
    }

    // The main loop. Its state lives in locals rather than members, so that
    // stores into the table never force the compiler to reload it.
    template <bool Unescape>
    void parse_content() {
        const char* const begin = begin_;
        const char* const end = end_;
        Node* nodes = doc_.nodes;
        std::size_t count = 2;
        std::size_t stretch_end = next_stretch(count);
        char* arena = doc_.arena.data();
        std::size_t arena_used = 0;
        std::size_t arena_size = doc_.arena.size();
        NodeIndex root = 0;
        // The link that the next node at the current level goes into: the
        // first_child of a newly opened element (or of record 1), else the
        // next_sibling of the previous node at that level.
        NodeIndex link_node = 1;
        NodeIndex Node::*link_field = &Node::first_child;
        // Elements opened at each depth; closing one makes it the previous
        // node of the level below.
        std::array<NodeIndex, max_open_depth + 1> open;
        std::size_t depth = 0;

        auto offset_of = [begin](const char* at) { return static_cast<std::uint32_t>(at - begin); };
        auto add_node = [&](std::uint32_t name_offset, std::uint32_t name_len, std::uint32_t value_offset,
                            std::uint32_t value_len, NodeKind kind, std::uint8_t flags) {
            if (count == stretch_end) {
                stretch_end = next_stretch(count);
                nodes = doc_.nodes;
            }
            store_node(nodes + count, name_offset, name_len, value_offset, value_len, kind, flags);
            return static_cast<NodeIndex>(count++);
        };
        auto link = [&](NodeIndex node) {
            nodes[link_node].*link_field = node;
            link_node = node;
            link_field = &Node::next_sibling;
        };
        auto open_element = [&](NodeIndex element) {
            if (depth < max_open_depth) {
                open[++depth] = element;
                link_node = element;
                link_field = &Node::first_child;
            }
        };
        // Makes room for `length` bytes (plus the slack) at the arena's end.
        auto reserve_arena = [&](std::size_t length) {
            if (arena_size - arena_used < length + arena_slack) {
                arena = grow_arena(arena_used, length + arena_slack);
                arena_size = doc_.arena.size();
            }
        };
        // The value of a CDATA section, comment or processing instruction:
        // read in place, or copied with its line ends normalised.
        struct Value {
            std::uint32_t offset, length;
            std::uint8_t flags;
        };
        auto markup_value = [&](const char* from, const char* to) -> Value {
            const auto length = static_cast<std::size_t>(to - from);
            if constexpr (Unescape) {
                if (std::memchr(from, '\r', length) != nullptr) {
                    reserve_arena(length);
                    const std::size_t written = normalize_line_ends(from, to, arena + arena_used);
                    const Value value{static_cast<std::uint32_t>(arena_used), static_cast<std::uint32_t>(written),
                                      value_in_arena};
                    arena_used += written;
                    return value;
                }
            }
            return Value{offset_of(from), static_cast<std::uint32_t>(length), 0};
        };
        auto add_markup_node = [&](NodeKind kind, const char* name, const char* name_end, const char* from,
                                   const char* to) {
            const Value value = markup_value(from, to);
            link(add_node(offset_of(name), static_cast<std::uint32_t>(name_end - name), value.offset, value.length,
                          kind, value.flags));
        };
        // A text node for [p, lt), its bytes appended to the arena.
        auto add_text = [&](const char* p, const char* lt) {
            const auto length = static_cast<std::size_t>(lt - p);
            reserve_arena(length);
            char* to = arena + arena_used;
            if constexpr (Unescape) {
                // One pass copies the run up to its first reference or
                // carriage return; only a run that holds one is decoded.
                std::size_t written = scan::copy_until_either(p, length, end, to, '&', '\r');
                if (written != length) written += decode_text(p + written, lt, to + written);
                link(add_node(offset_of(p), 0, static_cast<std::uint32_t>(arena_used),
                              static_cast<std::uint32_t>(written), NodeKind::Text, value_in_arena));
                arena_used += written;
                return;
            }
#if defined(__SSE2__)
            // Whole blocks are read from the run and what follows it, so
            // only where the input still holds them.
            const auto copy_block = [&](std::size_t at) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)));
            };
            if (length <= inline_scan && end - p >= static_cast<std::ptrdiff_t>(inline_scan)) {
                copy_block(0);
            } else if (length <= arena_slack && end - p >= static_cast<std::ptrdiff_t>(arena_slack)) {
                for (std::size_t at = 0; at < arena_slack; at += inline_scan) copy_block(at);
            } else
#endif
            {
                std::memcpy(to, p, length);
            }
            const NodeIndex node = add_node(offset_of(p), 0, static_cast<std::uint32_t>(arena_used),
                                            static_cast<std::uint32_t>(length), NodeKind::Text, value_in_arena);
            arena_used += length;
            link(node);
        };
        // A start tag at lt; returns where the main loop resumes, or null to
        // stop parsing.
        auto start_tag = [&](const char* lt) -> const char* {
            const char* const name = lt + 1;
            const char* p = scan_name(lt + 2, end);
            const NodeIndex element =
                add_node(offset_of(name), static_cast<std::uint32_t>(p - name), 0, 0, NodeKind::Element, 0);
            link(element);
            if (depth == 0 && root == 0) root = element;

            // Attributes follow their element directly, each linked from the
            // previous one (the first from the element's first_attr).
            NodeIndex attr_link_node = element;
            NodeIndex Node::*attr_link_field = &Node::first_attr;
            while (true) {
                p = skip_ws(p, end);
                if (p == end) return nullptr;
                const char b = *p;
                if (b == '>') {
                    open_element(element);
                    return p + 1;
                }
                if (b == '/') {
                    if (p + 1 == end) return nullptr;
                    // A `/` not followed by `>`: the element stays empty and
                    // the rest of the tag is read as text at this level.
                    return p[1] == '>' ? p + 2 : p + 1;
                }
                if (!is(b, name_start)) {
                    // Broken-off tag: the element is opened and `b` starts text.
                    open_element(element);
                    return p;
                }
                const char* const attr_name = p;
                const char* const attr_name_end = scan_name(p + 1, end);
                // Most attributes are written name="value", with no space
                // around the `=`: those are checked for first.
                const char* q = attr_name_end;
                if (q < end && *q != '=') q = skip_ws(q, end);
                std::uint32_t value_offset = 0, value_len = 0;
                std::uint8_t value_flags = 0;
                if (q < end && *q == '=') {
                    ++q;
                    if (q < end && *q != '"' && *q != '\'') q = skip_ws(q, end);
                    if (q < end && (*q == '"' || *q == '\'')) {
                        const char* const value = q + 1;
                        bool decode = false;
                        // Each quote is a constant of its own call, which
                        // spares the search building its pattern at run time.
                        const auto closing_quote = [&](char quote) {
                            if constexpr (Unescape)
                                return scan::find_quote_noting(value, end, quote, '&', '\r', '\n', '\t', decode);
                            else
                                return find_byte(value, end, quote);
                        };
                        const char* const closing = *q == '"' ? closing_quote('"') : closing_quote('\'');
                        value_offset = offset_of(value);
                        value_len = static_cast<std::uint32_t>(closing - value);
                        if constexpr (Unescape) {
                            // Only values that change are copied, decoded.
                            if (decode) {
                                reserve_arena(value_len);
                                const std::size_t written = decode_attribute_value(value, closing, arena + arena_used);
                                value_offset = static_cast<std::uint32_t>(arena_used);
                                value_len = static_cast<std::uint32_t>(written);
                                value_flags = value_in_arena;
                                arena_used += written;
                            }
                        }
                        q = closing == end ? end : closing + 1;
                    }
                }
                const NodeIndex attr =
                    add_node(offset_of(attr_name), static_cast<std::uint32_t>(attr_name_end - attr_name), value_offset,
                             value_len, NodeKind::Attribute, value_flags);
                nodes[attr_link_node].*attr_link_field = attr;
                attr_link_node = attr;
                attr_link_field = &Node::next_sibling;
                if (q == end) return nullptr;
                p = q;
            }
        };

        // `<!`: a comment, a CDATA section or a document type declaration.
        auto markup_declaration = [&](const char* lt) -> const char* {
            const std::size_t left = static_cast<std::size_t>(end - lt);
            if (left > 3 && lt[2] == '-' && lt[3] == '-') {
                const char* k = find(lt + 4, end, "-->", 3);
                if (k == nullptr) return nullptr;
                if (options_.comments) add_markup_node(NodeKind::Comment, lt + 4, lt + 4, lt + 4, k);
                return k + 3;
            }
            if (left > 8 && std::memcmp(lt + 2, "[CDATA[", 7) == 0) {
                const char* k = find(lt + 9, end, "]]>", 3);
                if (k == nullptr) return nullptr;
                add_markup_node(NodeKind::CData, lt + 9, lt + 9, lt + 9, k);
                return k + 3;
            }
            if (left > 8 && (std::memcmp(lt + 2, "DOCTYPE", 7) == 0 || std::memcmp(lt + 2, "doctype", 7) == 0)) {
                const char* next = skip_doctype(lt, end);
                if (next != nullptr && options_.comments && doc_.info.doctype_len == 0 && depth == 0) {
                    doc_.info.doctype_offset = offset_of(lt);
                    doc_.info.doctype_len = static_cast<std::uint32_t>(next - lt);
                    doc_.info.doctype_before = static_cast<NodeIndex>(count);
                }
                return next;
            }
            return skip(lt);
        };
        // `<?`: a processing instruction; the XML declaration is none.
        auto processing_instruction = [&](const char* lt) -> const char* {
            const char* k = find(lt + 2, end, "?>", 2);
            if (k == nullptr) return nullptr;
            if (options_.comments && is(lt[2], name_start)) {
                const char* target_end = scan_name(lt + 3, k);
                const bool declaration = target_end - (lt + 2) == 3 && (lt[2] | 0x20) == 'x' && (lt[3] | 0x20) == 'm' &&
                                         (lt[4] | 0x20) == 'l';
                if (!declaration)
                    add_markup_node(NodeKind::ProcessingInstruction, lt + 2, target_end, skip_ws(target_end, k), k);
            }
            return k + 2;
        };

        const char* p = begin;
        // A byte order mark is not text.
        if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
        while (p < end) {
            const char* lt = find_byte(p, end, '<');
            // Whitespace outside the root element is not part of the document.
            if (lt > p && (depth != 0 || !only_whitespace(p, lt))) add_text(p, lt);
            if (end - lt <= 1) break;  // no `<`, or one as the last byte
            const char c = lt[1];
            const char* next;
            if (is(c, name_start)) {
                next = start_tag(lt);
            } else if (c == '/') {
                const char* gt = find_byte(lt + 2, end, '>');
                next = gt == end ? nullptr : gt + 1;
                if (depth > 0) {
                    link_node = open[depth--];
                    link_field = &Node::next_sibling;
                }
            } else if (c == '!') {
                next = markup_declaration(lt);
            } else if (c == '?') {
                next = processing_instruction(lt);
            } else {
                next = skip(lt);
            }
            if (next == nullptr) break;
            p = next;
        }
        doc_.node_count = count;
        doc_.root = root;
        doc_.arena.resize(arena_used);
    }

    const char* skip(const char* lt) const {
        const char* gt = find_byte(lt + 1, end_, '>');
        return gt == end_ ? nullptr : gt + 1;
    }
};

}  // namespace

ParsedDocument parse_document(const char* text, std::size_t length, const ParseOptions& options, TableMemory memory) {
    if (length > max_document_length) throw std::length_error("XML input of 4 GiB or more is not supported");
    const TableMemory cache = memory;
    try {
        return Parser(text, length, options, std::move(memory)).run();
    } catch (const std::bad_alloc&) {
        // The failed parse's tables went to the cache as they were freed: a
        // process short of memory gets them back, with all else kept.
        if (cache) cache->clear();
        throw;
    }
}

}  // namespace vantrove
