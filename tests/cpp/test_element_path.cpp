// ElementTree paths: their XPath translation, what they select, and the
// paths ElementTree refuses.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "test_document.hpp"
#include "xpath/parse/element_path.hpp"
#include "xpath/query.hpp"

using namespace vantrove;
using namespace vantrove::xpath;

namespace {

// The labels of what `path` selects from the root element, space-separated;
// an element is labelled by its `id` attribute.
std::string select(const ParsedDocument& doc, std::string_view path, const NamespaceMap& prefixes = {}) {
    // `prefixes` affects the translation only; the evaluation receives the XPath text without the
    // generated bindings. Tests of namespaced names therefore compare the translation itself.
    const ElementPathQuery query = translate_element_path(path, prefixes);
    std::string out;
    for (NodeIndex n : select_nodes(doc, query.xpath, element_start(doc, doc.root))) {
        if (!out.empty()) out += ' ';
        // Index 0 means the attribute is absent, and the node then shows up under its general
        // label.
        const NodeIndex id = find_attribute(doc, n, "id");
        out += id != 0 ? std::string(node_value(doc, id)) : test_support::label(doc, n);
    }
    return out;
}

// Returns an empty string when the path is accepted, so a missing refusal shows up as a message
// mismatch. Other exception types pass through and fail the test.
std::string error_of(std::string_view path) {
    try {
        (void)translate_element_path(path);
    } catch (const ElementPathError& e) {
        return e.what();
    }
    return "";
}

// The ids are numbered in document order for each kind, which makes wrong order easy to spot. In
// s2 a mag sits between the two books, so the second child (m2) and the second book (b4) differ.
constexpr const char* library = R"(<lib id="lib">
<shelf id="s1"><book id="b1" lang="en"><title id="t1">A</title></book><book id="b2"><title id="t2">B</title><title id="t3">C</title></book><mag id="m1"/></shelf>
<shelf id="s2" kind="x"><book id="b3" lang="fr"><title id="t4">C</title></book><mag id="m2"/><book id="b4" lang="en"/></shelf>
</lib>)";

}  // namespace

// Runs each path from the lib element and compares ids in order. "shelf/book/.." must give each
// shelf once although two books lead to it. b2 has the titles B and C, so it passes both title='C'
// and title!='C', while b4 has no title and passes neither. The twenty-digit position exceeds 64
// bits and must select nothing instead of wrapping round to a small number.
TEST(ElementPath, SelectsWhatElementTreeSelects) {
    test_support::TestDoc d(library);
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"shelf", "s1 s2"},
        {"shelf/book", "b1 b2 b3 b4"},
        {"shelf/", "b1 b2 m1 b3 m2 b4"},
        {"*/*", "b1 b2 m1 b3 m2 b4"},
        {".", "lib"},
        {"./shelf/.", "s1 s2"},
        {"..", ""},
        {"shelf/book/..", "s1 s2"},
        {".//title", "t1 t2 t3 t4"},
        {"shelf//title", "t1 t2 t3 t4"},
        {".//*", "s1 b1 t1 b2 t2 t3 m1 s2 b3 t4 m2 b4"},
        {"shelf[@kind]", "s2"},
        {"shelf/book[@lang='en']", "b1 b4"},
        {"shelf/book[@lang!='en']", "b3"},
        {"shelf/book[title]", "b1 b2 b3"},
        {"shelf/book[title='C']", "b2 b3"},
        {"shelf/book[title!='C']", "b1 b2"},
        {".//title[.='C']", "t3 t4"},
        {".//title[.!='C']", "t1 t2"},
        {"shelf/book[1]", "b1 b3"},
        {"shelf/book[2]", "b2 b4"},
        {"shelf/book[last()]", "b2 b4"},
        {"shelf/book[last()-1]", "b1 b3"},
        {"shelf/*[2]", "b2 m2"},
        {".//title[2]", "t3"},
        // Position among the parent's children of that tag, not among the
        // elements that passed the predicates before.
        {"shelf/book[@lang][1]", "b1 b3"},
        {"shelf/book[@lang='en'][2]", "b4"},
        {"shelf/book[@lang][last()]", "b4"},
        {"shelf/book[@lang][last()-1]", "b1 b3"},
        {"shelf[ @kind = 'x' ]", "s2"},
        {"[@id='lib']", "lib"},
        {"shelf/[@kind]", "s2"},
        {"shelf/book[99999999999999999999]", ""},
        {"", ""},
        {" ", ""},
        {"{}shelf", "s1 s2"},
        {"{*}shelf", "s1 s2"},
        {"{*}*", "s1 s2"},
        {"nothing", ""},
    };
    // The path is printed on failure, and EXPECT lets the remaining cases run.
    for (const auto& c : cases) EXPECT_EQ(select(d.doc, c.path), c.expected) << c.path;
}

// Uses a prefix that the document never declares, so "p:x" can match only by the name as written.
// "{*}x" ignores the prefix and finds all three x elements, but a plain x with a predicate finds
// only unprefixed ones.
TEST(ElementPath, OddNamesAndQuotesMatchAsWritten) {
    test_support::TestDoc d(
        R"(<r><p:x id="1"/><x id="2" v="it's"/><x id="3" v='say "hi"'/><y id="4">it's "both"</y></r>)");
    EXPECT_EQ(select(d.doc, "p:x"), "1");
    EXPECT_EQ(select(d.doc, "x[@v=\"it's\"]"), "2");
    EXPECT_EQ(select(d.doc, "x[@v='say \"hi\"']"), "3");
    EXPECT_EQ(select(d.doc, "{*}x"), "1 2 3");
    // A name may hold both quotes, which no XPath literal can.
    EXPECT_EQ(translate_element_path("a'b\"c").xpath, "*[name()=concat('a', \"'\", 'b\"c')]");
}

TEST(ElementPath, NamespacedNamesBindGeneratedPrefixes) {
    const NamespaceMap map = {{"b", "urn:b"}, {"ns0", "urn:taken"}};
    // The map already uses ns0, so numbering starts at ns1. urn:a takes ns1 and keeps it at all
    // three places; the prefix b is replaced by ns2, bound to the same URI.
    ElementPathQuery q = translate_element_path("{urn:a}x/b:y[@{urn:a}k='1']//{urn:a}*", map);
    EXPECT_EQ(q.xpath, "ns1:x/ns2:y[@ns1:k='1']//ns1:*");
    EXPECT_EQ(q.namespaces, (NamespaceMap{{"ns1", "urn:a"}, {"ns2", "urn:b"}}));

    // The default namespace applies to tag names, not to attributes.
    q = translate_element_path("x[@k][y]", {{"", "urn:d"}});
    // The child test [y] is a tag name and gets ns0 like the step, while @k stays bare.
    EXPECT_EQ(q.xpath, "ns0:x[@k][ns0:y]");
    EXPECT_EQ(q.namespaces, (NamespaceMap{{"ns0", "urn:d"}}));

    // Names that need no namespace support bind nothing.
    for (const char* path : {"x", "{}x", "{*}x", "{}*", "p:x", ".//*[@p:k]"})
        EXPECT_TRUE(translate_element_path(path).namespaces.empty()) << path;
    // Having no namespace is expressed as a predicate, which is why "{}*" could appear among the
    // paths that bind nothing.
    EXPECT_EQ(translate_element_path("{}*").xpath, "*[namespace-uri()='']");
}

TEST(ElementPath, IterTagsIncludeTheElementItself) {
    test_support::TestDoc d(library);
    const auto iter = [&](std::string_view tag) {
        std::string out;
        const ElementPathQuery q = translate_element_iter(tag);
        // The attribute is read without a check for 0, which holds because every element of
        // `library` has an id. Each id is followed by a space, hence the trailing space in the
        // expected strings.
        for (NodeIndex n : select_nodes(d.doc, q.xpath, element_start(d.doc, d.doc.root)))
            out += std::string(node_value(d.doc, find_attribute(d.doc, n, "id"))) + " ";
        return out;
    };
    EXPECT_EQ(iter("*"), "lib s1 b1 t1 b2 t2 t3 m1 s2 b3 t4 m2 b4 ");
    EXPECT_EQ(iter("lib"), "lib ");
    EXPECT_EQ(iter("mag"), "m1 m2 ");
    EXPECT_EQ(iter("{*}mag"), "m1 m2 ");
    EXPECT_EQ(iter(""), "");
    EXPECT_EQ(translate_element_iter("{urn:a}x").xpath, "descendant-or-self::ns0:x");
}

// Pairs each refused path with its exact message, so rewording an error breaks this test. Position
// 0 and negative positions are errors, whereas a position that is merely too large is accepted and
// selects nothing, as the selection test shows.
TEST(ElementPath, RefusesWhatElementTreeRefuses) {
    const struct {
        const char* path;
        const char* message;
    } cases[] = {
        {"/a", "cannot use absolute path on element"},
        {"//a", "cannot use absolute path on element"},
        {"a///b", "invalid descendant"},
        {".//.", "invalid descendant"},
        {"@a", "invalid path"},
        {"a/@b", "invalid path"},
        {"::a", "invalid path"},
        {"'a'", "invalid path"},
        {"a[0]", "XPath position >= 1 expected"},
        {"a[-1]", "XPath position >= 1 expected"},
        {"a[first()]", "unsupported function"},
        {"a[last()-0]", "XPath offset from last() must be negative"},
        {"a[last()-x]", "unsupported expression"},
        {"a[@b=c]", "invalid predicate"},
        {"a[b/c]", "invalid predicate"},
        {"a[*]", "invalid predicate"},
        {"a[1", "invalid predicate"},
    };
    // Only the translation runs here; no document is needed, because the refusal comes before
    // evaluation.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.path), c.message) << c.path;
}
