// The parser's rules, checked on the node table itself.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/node_table.hpp"
#include "core/parser.hpp"

using namespace vantrove;

namespace {

ParsedDocument parse(std::string_view text) { return parse_document(text.data(), text.size()); }

ParsedDocument parse(std::string_view text, const ParseOptions& options) {
    return parse_document(text.data(), text.size(), options);
}

// Renders the tree below a node: elements as name{attrs}(children), attribute
// values in quotes (a valueless attribute has no `=`), text runs in quotes,
// CDATA sections as CDATA'...', comments as #'...', processing instructions
// as ?target'data'.
std::string render(const ParsedDocument& doc, NodeIndex index) {
    const Node& n = doc.nodes[index];
    std::string out;
    const std::string value(node_value(doc, index));
    if (n.kind == NodeKind::Text) return "'" + value + "'";
    if (n.kind == NodeKind::CData) return "CDATA'" + value + "'";
    if (n.kind == NodeKind::Comment) return "#'" + value + "'";
    if (n.kind == NodeKind::ProcessingInstruction) return "?" + std::string(node_name(doc, index)) + "'" + value + "'";
    if (n.kind == NodeKind::Element) {
        out += node_name(doc, index);
        if (n.first_attr != 0) {
            out += "{";
            for (NodeIndex a = n.first_attr; a != 0; a = doc.nodes[a].next_sibling) {
                if (a != n.first_attr) out += " ";
                out += node_name(doc, a);
                if (doc.nodes[a].value_len != 0 || doc.nodes[a].value_offset != 0)
                    out += "=\"" + std::string(node_value(doc, a)) + "\"";
            }
            out += "}";
        }
    }
    if (n.first_child != 0) {
        out += "(";
        for (NodeIndex c = n.first_child; c != 0; c = doc.nodes[c].next_sibling) {
            if (c != n.first_child) out += " ";
            out += render(doc, c);
        }
        out += ")";
    }
    return out;
}

// Structural invariants every table must keep, whatever the input.
void expect_invariants(const ParsedDocument& doc) {
    ASSERT_GE(doc.node_count, 2u);
    for (std::size_t i = 0; i < doc.node_count; ++i) {
        const Node& n = doc.nodes[i];
        for (NodeIndex link : {n.first_child, n.next_sibling, n.first_attr}) {
            EXPECT_LT(link, doc.node_count);
            if (link != 0) {
                EXPECT_GT(link, i) << "links point forward in document order";
            }
        }
        if (n.kind == NodeKind::Attribute) {
            EXPECT_EQ(n.first_child, 0u);
        }
        // Text is always copied; elements have no value; the other kinds
        // are read in place unless decoding changed them.
        if (n.kind == NodeKind::Text) {
            EXPECT_EQ(n.flags, value_in_arena);
        }
        if (n.kind == NodeKind::Element || n.kind == NodeKind::Document) {
            EXPECT_EQ(n.flags, 0);
        }
    }
    if (doc.root != 0) {
        EXPECT_EQ(doc.nodes[doc.root].kind, NodeKind::Element);
    }
}

}  // namespace

struct TreeCase {
    const char* input;
    const char* tree;  // render of record 1
    NodeIndex root;
};

class ParserTree : public testing::TestWithParam<TreeCase> {};

TEST_P(ParserTree, BuildsTable) {
    const TreeCase& c = GetParam();
    ParsedDocument doc = parse(c.input);
    expect_invariants(doc);
    EXPECT_EQ(render(doc, 1), c.tree);
    EXPECT_EQ(doc.root, c.root);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ParserTree,
    testing::Values(TreeCase{"<a/>", "(a)", 2},
                    TreeCase{"<?xml version=\"1.0\"?>\n<r a=\"1\" b='2'/>", "(r{a=\"1\" b=\"2\"})", 2},
                    TreeCase{"<r>a<!--c-->b</r>", "(r('a' 'b'))", 2},
                    TreeCase{"<r><![CDATA[x<y]]></r>", "(r(CDATA'x<y'))", 2},
                    TreeCase{"<!DOCTYPE r [<!ENTITY e \"v\">]><r/>", "(r)", 2}, TreeCase{"<!doctype r><r/>", "(r)", 2},
                    TreeCase{"<!DocType r><r/>", "(r)", 2},  // mixed case is a skipped form; its `>` ends it
                    TreeCase{"<r a=1>", "(r{a}('1>'))", 2}, TreeCase{"<r a=b>", "(r{a b})", 2},
                    TreeCase{"<r a=\"x>y\">", "(r{a=\"x>y\"})", 2}, TreeCase{"<r a>t</r>", "(r{a}('t'))", 2},
                    TreeCase{"<r a = 'v' >t</r>", "(r{a=\"v\"}('t'))", 2}, TreeCase{"<r a=\"\"/>", "(r{a=\"\"})", 2},
                    TreeCase{"<a><b></a>x", "(a(b 'x'))", 2}, TreeCase{"</x><r/>", "(r)", 2},
                    TreeCase{"<p>1 < 2</p>q", "(p('1 ' 'q'))", 2}, TreeCase{"<1a>", "", 0}, TreeCase{"<>", "", 0},
                    TreeCase{"< a>", "", 0}, TreeCase{"t<", "('t')", 0}, TreeCase{"<r>t<", "(r('t'))", 2},
                    TreeCase{"text only", "('text only')", 0}, TreeCase{"<a/><b>x</b>tail", "(a b('x') 'tail')", 2},
                    TreeCase{"x<a/>", "('x' a)", 3}, TreeCase{"<r>a &amp; b</r>", "(r('a &amp; b'))", 2},
                    TreeCase{"<r>\n  <a/>\n</r>", "(r('\n  ' a '\n'))", 2},
                    TreeCase{"<r/ x>", "(r ' x>')", 2},  // stray `/`: not opened, the rest is text beside it
                    TreeCase{"<r/", "(r)", 2}, TreeCase{"<r a='unterminated", "(r{a=\"unterminated\"})", 2},
                    TreeCase{"<r a", "(r{a})", 2}, TreeCase{"<r a=", "(r{a})", 2}, TreeCase{"<r", "(r)", 2},
                    TreeCase{"<r><!-- never closed <a/>", "(r)", 2},
                    TreeCase{"<r><!--><a/>-->t</r>", "(r('t'))", 2},  // `<!-->` does not end at its own `>`
                    TreeCase{"<r><?pi x?><a/></r>", "(r(a))", 2},
                    TreeCase{"<r><?></r><a/>", "(r)", 2},  // `<?>` does not end at its own `>`
                    TreeCase{"<r><![CDATA[ unterminated", "(r)", 2}, TreeCase{"<r><!X><a/></r>", "(r(a))", 2},
                    TreeCase{"<r></r junk><a/>", "(r a)", 2},
                    TreeCase{"<ns:r xml:lang='en' é='1'/>", "(ns:r{xml:lang=\"en\" é=\"1\"})", 2}));

TEST(Parser, XmlDeclarationExampleRecords) {
    // The line feed after the declaration lies outside the root: no node.
    ParsedDocument doc = parse("<?xml version=\"1.0\"?>\n<r a=\"1\" b='2'/>");
    ASSERT_EQ(doc.node_count, 5u);
    EXPECT_EQ(doc.nodes[2].kind, NodeKind::Element);
    EXPECT_EQ(doc.nodes[3].kind, NodeKind::Attribute);
    EXPECT_EQ(doc.nodes[4].kind, NodeKind::Attribute);
    EXPECT_EQ(doc.nodes[2].first_attr, 3u);
    EXPECT_EQ(doc.nodes[3].next_sibling, 4u);
    EXPECT_EQ(node_value(doc, 3), "1");
    EXPECT_EQ(node_value(doc, 4), "2");
    EXPECT_EQ(doc.nodes[1].first_child, 2u);
    EXPECT_EQ(doc.nodes[2].next_sibling, 0u);
}

TEST(Parser, ReservedRecordsAreZero) {
    ParsedDocument doc = parse("<a/>");
    const Node zero{};
    EXPECT_EQ(std::memcmp(&doc.nodes[0], &zero, sizeof(Node)), 0);
    EXPECT_EQ(doc.nodes[1].first_child, 2u);
    EXPECT_EQ(doc.nodes[1].kind, NodeKind::Document);
    EXPECT_EQ(doc.nodes[1].name_len, 0u);
    EXPECT_EQ(doc.node_count, 3u);
}

TEST(Parser, TextIsCopiedIntoArenaAttributesReadInPlace) {
    std::string text = "<r k=\"v\">hello</r>";
    ParsedDocument doc = parse(text);
    EXPECT_EQ(std::string(doc.arena.begin(), doc.arena.end()), "hello");
    NodeIndex attr = doc.nodes[2].first_attr;
    EXPECT_EQ(node_value(doc, attr).data(), text.data() + 6);
    EXPECT_EQ(doc.source, text.data());
}

TEST(Parser, LongValuesAreKeptWhole) {
    const std::string run(70000, 'x');
    const std::string value(70000, 'v');
    std::string text = "<r a=\"" + value + "\">" + run + "</r>";
    ParsedDocument doc = parse(text);
    NodeIndex attr = doc.nodes[doc.root].first_attr;
    NodeIndex child = doc.nodes[doc.root].first_child;
    EXPECT_EQ(node_value(doc, attr), value);
    EXPECT_EQ(node_value(doc, child), run);
    EXPECT_EQ(string_value(doc, doc.root), run);
}

TEST(Parser, DepthLimitOpensAtMost255Elements) {
    std::string text;
    for (int i = 0; i < 256; ++i) text += "<e" + std::to_string(i) + ">";
    text += "in";
    for (int i = 255; i >= 0; --i) text += "</e" + std::to_string(i) + ">";
    text += "after";
    ParsedDocument doc = parse(text);
    expect_invariants(doc);
    // Walk down the first children: e0 .. e254 are nested, e255 is not opened.
    NodeIndex n = doc.root;
    for (int level = 0; level < 254; ++level) n = doc.nodes[n].first_child;
    ASSERT_EQ(node_name(doc, n), "e254");
    NodeIndex innermost = doc.nodes[n].first_child;
    EXPECT_EQ(node_name(doc, innermost), "e255");
    EXPECT_EQ(doc.nodes[innermost].first_child, 0u);
    // Its content follows it as a sibling; its end tag closed e254.
    NodeIndex following = doc.nodes[innermost].next_sibling;
    ASSERT_NE(following, 0u);
    EXPECT_EQ(node_value(doc, following), "in");
    // Every end tag closed one level, so the last one was ignored and "after"
    // is top-level.
    EXPECT_EQ(node_value(doc, doc.nodes[doc.root].next_sibling), "after");
}

TEST(Parser, GrowsPastInitialCapacity) {
    std::string text = "<r>";
    for (int i = 0; i < 5000; ++i) text += "<a/>";
    text += "</r>";
    ParsedDocument doc = parse(text);
    EXPECT_EQ(doc.node_count, 5003u);
    EXPECT_GE(doc.node_capacity, doc.node_count);
    EXPECT_EQ(count_elements(doc), 5001u);
    expect_invariants(doc);
}

TEST(NodeTable, StringValues) {
    ParsedDocument doc = parse("<r>x<b k='v'>y</b>z</r><s>w</s>");
    EXPECT_EQ(string_value(doc, doc.root), "xyz");
    EXPECT_EQ(string_value(doc, 1), "xyzw");
    NodeIndex b = doc.nodes[doc.nodes[doc.root].first_child].next_sibling;
    NodeIndex attr = doc.nodes[b].first_attr;
    // An attribute's string-value is its value, as XPath reads it.
    EXPECT_EQ(string_value(doc, attr), "v");
    EXPECT_EQ(node_value(doc, attr), "v");
    std::string scratch;
    EXPECT_EQ(string_value_view(doc, b, scratch), "y");
    EXPECT_EQ(string_value_view(doc, doc.root, scratch), "xyz");
    EXPECT_EQ(find_attribute(doc, b, "k"), attr);
    EXPECT_EQ(find_attribute(doc, b, "kk"), 0u);
    const std::vector<NodeIndex> parents = build_parent_index(doc);
    EXPECT_EQ(parents[attr], b);
    EXPECT_EQ(parents[b], doc.root);
    EXPECT_EQ(parents[doc.root], 1u);
    EXPECT_EQ(parents[1], 0u);
    EXPECT_EQ(count_elements(doc), 3u);
}

TEST(NodeTable, MoveLeavesSourceEmpty) {
    ParsedDocument doc = parse("<r>t</r>");
    ParsedDocument moved = std::move(doc);
    EXPECT_EQ(doc.nodes, nullptr);
    EXPECT_EQ(doc.node_count, 0u);
    EXPECT_TRUE(doc.arena.empty());
    EXPECT_EQ(moved.node_count, 4u);
    EXPECT_EQ(string_value(moved, moved.root), "t");
}

TEST(Parser, EveryPrefixOfADocumentParses) {
    const std::string text =
        "\xEF\xBB\xBF<?xml version='1.0'?><!DOCTYPE r [<!ELEMENT r ANY><!--]>--><?p ]>?>]><r a=\"1&amp;\" "
        "b='x>y&#x20AC;' c>t&lt;\r\n&#65;<!--c\r--><![CDATA[d\r]]><?pi da\rta?><s/><u v=w>x</u></r>";
    for (std::size_t len = 0; len <= text.size(); ++len) {
        // A private copy of exactly `len` bytes lets ASan catch any read past the end.
        std::vector<char> buffer(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(len));
        for (const ParseOptions options : {ParseOptions{}, ParseOptions{true, true}}) {
            ParsedDocument doc = parse_document(buffer.data(), buffer.size(), options);
            expect_invariants(doc);
        }
    }
}

TEST(Parser, RefusesInputOf4GiB) { EXPECT_THROW(parse_document("", std::size_t{1} << 32), std::length_error); }

// Text runs of many lengths, in documents long enough to make the node array
// and the arena grow several times: every run is copied whole and in order,
// and the node array keeps the doubling schedule of its initial estimate.
struct GrowthCase {
    const char* label;
    std::vector<std::size_t> run_lengths;  // text runs, each followed by <a/>
    bool end_with_text;                    // the last run ends the input
};

class ParserGrowth : public testing::TestWithParam<GrowthCase> {};

TEST_P(ParserGrowth, CopiesEveryRunAndDoublesCapacity) {
    const GrowthCase& c = GetParam();
    std::string text = "<r>";
    std::vector<std::string> runs;
    for (std::size_t i = 0; i < c.run_lengths.size(); ++i) {
        std::string run;
        for (std::size_t k = 0; k < c.run_lengths[i]; ++k) run += static_cast<char>('a' + (i + k) % 26);
        runs.push_back(run);
        text += run;
        if (i + 1 < c.run_lengths.size() || !c.end_with_text) text += "<a/>";
    }
    // An exact-size buffer, so that a read past the end is caught under ASan.
    std::vector<char> buffer(text.begin(), text.end());
    ParsedDocument doc = parse_document(buffer.data(), buffer.size());
    expect_invariants(doc);

    // Every run is a copy in the arena (a large input read in two pieces
    // leaves a gap between the pieces' text, so the arena is not compared whole).
    std::vector<std::string> found;
    for (std::size_t i = 0; i < doc.node_count; ++i) {
        const Node& n = doc.nodes[i];
        if (n.kind != NodeKind::Text) continue;
        found.emplace_back(node_value(doc, static_cast<NodeIndex>(i)));
        EXPECT_TRUE((n.flags & value_in_arena) != 0 && std::size_t{n.value_offset} + n.value_len <= doc.arena.size());
    }
    EXPECT_EQ(found, runs);

    std::size_t capacity = buffer.size() / 35 + 64;
    while (capacity < doc.node_count) capacity *= 2;
    EXPECT_EQ(doc.node_capacity, capacity);
}

std::vector<std::size_t> repeated(std::size_t length, std::size_t count) {
    return std::vector<std::size_t>(count, length);
}

std::vector<std::size_t> cycling(std::size_t count) {
    std::vector<std::size_t> lengths;
    for (std::size_t i = 0; i < count; ++i) lengths.push_back(1 + i % 40);
    return lengths;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ParserGrowth,
    testing::Values(
        GrowthCase{"one_byte_runs", repeated(1, 30000), false}, GrowthCase{"fifteen", repeated(15, 8000), false},
        GrowthCase{"sixteen", repeated(16, 8000), false}, GrowthCase{"seventeen", repeated(17, 8000), true},
        GrowthCase{"mixed_lengths", cycling(12000), true}, GrowthCase{"short_run_at_the_end", {5, 3, 16}, true},
        GrowthCase{"sixty_three", repeated(63, 3000), false}, GrowthCase{"sixty_four", repeated(64, 3000), false},
        GrowthCase{"sixty_five", repeated(65, 3000), true}, GrowthCase{"medium_runs_near_the_end", {30, 50, 40}, false},
        GrowthCase{"long_runs", repeated(70000, 4), false}, GrowthCase{"long_run_last", {100, 200000}, true}),
    [](const testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.label); });

// What each option keeps and how it reads values, next to the default.
struct OptionCase {
    const char* label;
    const char* input;
    const char* plain;    // render of record 1, default options
    const char* decoded;  // with unescape and comments
};

class ParserOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(ParserOptions, BuildsTable) {
    const OptionCase& c = GetParam();
    const ParsedDocument plain = parse(c.input, {});
    expect_invariants(plain);
    EXPECT_EQ(render(plain, 1), c.plain);
    EXPECT_FALSE(plain.info.decoded);
    const ParsedDocument decoded = parse(c.input, {true, true});
    expect_invariants(decoded);
    EXPECT_EQ(render(decoded, 1), c.decoded);
    EXPECT_TRUE(decoded.info.decoded);
    EXPECT_EQ(plain.root != 0, decoded.root != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ParserOptions,
    testing::Values(
        // CDATA is text, kept whole and never decoded.
        OptionCase{"cdata_text_only", "<d><![CDATA[<p>Hello</p>]]></d>", "(d(CDATA'<p>Hello</p>'))",
                   "(d(CDATA'<p>Hello</p>'))"},
        OptionCase{"cdata_mixed", "<d>a<![CDATA[b]]>c<e/></d>", "(d('a' CDATA'b' 'c' e))", "(d('a' CDATA'b' 'c' e))"},
        OptionCase{"cdata_brackets_and_reference", "<d><![CDATA[x]]y&amp;]]]></d>", "(d(CDATA'x]]y&amp;]'))",
                   "(d(CDATA'x]]y&amp;]'))"},
        OptionCase{"cdata_empty", "<d><![CDATA[]]></d>", "(d(CDATA''))", "(d(CDATA''))"},
        OptionCase{"cdata_line_ends", "<d><![CDATA[a\r\nb\rc]]></d>", "(d(CDATA'a\r\nb\rc'))", "(d(CDATA'a\nb\nc'))"},
        // Comments and processing instructions only when asked for; the XML
        // declaration is not one.
        OptionCase{"comment_and_pi", "<r>a<!--c-->b<?pi data?></r>", "(r('a' 'b'))", "(r('a' #'c' 'b' ?pi'data'))"},
        OptionCase{"pi_forms", "<r><?e?><?p  two  words ?><?x-y\tz?></r>", "(r)", "(r(?e'' ?p'two  words ' ?x-y'z'))"},
        OptionCase{"comment_line_ends", "<r><!--a\r\nb--></r>", "(r)", "(r(#'a\nb'))"},
        OptionCase{"declaration_is_no_pi", "<?xml version=\"1.0\"?><?XML x?><r/>", "(r)", "(r)"},
        OptionCase{"around_the_root", "<!--lead--><?style x?>\n<r/>\n<!--tail-->", "(r)",
                   "(#'lead' ?style'x' r #'tail')"},
        OptionCase{"pi_without_target", "<r><? x?><?1?></r>", "(r)", "(r)"},
        // Document type declarations are skipped whole.
        OptionCase{"doctype_quoted_gt", "<!DOCTYPE r [<!ENTITY x ']><q>'>]><r><a/></r>", "(r(a))", "(r(a))"},
        OptionCase{"doctype_system_id", "<!DOCTYPE r SYSTEM \"a>b.dtd\"><r/>", "(r)", "(r)"},
        OptionCase{"doctype_public_id", "<!DOCTYPE r PUBLIC '-//x>y//EN' \"u\"><r/>", "(r)", "(r)"},
        OptionCase{"doctype_comment_in_subset", "<!DOCTYPE r [<!-- ]> ' --><!ELEMENT r ANY>]><r/>", "(r)", "(r)"},
        OptionCase{"doctype_pi_in_subset", "<!DOCTYPE r [<?p ]> \"?>]><r/>", "(r)", "(r)"},
        OptionCase{"doctype_nested_brackets", "<!DOCTYPE r [<!ATTLIST r a (x|y) 'x'>]><r>t</r>", "(r('t'))",
                   "(r('t'))"},
        OptionCase{"doctype_unterminated", "<!DOCTYPE r [<!ENTITY x 'v'><r/>", "", ""},
        OptionCase{"doctype_open_quote", "<!DOCTYPE r SYSTEM \"a.dtd><r/>", "", ""},
        // Neither a byte order mark nor whitespace outside the root is text;
        // other stray text is kept.
        OptionCase{"bom", "\xEF\xBB\xBF<r/>", "(r)", "(r)"},
        OptionCase{"bom_and_layout", "\xEF\xBB\xBF<?xml version='1.0'?>\r\n<r> </r>\r\n\t", "(r(' '))", "(r(' '))"},
        OptionCase{"bom_only_at_start", "<r>\xEF\xBB\xBF</r>", "(r('\xEF\xBB\xBF'))", "(r('\xEF\xBB\xBF'))"},
        OptionCase{"stray_text_kept", " x <a/> y ", "(' x ' a ' y ')", "(' x ' a ' y ')"},
        // References: predefined entities and character references decoded;
        // everything else kept as written.
        OptionCase{"entities", "<r>a &amp; b &lt;&gt;&quot;&apos;</r>", "(r('a &amp; b &lt;&gt;&quot;&apos;'))",
                   "(r('a & b <>\"''))"},
        OptionCase{"character_references", "<r>&#65;&#x42;&#X43;&#xe9;&#8364;&#x1F600;&#0065;</r>",
                   "(r('&#65;&#x42;&#X43;&#xe9;&#8364;&#x1F600;&#0065;'))",
                   "(r('AB&#X43;\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
                   "A'))"},
        OptionCase{"malformed_references", "<r>&amp &#; &#x; &#12a; &#0; &#xD800; &#x110000; &#99999999999; &; & x</r>",
                   "(r('&amp &#; &#x; &#12a; &#0; &#xD800; &#x110000; &#99999999999; &; & x'))",
                   "(r('&amp &#; &#x; &#12a; &#0; &#xD800; &#x110000; &#99999999999; &; & x'))"},
        OptionCase{"undefined_entities", "<!DOCTYPE r [<!ENTITY e 'v'>]><r>&e;&nbsp;&AMP;</r>", "(r('&e;&nbsp;&AMP;'))",
                   "(r('&e;&nbsp;&AMP;'))"},
        OptionCase{"reference_at_run_end", "<r>x&amp;</r><s>&amp</s>", "(r('x&amp;') s('&amp'))",
                   "(r('x&') s('&amp'))"},
        OptionCase{"character_reference_whitespace", "<r a='&#9;&#10;&#13;'>&#13;&#10;</r>",
                   "(r{a=\"&#9;&#10;&#13;\"}('&#13;&#10;'))", "(r{a=\"\t\n\r\"}('\r\n'))"},
        // Line ends become line feeds; attribute whitespace becomes spaces.
        OptionCase{"line_ends", "<r>a\r\nb\rc\n\r</r>", "(r('a\r\nb\rc\n\r'))", "(r('a\nb\nc\n\n'))"},
        OptionCase{"attribute_values", "<r a=\"x &amp; y\" b='plain' c=\"t\tn\nr\r\nend\r\" d=\"\"/>",
                   "(r{a=\"x &amp; y\" b=\"plain\" c=\"t\tn\nr\r\nend\r\" d=\"\"})",
                   "(r{a=\"x & y\" b=\"plain\" c=\"t n r end \" d=\"\"})"},
        OptionCase{"attribute_unterminated", "<r a='x&lt;", "(r{a=\"x&lt;\"})", "(r{a=\"x<\"})"}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.label); });

TEST(Parser, UnchangedValuesAreReadInPlace) {
    const std::string text = "<r a='plain' b='x&amp;y'><![CDATA[c]]>t</r>";
    const ParsedDocument doc = parse(text, {true, true});
    const NodeIndex a = doc.nodes[doc.root].first_attr;
    const NodeIndex b = doc.nodes[a].next_sibling;
    const NodeIndex cdata = doc.nodes[doc.root].first_child;
    EXPECT_EQ(node_value(doc, a).data(), text.data() + 6);
    EXPECT_EQ(doc.nodes[b].flags, value_in_arena);
    EXPECT_EQ(node_value(doc, b), "x&y");
    EXPECT_EQ(node_value(doc, cdata).data(), text.data() + text.find('c', 30));
}

// A value's end and whether it needs decoding are found in one pass over
// 16-byte blocks: a reference or a line end at every offset around the
// block boundaries is decoded exactly when it lies inside the value, not
// when it follows the closing quote.
TEST(Parser, ValuesNeedingDecodeAtEveryOffset) {
    for (std::size_t length = 0; length <= 40; ++length) {
        for (std::size_t at = 0; at <= length + 20; ++at) {
            for (const std::string special : {"&amp;", "\n"}) {
                std::string run(length + 20, 'v');
                run.insert(at, special);
                const bool inside = at < length;
                const std::size_t value_end = inside ? length + special.size() : length;
                const std::string text = "<r a='" + run.substr(0, value_end) + "' b='" + run.substr(value_end) + "'/>";
                std::string expected = run.substr(0, value_end);
                if (inside) expected.replace(at, special.size(), special == "\n" ? " " : "&");
                const ParsedDocument doc = parse(text, {true, false});
                const NodeIndex a = doc.nodes[doc.root].first_attr;
                ASSERT_EQ(node_value(doc, a), expected) << "length " << length << ", at " << at;
                ASSERT_EQ(doc.nodes[a].flags == value_in_arena, inside) << "length " << length << ", at " << at;
            }
        }
    }
}

TEST(Parser, DocumentTypeDeclarationIsKeptWithComments) {
    const std::string text = "<?xml version='1.0'?>\n<!--a-->\n<!DOCTYPE r [<!ENTITY e '>'>]>\n<!--b--><r/>";
    const std::size_t at = text.find("<!DOCTYPE");
    const ParsedDocument kept = parse(text, {false, true});
    EXPECT_EQ(kept.info.doctype_offset, at);
    EXPECT_EQ(kept.info.doctype_len, text.find("\n<!--b") - at);
    // Node 2 is the first comment; the declaration comes before node 3.
    EXPECT_EQ(kept.info.doctype_before, 3u);
    const ParsedDocument skipped = parse(text, {});
    EXPECT_EQ(skipped.info.doctype_len, 0u);
}

// Decoding into the arena across its growth steps: references at every
// offset around the step boundaries, in documents that make the arena grow
// many times, come out whole and in order.
TEST(Parser, ReferencesAcrossArenaGrowth) {
    std::string text = "<r>";
    std::vector<std::string> expected;
    for (std::size_t i = 0; text.size() < 3'500'000; ++i) {
        const std::string run(1 + i * 7 % 97, 'x');
        text += run + "&amp;&#x20AC;" + run + "<a k='" + run + "&lt;\t'/>";
        expected.push_back(run + "&\xE2\x82\xAC" + run);
        expected.push_back(run + "< ");
    }
    text += "</r>";
    const std::vector<char> buffer(text.begin(), text.end());
    const ParsedDocument doc = parse_document(buffer.data(), buffer.size(), {true, false});
    expect_invariants(doc);
    std::vector<std::string> found;
    for (std::size_t i = 2; i < doc.node_count; ++i) {
        const NodeKind kind = doc.nodes[i].kind;
        if (kind == NodeKind::Text || kind == NodeKind::Attribute)
            found.emplace_back(node_value(doc, static_cast<NodeIndex>(i)));
    }
    EXPECT_EQ(found, expected);
    EXPECT_LE(doc.arena.size(), buffer.size());
}
