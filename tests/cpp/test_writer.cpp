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

// Each caller here passes text that outlives the returned document, either a named string or a
// literal, so these tests do not depend on whether the table refers back to its input. Leaving
// options out gives a default ParseOptions: references stay undecoded and comments are not kept.
ParsedDocument parse(std::string_view text, const ParseOptions& options = {}) {
    return parse_document(text.data(), text.size(), options);
}

// One input with its two expected layouts. For an element, the pretty form ends in a line feed and
// the compact form adds no byte of layout.
struct ElementCase {
    const char* input;
    const char* compact;
    const char* pretty;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ElementCase. A failing parameter is then shown as its XML input and not as raw bytes or
// pointers.
void PrintTo(const ElementCase& c, std::ostream* os) { *os << c.input; }

}  // namespace

class WriteRoot : public testing::TestWithParam<ElementCase> {};

TEST_P(WriteRoot, CompactAndPretty) {
    const ElementCase& c = GetParam();
    const std::string text = c.input;
    const ParsedDocument doc = parse(text);
    // Index 0 stands for "no node", so a root of 0 means the parser found no element. Stopping
    // here keeps the two comparisons below from reporting a parse failure as a writer failure.
    ASSERT_NE(doc.root, 0u);
    EXPECT_EQ(write_element(doc, doc.root, false), c.compact);
    EXPECT_EQ(write_element(doc, doc.root, true), c.pretty);
}

// The escaping cases differ by place. In text `>` becomes `&gt;` and quotes stay; in an attribute
// both kinds of quote are escaped and `>` stays, so `<now>` comes out as `&lt;now>`. Attributes
// are always written with double quotes, a missing value becomes `""`, and a repeated name is
// written twice in source order. Whitespace alone inside a leaf, as in `<a>  </a>`, is content and
// survives pretty output, while whitespace beside child elements is dropped there.
INSTANTIATE_TEST_SUITE_P(
    Writer, WriteRoot,
    testing::Values(
        ElementCase{"<r><a>x</a><b/></r>", "<r><a>x</a><b/></r>", "<r>\n  <a>x</a>\n  <b/>\n</r>\n"},
        ElementCase{"<r><a><b>t</b></a></r>", "<r><a><b>t</b></a></r>", "<r>\n  <a>\n    <b>t</b>\n  </a>\n</r>\n"},
        // Mixed content is written as it stands, nothing added inside.
        ElementCase{"<r>x<a/>y</r>", "<r>x<a/>y</r>", "<r>x<a/>y</r>\n"},
        ElementCase{"<r><p>x<a><b/></a></p></r>", "<r><p>x<a><b/></a></p></r>", "<r>\n  <p>x<a><b/></a></p>\n</r>\n"},
        // Whitespace between elements is layout, replaced by the writer's own.
        ElementCase{"<r>\n  <a/>\n</r>", "<r>\n  <a/>\n</r>", "<r>\n  <a/>\n</r>\n"},
        ElementCase{"<r>\r\n\t<a> <b/> </a></r>", "<r>\r\n\t<a> <b/> </a></r>", "<r>\n  <a>\n    <b/>\n  </a>\n</r>\n"},
        ElementCase{"<r><a>  </a></r>", "<r><a>  </a></r>", "<r>\n  <a>  </a>\n</r>\n"},
        ElementCase{"<a>x y</a>", "<a>x y</a>", "<a>x y</a>\n"}, ElementCase{"<e></e>", "<e/>", "<e/>\n"},
        ElementCase{"<e/>", "<e/>", "<e/>\n"},
        // References in the source are not decoded, and written as they are.
        ElementCase{"<t>a&lt;b &amp; c</t>", "<t>a&lt;b &amp; c</t>", "<t>a&lt;b &amp; c</t>\n"},
        ElementCase{"<t>\"q\" 'a' x>y</t>", "<t>\"q\" 'a' x&gt;y</t>", "<t>\"q\" 'a' x&gt;y</t>\n"},
        ElementCase{"<r a='say \"hi\" & <now>'/>", "<r a=\"say &quot;hi&quot; &amp; &lt;now>\"/>",
                    "<r a=\"say &quot;hi&quot; &amp; &lt;now>\"/>\n"},
        ElementCase{"<r a=\"it's\"/>", "<r a=\"it&apos;s\"/>", "<r a=\"it&apos;s\"/>\n"},
        ElementCase{"<r a>t</r>", "<r a=\"\">t</r>", "<r a=\"\">t</r>\n"},
        ElementCase{"<r a b='' c=\"3\" a=\"4\"/>", "<r a=\"\" b=\"\" c=\"3\" a=\"4\"/>",
                    "<r a=\"\" b=\"\" c=\"3\" a=\"4\"/>\n"},
        ElementCase{"<r x='&&<<'>&&>></r>", "<r x=\"&amp;&amp;&lt;&lt;\">&amp;&amp;&gt;&gt;</r>",
                    "<r x=\"&amp;&amp;&lt;&lt;\">&amp;&amp;&gt;&gt;</r>\n"}));

// Text before and after the root and the second top-level element `<s/>` must all be missing from
// the output. The pretty layout puts a line feed after the declaration; the compact one joins the
// declaration and the root directly.
TEST(Writer, DocumentDeclarationAndRootOnly) {
    const std::string text = "lead<r><a>x</a><b/></r>tail<s/>";
    const ParsedDocument doc = parse(text);
    EXPECT_EQ(write_document(doc, true), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <a>x</a>\n  <b/>\n</r>\n");
    EXPECT_EQ(write_document(doc, false), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><a>x</a><b/></r>");
}

// Both empty input and input with text but no element leave the document without a root. The
// writer must then stop after the declaration, with a line feed in the pretty layout only.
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
    // The scan starts at 2 because entry 0 is the "no node" placeholder and entry 1 is the
    // document node. If no element is called b, the variable stays 0 and the assertion below stops
    // the test.
    for (NodeIndex i = 2; i < doc.node_count; ++i)
        if (node_name(doc, i) == "b") b = i;
    ASSERT_NE(b, 0u);
    // Indentation counts from the element handed in, not from its depth in the document: b lies
    // two levels below r, yet its tag starts at column zero and its children get two spaces.
    EXPECT_EQ(write_element(doc, b, true), "<b>\n  <c>t</c>\n  <d/>\n</b>\n");
    EXPECT_EQ(write_element(doc, b, false), "<b><c>t</c><d/></b>");
}

TEST(Writer, TextAndAttributeNodesAlone) {
    const std::string text = "<r k='v&amp;'>a&b</r>";
    const ParsedDocument doc = parse(text);
    const NodeIndex attr = doc.nodes[doc.root].first_attr;
    const NodeIndex child = doc.nodes[doc.root].first_child;
    // The kinds are checked first because the expectations below only make sense for these nodes.
    // An attribute or a document node written alone gives nothing, whereas a text node gives its
    // escaped text without a line feed, even when pretty output is asked for.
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
    // The three markup spots behave differently: the leading `&lt;` is a well-formed reference and
    // is kept, the bare `&` between the two runs grows to `&amp;`, and the final `>` grows to
    // `&gt;`. Comparing the whole string also shows that no byte of the long runs is lost or
    // repeated.
    EXPECT_EQ(write_element(doc, doc.root, false), "<t>&lt;" + head + "&amp;" + tail + "&gt;</t>");
}

TEST(Writer, DeepInputIsWrittenCompletely) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "<e>";
    text += "x";
    for (int i = 0; i < 2000; ++i) text += "</e>";
    const ParsedDocument doc = parse(text);
    const std::string out = write_element(doc, doc.root, true);
    std::size_t starts = 0;
    // The pattern "<e" matches start tags only, since an end tag begins with "</". Moving on by
    // one byte after each hit is enough because two matches cannot overlap.
    for (std::size_t p = out.find("<e"); p != std::string::npos; p = out.find("<e", p + 1)) ++starts;
    // The expected count comes from the parsed table and not from the 2000 in the loops, so the
    // test compares the writer with what the parser stored and makes no claim about how deep the
    // parser goes.
    EXPECT_EQ(starts, count_elements(doc));
    EXPECT_NE(out.find('x'), std::string::npos);
}

// Kinds the parser never creates, in a table built by hand.
namespace {

// The document's source is set from the string beside it, so the two travel together. Members are
// destroyed in reverse order, which means the string outlives the document.
struct HandTable {
    std::string source;
    ParsedDocument doc;
};

// The parameters follow the order of Node's own fields, with the links in the middle. A link of 0
// means none. Names are offsets into the source, while the closing value_in_arena flag makes each
// value an offset into the arena.
Node make(NodeKind kind, std::uint32_t name_offset, std::uint32_t name_len, NodeIndex first_child,
          NodeIndex next_sibling, NodeIndex first_attr, std::uint32_t value_offset, std::uint32_t value_len) {
    return Node{name_offset,  name_len,  first_child, next_sibling,  first_attr,
                value_offset, value_len, kind,        value_in_arena};
}

// source: names; arena: values.
//   r(id="1&2") { <!--note <b>-->, <![CDATA[x<y>&]]>, <?target data?>, e, "a<b" }
//   t { <!--note <b>--> }   (text-only content, the comment's value read as text)
//   <?target?>
void build(HandTable& t) {
    // Offsets in the source string: r at 0, target at 1 to 6, id at 7 and 8, e at 9, t at 10.
    // Changing this string means changing the name offsets in the node list as well.
    t.source = "rtargetidet";
    // Offsets in the arena: the comment text at 0 (8 bytes), the CDATA text at 8 (5), data at 13
    // (4), 1&2 at 17 (3) and a<b at 20 (3). Nodes 4 and 10 share the first range.
    const std::string arena = "note <b>x<y>&data1&2a<b";
    // A node's position in this list is its index, so inserting an entry shifts the links of the
    // others. The children of r run 4, 5, 6, 7, 8 through next_sibling, and r itself is followed
    // by 9 and then 11. Entry 12 is linked from nowhere and is reached only when its index is
    // passed to the writer directly.
    std::vector<Node> nodes = {
        Node{},
        make(NodeKind::Document, 0, 0, 2, 0, 0, 0, 0),
        make(NodeKind::Element, 0, 1, 4, 9, 3, 0, 0),                 // 2 r
        make(NodeKind::Attribute, 7, 2, 0, 0, 0, 17, 3),              // 3 id
        make(NodeKind::Comment, 0, 0, 0, 5, 0, 0, 8),                 // 4
        make(NodeKind::CData, 0, 0, 0, 6, 0, 8, 5),                   // 5
        make(NodeKind::ProcessingInstruction, 1, 6, 0, 7, 0, 13, 4),  // 6
        make(NodeKind::Element, 9, 1, 0, 8, 0, 0, 0),                 // 7 e
        make(NodeKind::Text, 0, 0, 0, 0, 0, 20, 3),                   // 8
        make(NodeKind::Element, 10, 1, 10, 11, 0, 0, 0),              // 9 t
        make(NodeKind::Comment, 0, 0, 0, 0, 0, 0, 8),                 // 10
        make(NodeKind::ProcessingInstruction, 1, 6, 0, 0, 0, 0, 0),   // 11
        make(static_cast<NodeKind>(9), 0, 1, 0, 0, 0, 0, 3),          // 12 unknown kind
    };
    t.doc.nodes = static_cast<Node*>(std::malloc(nodes.size() * sizeof(Node)));
    // ASSERT_NE leaves the enclosing function with a plain return, so build has to return void and
    // hand its result back through the argument.
    ASSERT_NE(t.doc.nodes, nullptr);
    // Copying bytes into raw storage is valid only while Node is trivially copyable; a member with
    // its own copy constructor would break this step.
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

// A fresh table is built for each parameter, so no case can be affected by another one's output.
// The index is passed straight to the writer, with no check that it names an element.
TEST_P(WriteHandBuilt, EveryKind) {
    HandTable t;
    build(t);
    const NodeCase& c = GetParam();
    EXPECT_EQ(write_element(t.doc, c.index, false), c.compact);
    EXPECT_EQ(write_element(t.doc, c.index, true), c.pretty);
}

// Node 2 stays on one line in the pretty layout because its children include text, whereas node 9
// holds only a comment and is indented. Index 99 lies beyond the 13 entries and must give an empty
// string instead of a read past the table.
INSTANTIATE_TEST_SUITE_P(
    Writer, WriteHandBuilt,
    testing::Values(
        // mixed content: written as it stands in both layouts
        NodeCase{2, "<r id=\"1&amp;2\"><!--note <b>--><![CDATA[x<y>&]]><?target data?><e/>a&lt;b</r>",
                 "<r id=\"1&amp;2\"><!--note <b>--><![CDATA[x<y>&]]><?target data?><e/>a&lt;b</r>\n"},
        NodeCase{1, "", ""},                                    // document node
        NodeCase{3, "", ""},                                    // attribute
        NodeCase{4, "<!--note <b>-->", "<!--note <b>-->\n"},    // comment, unescaped
        NodeCase{5, "<![CDATA[x<y>&]]>", "<![CDATA[x<y>&]]>"},  // no line feed of its own
        NodeCase{6, "<?target data?>", "<?target data?>\n"},
        NodeCase{11, "<?target?>", "<?target?>\n"},                               // no data, no space
        NodeCase{8, "a&lt;b", "a&lt;b"},                                          // text
        NodeCase{9, "<t><!--note <b>--></t>", "<t>\n  <!--note <b>-->\n</t>\n"},  // a comment is markup
        NodeCase{12, "", ""},                                                     // unknown kind
        NodeCase{99, "", ""}));                                                   // out of range

TEST(Writer, OptionsChangeTheOutput) {
    HandTable t;
    build(t);
    WriterOptions options;
    options.pretty = true;
    options.indent = "\t";
    options.self_close_empty = false;
    options.escape = false;
    // The writer appends to this string, so the prefix has to survive in front of the output.
    std::string out = "keep:";
    // The last argument is the starting level, seen as the single tab before `<r`. The rest of r
    // still has no layout because its content is mixed. With escaping off, `1&2` and `a<b` are
    // written raw, and with self-closing off the empty e gets a separate end tag.
    write_node(options, t.doc, 2, out, 1);
    EXPECT_EQ(out, "keep:\t<r id=\"1&2\"><!--note <b>--><![CDATA[x<y>&]]><?target data?><e></e>a<b</r>\n");
}

// Undecoded text keeps its well-formed references; a bare `&` is escaped.
struct EscapeCase {
    const char* input;
    const char* raw;      // written from the default table
    const char* decoded;  // written from a table read with unescape
};

class WriteReferences : public testing::TestWithParam<EscapeCase> {};

TEST_P(WriteReferences, EscapeOnce) {
    const EscapeCase& c = GetParam();
    // Index 2 is the root element, after the placeholder and the document node. Writing from the
    // table directly lets one literal serve both the raw and the decoded run.
    EXPECT_EQ(write_element(parse(c.input), 2, false), c.raw);
    // The first flag turns decoding on and the second leaves comments out. Line breaks and tabs
    // that were spelled as references in the input must come back as references, since a later
    // read would otherwise turn them into spaces.
    EXPECT_EQ(write_element(parse(c.input, {true, false}), 2, false), c.decoded);
}

// Decoding `&amp;lt;` leaves `&lt;` as literal text, and writing that unchanged would make it mean
// `<` on the next read, so its `&` is escaped again. `&nbsp;` cannot be decoded without a
// definition, so it passes through both runs. A reference needs a valid name or number and a
// semicolon: `&amp `, `&#x;` and `&#X41;` count as bare ampersands.
INSTANTIATE_TEST_SUITE_P(
    Writer, WriteReferences,
    testing::Values(EscapeCase{"<r>&amp;&lt;&gt;&quot;&apos;&#60;&#x3c;&#x3C;&nbsp;&e.x-1:y;</r>",
                               "<r>&amp;&lt;&gt;&quot;&apos;&#60;&#x3c;&#x3C;&nbsp;&e.x-1:y;</r>",
                               "<r>&amp;&lt;&gt;\"'&lt;&lt;&lt;&nbsp;&e.x-1:y;</r>"},
                    // Decoded text that spells a reference: character references and
                    // the predefined entities are escaped, others kept as read.
                    EscapeCase{"<r>&amp;lt;&amp;#65;&amp;nbsp;</r>", "<r>&amp;lt;&amp;#65;&amp;nbsp;</r>",
                               "<r>&amp;lt;&amp;#65;&nbsp;</r>"},
                    EscapeCase{
                        "<r>& &amp &; &#; &#x; &1a; &a b; &#12a; &#X41;</r>",
                        "<r>&amp; &amp;amp &amp;; &amp;#; &amp;#x; &amp;1a; &amp;a b; &amp;#12a; &amp;#X41;</r>",
                        "<r>&amp; &amp;amp &amp;; &amp;#; &amp;#x; &amp;1a; &amp;a b; &amp;#12a; &amp;#X41;</r>"},
                    EscapeCase{"<r>x&amp;</r>", "<r>x&amp;</r>", "<r>x&amp;</r>"},
                    EscapeCase{"<r a='&amp;&quot;\"x' b=\"&#10;&#9;&#13;&lt;'\" c='&bad'/>",
                               "<r a=\"&amp;&quot;&quot;x\" b=\"&#10;&#9;&#13;&lt;&apos;\" c=\"&amp;bad\"/>",
                               "<r a=\"&amp;&quot;&quot;x\" b=\"&#10;&#9;&#13;&lt;&apos;\" c=\"&amp;bad\"/>"},
                    // Raw line ends and attribute whitespace stay as they were read.
                    EscapeCase{"<r a='x\ny\tz'>a\r\nb&#13;</r>", "<r a=\"x\ny\tz\">a\r\nb&#13;</r>",
                               "<r a=\"x y z\">a\nb&#13;</r>"}));

// Pretty output replaces layout and leaves text alone, so it is idempotent,
// and indented input and the same input without layout give one output.
struct PrettyCase {
    const char* input;
    const char* unindented;  // the same document without layout
    const char* pretty;
};

class WritePretty : public testing::TestWithParam<PrettyCase> {};

TEST_P(WritePretty, IsIdempotent) {
    const PrettyCase& c = GetParam();
    // The same checks run without and with comments kept, since keeping them also keeps processing
    // instructions and nodes outside the root, which then need their own lines.
    for (const ParseOptions options : {ParseOptions{}, ParseOptions{false, true}}) {
        const std::string once = write_document(parse(c.input, options), true);
        EXPECT_EQ(write_document(parse(c.unindented, options), true), once);
        // Reading the pretty output back and writing it again must change nothing. Without this,
        // each save of a file could add or remove blank space.
        EXPECT_EQ(write_document(parse(once, options), true), once);
        // The expected literal includes comments and processing instructions, so it can only match
        // when the parser keeps them. The two comparisons above hold for either setting.
        if (options.comments) {
            EXPECT_EQ(once, c.pretty);
        }
    }
}

// The e element with a CDATA section shows what counts as text: its spaces are kept exactly
// because the section makes the content mixed, although f is an element. The last case has nodes
// on both sides of the root, each of which gets a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Writer, WritePretty,
    testing::Values(
        PrettyCase{"<r>\n  <a>x</a>\n  <b>\n    <c/>\n  </b>\n</r>\n", "<r><a>x</a><b><c/></b></r>",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <a>x</a>\n  <b>\n    <c/>\n  </b>\n</r>\n"},
        PrettyCase{"<r>\n\t<p>Hello <b>bold</b> world</p>\n</r>", "<r><p>Hello <b>bold</b> world</p></r>",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <p>Hello <b>bold</b> world</p>\n</r>\n"},
        PrettyCase{"<r>\n  <!--c-->\n  <?p d?>\n  <a/>\n</r>", "<r><!--c--><?p d?><a/></r>",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <!--c-->\n  <?p d?>\n  <a/>\n</r>\n"},
        PrettyCase{"<r>\n  <d><![CDATA[ x ]]></d>\n  <e> <![CDATA[y]]> <f/> </e>\n</r>",
                   "<r><d><![CDATA[ x ]]></d><e> <![CDATA[y]]> <f/> </e></r>",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <d><![CDATA[ x ]]></d>\n"
                   "  <e> <![CDATA[y]]> <f/> </e>\n</r>\n"},
        PrettyCase{
            "<!--lead-->\n<!DOCTYPE r>\n<r>\n  <a/>\n</r>\n<?tail?>", "<!--lead--><!DOCTYPE r><r><a/></r><?tail?>",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--lead-->\n<!DOCTYPE r>\n<r>\n  <a/>\n</r>\n<?tail?>\n"}));

TEST(Writer, DocumentKeepsCommentsAndDoctypeInPlace) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n<!-- licence -->\n<!DOCTYPE r [<!ENTITY e \"v\">]>\n<?style x?>\n"
        "<r><!--in--><a/></r>\n<!--after-->\n";
    const ParsedDocument kept = parse(text, {false, true});
    // The input's own XML declaration is not repeated; the writer's declaration takes its place.
    // The doctype keeps its internal subset byte for byte, and the line ends between top-level
    // nodes disappear in the compact layout.
    EXPECT_EQ(write_document(kept, false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- licence --><!DOCTYPE r [<!ENTITY e \"v\">]><?style x?>"
              "<r><!--in--><a/></r><!--after-->");
    EXPECT_EQ(write_document(kept, true),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- licence -->\n<!DOCTYPE r [<!ENTITY e \"v\">]>\n"
              "<?style x?>\n<r>\n  <!--in-->\n  <a/>\n</r>\n<!--after-->\n");
    // Without comments only the root is written.
    EXPECT_EQ(write_document(parse(text), false), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><a/></r>");
}

TEST(Writer, CDataThatHoldsItsOwnEndIsSplit) {
    // A table built by hand: the parser cannot read such content.
    ParsedDocument doc;
    doc.nodes = static_cast<Node*>(std::malloc(3 * sizeof(Node)));
    ASSERT_NE(doc.nodes, nullptr);
    // The memory from malloc holds no valid nodes yet, so each of the three entries is assigned
    // before the count is set. The root is left unset because the writer is given index 2
    // directly.
    doc.nodes[0] = Node{};
    doc.nodes[1] = Node{0, 0, 2, 0, 0, 0, 0, NodeKind::Document, 0};
    doc.nodes[2] = Node{0, 0, 0, 0, 0, 0, 9, NodeKind::CData, value_in_arena};
    doc.node_count = doc.node_capacity = 3;
    const std::string arena = "a]]>b]]>c";
    doc.arena.assign(arena.begin(), arena.end());
    // The first `]]>` inside the content would close the section early. The writer ends a section
    // after `]]` and opens a new one with `>`, so the pieces `a]]`, `>b]]` and `>c` join up to the
    // original 9 bytes.
    EXPECT_EQ(write_element(doc, 2, false), "<![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>c]]>");
}
