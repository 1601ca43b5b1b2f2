// The index of elements by name: complete, in document order, and kept with
// the table through moves and releases.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/element_index.hpp"
#include "test_document.hpp"

using namespace vantrove;
using test_support::TestDoc;

namespace {

// What the index must hold: every element's index under its name.
std::map<std::string, std::vector<NodeIndex>> elements_by_scan(const ParsedDocument& doc) {
    std::map<std::string, std::vector<NodeIndex>> by_name;
    for (NodeIndex i = 0; i < doc.node_count; ++i)
        if (doc.nodes[i].kind == NodeKind::Element) by_name[std::string(node_name(doc, i))].push_back(i);
    return by_name;
}

}  // namespace

TEST(ElementIndex, GroupsEveryElementByItsNameInDocumentOrder) {
    // Names that share their first eight bytes, that differ in length only,
    // prefixed names, and more names than the table's first size and the
    // look-up cache's slots, so that both grow and collide.
    std::string text = "<r><longname_a/><longname_b><longname_a/></longname_b><p:x/><x/><xx/><x y='1'/>";
    // Every length up to nine, each beside names one byte longer or shorter
    // or differing in the last byte only.
    for (const char* name : {"ab", "abc", "abd", "abcd", "abce", "abcde", "abcdf", "abcdef", "abcdeg", "abcdefg",
                             "abcdefh", "abcdefgh", "abcdefgi", "abcdefghi", "abcdefghj", "bbcdefghi"})
        text += "<" + std::string(name) + "/><" + std::string(name) + "/>";
    for (int n = 0; n < 700; ++n) text += "<n" + std::to_string(n % 350) + "/><longname_" + std::to_string(n) + "/>";
    text += "<a>text<!--c--><a/></a></r>";
    TestDoc d(text);
    const ElementsByName index = build_elements_by_name(d.doc);
    const auto expected = elements_by_scan(d.doc);
    ASSERT_GT(expected.size(), 1000u);
    for (const auto& [name, elements] : expected) {
        const std::span<const NodeIndex> named = index.named(name);
        EXPECT_EQ(std::vector<NodeIndex>(named.begin(), named.end()), elements) << name;
    }
    for (const char* absent : {"", "y", "longname", "longname_", "n350", "p:", "rr", "abcdefghij", "abcdefgj"})
        EXPECT_TRUE(index.named(absent).empty()) << absent;
    EXPECT_GT(index.bytes(), 0u);
}

TEST(ElementIndex, IsBuiltByTheSecondRequestAndDroppedWithTheTable) {
    TestDoc d("<r><a/><b/><a/></r>");
    ASSERT_NE(d.doc.elements_by_name, nullptr);
    EXPECT_EQ(d.doc.elements_by_name->request(d.doc), nullptr);  // a document queried once pays nothing
    const ElementsByName* index = d.doc.elements_by_name->request(d.doc);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->named("a").size(), 2u);
    EXPECT_EQ(d.doc.elements_by_name->request(d.doc), index);

    // A move takes the index along with the table it describes.
    ParsedDocument moved = std::move(d.doc);
    ASSERT_NE(moved.elements_by_name, nullptr);
    EXPECT_EQ(moved.elements_by_name->request(moved), index);

    // Another table moved in brings its own (not yet built) index.
    TestDoc other("<s><a/></s>");
    moved = std::move(other.doc);
    EXPECT_EQ(moved.elements_by_name->request(moved), nullptr);
    ASSERT_NE(moved.elements_by_name->request(moved), nullptr);
    EXPECT_EQ(moved.elements_by_name->request(moved)->named("a").size(), 1u);
    EXPECT_TRUE(moved.elements_by_name->request(moved)->named("b").empty());

    moved.release();
    EXPECT_EQ(moved.elements_by_name->request(moved), nullptr);
}
