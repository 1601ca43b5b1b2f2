// The in-memory form of a parsed document: one flat array of fixed-size node
// records linked by 32-bit indexes, a byte arena for copied text runs, and a
// pointer to the source text that names and attribute values are read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    std::uint32_t name_offset;   // element/attribute/PI target: name start; text, CDATA, comment: start
    std::uint32_t name_len;      // 0 but for elements, attributes and PI targets
    NodeIndex first_child;
    NodeIndex next_sibling;      // next child, or next attribute of the same element
    NodeIndex first_attr;
    std::uint32_t value_offset;  // into the source, or into the arena (value_in_arena)
    std::uint32_t value_len;
    NodeKind kind;
    std::uint8_t flags;
};
static_assert(sizeof(Node) == 32, "node records are 32 bytes");

// Append-only byte buffer; values inside it are addressed by offset, so
// growing it never invalidates a node.
using TextArena = std::vector<char>;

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

// Owns the node array (malloc/realloc/free) and the arena; does not own the
// source text, which must outlive the table unchanged and unmoved.
struct ParsedDocument {
    Node* nodes = nullptr;
    std::size_t node_count = 0;
    std::size_t node_capacity = 0;
    TextArena arena;
    const char* source = nullptr;
    NodeIndex root = 0;
    DocumentInfo info;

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

// Concatenated text values below a node in document order, reached through
// elements only; a text node's own value. Iterative: no recursion.
std::string string_value(const ParsedDocument& doc, NodeIndex index);

// Appends string_value(doc, index) to out (saves an allocation per node in
// hot loops).
void append_string_value(const ParsedDocument& doc, NodeIndex index, std::string& out);

// Number of Element records in the whole table.
std::size_t count_elements(const ParsedDocument& doc);

}  // namespace vantrove
