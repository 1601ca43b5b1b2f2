// The index of elements by attribute value: every element that holds a
// key, in document order, once each; built by the second request for a
// pair of names and kept with the table through moves and releases.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/attribute_index.hpp"
#include "core/element_index.hpp"
#include "test_document.hpp"

using namespace vantrove;
using test_support::TestDoc;

namespace {

// What the index must give for each value: the elements named `element`
// with an attribute `attribute` of that value, each once.
std::map<std::string, std::vector<NodeIndex>> keys_by_scan(const ParsedDocument& doc, std::string_view element,
                                                           std::string_view attribute) {
    std::map<std::string, std::vector<NodeIndex>> by_value;
    for (NodeIndex i = 0; i < doc.node_count; ++i) {
        if (doc.nodes[i].kind != NodeKind::Element || node_name(doc, i) != element) continue;
        for (NodeIndex a = doc.nodes[i].first_attr; a != 0; a = doc.nodes[a].next_sibling) {
            if (node_name(doc, a) != attribute) continue;
            std::vector<NodeIndex>& found = by_value[std::string(node_value(doc, a))];
            if (found.empty() || found.back() != i) found.push_back(i);
        }
    }
    return by_value;
}

// The candidates for a value, less those whose value only hashes alike.
std::vector<NodeIndex> holding(const ParsedDocument& doc, const ElementsByAttributeValue& index,
                               std::string_view attribute, std::string_view value) {
    std::vector<NodeIndex> found;
    for (NodeIndex e : index.candidates(value)) {
        bool holds = false;
        for (NodeIndex a = doc.nodes[e].first_attr; a != 0; a = doc.nodes[a].next_sibling)
            holds = holds || (node_name(doc, a) == attribute && node_value(doc, a) == value);
        if (holds) found.push_back(e);
    }
    return found;
}

}  // namespace

TEST(AttributeIndex, FindsEveryElementHoldingAValueOnceInDocumentOrder) {
    // Repeated attributes (one value twice, two values), empty values, other
    // elements and attributes of the same names, nesting, and values that
    // share prefixes.
    std::string text =
        "<r><item id='a' id='a'/><item id='b' id='a'/><g id='a'><item id='a'><item id=''/></item></g>"
        "<item ID='a'/><item/><p:item id='a'/><item idx='a' id='ab'/>";
    for (int n = 0; n < 500; ++n) text += "<item id='k" + std::to_string(n % 200) + "'/>";
    text += "</r>";
    TestDoc d(text);
    const auto expected = keys_by_scan(d.doc, "item", "id");
    ASSERT_GT(expected.size(), 200u);
    const ElementsByName by_name = build_elements_by_name(d.doc);
    for (const ElementsByName* names : {static_cast<const ElementsByName*>(nullptr), &by_name}) {
        const ElementsByAttributeValue index = build_elements_by_attribute_value(d.doc, names, "item", "id");
        std::size_t entries = 0;
        for (const auto& [value, elements] : expected) {
            EXPECT_EQ(holding(d.doc, index, "id", value), elements) << value;
            entries += elements.size();
        }
        EXPECT_EQ(index.size(), entries);  // no element twice under one value, none of another name
        for (const char* absent : {"k200", "A", "aa", " a"}) EXPECT_TRUE(holding(d.doc, index, "id", absent).empty());
    }
}

TEST(AttributeIndex, IsBuiltByTheSecondRequestForAPairAndDroppedWithTheTable) {
    TestDoc d("<r><a k='1'/><a k='2' j='1'/><b k='1'/></r>");
    ASSERT_NE(d.doc.attribute_indexes, nullptr);
    LazyAttributeIndexes& lazy = *d.doc.attribute_indexes;
    // A key asked for once costs nothing; other pairs count apart.
    EXPECT_EQ(lazy.request(d.doc, nullptr, "a", "k"), nullptr);
    EXPECT_EQ(lazy.request(d.doc, nullptr, "a", "j"), nullptr);
    EXPECT_EQ(lazy.request(d.doc, nullptr, "b", "k"), nullptr);
    const ElementsByAttributeValue* index = lazy.request(d.doc, nullptr, "a", "k");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->size(), 2u);
    EXPECT_EQ(lazy.request(d.doc, nullptr, "a", "k"), index);
    const ElementsByAttributeValue* other = lazy.request(d.doc, nullptr, "b", "k");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, index);
    EXPECT_EQ(other->size(), 1u);

    // A move takes the indexes along with the table they describe.
    ParsedDocument moved = std::move(d.doc);
    ASSERT_NE(moved.attribute_indexes, nullptr);
    EXPECT_EQ(moved.attribute_indexes->request(moved, nullptr, "a", "k"), index);

    moved.release();
    EXPECT_EQ(moved.attribute_indexes->request(moved, nullptr, "a", "k"), nullptr);
}
