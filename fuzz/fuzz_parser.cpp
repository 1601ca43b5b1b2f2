// Parser: any bytes give a table that keeps every structural invariant, and
// the read helpers stay inside it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/node_table.hpp"
#include "core/parser.hpp"
#include "table_invariants.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    for (const vantrove::ParseOptions options : {vantrove::ParseOptions{}, vantrove::ParseOptions{true, true}}) {
        vantrove::ParsedDocument doc = vantrove::parse_document(text, size, options);
        vantrove::fuzz::check_table(doc, size);
        VANTROVE_CHECK(doc.info.decoded == options.unescape, 0);
        VANTROVE_CHECK(doc.info.doctype_len == 0 ||
                           (options.comments && std::size_t{doc.info.doctype_offset} + doc.info.doctype_len <= size),
                       0);

        // The document's string-value is every text run in document order
        // (checked where no CDATA section could count as text as well).
        std::string runs;
        std::size_t elements = 0;
        bool cdata = false;
        for (std::size_t i = 2; i < doc.node_count; ++i) {
            const auto index = static_cast<vantrove::NodeIndex>(i);
            if (doc.nodes[i].kind == vantrove::NodeKind::Text) runs.append(vantrove::node_value(doc, index));
            elements += doc.nodes[i].kind == vantrove::NodeKind::Element;
            cdata = cdata || doc.nodes[i].kind == vantrove::NodeKind::CData;
            (void)vantrove::node_name(doc, index);
        }
        VANTROVE_CHECK(cdata || vantrove::string_value(doc, 1) == runs, 1);
        VANTROVE_CHECK(vantrove::count_elements(doc) == elements, 0);

        // Read in two pieces, from the first `<` past the middle, the table
        // is the same.
        for (std::size_t at = size / 2; at < size; ++at) {
            if (text[at] != '<') continue;
            const vantrove::ParsedDocument two = vantrove::parse_document_split(text, size, at, options);
            VANTROVE_CHECK(two.node_count == doc.node_count && two.root == doc.root, 0);
            VANTROVE_CHECK(two.info.doctype_offset == doc.info.doctype_offset &&
                               two.info.doctype_len == doc.info.doctype_len &&
                               two.info.doctype_before == doc.info.doctype_before,
                           0);
            for (std::size_t i = 0; i < doc.node_count; ++i) {
                const vantrove::Node& a = doc.nodes[i];
                const vantrove::Node& b = two.nodes[i];
                // Arena values may lie elsewhere in the arena: compared by value.
                VANTROVE_CHECK(a.name_offset == b.name_offset && a.name_len == b.name_len &&
                                   a.first_child == b.first_child && a.next_sibling == b.next_sibling &&
                                   a.first_attr == b.first_attr && a.value_len == b.value_len && a.kind == b.kind &&
                                   a.flags == b.flags &&
                                   ((a.flags & vantrove::value_in_arena) != 0 || a.value_offset == b.value_offset),
                               i);
                const auto index = static_cast<vantrove::NodeIndex>(i);
                VANTROVE_CHECK(vantrove::node_value(doc, index) == vantrove::node_value(two, index), i);
            }
            break;
        }

        // A move leaves the source empty and the table intact.
        vantrove::ParsedDocument moved = std::move(doc);
        VANTROVE_CHECK(doc.nodes == nullptr && doc.node_count == 0 && doc.arena.empty(), 0);
        vantrove::fuzz::check_table(moved, size);
    }
    return 0;
}
