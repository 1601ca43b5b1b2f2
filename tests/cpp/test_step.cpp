// Step evaluation: axis walks and their order, node tests per axis,
// predicates, and the parent lookup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/parser.hpp"
#include "xpath/location_path.hpp"
#include "xpath/query.hpp"
#include "xpath/step_eval.hpp"
#include "test_document.hpp"

using namespace vantrove;
using namespace vantrove::xpath;

namespace {

using test_support::label;
using test_support::TestDoc;

// Joins the labels with single spaces in the order of the set, without sorting or removing
// repeats, so a comparison with the result also checks evaluation order and duplicates. An empty
// set gives "", which is how the tables below write "selects nothing".
std::string labels(const ParsedDocument& doc, const NodeSet& set) {
    std::string out;
    for (NodeIndex n : set) out += (out.empty() ? "" : " ") + label(doc, n);
    return out;
}

// One step (the first of the compiled text) from a context chosen by a query.
std::string run_step(const ParsedDocument& doc, const NodeSet& context, std::string_view step_text) {
    // The expectation on the step count does not stop the function: ASSERT macros need a void
    // return type, so the check on the next line but one keeps front() from being called on an
    // empty vector. Text that compiles to more than one step fails the expectation, and only its
    // first step is evaluated.
    const XPathLocationPath path = compile_location_path(step_text);
    EXPECT_EQ(path.steps.size(), 1u) << step_text;
    if (path.steps.empty()) return "<no step>";
    return labels(doc, evaluate_step(doc, context, path.steps.front()));
}

// One row of a table: the context set comes from a full query, then the single step under test
// runs on that set. The views refer to string literals, so copying a row into a vector leaves them
// valid.
struct StepCase {
    std::string_view context;  // query from the root element
    std::string_view step;
    std::string_view result;
};

// Keeps the two evaluations apart: document_xpath only prepares the context, and the step itself
// goes through evaluate_step in run_step. Order and repeats in the result therefore belong to the
// step and not to any clean-up done for a whole query.
void expect_steps(const TestDoc& d, const std::vector<StepCase>& cases) {
    for (const StepCase& c : cases) {
        // Many rows share the two assertion sites, so the trace is what tells which row failed. It
        // also covers the step-count expectation inside run_step.
        SCOPED_TRACE(testing::Message() << "context [" << c.context << "] step [" << c.step << "]");
        const NodeSet context = document_xpath(d.doc, c.context);
        // Compares one string, so a right set in the wrong order fails as well.
        EXPECT_EQ(run_step(d.doc, context, c.step), c.result);
    }
}

// r( a( b, c( b ) ), b(@k @j), 't', d )
constexpr std::string_view tree = "<r><a><b/><c><b/></c></a><b k='1' j='2'/>t<d/></r>";

// Ancestors come out from the nearest outwards: from the b inside c the walk gives c, a, r and
// then the document node, labelled "/". Preceding siblings come out in document order instead, so
// d gives a b 't' and not 't' b a. Descendants are listed in pre-order: a, its b, c, the b in c,
// then the second child of r. A star drops text and the document node, which is why parent::* of r
// is empty while parent::node() is "/".
TEST(StepAxes, WalkOrder) {
    TestDoc d{std::string(tree)};
    expect_steps(d, {
        {".", "child::node()", "a b 't' d"},
        {".", "child::*", "a b d"},
        {".", "child::b", "b"},
        {".", "descendant::node()", "a b c b b 't' d"},
        {".", "descendant::b", "b b b"},
        {".", "descendant-or-self::*", "r a b c b b d"},
        {"a/c/b", "ancestor::node()", "c a r /"},
        {"a/c/b", "ancestor::*", "c a r"},
        {"a/c/b", "ancestor-or-self::*", "b c a r"},
        {"a/c", "parent::node()", "a"},
        {".", "parent::node()", "/"},
        {".", "parent::*", ""},
        {"/", "parent::node()", ""},
        {"/", "ancestor::node()", ""},
        {"/", "ancestor-or-self::node()", "/"},
        {"/", "ancestor-or-self::*", ""},
        {"/", "self::node()", "/"},
        {"/", "child::node()", "r"},
        {"b", "following-sibling::node()", "'t' d"},
        {"b", "preceding-sibling::node()", "a"},
        {"d", "preceding-sibling::node()", "a b 't'"},
        {"d", "preceding-sibling::*", "a b"},
        {"a", "following-sibling::*", "b d"},
        {".", "following-sibling::node()", ""},
        {".", "preceding-sibling::node()", ""},
        {"b", "attribute::node()", ""},
        {"b", "@*", "@k @j"},
        {"b", "@j", "@j"},
        {"b", "self::b", "b"},
        {"b", "self::a", ""},
    });
}

// A text node climbs through r to the document node like an element does. An attribute has no
// parent to look up, as the parent lookup test below also checks, so parent and ancestor walks
// from @k are empty and ancestor-or-self leaves just the attribute. Its sibling walk stays among
// the attributes: @j follows @k, and a star accepts neither.
TEST(StepAxes, TextAndAttributeContexts) {
    TestDoc d{std::string(tree)};
    expect_steps(d, {
        {"text()", "self::text()", ""},
        {"text()", "self::node()", "'t'"},
        {"text()", "parent::*", "r"},
        {"text()", "ancestor-or-self::node()", "'t' r /"},
        {"text()", "ancestor-or-self::*", "r"},
        {"text()", "following-sibling::*", "d"},
        {"b/@k", "parent::node()", ""},
        {"b/@k", "ancestor::node()", ""},
        {"b/@k", "ancestor-or-self::node()", "@k"},
        {"b/@k", "preceding-sibling::node()", ""},
        {"b/@k", "following-sibling::node()", "@j"},
        {"b/@k", "following-sibling::*", ""},
        {"b/@k", "self::*", ""},
        {"b/@k", "self::node()", "@k"},
        {"b/@k", "child::node()", ""},
        {"b/@k", "descendant-or-self::node()", "@k"},
    });
}

TEST(StepAxes, DuplicateContextNodesRepeatTheirResults) {
    TestDoc d{std::string(tree)};
    // The two children of a yield their common parent twice.
    expect_steps(d, {
        {"a/*", "parent::node()", "a a"},
        {"a/* | d", "parent::node()", "a a r"},
        {"a/*", "following-sibling::node()", "c"},
        {"//b", "ancestor::a", "a a"},
    });
    // The same node twice in the context is walked twice, and the position starts at 1 for each
    // walk. A position counted over the whole step would give a single a here.
    const NodeSet twice = {d.doc.root, d.doc.root};
    EXPECT_EQ(run_step(d.doc, twice, "child::*[1]"), "a a");
    // An empty context is valid input and yields an empty set.
    EXPECT_EQ(run_step(d.doc, {}, "child::node()"), "");
}

// The first x holds 1 inside y and then 2; the second holds 3 and 4. Each x counts its own
// candidates, so every row of the table selects two nodes, one per x. The labels are alike for all
// b elements, so the queries after the table use the text to tell which ones were chosen.
TEST(StepAxes, DescendantIsDocumentOrderAndPositionsArePerContext) {
    TestDoc d("<r><x><y><b>1</b></y><b>2</b></x><x><b>3</b><b>4</b></x></r>");
    expect_steps(d, {
        {"x", "descendant::b[1]", "b b"},
        {"x", "child::b[1]", "b b"},
        {"x", "child::b[last()]", "b b"},
    });
    // The walk enters y before it reaches the direct child b, so the first descendant is 1
    // although y lies between it and x.
    EXPECT_EQ(document_xpath_string(d.doc, "x[1]/descendant::b[1]"), "1");
    // Here last() is the number of candidates under the second x, 2, which selects the text 4.
    EXPECT_EQ(document_xpath_string(d.doc, "x[2]/b[last()]"), "4");
    // With child::b the nested 1 is no candidate, so the first b of each x is 2 and 3.
    const NodeSet found = document_xpath(d.doc, "x/b[1]");
    // Stops the test on a wrong size, because the two lines below index into the set.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(string_value(d.doc, found[0]), "2");
    EXPECT_EQ(string_value(d.doc, found[1]), "3");
}

TEST(StepPredicates, NumbersSelectByTruncatedPosition) {
    TestDoc d("<r><b>1</b><b>2</b><b>3</b></r>");
    const struct {
        std::string_view predicate;
        std::string_view texts;
    } cases[] = {
        {"2", "2"},
        {"2.9", "2"},
        {"1.0", "1"},
        {"0", ""},
        {"0.99", ""},
        {"-1", ""},
        {"-0.5", ""},
        {"0 div 0", ""},
        {"1 div 0", ""},
        {"-1 div 0", ""},
        {"4", ""},
        {"18446744073709551616", ""},
        {"99999999999999999999", ""},
        {"last()", "3"},
        {"last() - 1", "2"},
        {"position() > 1", "23"},
        {"position() = last()", "3"},
        {"'x'", "123"},
        {"''", ""},
        {"true()", "123"},
        {"false()", ""},
        {"text()", "123"},
        {"self::b", "123"},
        {"self::c", ""},
        {". = 2", "2"},
        {"number(.) mod 2", "1"},  // 1 mod 2 = 1 selects position 1 only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "predicate [" << c.predicate << "]");
        std::string texts;
        for (NodeIndex n : document_xpath(d.doc, "b[" + std::string(c.predicate) + "]"))
            texts += string_value(d.doc, n);
        EXPECT_EQ(texts, c.texts);
    }
}

// Calls the predicate test directly, so positions can be chosen that no small document reaches.
// Converting a double that is NaN, infinite or out of range to an unsigned integer is undefined in
// C++, so such values must be refused before the conversion. The positions 0 and 2^64-1 are paired
// with them because a wrapped or saturated conversion could land there. Position 0 is refused even
// for 0.0, where the two numbers are equal. The largest accepted double is 2^64-2048.
TEST(StepPredicates, NumberConversionHasNoUndefinedCases) {
    const struct {
        double x;
        std::uint64_t position;
        bool kept;
    } cases[] = {
        {2.9, 2, true},
        {2.0, 2, true},
        {1.0, 1, true},
        {0.999, 0, false},
        {0.0, 0, false},
        {-0.0, 0, false},
        {-1.0, 1, false},
        {std::numeric_limits<double>::quiet_NaN(), 0, false},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max(), false},
        {18446744073709551616.0, 0, false},
        {18446744073709549568.0, 18446744073709549568u, true},  // largest double below 2^64
        {1e300, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(predicate_keeps(XPathValue(c.x), c.position), c.kept) << c.x;
    // Values that are not numbers ignore the position: a non-empty node set is kept at position 9
    // and an empty one refused at position 1. The string "0" is kept since it is non-empty, not
    // read as the number zero.
    EXPECT_TRUE(predicate_keeps(XPathValue(NodeSet{3}), 9));
    EXPECT_FALSE(predicate_keeps(XPathValue(NodeSet{}), 1));
    EXPECT_TRUE(predicate_keeps(XPathValue(std::string("0")), 9));
    EXPECT_FALSE(predicate_keeps(XPathValue(false), 1));
}

// Each predicate filters what the one before it left, and position() and last() are counted again
// on the survivors. In b[@k][1] the first filter leaves 2 and 3, so position 1 is 2; in b[1][@k]
// position 1 is the b without k, so nothing is left. In b[position() > 1][2] the survivors are 2,
// 3 and 4, and the second of them is 3.
TEST(StepPredicates, ApplyInSequenceWithFreshPositions) {
    TestDoc d("<r><b>1</b><b k='x'>2</b><b k='y'>3</b><b>4</b></r>");
    const struct {
        std::string_view query;
        std::string_view texts;
    } cases[] = {
        {"b[@k][1]", "2"},
        {"b[1][@k]", ""},
        {"b[@k][last()]", "3"},
        {"b[position() > 1][2]", "3"},
        {"b[position() > 1][position() < 3][2]", "3"},
        {"b[@k][position() = 2][@k = 'y']", "3"},
        {"b[last()][last()]", "4"},
    };
    for (const auto& c : cases) {
        std::string texts;
        for (NodeIndex n : document_xpath(d.doc, c.query)) texts += string_value(d.doc, n);
        EXPECT_EQ(texts, c.texts) << c.query;
    }
}

TEST(StepPredicates, NotEvaluatedWithoutCandidates) {
    // Evaluating this predicate on any b nests past the limit and throws, so
    // a quiet result shows it was never evaluated.
    std::string nested;
    // The elements nest 300 deep and the predicate 200, so each nested b step still finds a child
    // and the evaluation keeps going down.
    for (int k = 0; k < 300; ++k) nested += "<b>";
    for (int k = 0; k < 300; ++k) nested += "</b>";
    TestDoc d("<r>" + nested + "</r>");
    std::string predicate;
    for (int k = 0; k < 200; ++k) predicate += "b[";
    predicate += std::string(200, ']');
    // Shows first that the predicate does throw once a candidate exists. The lines below compile
    // the same predicate without an exception, so the error comes from evaluating it and not from
    // reading it.
    EXPECT_THROW(document_xpath(d.doc, "b[" + predicate + "]"), XPathNestingError);
    // r has no x child, so there is no candidate to test.
    EXPECT_TRUE(document_xpath(d.doc, "x[" + predicate + "]").empty());
    // The first step is already empty, so the b step has no context to walk from.
    EXPECT_TRUE(document_xpath(d.doc, "x/b[" + predicate + "]").empty());
    // The first predicate removes the only candidate, so the second one has nothing left to run
    // on.
    EXPECT_TRUE(document_xpath(d.doc, "b[false()][" + predicate + "]").empty());
}

// A table the parser never makes: a comment among the children.
TEST(StepNodeTests, CommentTestOnlyOnTheChildAxis) {
    static const char source[] = "r";
    ParsedDocument doc;
    // The count includes record 0, the null record, and record 1, the document node; the three
    // records of the tree follow.
    doc.node_count = 5;
    doc.node_capacity = 5;
    // Zeroed memory leaves records 0 and 1 without links, so only the links set below exist.
    doc.nodes = static_cast<Node*>(std::calloc(5, sizeof(Node)));
    ASSERT_NE(doc.nodes, nullptr);
    doc.source = source;
    doc.root = 2;
    // Hangs the element under the document node, which the two queries starting with // need in
    // order to reach it.
    doc.nodes[1].first_child = 2;
    doc.nodes[2] = Node{0, 1, 3, 0, 0, 0, 0, NodeKind::Element, 0};
    // The comment links on to record 4, the text, as its next sibling. The element above points
    // only to the comment, so the text is reached through this link.
    doc.nodes[3] = Node{0, 0, 0, 4, 0, 0, 0, NodeKind::Comment, 0};
    doc.nodes[4] = Node{0, 0, 0, 0, 0, 0, 0, NodeKind::Text, 0};
    const NodeSet root = {2};
    EXPECT_EQ(run_step(doc, root, "comment()"), "comment");
    // The text record has no content, so its label is a pair of quotes with nothing between them.
    EXPECT_EQ(run_step(doc, root, "child::node()"), "comment ''");
    EXPECT_EQ(run_step(doc, root, "child::text()"), "''");
    EXPECT_EQ(run_step(doc, root, "child::*"), "");
    EXPECT_EQ(run_step(doc, root, "descendant::node()"), "comment ''");
    EXPECT_EQ(run_step(doc, NodeSet{1}, "descendant-or-self::r"), "r");
    EXPECT_EQ(labels(doc, document_xpath(doc, "//comment()")), "comment");
    // The document node is left out, as // ends in a child step and that node is nobody's child.
    EXPECT_EQ(labels(doc, document_xpath(doc, "//node()")), "r comment ''");
    EXPECT_EQ(find_parent(doc, 3), 2u);
}

// The prefix is simply part of the name: item does not match p:item, and @x does not match @p:x.
// Case counts, and so does length, so ite does not match item.
TEST(StepNodeTests, NamesCompareAsBytes) {
    TestDoc d("<r><p:item/><item/><Item/><p:item p:x='1' x='2'/></r>");
    expect_steps(d, {
        {".", "p:item", "p:item p:item"},
        {".", "item", "item"},
        {".", "ITEM", ""},
        {"p:item", "@p:x", "@p:x"},
        {"p:item", "@x", "@x"},
        {".", "ite", ""},
    });
}

// The index built in one go and the lookup for a single node must agree for each record. The
// inputs include text without a root, unclosed elements and stray end tags, where the links are
// not those of a well-formed tree.
TEST(ParentLookup, IndexAgreesWithTheScan) {
    const std::string_view documents[] = {
        "",
        "text only",
        "<a/>",
        "<r a='1' b='2'>x<c><d>y</d>z</c><e/></r>tail<second/>",
        "<r><a><b><c><d/></c></b></a><a x='1'/></r>",
        "<unclosed><x>",
        "</stray><a></b></a>",
    };
    for (std::string_view text : documents) {
        TestDoc d{std::string(text)};
        const std::vector<NodeIndex> index = build_parent_index(d.doc);
        // Ends the test before the loop can read past the end of a short index.
        ASSERT_EQ(index.size(), d.doc.node_count);
        for (NodeIndex n = 0; n < d.doc.node_count; ++n) {
            EXPECT_EQ(index[n], find_parent(d.doc, n)) << text << " node " << n;
            if (d.doc.nodes[n].kind == NodeKind::Attribute) {
                // 0 stands for "no parent", the value attributes get.
                EXPECT_EQ(index[n], 0u);
            }
        }
        if (d.doc.node_count >= 2) {
            EXPECT_EQ(index[0], 0u);
            EXPECT_EQ(index[1], 0u);
        }
    }
    // A default document has no table at all, so even node 0 is out of range; the lookup must
    // still answer 0.
    ParsedDocument empty;
    EXPECT_EQ(find_parent(empty, 0), 0u);
    EXPECT_TRUE(build_parent_index(empty).empty());
}

// Record 1 still exists and holds the text; only the root is missing, and its index is then 0.
TEST(StepAxes, DocumentWithoutElements) {
    TestDoc d("just text");
    ASSERT_EQ(d.doc.root, 0u);
    // Relative steps start at the null record, which has no links.
    EXPECT_EQ(run_step(d.doc, NodeSet{0}, "child::node()"), "");
    // The self axis returns the context node without following a link, so the null record itself
    // comes back.
    EXPECT_EQ(run_step(d.doc, NodeSet{0}, "self::node()"), "#0");
    EXPECT_EQ(run_step(d.doc, NodeSet{0}, "parent::node()"), "");
    EXPECT_EQ(run_step(d.doc, NodeSet{1}, "child::node()"), "'just text'");
}

}  // namespace

// Comparisons of an attribute or a child's text with a literal are checked
// without building values, and `//` or `..` next to a child step run fused
// with it. Each query must give exactly what the general evaluation gives;
// the general form of each query keeps the same meaning but a shape that the
// short cuts do not take (`(P) and true()` is a boolean operation, a `[true()]`
// predicate on a step keeps it from fusing).
constexpr std::string_view shortcut_doc =
    "<r><a><b k=' 1'>2</b><b k='0x10'> 2 </b><b k='1e1'>-0</b><b k='inf'>3</b><b k='16'/><b k=''/><b/></a>"
    "<x/><a k='1'><b><b k='1'>t</b></b><c>t</c><b>t<c/>u</b><b k='1' k='2'>12.50</b></a>"
    "<item id='i1'><price>60</price><price>4</price></item><item id='i2'><price>abc</price></item></r>";

// Both queries are held against one expected list of labels. A mistake shared by the two
// evaluations would go unnoticed if they were only compared with each other.
struct ShortcutCase {
    std::string_view query;    // takes a short cut
    std::string_view general;  // the same meaning, evaluated the general way
    std::string_view result;
};

class XPathShortcuts : public testing::TestWithParam<ShortcutCase> {};

// The document is parsed anew for each case, so no case depends on another.
TEST_P(XPathShortcuts, GiveWhatTheGeneralEvaluationGives) {
    const ShortcutCase& c = GetParam();
    TestDoc d{std::string(shortcut_doc)};
    EXPECT_EQ(labels(d.doc, document_xpath(d.doc, c.query)), c.result) << c.query;
    EXPECT_EQ(labels(d.doc, document_xpath(d.doc, c.general)), c.result) << c.general;
}

// For @k=1 the matches are ' 1', the nested '1' and the b with two k attributes, whose first value
// counts. For @k<'1' the four matches are the empty k and the three b elements without k, since ""
// sorts before "1". In //b/.. the first a yields seven parents, the second a three, and the b
// holding a nested b comes last because its children are walked after those of its own parent.
INSTANTIATE_TEST_SUITE_P(
    Predicates, XPathShortcuts,
    testing::Values(
        // Numeric when both sides are numbers (strtod: leading space, hexadecimal,
        // exponents and "inf" count), otherwise bytes; a missing attribute reads as "".
        ShortcutCase{"//b[@k=1]", "//b[(@k=1) and true()]", "b b b"},
        ShortcutCase{"//b[@k='1']", "//b[(@k='1') and true()]", "b b b"},
        ShortcutCase{"//b[@k='1.0']", "//b[(@k='1.0') and true()]", "b b b"},
        ShortcutCase{"//b[@k=16]", "//b[(@k=16) and true()]", "b b"},
        ShortcutCase{"//b[@k='']", "//b[(@k='') and true()]", "b b b b"},
        ShortcutCase{"//b[@k!='']", "//b[(@k!='') and true()]", "b b b b b b b"},
        ShortcutCase{"//b[@k>=10]", "//b[(@k>=10) and true()]", "b b b b"},
        ShortcutCase{"//b[10<=@k]", "//b[(10<=@k) and true()]", "b b b b"},
        ShortcutCase{"//b['1'=@k]", "//b[('1'=@k) and true()]", "b b b"},
        ShortcutCase{"//b[@k<'1']", "//b[(@k<'1') and true()]", "b b b b"},
        ShortcutCase{"//b[@k='inf']", "//b[(@k='inf') and true()]", "b"},
        ShortcutCase{"//a[@k=1]/b", "//a[(@k=1) and true()]/b", "b b b"},
        // A child's whole text, every child of that name, none at all; "abc" is
        // no number, so it compares with "50" as bytes (and is greater).
        ShortcutCase{"//a[b=2]", "//a[(b=2) and true()]", "a"},
        ShortcutCase{"//a[b='2']", "//a[(b='2') and true()]", "a"},
        ShortcutCase{"//a[b='tu']", "//a[(b='tu') and true()]", "a"},
        ShortcutCase{"//a[b=12.5]", "//a[(b=12.5) and true()]", "a"},
        ShortcutCase{"//a[c='t']", "//a[(c='t') and true()]", "a"},
        ShortcutCase{"//a[c!='t']", "//a[(c!='t') and true()]", ""},
        ShortcutCase{"//item[price > 50]", "//item[(price > 50) and true()]", "item item"},
        ShortcutCase{"//item[price < 50]", "//item[(price < 50) and true()]", "item"},
        ShortcutCase{"//item[price != 60]", "//item[(price != 60) and true()]", "item item"},
        ShortcutCase{"//item[50 > price]/@id", "//item[(50 > price) and true()]/@id", "@id"},
        ShortcutCase{"//item[price = 'abc']", "//item[(price = 'abc') and true()]", "item"},
        ShortcutCase{"//item[price > 'abc']", "//item[(price > 'abc') and true()]", ""},
        ShortcutCase{"//x[y='']", "//x[(y='') and true()]", ""},
        // Fused steps keep evaluation order (parent by parent) and duplicates.
        ShortcutCase{"//b", "/descendant-or-self::node()[true()]/b", "b b b b b b b b b b b"},
        ShortcutCase{"//b/..", "/descendant-or-self::node()[true()]/b/parent::node()[true()]",
                     "a a a a a a a a a a b"},
        ShortcutCase{"//c/parent::b", "/descendant-or-self::node()[true()]/c/parent::b[true()]", "b"},
        ShortcutCase{"//c/parent::*", "/descendant-or-self::node()[true()]/c/parent::*[true()]", "a b"},
        ShortcutCase{"//a/..", "/descendant-or-self::node()[true()]/a/..[true()]", "r r"},
        ShortcutCase{"//r/..", "/descendant-or-self::node()[true()]/r/..[true()]", "/"},
        ShortcutCase{"//r/parent::*", "/descendant-or-self::node()[true()]/r/parent::*[true()]", ""},
        ShortcutCase{"a/b/..", "a/b/parent::node()[true()]", "a a a a a a a a a a"},
        ShortcutCase{"//b[1]/..", "/descendant-or-self::node()[true()]/b[1]/..[true()]", "a a b"},
        ShortcutCase{"//b[@k='1']/..", "/descendant-or-self::node()[true()]/b[(@k='1') and true()]/..[true()]", "a a b"},
        ShortcutCase{"//*/b/..", "/descendant-or-self::node()[true()]/*/b/..[true()]", "a a a a a a a a a a b"},
        ShortcutCase{"//text()/..", "/descendant-or-self::node()[true()]/text()/..[true()]", "b b b b b c b b b price price price"},
        // Union alternatives that start with `//` and a child step share one
        // pass over the table; the union is sorted and without duplicates.
        ShortcutCase{"//c | //b[@k='1']/.. | //item[price > 50]/@id | //b[2]",
                     "/descendant-or-self::node()[true()]/c | "
                     "/descendant-or-self::node()[true()]/b[(@k='1') and true()]/..[true()] | "
                     "/descendant-or-self::node()[true()]/item[(price > 50) and true()]/@id | "
                     "/descendant-or-self::node()[true()]/b[2]",
                     "a b a b c b c @id @id"},
        ShortcutCase{"//b/.. | //b/.. | //x", "//b/parent::node()[true()] | //x[true()]", "a x a b"}));
