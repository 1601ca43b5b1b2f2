// Structural checks on a parsed table. A broken invariant aborts, so the
// fuzzer reports it like a crash, with the input that caused it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/node_table.hpp"

namespace vantrove::fuzz {

[[noreturn]] inline void invariant_failed(const char* what, std::size_t index) {
    std::fprintf(stderr, "table invariant broken: %s (node %zu)\n", what, index);
    std::abort();
}

#define VANTROVE_CHECK(condition, index)                                           \
    do {                                                                           \
        if (!(condition)) ::vantrove::fuzz::invariant_failed(#condition, (index)); \
    } while (0)

// Parser nesting limit: at most this many elements are open at once.
inline constexpr std::size_t max_open_elements = 255;

// A fuzz input that holds a document and a query, split at the first NUL
// byte; without one, the whole input is the query over `fallback`.
struct DocumentAndQuery {
    std::string_view document;
    std::string_view query;
};

inline DocumentAndQuery split_document_and_query(std::string_view input, std::string_view fallback) {
    const std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos) return {fallback, input};
    return {input.substr(0, nul), input.substr(nul + 1)};
}

// A value lies in the arena or in the source, as its flag says.
inline bool value_in_bounds(const ParsedDocument& doc, const Node& n, std::size_t length) {
    const std::size_t limit = (n.flags & value_in_arena) ? doc.arena.size() : length;
    return static_cast<std::size_t>(n.value_offset) + n.value_len <= limit;
}

inline bool only_whitespace(std::string_view bytes) {
    for (char c : bytes)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

// Checks every promise the parser makes about a table built from `length`
// bytes: links in range, the reserved records, chains holding only the kinds
// they may hold, every record reached exactly once by a pre-order walk that
// visits an element, then its attributes, then its content (so index order is
// document order and no chain can loop), bounded nesting, value and name
// ranges inside their buffers, no whitespace text outside elements, and the
// root rule.
inline void check_table(const ParsedDocument& doc, std::size_t length) {
    VANTROVE_CHECK(doc.node_count >= 2, 0);
    VANTROVE_CHECK(doc.node_count <= doc.node_capacity, 0);
    const Node* nodes = doc.nodes;
    const Node& null_record = nodes[0];
    VANTROVE_CHECK(null_record.first_child == 0 && null_record.next_sibling == 0 && null_record.first_attr == 0 &&
                       null_record.name_len == 0 && null_record.value_len == 0 &&
                       null_record.kind == NodeKind::Document,
                   0);
    VANTROVE_CHECK(nodes[1].kind == NodeKind::Document && nodes[1].next_sibling == 0 && nodes[1].first_attr == 0, 1);

    for (std::size_t i = 0; i < doc.node_count; ++i) {
        const Node& n = nodes[i];
        VANTROVE_CHECK(n.first_child < doc.node_count, i);
        VANTROVE_CHECK(n.next_sibling < doc.node_count, i);
        VANTROVE_CHECK(n.first_attr < doc.node_count, i);
        VANTROVE_CHECK(static_cast<std::size_t>(n.name_offset) + n.name_len <= length, i);
        switch (n.kind) {
        case NodeKind::Element: VANTROVE_CHECK(n.name_len > 0 && n.value_len == 0 && n.flags == 0, i); break;
        case NodeKind::Text:
            VANTROVE_CHECK(n.name_len == 0 && n.first_child == 0 && n.first_attr == 0, i);
            VANTROVE_CHECK(n.flags == value_in_arena && n.value_len > 0, i);
            VANTROVE_CHECK(static_cast<std::size_t>(n.value_offset) + n.value_len <= doc.arena.size(), i);
            break;
        case NodeKind::Attribute:
            VANTROVE_CHECK(n.name_len > 0 && n.first_child == 0 && n.first_attr == 0, i);
            VANTROVE_CHECK((n.flags & ~value_in_arena) == 0 && value_in_bounds(doc, n, length), i);
            break;
        case NodeKind::CData:
        case NodeKind::Comment:
        case NodeKind::ProcessingInstruction:
            VANTROVE_CHECK((n.name_len > 0) == (n.kind == NodeKind::ProcessingInstruction), i);
            VANTROVE_CHECK(n.first_child == 0 && n.first_attr == 0, i);
            VANTROVE_CHECK((n.flags & ~value_in_arena) == 0 && value_in_bounds(doc, n, length), i);
            break;
        case NodeKind::Document: VANTROVE_CHECK(i <= 1, i); break;
        default: invariant_failed("the parser made a kind it never makes", i);
        }
    }

    // Pre-order walk: the visit sequence must be exactly 1, 2, 3, ...
    struct Frame {
        NodeIndex next;     // next member of the chain being walked
        std::size_t depth;  // elements open around that chain
    };
    std::vector<Frame> pending;
    std::size_t expected = 2;
    pending.push_back({nodes[1].first_child, 0});
    while (!pending.empty()) {
        Frame& frame = pending.back();
        const NodeIndex current = frame.next;
        if (current == 0) {
            pending.pop_back();
            continue;
        }
        VANTROVE_CHECK(current == expected, current);
        ++expected;
        const Node& n = nodes[current];
        frame.next = n.next_sibling;
        const std::size_t depth = frame.depth;
        VANTROVE_CHECK(n.kind != NodeKind::Attribute && n.kind != NodeKind::Document, current);
        if (depth == 0 && n.kind == NodeKind::Text) {
            VANTROVE_CHECK(!only_whitespace(node_value(doc, current)), current);
        }
        if (n.kind != NodeKind::Element) continue;
        VANTROVE_CHECK(depth < max_open_elements || n.first_child == 0, current);
        for (NodeIndex a = n.first_attr; a != 0; a = nodes[a].next_sibling) {
            VANTROVE_CHECK(a == expected, a);
            VANTROVE_CHECK(nodes[a].kind == NodeKind::Attribute, a);
            ++expected;
        }
        pending.push_back({n.first_child, depth + 1});
    }
    VANTROVE_CHECK(expected == doc.node_count, expected);

    NodeIndex first_element = 0;
    for (NodeIndex c = nodes[1].first_child; c != 0 && first_element == 0; c = nodes[c].next_sibling)
        if (nodes[c].kind == NodeKind::Element) first_element = c;
    VANTROVE_CHECK(doc.root == first_element, doc.root);
}

}  // namespace vantrove::fuzz
