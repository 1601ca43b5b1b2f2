#include "core/node_table.hpp"

#include <cstdlib>
#include <utility>

namespace vantrove {

ParsedDocument::ParsedDocument(ParsedDocument&& other) noexcept
    : nodes(std::exchange(other.nodes, nullptr)),
      node_count(std::exchange(other.node_count, 0)),
      node_capacity(std::exchange(other.node_capacity, 0)),
      arena(std::move(other.arena)),
      source(std::exchange(other.source, nullptr)),
      root(std::exchange(other.root, 0)),
      info(std::exchange(other.info, {})) {
    other.arena = TextArena();
}

ParsedDocument& ParsedDocument::operator=(ParsedDocument&& other) noexcept {
    if (this != &other) {
        release();
        nodes = std::exchange(other.nodes, nullptr);
        node_count = std::exchange(other.node_count, 0);
        node_capacity = std::exchange(other.node_capacity, 0);
        arena = std::move(other.arena);
        other.arena = TextArena();
        source = std::exchange(other.source, nullptr);
        root = std::exchange(other.root, 0);
        info = std::exchange(other.info, {});
    }
    return *this;
}

ParsedDocument::~ParsedDocument() { release(); }

void ParsedDocument::release() noexcept {
    std::free(nodes);
    nodes = nullptr;
    node_count = 0;
    node_capacity = 0;
    TextArena().swap(arena);
    root = 0;
    info = {};
}

std::string_view node_value(const ParsedDocument& doc, NodeIndex node) {
    const Node& n = doc.nodes[node];
    if (n.value_len == 0) return {};
    if (!(n.flags & value_in_arena) && doc.source != nullptr)
        return {doc.source + n.value_offset, n.value_len};
    return {doc.arena.data() + n.value_offset, n.value_len};
}

std::string_view node_name(const ParsedDocument& doc, NodeIndex node) {
    const Node& n = doc.nodes[node];
    if (n.name_len == 0 || doc.source == nullptr) return {};
    return {doc.source + n.name_offset, n.name_len};
}

void append_string_value(const ParsedDocument& doc, NodeIndex index, std::string& out) {
    const Node* nodes = doc.nodes;
    if (nodes[index].kind == NodeKind::Text) {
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
            if (n.kind == NodeKind::Text) {
                out.append(node_value(doc, current));
            } else if (n.kind == NodeKind::Element && n.first_child != 0) {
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

std::size_t count_elements(const ParsedDocument& doc) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < doc.node_count; ++i)
        count += doc.nodes[i].kind == NodeKind::Element;
    return count;
}

}  // namespace vantrove
