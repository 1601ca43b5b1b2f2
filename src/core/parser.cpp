#include "core/parser.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>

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

// Tail record i becomes record i + delta of the table, its text at
// text_delta in the arena: records [first, last) are moved.
struct Relocation {
    const Node* from = nullptr;
    Node* to = nullptr;  // the table, less two records' offset: `to + i` is where i goes
    std::size_t first = 0, last = 0;
    NodeIndex delta = 0;
    std::uint32_t text_delta = 0;
    // The table's block as it was when the move began: the pages written
    // are made present first, by the thread that writes them.
    TableBlock table;
};

void relocate(Relocation r) noexcept {
    const auto at = static_cast<std::size_t>(reinterpret_cast<const char*>(r.to + r.first) -
                                             static_cast<const char*>(r.table.data));
    prefault_table(r.table, at, (r.last - r.first) * sizeof(Node));
    for (std::size_t i = r.first; i < r.last; ++i) {
        Node n = r.from[i];
        n.first_child += n.first_child != 0 ? r.delta : 0;
        n.next_sibling += n.next_sibling != 0 ? r.delta : 0;
        n.first_attr += n.first_attr != 0 ? r.delta : 0;
        n.value_offset += (n.flags & value_in_arena) != 0 ? r.text_delta : 0;
        r.to[i] = n;
    }
}

// A large input is read in two pieces at once: this thread reads from the
// start, a second one from a `<` near the middle (the split). The tail's
// reader cannot know what the head leaves open there, so it assumes the
// split is a tag's start inside at least one open element, records every end
// tag that closes an element opened before the split (a "pop"), and links
// the first node after each pop to nothing yet. When the head's reader
// reaches the split at the top of its loop (so the split really is a tag's
// start), it takes the tail's records up to the pop that would close its
// outermost open element, relocated, and reads on from there; past that pop
// the assumption no longer holds. If the head passes over the split (inside
// a comment, a value, ...), or the tail has not started by then, the head
// reads on alone and the tail's work is dropped: the result never depends
// on the split.
struct TailParse {
    struct Pop {
        std::size_t count;       // records written before it
        std::size_t arena_used;  // arena bytes written before it
        const char* resume;      // where reading goes on after it (null: the end)
    };
    // The tail's node table (its arena stays empty).
    ParsedDocument doc;
    // The head's arena, which never moves: the tail writes its text there
    // from `arena_base` on, past all the head can write before the split
    // (its slack included), `arena_used` bytes in all.
    TableBlock arena_block;
    std::size_t arena_base = 0;
    std::size_t arena_used = 0;
    std::vector<Pop> pops;
    // The first node linked after each pop (after the split for the first
    // entry), or 0; one more entry than pops once the tail is read.
    std::vector<NodeIndex> level_links;
    // The deepest attempt to open an element, as depth below the split's
    // level: the head's depth plus this must stay under the open limit.
    std::ptrdiff_t deepest = std::numeric_limits<std::ptrdiff_t>::min();
    bool failed = false;
    // 0: not started; 1: the tail's thread took it; 2: the head took it
    // back, and the tail is never read.
    std::atomic<int> claim{0};
    std::atomic<bool> abandoned{false};
    // Set by the tail's thread once it is read (or has failed).
    std::atomic<bool> read{false};
    // The head's answer to the tail's thread once it is read: 1, move
    // `share` into the table; 2, nothing more to do.
    std::atomic<int> go{0};
    Relocation share;
    // Whether the tail is read on a thread of its own (set before it starts).
    bool threaded = false;
    std::thread thread;

    TailParse() = default;
    TailParse(const TailParse&) = delete;
    TailParse& operator=(const TailParse&) = delete;
    ~TailParse() { finish(); }

    // Stops the tail's thread if it still runs, and waits for it.
    void finish() noexcept {
        abandoned.store(true, std::memory_order_relaxed);
        answer(2);
        if (thread.joinable()) thread.join();
    }
    void answer(int what) noexcept {
        int expected = 0;
        if (go.compare_exchange_strong(expected, what)) go.notify_one();
    }
    // Whether the tail was read and can be taken. When it cannot, the
    // tail's thread is told to stop.
    bool ready() {
        int expected = 0;
        // Taken back now, or before (no thread could be started).
        if (claim.compare_exchange_strong(expected, 2) || expected == 2) return false;
        read.wait(false);
        if (failed) answer(2);
        return !failed;
    }
};

// Empty tables for reading `length` input bytes: the arena reserved, the
// node array sized from an estimate, with record 0 (no node) and record 1
// (the document) zero.
ParsedDocument empty_tables(std::size_t length, TableMemory memory, bool with_arena = true) {
    ParsedDocument doc;
    doc.memory = std::move(memory);
    TableMemoryCache* const cache = doc.memory.get();
    if (length != 0 && with_arena) {
        // Text runs are copies of input bytes, so the input's length is all
        // the arena can ever need; reserving it up front means the arena
        // never moves. Pages not written are never touched. Two slacks: a
        // tail read on its own writes past the head's.
        doc.arena.reserve(length + 2 * arena_slack, cache);
    }
    // The capacity follows the estimate and its doublings, whatever room the
    // block has beyond it.
    const std::size_t capacity = length / 35 + 64;
    doc.node_block = acquire_table_block(capacity * sizeof(Node), cache);
    doc.nodes = static_cast<Node*>(doc.node_block.data);
    doc.node_capacity = capacity;
    std::memset(doc.nodes, 0, 2 * sizeof(Node));
    doc.node_count = 2;
    return doc;
}

class Parser {
public:
    // Reads into `tables` (see empty_tables).
    Parser(const char* text, std::size_t length, const ParseOptions& options, ParsedDocument tables)
        : begin_(text), end_(text + length), length_(length), options_(options), doc_(std::move(tables)) {}

    // Reads the whole input; with a tail, the part from `split` on is taken
    // from it when it can be.
    ParsedDocument run(const char* split = nullptr, TailParse* tail = nullptr) {
        doc_.source = begin_;
        doc_.info.decoded = options_.unescape;
        if (length_ != 0) {
            // Instances of one loop: decoding costs the default mode
            // nothing, not even a test per text run, and reading in one
            // piece pays nothing for the split.
            if (split == nullptr) {
                if (options_.unescape)
                    parse_content<true, Piece::whole>(begin_, nullptr, nullptr);
                else
                    parse_content<false, Piece::whole>(begin_, nullptr, nullptr);
            } else if (options_.unescape) {
                parse_content<true, Piece::head>(begin_, split, tail);
            } else {
                parse_content<false, Piece::head>(begin_, split, tail);
            }
        }
        return std::move(doc_);
    }

    // Reads the input from `split` on into the tail's own table.
    void run_tail(const char* split, TailParse& tail) {
        doc_.source = begin_;
        if (options_.unescape)
            parse_content<true, Piece::tail>(split, nullptr, &tail);
        else
            parse_content<false, Piece::tail>(split, nullptr, &tail);
        tail.doc = std::move(doc_);
    }

private:
    const char* const begin_;
    const char* const end_;
    const std::size_t length_;
    const ParseOptions options_;
    ParsedDocument doc_;

    // Room for `total` records (their pages are not made present here).
    void reserve_records(std::size_t total) {
        if (total > doc_.node_capacity) {
            std::size_t capacity = doc_.node_capacity;
            while (capacity < total) capacity *= 2;
            grow_table_block(doc_.node_block, capacity * sizeof(Node), doc_.memory.get());
            doc_.nodes = static_cast<Node*>(doc_.node_block.data);
            doc_.node_capacity = capacity;
        }
    }

    // Where the next stretch of records written from `count` ends: the array
    // is doubled first when full (doc_ always holds the live array, so a
    // failure releases it), and that stretch's pages made present (see
    // prefault_table). Records are written in order, so never more than a
    // stretch beyond what is written is present.
    [[gnu::noinline]] std::size_t next_stretch(std::size_t count) {
        reserve_records(count + 1);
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

    // The same for the tail's part of the head's arena: makes at least
    // `needed` bytes from its start present (never past the arena's end,
    // which holds every run plus the slack); returns the size made present.
    [[gnu::noinline]] static std::size_t grow_tail_arena(TailParse& tail, std::size_t before, std::size_t needed) {
        const std::size_t room = tail.arena_block.bytes - tail.arena_base;
        const std::size_t size = std::min(room, std::max(before + prefault_stretch(before), needed));
        prefault_table(tail.arena_block, tail.arena_base + before, size - before);
        return size;
    }

    // The main loop. Its state lives in locals rather than members, so that
    // stores into the table never force the compiler to reload it.
    enum class Piece { whole, head, tail };

    template <bool Unescape, Piece Part>
    void parse_content(const char* start, const char* split, TailParse* tail) {
        constexpr bool Tail = Part == Piece::tail;
        const char* const begin = begin_;
        const char* const end = end_;
        Node* nodes = doc_.nodes;
        std::size_t count = 2;
        std::size_t stretch_end = next_stretch(count);
        char* arena = Tail ? static_cast<char*>(tail->arena_block.data) + tail->arena_base : doc_.arena.data();
        std::size_t arena_used = 0;
        std::size_t arena_size = Tail ? 0 : doc_.arena.size();
        NodeIndex root = 0;
        // The link that the next node at the current level goes into: the
        // first_child of a newly opened element (or of record 1), else the
        // next_sibling of the previous node at that level.
        // The tail links its first node from record 1's next_sibling, which
        // stands for whatever the head links from at the split.
        NodeIndex link_node = 1;
        NodeIndex Node::*link_field = Tail ? &Node::next_sibling : &Node::first_child;
        // Elements opened at each depth; closing one makes it the previous
        // node of the level below.
        std::array<NodeIndex, max_open_depth + 1> open;
        std::size_t depth = 0;
        // The tail's bookkeeping, in locals for the same reason.
        std::size_t pops_seen = 0;
        std::ptrdiff_t deepest = std::numeric_limits<std::ptrdiff_t>::min();
        std::size_t rounds = 0;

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
            if constexpr (Tail) {
                const auto below_split = static_cast<std::ptrdiff_t>(depth) - static_cast<std::ptrdiff_t>(pops_seen);
                deepest = std::max(deepest, below_split);
            }
            if (depth < max_open_depth) {
                open[++depth] = element;
                link_node = element;
                link_field = &Node::first_child;
            }
        };
        // Makes room for `length` bytes (plus the slack) at the arena's end.
        auto reserve_arena = [&](std::size_t length) {
            if (arena_size - arena_used < length + arena_slack) {
                if constexpr (Tail) {
                    arena_size = grow_tail_arena(*tail, arena_size, arena_used + length + arena_slack);
                } else {
                    arena = grow_arena(arena_used, length + arena_slack);
                    arena_size = doc_.arena.size();
                }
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
            if constexpr (!Tail) {
                if (depth == 0 && root == 0) root = element;
            }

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
                if (next != nullptr && !Tail && options_.comments && doc_.info.doctype_len == 0 && depth == 0) {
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

        // The tail's records and text, up to the pop that closes the head's
        // outermost open element, join the table as if this loop had read
        // them. Returns false when they cannot (the loop then reads on from
        // the split); else `resume` is where reading goes on, null at the end.
        auto take_tail = [&](TailParse& t, const char*& resume) -> bool {
            const std::size_t open_here = depth;
            if (open_here == 0) return false;
            if (static_cast<std::ptrdiff_t>(open_here) + t.deepest >= static_cast<std::ptrdiff_t>(max_open_depth))
                return false;
            const bool cut = t.pops.size() >= open_here;
            const std::size_t records = cut ? t.pops[open_here - 1].count : t.doc.node_count;
            const std::size_t text = cut ? t.pops[open_here - 1].arena_used : t.arena_used;
            const std::size_t levels = cut ? open_here : t.pops.size() + 1;
            resume = cut ? t.pops[open_here - 1].resume : nullptr;

            const std::size_t added = records - 2;
            reserve_records(count + added);
            nodes = doc_.nodes;
            // The records are moved in two halves, the second by the tail's
            // thread when it has one. The text is in place already.
            Relocation first_half{t.doc.nodes,
                                  nodes + count - 2,
                                  2,
                                  records,
                                  static_cast<NodeIndex>(count - 2),
                                  static_cast<std::uint32_t>(t.arena_base),
                                  doc_.node_block};
            Relocation second_half = first_half;
            first_half.last = second_half.first = 2 + added / 2;
            if (t.threaded) {
                t.share = second_half;
                t.answer(1);
            } else {
                relocate(second_half);
            }
            relocate(first_half);
            t.finish();
            doc_.node_block.present = std::max(doc_.node_block.present, (count + added) * sizeof(Node));
            // The first node after the split continues the level open here;
            // the first after the j-th pop follows the element that pop closed.
            for (std::size_t j = 0; j < levels; ++j) {
                const NodeIndex first = t.level_links[j];
                if (first == 0) continue;
                if (j == 0)
                    nodes[link_node].*link_field = first + first_half.delta;
                else
                    nodes[open[open_here - j + 1]].next_sibling = first + first_half.delta;
            }
            count += added;
            if (text != 0) {
                // What the head writes from here on follows the tail's text.
                arena_used = t.arena_base + text;
                doc_.arena.resize(arena_used);
                arena_size = arena_used;
            }
            stretch_end = next_stretch(count);
            nodes = doc_.nodes;
            if (cut) {
                depth = 0;
                link_node = open[1];
                link_field = &Node::next_sibling;
            }
            return true;
        };

        const char* p = start;
        // A byte order mark is not text.
        if (!Tail && end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
        while (p < end) {
            if constexpr (Tail) {
                if ((++rounds & 1023) == 0 && tail->abandoned.load(std::memory_order_relaxed)) {
                    tail->failed = true;
                    return;
                }
            }
            const char* lt = find_byte(p, end, '<');
            // Whitespace outside the root element is not part of the document.
            // The tail's first level is inside one (or its records are not used).
            if (lt > p && (Tail || depth != 0 || !only_whitespace(p, lt))) add_text(p, lt);
            if constexpr (Part == Piece::head) {
                if (split != nullptr && lt >= split) {
                    const char* resume = nullptr;
                    if (lt == split && tail->ready() && take_tail(*tail, resume)) {
                        split = nullptr;
                        if (resume == nullptr) break;
                        p = resume;
                        continue;
                    }
                    // Passed over (the split lies inside markup) or not taken.
                    // The tail's thread stops before this one writes text
                    // where the tail wrote its own.
                    tail->finish();
                    split = nullptr;
                }
            }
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
                } else if constexpr (Tail) {
                    // Closes an element opened before the split.
                    tail->pops.push_back({count, arena_used, next});
                    ++pops_seen;
                    tail->level_links.push_back(nodes[1].next_sibling);
                    nodes[1].next_sibling = 0;
                    link_node = 1;
                    link_field = &Node::next_sibling;
                    // The head never has more open than this.
                    if (pops_seen > max_open_depth) break;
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
        if constexpr (Tail) {
            tail->level_links.push_back(nodes[1].next_sibling);
            tail->deepest = deepest;
        }
        doc_.node_count = count;
        doc_.root = root;
        if constexpr (Tail)
            tail->arena_used = arena_used;
        else
            doc_.arena.resize(arena_used);
    }

    const char* skip(const char* lt) const {
        const char* gt = find_byte(lt + 1, end_, '>');
        return gt == end_ ? nullptr : gt + 1;
    }
};

// Inputs from this size on are read in two pieces when a second core is free
// to take one: below it, starting a thread costs more than it saves. Up to
// the second size, only when the memory cache keeps freed tables: in a new
// process the second piece's tables would be fresh pages, which cost more
// than the second core saves.
constexpr std::size_t two_piece_threshold = std::size_t{256} << 10;
constexpr std::size_t two_piece_fresh_threshold = std::size_t{4} << 20;
// From this size on, one piece again: the second piece's node table lives
// beside the whole one until it is moved in, half as much again at the
// peak, and for such inputs the memory counts more than the time.
constexpr std::size_t two_piece_limit = std::size_t{64} << 20;

// Whether this thread may run on more than one core.
bool has_second_core() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return false;
    return CPU_COUNT(&set) > 1;
}

// The first `<` at or after `from` that starts a start tag, looked for in a
// bounded stretch; null when there is none.
const char* find_split(const char* from, const char* end) {
    const char* stop = end - from > (std::ptrdiff_t{64} << 10) ? from + (std::ptrdiff_t{64} << 10) : end;
    for (const char* p = from; p + 1 < stop; ++p) {
        p = find_byte(p, stop, '<');
        if (p + 1 >= stop) return nullptr;
        if (is(p[1], name_start)) return p;
    }
    return nullptr;
}

// Reads the tail into the tables prepared in `tail.doc`, unless the head
// took it back first.
void read_tail(const char* text, std::size_t length, const ParseOptions& options, const char* split,
               TailParse& tail) noexcept {
    int expected = 0;
    if (!tail.claim.compare_exchange_strong(expected, 1)) return;
    try {
        Parser(text, length, options, std::move(tail.doc)).run_tail(split, tail);
    } catch (...) {
        tail.failed = true;
    }
    tail.read.store(true);
    if (!tail.threaded) return;
    tail.read.notify_one();
    tail.go.wait(0);
    if (tail.go.load() == 1) relocate(tail.share);
}

ParsedDocument parse_checked(const char* text, std::size_t length, const ParseOptions& options, TableMemory memory,
                             const char* split, bool same_thread) {
    const TableMemory cache = memory;
    try {
        // The head's tables are taken first, then the tail's, both on this
        // thread: which kept memory goes to which table never depends on
        // how the threads run.
        ParsedDocument tables = empty_tables(length, std::move(memory));
        if (split == nullptr) return Parser(text, length, options, std::move(tables)).run();
        const TableBlock arena = tables.arena.block();
        Parser head(text, length, options, std::move(tables));
        // Declared after the head, so that on the way out the tail's thread
        // has stopped before the head's arena, which it writes, is freed.
        TailParse tail;
        tail.doc = empty_tables(static_cast<std::size_t>(text + length - split), cache, false);
        tail.arena_block = arena;
        tail.arena_base = static_cast<std::size_t>(split - text) + arena_slack;
        if (same_thread) {
            read_tail(text, length, options, split, tail);
        } else {
            tail.threaded = true;
            try {
                tail.thread = std::thread(
                    [&tail, text, length, options, split] { read_tail(text, length, options, split, tail); });
            } catch (const std::system_error&) {
                tail.threaded = false;
                tail.claim.store(2);
            }
        }
        ParsedDocument doc = head.run(split, &tail);
        tail.finish();
        return doc;
    } catch (const std::bad_alloc&) {
        // The failed parse's tables went to the cache as they were freed: a
        // process short of memory gets them back, with all else kept.
        if (cache) cache->clear();
        throw;
    }
}

}  // namespace

ParsedDocument parse_document(const char* text, std::size_t length, const ParseOptions& options, TableMemory memory) {
    if (length > max_document_length) throw std::length_error("XML input of 4 GiB or more is not supported");
    // Counted as running for the whole parse, so that of parses started
    // together on several threads at most one is read in two pieces.
    struct Running {
        TableMemory cache;
        bool alone;
        explicit Running(TableMemory c) : cache(std::move(c)), alone(!cache || cache->enter_parse() == 0) {}
        ~Running() {
            if (cache) cache->leave_parse();
        }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } running(memory);
    const char* split = nullptr;
    const bool worth_it =
        length < two_piece_limit && (length >= two_piece_fresh_threshold ||
                                     (length >= two_piece_threshold && (!memory || memory->kept_blocks() != 0)));
    if (worth_it && running.alone && has_second_core()) split = find_split(text + length / 2, text + length);
    return parse_checked(text, length, options, std::move(memory), split, false);
}

ParsedDocument parse_document_split(const char* text, std::size_t length, std::size_t split,
                                    const ParseOptions& options, TableMemory memory) {
    if (length > max_document_length) throw std::length_error("XML input of 4 GiB or more is not supported");
    const char* at = split < length && text[split] == '<' ? text + split : nullptr;
    return parse_checked(text, length, options, std::move(memory), at, true);
}

}  // namespace vantrove
