// Serializer over parsed input: both layouts of the document and of every
// element write without fault, and the compact form of an element parses
// back to an element of the same name with as many elements below it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/node_table.hpp"
#include "core/parser.hpp"
#include "serialize/writer.hpp"
#include "table_invariants.hpp"

namespace {

// Elements in the subtree of `index`, itself included.
std::size_t elements_below(const vantrove::ParsedDocument& doc, vantrove::NodeIndex index) {
    std::vector<vantrove::NodeIndex> pending{index};
    std::size_t count = 0;
    while (!pending.empty()) {
        const vantrove::NodeIndex n = pending.back();
        pending.pop_back();
        if (doc.nodes[n].kind != vantrove::NodeKind::Element) continue;
        ++count;
        for (vantrove::NodeIndex c = doc.nodes[n].first_child; c != 0; c = doc.nodes[c].next_sibling)
            pending.push_back(c);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the options, so both ways of reading are covered.
    const vantrove::ParseOptions options{size > 0 && (data[0] & 1) != 0, size > 0 && (data[0] & 2) != 0};
    const vantrove::ParsedDocument doc = vantrove::parse_document(reinterpret_cast<const char*>(data), size, options);
    for (bool pretty : {false, true}) {
        const std::string out = vantrove::write_document(doc, pretty);
        VANTROVE_CHECK(out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0) == 0, 0);
    }
    // Every node, capped so that a large input stays linear overall.
    std::size_t written = 0;
    for (std::size_t i = 0; i < doc.node_count && written < 64; ++i) {
        const auto index = static_cast<vantrove::NodeIndex>(i);
        const std::string compact = vantrove::write_element(doc, index, false);
        (void)vantrove::write_element(doc, index, true);
        ++written;
        if (doc.nodes[i].kind != vantrove::NodeKind::Element) continue;
        // Names are name bytes and values are escaped, so the compact form
        // reparses to the same element with as many elements below it.
        const vantrove::ParsedDocument again = vantrove::parse_document(compact.data(), compact.size(), options);
        vantrove::fuzz::check_table(again, compact.size());
        VANTROVE_CHECK(again.root == 2, i);
        VANTROVE_CHECK(vantrove::node_name(again, again.root) == vantrove::node_name(doc, index), i);
        VANTROVE_CHECK(vantrove::count_elements(again) == elements_below(doc, index), i);
    }
    return 0;
}
