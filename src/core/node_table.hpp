// The in-memory form of a parsed document: one flat array of fixed-size node
// records linked by 32-bit indexes, a byte arena for copied text runs, and a
// pointer to the source text that names and attribute values are read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/attribute_index.hpp"
#include "core/element_index.hpp"
#include "core/table_memory.hpp"

namespace vantrove {

// Index into the node array. 0 is "no node" in every link field; record 1 is
// the document node; index order is document order.
using NodeIndex = std::uint32_t;

enum class NodeKind : std::uint8_t {
    Document = 0,
    Element = 1,
    Text = 2,
    Comment = 3,
    CData = 4,
    ProcessingInstruction = 5,
    Attribute = 6,
};

// Node::flags bit: the value lives in the arena rather than in the source.
inline constexpr std::uint8_t value_in_arena = 1;

// Inputs are addressed with 32-bit offsets, so anything of 4 GiB or more is
// refused before parsing rather than silently wrapped.
inline constexpr std::size_t max_document_length = 0xFFFFFFFFu;

// One record, 32 bytes. The name is kept as an offset into the source rather
// than a pointer so that the value length can be a full 32 bits (values are
// never cut) while the record still fits half a cache line.
struct Node {
    std::uint32_t name_offset;  // element/attribute/PI target: name start; text, CDATA, comment: start
    std::uint32_t name_len;     // 0 but for elements, attributes and PI targets
    NodeIndex first_child;
    NodeIndex next_sibling;  // next child, or next attribute of the same element
    NodeIndex first_attr;
    std::uint32_t value_offset;  // into the source, or into the arena (value_in_arena)
    std::uint32_t value_len;
    NodeKind kind;
    std::uint8_t flags;
};
static_assert(sizeof(Node) == 32, "node records are 32 bytes");

// Append-only byte buffer for copied text runs; values inside it are
// addressed by offset, so growing it never invalidates a node. A vector-like
// buffer whose memory comes from the table memory (mapped when large) and
// whose growth leaves new bytes uninitialized: they are always written
// before they are read.
class TextArena {
public:
    TextArena() = default;
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;
    TextArena(TextArena&& other) noexcept;
    TextArena& operator=(TextArena&& other) noexcept;
    ~TextArena() { release(nullptr); }

    char* data() noexcept { return static_cast<char*>(block_.data); }
    const char* data() const noexcept { return static_cast<const char*>(block_.data); }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return block_.bytes; }
    bool empty() const noexcept { return size_ == 0; }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size_; }

    // Makes room for `bytes` in all, taking memory from `cache` when it is
    // allocated here (as a table of known size). Throws std::bad_alloc.
    void reserve(std::size_t bytes, TableMemoryCache* cache = nullptr);
    // Sets the size; bytes beyond the old size are uninitialized.
    void resize(std::size_t bytes);
    void append(const char* bytes, std::size_t count);
    template <class It>
    void assign(It first, It last) {
        size_ = 0;
        for (; first != last; ++first) {
            const char c = *first;
            append(&c, 1);
        }
    }
    // Frees the memory (to `cache` when given) and empties the arena.
    void release(TableMemoryCache* cache) noexcept;
    // Makes the pages of bytes [from, from + bytes) present ahead of their
    // writing (see prefault_table).
    void prefault(std::size_t from, std::size_t bytes) noexcept { prefault_table(block_, from, bytes); }
    // The memory itself, for a writer that fills part of it on another thread.
    const TableBlock& block() const noexcept { return block_; }

private:
    TableBlock block_;
    std::size_t size_ = 0;
};

// How a table was read, and what of the source it keeps besides its nodes.
struct DocumentInfo {
    // Text and attribute values hold decoded references and normalised line
    // ends; the writer then escapes every `&` instead of keeping references.
    bool decoded = false;
    // The document type declaration, kept (as a source span) only when
    // comments are kept, so that output can write it back in its place:
    // before the first top-level node whose index is `doctype_before` or more.
    std::uint32_t doctype_offset = 0;
    std::uint32_t doctype_len = 0;
    NodeIndex doctype_before = 0;
};

// Owns the node array and the arena; does not own the source text, which
// must outlive the table unchanged and unmoved. The node array is `nodes`
// with room for `node_capacity` records: memory of `node_block` when the
// parser made it, else a malloc'd array (tables built by hand).
struct ParsedDocument {
    Node* nodes = nullptr;
    std::size_t node_count = 0;
    std::size_t node_capacity = 0;
    TextArena arena;
    const char* source = nullptr;
    NodeIndex root = 0;
    TableBlock node_block;
    // Where the tables' memory goes back to when the document is released.
    TableMemory memory;
    DocumentInfo info;
    // Built by the second query that looks for a name throughout the table
    // (null only in a table moved from).
    std::unique_ptr<LazyElementsByName> elements_by_name = std::make_unique<LazyElementsByName>();
    // Built by the second query that looks elements of one name up by the
    // value of one attribute (null only in a table moved from).
    std::unique_ptr<LazyAttributeIndexes> attribute_indexes = std::make_unique<LazyAttributeIndexes>();

    ParsedDocument() = default;
    ParsedDocument(const ParsedDocument&) = delete;
    ParsedDocument& operator=(const ParsedDocument&) = delete;
    ParsedDocument(ParsedDocument&& other) noexcept;
    ParsedDocument& operator=(ParsedDocument&& other) noexcept;
    ~ParsedDocument();

    // Frees the node array and the arena; leaves the table empty.
    void release() noexcept;
};

// A node's value bytes, in place. Empty (no pointer) when value_len is 0.
std::string_view node_value(const ParsedDocument& doc, NodeIndex node);

// A node's name bytes, in place. Empty when name_len is 0.
std::string_view node_name(const ParsedDocument& doc, NodeIndex node);

// Whether a node's kind counts as text in string values and for text().
inline bool is_text_kind(NodeKind kind) { return kind == NodeKind::Text || kind == NodeKind::CData; }

// The string-value of a node, the one definition every reader uses: for the
// document node and elements, the text and CDATA values below it in document
// order, reached through elements only; for every other node (text, CDATA,
// attribute, comment, processing instruction) its own value. Iterative.
std::string string_value(const ParsedDocument& doc, NodeIndex index);

// Appends string_value(doc, index) to out (saves an allocation per node in
// hot loops).
void append_string_value(const ParsedDocument& doc, NodeIndex index, std::string& out);

// string_value without a copy where the value lies in one piece (a text or
// attribute node, an element holding one text run, an empty element);
// otherwise built in `scratch`, which the result then points into.
std::string_view string_value_view(const ParsedDocument& doc, NodeIndex index, std::string& scratch);

// The first attribute of `element` named `name` (as written), or 0.
NodeIndex find_attribute(const ParsedDocument& doc, NodeIndex element, std::string_view name);

// The parent of every node: the element or document node whose child chain
// holds it, the owner element of an attribute; 0 for records 0 and 1. One
// pass over the chains.
std::vector<NodeIndex> build_parent_index(const ParsedDocument& doc);

// Every child of `parent`, in order. Each step of the sibling chain waits
// for the record before it, which is a cache miss apiece in a large table
// read cold. Past the first few children (all that most elements have,
// read in a plain loop), the records some steps ahead are fetched early:
// siblings tend to be alike (often an element and the whitespace after it,
// in turn), so once they lie apart the guess is the length of the last two
// steps, with two lines either side for sizes that differ a little.
template <class Visit>
void for_each_child(const ParsedDocument& doc, NodeIndex parent, Visit&& visit) {
    constexpr std::size_t few = 8, pairs_ahead = 4, lines_around = 2, records_per_line = 2;
    const Node* nodes = doc.nodes;
    NodeIndex c = nodes[parent].first_child;
    for (std::size_t k = 0; c != 0 && k < few; ++k, c = nodes[c].next_sibling) visit(c);
    NodeIndex before = c, previous = c;
    for (; c != 0; c = nodes[c].next_sibling) {
        const std::size_t step = c - before;
        // Records a line or two apart come in with the ones before them.
        if (step > 2 * records_per_line) {
            const std::size_t ahead = c + pairs_ahead * step;
            if (ahead + lines_around * records_per_line < doc.node_count) {
                const auto* line = reinterpret_cast<const char*>(nodes + ahead - lines_around * records_per_line);
                for (std::size_t k = 0; k <= 2 * lines_around; ++k) __builtin_prefetch(line + 64 * k);
            }
        }
        before = previous;
        previous = c;
        visit(c);
    }
}

// Pre-order walk below `from` through child chains, `from` excluded; the
// stack holds the next sibling to resume at each open level. No recursion.
template <class Visit>
void walk_descendants(const ParsedDocument& doc, NodeIndex from, std::vector<NodeIndex>& stack, Visit&& visit) {
    stack.clear();
    NodeIndex current = doc.nodes[from].first_child;
    for (;;) {
        while (current != 0) {
            visit(current);
            const Node& n = doc.nodes[current];
            if (n.first_child != 0) {
                if (n.next_sibling != 0) stack.push_back(n.next_sibling);
                current = n.first_child;
            } else {
                current = n.next_sibling;
            }
        }
        if (stack.empty()) return;
        current = stack.back();
        stack.pop_back();
    }
}

// Number of Element records in the whole table.
std::size_t count_elements(const ParsedDocument& doc);

}  // namespace vantrove
