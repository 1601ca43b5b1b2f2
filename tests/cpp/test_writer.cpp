// XML output of parsed and hand-built tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/node_table.hpp"
#include "core/parser.hpp"
#include "serialize/writer.hpp"

using namespace vantrove;

namespace {

ParsedDocument parse(std::string_view text) { return parse_document(text.data(), text.size()); }

struct ElementCase {
    const char* input;
    const char* compact;
    const char* pretty;
};

void PrintTo(const ElementCase& c, std::ostream* os) { *os << c.input; }

}  // namespace

class WriteRoot : public testing::TestWithParam<ElementCase> {};

TEST_P(WriteRoot, CompactAndPretty) {
    const ElementCase& c = GetParam();
    const std::string text = c.input;
    const ParsedDocument doc = parse(text);
    ASSERT_NE(doc.root, 0u);
    EXPECT_EQ(write_element(doc, doc.root, false), c.compact);
    EXPECT_EQ(write_element(doc, doc.root, true), c.pretty);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, WriteRoot,
    testing::Values(
        ElementCase{"<r><a>x</a><b/></r>", "<r><a>x</a><b/></r>", "<r>\n  <a>x</a>\n  <b/>\n</r>\n"},
        ElementCase{"<r><a><b>t</b></a></r>", "<r><a><b>t</b></a></r>",
                    "<r>\n  <a>\n    <b>t</b>\n  </a>\n</r>\n"},
        // Text children get neither indentation nor line feeds of their own.
        ElementCase{"<r>x<a/>y</r>", "<r>x<a/>y</r>", "<r>\nx  <a/>\ny</r>\n"},
        // Existing layout is kept and the writer's own is added to it.
        ElementCase{"<r>\n  <a/>\n</r>", "<r>\n  <a/>\n</r>", "<r>\n\n    <a/>\n\n</r>\n"},
        ElementCase{"<a>x y</a>", "<a>x y</a>", "<a>x y</a>\n"},
        ElementCase{"<e></e>", "<e/>", "<e/>\n"},
        ElementCase{"<e/>", "<e/>", "<e/>\n"},
        // References in the source are not decoded, so they are escaped again.
        ElementCase{"<t>a&lt;b &amp; c</t>", "<t>a&amp;lt;b &amp;amp; c</t>", "<t>a&amp;lt;b &amp;amp; c</t>\n"},
        ElementCase{"<t>\"q\" 'a' x>y</t>", "<t>\"q\" 'a' x&gt;y</t>", "<t>\"q\" 'a' x&gt;y</t>\n"},
        ElementCase{"<r a='say \"hi\" & <now>'/>", "<r a=\"say &quot;hi&quot; &amp; &lt;now>\"/>",
                    "<r a=\"say &quot;hi&quot; &amp; &lt;now>\"/>\n"},
        ElementCase{"<r a=\"it's\"/>", "<r a=\"it&apos;s\"/>", "<r a=\"it&apos;s\"/>\n"},
        ElementCase{"<r a>t</r>", "<r a=\"\">t</r>", "<r a=\"\">t</r>\n"},
        ElementCase{"<r a b='' c=\"3\" a=\"4\"/>", "<r a=\"\" b=\"\" c=\"3\" a=\"4\"/>",
                    "<r a=\"\" b=\"\" c=\"3\" a=\"4\"/>\n"},
        ElementCase{"<r x='&&<<'>&&>></r>", "<r x=\"&amp;&amp;&lt;&lt;\">&amp;&amp;&gt;&gt;</r>",
                    "<r x=\"&amp;&amp;&lt;&lt;\">&amp;&amp;&gt;&gt;</r>\n"}));

TEST(Writer, DocumentDeclarationAndRootOnly) {
    const std::string text = "lead<r><a>x</a><b/></r>tail<s/>";
    const ParsedDocument doc = parse(text);
    EXPECT_EQ(write_document(doc, true), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <a>x</a>\n  <b/>\n</r>\n");
    EXPECT_EQ(write_document(doc, false), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><a>x</a><b/></r>");
}

TEST(Writer, DocumentWithoutRootWritesDeclarationOnly) {
    for (std::string_view text : {std::string_view(""), std::string_view("just text")}) {
        const ParsedDocument doc = parse(text);
        EXPECT_EQ(write_document(doc, true), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        EXPECT_EQ(write_document(doc, false), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    }
}

TEST(Writer, NestedElementStartsAtColumnZero) {
    const std::string text = "<r><a><b><c>t</c><d/></b></a></r>";
    const ParsedDocument doc = parse(text);
    NodeIndex b = 0;
    for (NodeIndex i = 2; i < doc.node_count; ++i)
        if (node_name(doc, i) == "b") b = i;
    ASSERT_NE(b, 0u);
    EXPECT_EQ(write_element(doc, b, true), "<b>\n  <c>t</c>\n  <d/>\n</b>\n");
    EXPECT_EQ(write_element(doc, b, false), "<b><c>t</c><d/></b>");
}

TEST(Writer, TextAndAttributeNodesAlone) {
    const std::string text = "<r k='v&amp;'>a&b</r>";
    const ParsedDocument doc = parse(text);
    const NodeIndex attr = doc.nodes[doc.root].first_attr;
    const NodeIndex child = doc.nodes[doc.root].first_child;
    ASSERT_EQ(doc.nodes[attr].kind, NodeKind::Attribute);
    ASSERT_EQ(doc.nodes[child].kind, NodeKind::Text);
    EXPECT_EQ(write_element(doc, attr, true), "");
    EXPECT_EQ(write_element(doc, child, true), "a&amp;b");
    EXPECT_EQ(write_element(doc, 1, true), "");
}

TEST(Writer, LongTextIsWrittenWhole) {
    // One text run of 70,008 bytes with markup at its start, past 65535 and at its end.
    const std::string head(65530, 'x'), tail(4470, 'y');
    const std::string text = "<t>&lt;" + head + "&" + tail + "></t>";
    const ParsedDocument doc = parse(text);
    EXPECT_EQ(write_element(doc, doc.root, false), "<t>&amp;lt;" + head + "&amp;" + tail + "&gt;</t>");
}

TEST(Writer, DeepInputIsWrittenCompletely) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "<e>";
    text += "x";
    for (int i = 0; i < 2000; ++i) text += "</e>";
    const ParsedDocument doc = parse(text);
    const std::string out = write_element(doc, doc.root, true);
    std::size_t starts = 0;
    for (std::size_t p = out.find("<e"); p != std::string::npos; p = out.find("<e", p + 1)) ++starts;
    EXPECT_EQ(starts, count_elements(doc));
    EXPECT_NE(out.find('x'), std::string::npos);
}

// Kinds the parser never creates, in a table built by hand.
namespace {

struct HandTable {
    std::string source;
    ParsedDocument doc;
};

Node make(NodeKind kind, std::uint32_t name_offset, std::uint32_t name_len, NodeIndex first_child,
          NodeIndex next_sibling, NodeIndex first_attr, std::uint32_t value_offset, std::uint32_t value_len) {
    return Node{name_offset, name_len, first_child, next_sibling, first_attr, value_offset, value_len, kind,
                value_in_arena};
}

// source: names; arena: values.
//   r(id="1&2") { <!--note <b>-->, <![CDATA[x<y>&]]>, <?target data?>, e, "a<b" }
//   t { <!--note <b>--> }   (text-only content, the comment's value read as text)
//   <?target?>
void build(HandTable& t) {
    t.source = "rtargetidet";
    const std::string arena = "note <b>x<y>&data1&2a<b";
    std::vector<Node> nodes = {
        Node{},
        make(NodeKind::Document, 0, 0, 2, 0, 0, 0, 0),
        make(NodeKind::Element, 0, 1, 4, 9, 3, 0, 0),            // 2 r
        make(NodeKind::Attribute, 7, 2, 0, 0, 0, 17, 3),          // 3 id
        make(NodeKind::Comment, 0, 0, 0, 5, 0, 0, 8),             // 4
        make(NodeKind::CData, 0, 0, 0, 6, 0, 8, 5),               // 5
        make(NodeKind::ProcessingInstruction, 1, 6, 0, 7, 0, 13, 4),  // 6
        make(NodeKind::Element, 9, 1, 0, 8, 0, 0, 0),             // 7 e
        make(NodeKind::Text, 0, 0, 0, 0, 0, 20, 3),               // 8
        make(NodeKind::Element, 10, 1, 10, 11, 0, 0, 0),          // 9 t
        make(NodeKind::Comment, 0, 0, 0, 0, 0, 0, 8),             // 10
        make(NodeKind::ProcessingInstruction, 1, 6, 0, 0, 0, 0, 0),  // 11
        make(static_cast<NodeKind>(9), 0, 1, 0, 0, 0, 0, 3),      // 12 unknown kind
    };
    t.doc.nodes = static_cast<Node*>(std::malloc(nodes.size() * sizeof(Node)));
    ASSERT_NE(t.doc.nodes, nullptr);
    std::memcpy(t.doc.nodes, nodes.data(), nodes.size() * sizeof(Node));
    t.doc.node_count = t.doc.node_capacity = nodes.size();
    t.doc.arena.assign(arena.begin(), arena.end());
    t.doc.source = t.source.data();
    t.doc.root = 2;
}

struct NodeCase {
    NodeIndex index;
    const char* compact;
    const char* pretty;
};

}  // namespace

class WriteHandBuilt : public testing::TestWithParam<NodeCase> {};

TEST_P(WriteHandBuilt, EveryKind) {
    HandTable t;
    build(t);
    const NodeCase& c = GetParam();
    EXPECT_EQ(write_element(t.doc, c.index, false), c.compact);
    EXPECT_EQ(write_element(t.doc, c.index, true), c.pretty);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, WriteHandBuilt,
    testing::Values(
        NodeCase{2, "<r id=\"1&amp;2\"><!--note <b>--><![CDATA[x<y>&]]><?target data?><e/>a&lt;b</r>",
                 "<r id=\"1&amp;2\">\n  <!--note <b>-->\n<![CDATA[x<y>&]]>  <?target data?>\n  <e/>\na&lt;b</r>\n"},
        NodeCase{1, "", ""},                                          // document node
        NodeCase{3, "", ""},                                          // attribute
        NodeCase{4, "<!--note <b>-->", "<!--note <b>-->\n"},          // comment, unescaped
        NodeCase{5, "<![CDATA[x<y>&]]>", "<![CDATA[x<y>&]]>"},        // no line feed of its own
        NodeCase{6, "<?target data?>", "<?target data?>\n"},
        NodeCase{11, "<?target?>", "<?target?>\n"},                   // no data, no space
        NodeCase{8, "a&lt;b", "a&lt;b"},                              // text
        NodeCase{9, "<t>note &lt;b&gt;</t>", "<t>note &lt;b&gt;</t>\n"},  // comment child read as text
        NodeCase{12, "", ""},                                         // unknown kind
        NodeCase{99, "", ""}));                                       // out of range

TEST(Writer, OptionsChangeTheOutput) {
    HandTable t;
    build(t);
    WriterOptions options;
    options.pretty = true;
    options.indent = "\t";
    options.self_close_empty = false;
    options.escape = false;
    std::string out = "keep:";
    write_node(options, t.doc, 2, out, 1);
    EXPECT_EQ(out, "keep:\t<r id=\"1&2\">\n\t\t<!--note <b>-->\n<![CDATA[x<y>&]]>\t\t<?target data?>\n\t\t<e></e>\na<b\t</r>\n");
}
