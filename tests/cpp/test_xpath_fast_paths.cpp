// Every fast evaluation gives what the general rules give for the same tree.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "test_document.hpp"
#include "xpath/query.hpp"

using namespace vantrove;
using namespace vantrove::xpath;
using test_support::TestDoc;

namespace {

// On a new table each time: its first scan for a name reads every node, and
// later ones read the elements of that name through the table's index.
void expect_fast_equals_general(const char* text, const Expr& compiled, const char* query) {
    // One document serves all three passes, so pass 0 begins on a table nothing has scanned and
    // the later passes find what earlier evaluations left in it. Building it inside the loop would
    // turn each pass into a first scan and leave the later reads untested.
    TestDoc d(text);
    for (int pass = 0; pass < 3; ++pass)
        for (QueryStart start : {document_start(d.doc), element_start(d.doc, d.doc.root)}) {
            // The fast evaluation goes first so that, in pass 0, it is the one that meets the
            // unused table. The last argument is the only difference between the two calls.
            const Value fast = evaluate_compiled(d.doc, compiled, start, true);
            const Value general = evaluate_compiled(d.doc, compiled, start, false);
            // No expected result is written down: the general evaluation is the reference, so a
            // query that selects nothing still checks that both sides come out empty. A mismatch
            // is recorded without stopping the remaining passes and starts.
            EXPECT_EQ(fast, general) << text << " | " << query << " | pass " << pass;
        }
}

}  // namespace

// Pairs each query with each document, from the document node and from the root element. Relative
// queries need both starts: in the document whose root is a, 'b/..' finds no b child from the
// document node, but from the root it finds two, whose shared parent must appear once.
TEST(XPathFastPaths, AgreeWithTheGeneralRules) {
    // The shapes make shortcuts meet duplicates and nesting. In the second document five b
    // elements have three distinct parents, the outer a, the inner a and c, so count(//b/..) is 3;
    // keeping one parent per b would give 5.
    const char* documents[] = {
        "<r><item id='1' cat='c3'><name>a</name><price>60</price></item>"
        "<item id='2' cat='c7'><name>b</name><price>40</price><item id='3'><price>70</price></item></item>"
        "<tag><tag/><x><tag>t</tag></x></tag>text<tag/></r>",
        "<a><b><a><b/></a></b><b x='1'/><c><b/><b/></c></a>",
        "<r/>",
        "just text",
        "<r a='1'><s a='2'>x<t a='3'/>y</s></r><r2/>",
        // Keys repeated in one tag, with one value or two; empty keys; keys
        // on other names; nested keyed elements.
        "<r><item id='2' id='2' cat='c3'><name>n</name></item><item id='1' id='2'><price>1</price></item>"
        "<g id='2'><item id='2' cat='c7'><item id=''><price>2</price></item></item></g><item ID='2'/><item/>"
        "<p:item id='2'/><item idx='2' id='22' cat='c3'/></r>",
        // A kept element inside another one, whose children come before
        // and after the inner one's.
        "<r><item id='1'><price>60</price><name>o1</name><item id='2'><price>70</price><name>i1</name></item>"
        "<name>o2</name></item><item><price>80</price><name>x</name><name>y</name></item></r>",
    };
    // Many entries differ from a neighbour in one detail that changes the rules. '//b[1]' counts
    // positions among each parent's children, while '//s/descendant::t[1]' counts along the whole
    // descendant axis. [@id='2'] compares strings and [@id=2] numbers. In the last document
    // '//item[price > 50]/name' must begin o1, i1, o2 in document order, although going item by
    // item would give o1, o2, i1.
    const char* queries[] = {
        "//item[@id='2']",
        "//item[price > 50]/name",
        "//tag",
        "//tag/..",
        "//item[@cat='c3']/name | //item[@cat='c7']/price",
        "//b/..",
        "//b[@x]/..",
        "b/..",
        "//*[@a]",
        "//*[@a > 1]",
        "//*[. = 'x']",
        "//b[1]/..",
        "a//b",
        "//b//b",
        "//item[price = 70]",
        "//item[70 = price]",
        "//item[@id != '2']",
        "//*[@a]/..",
        "/",
        "//node()",
        "//item[name]/..",
        "//tag/../..",
        "//b | //a | //c",
        "count(//b/..)",
        "//s/t/..",
        "//*[@a = '2']//t",
        "//item[@id][price < 65]",
        "//text()/..",
        "//@a/..",
        "//c//b",
        "//a//b[@x]",
        "//item//item[@id]",
        "//item[@cat='c3'] | //item[@id='3'] | //tag",
        "//x/tag | //r/tag",
        "descendant::b",
        "descendant-or-self::a",
        "//c/descendant::b",
        "//a/descendant-or-self::a",
        "//b/descendant-or-self::b/descendant::b",
        "//item[descendant::price > 60]",
        "//*[descendant-or-self::tag]",
        "//@a/descendant-or-self::t",
        "count(//x/descendant::tag)",
        "//s/descendant::t[1]",
        "//item[@id='22']",
        "//item[@id='']",
        "//item['2' = @id]",
        "//g//item[@id='2']",
        "//item[@id='2'][@id='1']",
        "//item[@id='2'][@cat]/..",
        "//item[@id='2'][price]",
        "//item[@id='2'][1]",
        "//*[@id='2']",
        "//item[@id=2]",
        "//item[@id='2']/name | //item[@cat='c7']/item",
        "//item[@id='2'] | //g[@id='2']",
        "//item[@id='nope'] | //item[@cat='c3']",
        "//item[@id]/name",
        "//item[price > 50]/name/text()",
        "//item[price > 50]/item",
        "//item[price > 50]/name[1]",
        "//item[price > 50][name]/name",
        "//item[@id='2']/price",
        "count(//item[price > 50]/name)",
    };
    for (const char* text : documents)
        for (const char* query : queries) expect_fast_equals_general(text, compile_query(query), query);
}

// Names here match by namespace URI, not by the prefix as written. In the first document q:item
// and p:item are both in urn:p, so //p:item covers both, and their one parent makes
// count(//p:item/..) 1.
TEST(XPathFastPaths, AgreeWithTheGeneralRulesOnNamespaceAwareQueries) {
    // Declarations are overridden part way down. xmlns='' puts the item with id 3 in no namespace,
    // where the unprefixed //item looks, and c rebinds p to urn:other, so the p:b inside it
    // belongs to //o:b and not to //p:b.
    const char* documents[] = {
        "<r xmlns='urn:d' xmlns:p='urn:p'><item id='1' p:cat='c3'><name>a</name><p:price>60</p:price></item>"
        "<p:item id='2' xmlns='urn:p'><name>b</name><price>40</price></p:item>"
        "<q:item xmlns:q='urn:p' xmlns=''><name>c</name><item id='3'/></q:item></r>",
        "<a xmlns:p='urn:p'><p:b><a><b/></a></p:b><b x='1' p:x='2'/><c xmlns:p='urn:other'><p:b/><b/></c></a>",
        "<r/>",
    };
    const char* queries[] = {
        "//item",
        "//p:item",
        "//d:item",
        "//p:item/..",
        "//d:name/..",
        "//*[@p:cat]",
        "//p:*",
        "//@p:*",
        "//@*",
        "//p:b/..",
        "//b | //p:b",
        "//d:item[@id='1']",
        "//p:price[. > 50]",
        "count(//p:item/..)",
        "//d:item/p:price/..",
        "//node()",
        "//p:item[name]/..",
        "//*[@x]",
        "//d:*[p:price = 60]",
        "//o:b",
    };
    // These prefixes belong to the queries alone. d and o never occur as prefixes in the
    // documents, which reach the same URIs through a default declaration or a rebound p.
    const NamespaceBindings bindings{{{"p", "urn:p"}, {"d", "urn:d"}, {"o", "urn:other"}}};
    for (const char* text : documents)
        for (const char* query : queries) expect_fast_equals_general(text, compile_query(query, &bindings), query);
}
