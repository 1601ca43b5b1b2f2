/*
 * Manages the memory behind a parsed document and turns its node records back into names, values
 * and string-values. A document's node array, arena and lazy indexes are moved and released
 * together, so stored offsets stay paired with the buffers they refer to. Readers start from a
 * node index, follow the zero-terminated child or attribute chains, and resolve offsets through
 * node_value and node_name. Those two return views, so the source, arena and node table must stay
 * in place while a result is used.
 */
#include "core/node_table.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vantrove {

// Exchanging with an empty block leaves one owner: the moved-from arena has nothing left for its
// destructor to free.
TextArena::TextArena(TextArena&& other) noexcept
    : block_(std::exchange(other.block_, TableBlock{})), size_(std::exchange(other.size_, 0)) {}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
    if (this != &other) {
        release(nullptr);
        block_ = std::exchange(other.block_, TableBlock{});
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void TextArena::reserve(std::size_t bytes, TableMemoryCache* cache) {
    if (bytes <= block_.bytes) return;
    if (block_.data == nullptr)
        block_ = acquire_table_block(bytes, cache, TableGrowth::fixed);
    else
        grow_table_block(block_, bytes, cache);
}

void TextArena::resize(std::size_t bytes) {
    // Doubling keeps repeated small appends from growing the block each time: a full 4096-byte
    // block asked for 4097 bytes reserves 8192, while a request for 10000 gets 10000. Shrinking
    // keeps the block and just lowers the size.
    if (bytes > block_.bytes) reserve(std::max(bytes, block_.bytes * 2));
    size_ = bytes;
}

void TextArena::append(const char* bytes, std::size_t count) {
    if (count == 0) return;
    // The old size is kept as an offset because resize may move the block, which also means
    // `bytes` must not point into this arena.
    const std::size_t at = size_;
    resize(size_ + count);
    std::memcpy(data() + at, bytes, count);
}

void TextArena::release(TableMemoryCache* cache) noexcept {
    release_table_block(block_, cache);
    size_ = 0;
}

ParsedDocument::ParsedDocument(ParsedDocument&& other) noexcept
    : nodes(std::exchange(other.nodes, nullptr)),
      node_count(std::exchange(other.node_count, 0)),
      node_capacity(std::exchange(other.node_capacity, 0)),
      arena(std::move(other.arena)),
      source(std::exchange(other.source, nullptr)),
      root(std::exchange(other.root, 0)),
      node_block(std::exchange(other.node_block, TableBlock{})),
      memory(std::move(other.memory)),
      info(std::exchange(other.info, {})),
      elements_by_name(std::move(other.elements_by_name)),
      attribute_indexes(std::move(other.attribute_indexes)) {}

ParsedDocument& ParsedDocument::operator=(ParsedDocument&& other) noexcept {
    if (this != &other) {
        // Must come first: the old tables go back through this document's own `memory`, which is
        // replaced further down.
        release();
        nodes = std::exchange(other.nodes, nullptr);
        node_count = std::exchange(other.node_count, 0);
        node_capacity = std::exchange(other.node_capacity, 0);
        arena = std::move(other.arena);
        source = std::exchange(other.source, nullptr);
        root = std::exchange(other.root, 0);
        node_block = std::exchange(other.node_block, TableBlock{});
        memory = std::move(other.memory);
        info = std::exchange(other.info, {});
        elements_by_name = std::move(other.elements_by_name);
        attribute_indexes = std::move(other.attribute_indexes);
    }
    return *this;
}

ParsedDocument::~ParsedDocument() { release(); }

void ParsedDocument::release() noexcept {
    // When the block is set, `nodes` points into it, so exactly one of the two paths may free the
    // array.
    if (node_block.data != nullptr)
        release_table_block(node_block, memory.get());
    else
        std::free(nodes);
    nodes = nullptr;
    node_count = 0;
    node_capacity = 0;
    arena.release(memory.get());
    root = 0;
    info = {};
    // The indexes describe the nodes just freed; the pointers themselves are null after a move.
    if (elements_by_name) elements_by_name->reset();
    if (attribute_indexes) attribute_indexes->reset();
}

std::string_view node_value(const ParsedDocument& doc, NodeIndex node) {
    const Node& n = doc.nodes[node];
    if (n.value_len == 0) return {};
    // Without a source, the arena is used whatever the flag says.
    if (!(n.flags & value_in_arena) && doc.source != nullptr) return {doc.source + n.value_offset, n.value_len};
    return {doc.arena.data() + n.value_offset, n.value_len};
}

std::string_view node_name(const ParsedDocument& doc, NodeIndex node) {
    const Node& n = doc.nodes[node];
    // Names have no arena copy, so a table without a source yields empty names even where name_len
    // is set.
    if (n.name_len == 0 || doc.source == nullptr) return {};
    return {doc.source + n.name_offset, n.name_len};
}

void append_string_value(const ParsedDocument& doc, NodeIndex index, std::string& out) {
    const Node* nodes = doc.nodes;
    const NodeKind kind = nodes[index].kind;
    if (kind != NodeKind::Element && kind != NodeKind::Document) {
        out.append(node_value(doc, index));
        return;
    }
    // Pre-order walk with an explicit stack of "next node to visit at this
    // level"; the same order as pushing each child chain in reverse.
    std::vector<NodeIndex> pending;
    NodeIndex current = nodes[index].first_child;
    while (true) {
        while (current != 0) {
            const Node& n = nodes[current];
            if (is_text_kind(n.kind)) {
                out.append(node_value(doc, current));
            } else if (n.kind == NodeKind::Element && n.first_child != 0) {
                // For `<a>x<b>y</b>z</a>`, x is appended, z is pushed, y is read inside b, then z
                // is popped, giving "xyz". A last child pushes nothing, so the stack holds just
                // the levels still to be resumed.
                if (n.next_sibling != 0) pending.push_back(n.next_sibling);
                current = n.first_child;
                continue;
            }
            current = n.next_sibling;
        }
        if (pending.empty()) break;
        current = pending.back();
        pending.pop_back();
    }
}

std::string string_value(const ParsedDocument& doc, NodeIndex index) {
    std::string out;
    append_string_value(doc, index, out);
    return out;
}

std::string_view string_value_view(const ParsedDocument& doc, NodeIndex index, std::string& scratch) {
    const Node& n = doc.nodes[index];
    if (n.kind != NodeKind::Element && n.kind != NodeKind::Document) return node_value(doc, index);
    if (n.first_child == 0) return {};
    const Node& first = doc.nodes[n.first_child];
    // With `<a>hi</a>` the text's own bytes are returned; a second child of any kind, even a kept
    // comment, leads to the copy below.
    if (is_text_kind(first.kind) && first.next_sibling == 0) return node_value(doc, n.first_child);
    scratch.clear();
    append_string_value(doc, index, scratch);
    return scratch;
}

NodeIndex find_attribute(const ParsedDocument& doc, NodeIndex element, std::string_view name) {
    for (NodeIndex a = doc.nodes[element].first_attr; a != 0; a = doc.nodes[a].next_sibling)
        if (doc.nodes[a].name_len == name.size() && node_name(doc, a) == name) return a;
    return 0;
}

std::vector<NodeIndex> build_parent_index(const ParsedDocument& doc) {
    // For `<r a="1"><b/></r>` the records are r=2, a=3, b=4, and the result is {0, 0, 1, 2, 2}.
    std::vector<NodeIndex> parents(doc.node_count, 0);
    for (std::size_t i = 1; i < doc.node_count; ++i) {
        const Node& n = doc.nodes[i];
        if (n.kind != NodeKind::Document && n.kind != NodeKind::Element) continue;
        const auto owner = static_cast<NodeIndex>(i);
        for (NodeIndex k = n.first_attr; k != 0; k = doc.nodes[k].next_sibling)
            if (parents[k] == 0) parents[k] = owner;
        for (NodeIndex k = n.first_child; k != 0; k = doc.nodes[k].next_sibling)
            if (parents[k] == 0) parents[k] = owner;  // the first chain wins
    }
    return parents;
}

std::size_t count_elements(const ParsedDocument& doc) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < doc.node_count; ++i) count += doc.nodes[i].kind == NodeKind::Element;
    return count;
}

}  // namespace vantrove
