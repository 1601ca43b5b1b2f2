// A document read in two pieces makes exactly the table one piece makes,
// wherever the second piece starts: at a real tag, inside markup, at any depth.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/node_table.hpp"
#include "core/parser.hpp"

using namespace vantrove;

namespace {

void expect_same_table(const ParsedDocument& one, const ParsedDocument& two, std::size_t split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    ASSERT_EQ(one.node_count, two.node_count);
    EXPECT_EQ(one.root, two.root);
    EXPECT_EQ(one.info.doctype_offset, two.info.doctype_offset);
    EXPECT_EQ(one.info.doctype_len, two.info.doctype_len);
    EXPECT_EQ(one.info.doctype_before, two.info.doctype_before);
    // Values in the arena may lie elsewhere in it (the second piece writes
    // its text past the first's), so values are compared, not offsets.
    for (std::size_t i = 0; i < one.node_count; ++i) {
        const Node& a = one.nodes[i];
        const Node& b = two.nodes[i];
        const bool same = a.name_offset == b.name_offset && a.name_len == b.name_len &&
                          a.first_child == b.first_child && a.next_sibling == b.next_sibling &&
                          a.first_attr == b.first_attr && a.value_len == b.value_len && a.kind == b.kind &&
                          a.flags == b.flags && ((a.flags & value_in_arena) != 0 || a.value_offset == b.value_offset);
        ASSERT_TRUE(same) << "record " << i;
        const auto index = static_cast<NodeIndex>(i);
        ASSERT_EQ(node_value(one, index), node_value(two, index)) << "record " << i;
    }
}

// Splits `text` at every `<` in turn, with both option sets.
void expect_every_split_same(const std::string& text) {
    // An exact-size buffer, so that a read past the end is caught under ASan.
    const std::vector<char> buffer(text.begin(), text.end());
    for (const ParseOptions options : {ParseOptions{}, ParseOptions{true, true}}) {
        const ParsedDocument one = parse_document_split(buffer.data(), buffer.size(), buffer.size(), options);
        for (std::size_t at = 0; at < buffer.size(); ++at) {
            if (buffer[at] != '<') continue;
            const ParsedDocument two = parse_document_split(buffer.data(), buffer.size(), at, options);
            expect_same_table(one, two, at);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(ParserSplit, HandWrittenDocuments) {
    const std::vector<std::string> documents = {
        // Prolog, doctype, comments and PIs around and inside the root, trailing markup.
        "\xEF\xBB\xBF<?xml version='1.0'?>\n<!DOCTYPE r [<!ELEMENT r ANY><!--<x>--><?p <y>?>]>\n<!--a-->\n"
        "<r a=\"1&amp;<\" b='x>y&#x20AC;'>t&lt;\r\n&#65;<!--c<d>\r--><![CDATA[<e>d\r]]><?pi <f>\rta?>"
        "<s/><u v=w>x</u>\n  <g><h>deep<i/></h>tail</g>\n</r>\n<!--after-->\n<?after?>\n",
        // End tags that close nothing, several roots, text at the top level.
        "</x><a><b></b></a></a></a>top<c><d/>",
        "<a><b><c>1</c></b><b><c>2</c><c>3</c></b></a>  <a2/>  ",
        // Broken tags and a `/` that does not close a tag.
        "<a><b x='1' / y><c <d>e</d>< f><g/ ></b></a>",
        // Ends inside a tag, a comment, a CDATA section.
        "<a><b>t</b><c x='",
        "<a><b>t</b><!-- <c>",
        "<a><b>t</b><![CDATA[<c>",
        "<a><b>t</b></b",
        // No element before the split: the head has nothing open.
        "<!--x--><?p?><r/>",
    };
    for (const std::string& text : documents) {
        SCOPED_TRACE(text);
        expect_every_split_same(text);
    }
}

TEST(ParserSplit, DeeperThanTheOpenLimit) {
    // 300 levels: past 255 elements are created but not opened, so the
    // piece after the split must know how deep the head already is.
    std::string text;
    for (int i = 0; i < 300; ++i) text += "<e" + std::to_string(i % 7) + ">";
    text += "x";
    for (int i = 0; i < 300; ++i) text += "</e>t";
    text += "<z/>";
    expect_every_split_same(text);
}

TEST(ParserSplit, RandomDocuments) {
    std::mt19937 random(20261218);
    const std::vector<std::string> pieces = {
        "<a>",
        "<b x='1'>",
        "<c y=\"&lt;\"/>",
        "</a>",
        "</b>",
        "</c>",
        "</>",
        "text",
        " ",
        "\n  ",
        "&amp;",
        "\r\n",
        "<!--<a>-->",
        "<![CDATA[</b>]]>",
        "<?p <c>?>",
        "<!DOCTYPE d [<!ENTITY e '<a>'>]>",
        "<",
        ">",
        "'",
        "\"",
        "<d/>",
        "<e f=g>",
        "</e>",
        "<!-- a",
        "-->",
        "&#x41;",
        "<a/",
    };
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
        SCOPED_TRACE(text);
        expect_every_split_same(text);
        if (HasFatalFailure()) return;
    }
}

TEST(ParserSplit, LargeInputOnTwoThreads) {
    // Large enough to be read in two pieces on two threads where a second
    // core is free; the table is the one-piece table either way.
    std::string text = "<?xml version='1.0'?>\n<catalog>\n";
    for (int i = 0; text.size() < (std::size_t{1} << 20); ++i) {
        text += "  <item id='i" + std::to_string(i) + "' kind=\"a&amp;b\"><name>n" + std::to_string(i) +
                "</name><!--c--><![CDATA[x]]><price>" + std::to_string(i % 97) + ".5</price></item>\n";
    }
    text += "</catalog>\n";
    for (const ParseOptions options : {ParseOptions{}, ParseOptions{true, true}}) {
        const ParsedDocument one = parse_document_split(text.data(), text.size(), text.size(), options);
        const ParsedDocument two = parse_document(text.data(), text.size(), options);
        expect_same_table(one, two, text.size() / 2);
    }
}

}  // namespace
