// The resolution of every element's and attribute's namespace, and the
// namespace-aware queries that read it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/namespace_table.hpp"
#include "test_document.hpp"
#include "xpath/query.hpp"

using namespace vantrove;
using test_support::TestDoc;

namespace {

// "name -> uri" for every element and attribute in document order;
// declarations show as "name -> (declaration)".
std::vector<std::string> resolved(const ParsedDocument& doc) {
    // Resolves the whole document once. The ids are parallel to doc.nodes, one per node of
    // whatever kind, so a node's index serves for both.
    const NamespaceTable table = resolve_namespaces(doc);
    EXPECT_EQ(table.ids.size(), doc.node_count);
    std::vector<std::string> out;
    // Starts at 2 because node 1 is the parent of the root element.
    for (NodeIndex i = 2; i < doc.node_count; ++i) {
        const NodeKind kind = doc.nodes[i].kind;
        if (kind != NodeKind::Element && kind != NodeKind::Attribute) continue;
        const std::string prefix = kind == NodeKind::Attribute ? "@" : "";
        // The declaration id is a marker and not a namespace, so it is tested before asking for a
        // URI.
        const std::string shown =
            table.ids[i] == NamespaceTable::declaration ? "(declaration)" : std::string(table.uri_of(i));
        // local_name needs the id as well as the name: a prefix is cut off only when it was
        // resolved. A bound "p:b" shows as "b", an unbound "q:r" stays whole.
        out.push_back(prefix + std::string(local_name(node_name(doc, i), table.ids[i])) + " -> " + shown);
    }
    return out;
}

using Lines = std::vector<std::string>;

}  // namespace

// A default declaration covers unprefixed elements, including the one that carries it, but not
// attributes: "a" stays in no namespace while "p:b" takes urn:p. The last x is back in urn:d
// because the inner default ended with s.
TEST(NamespaceTable, DefaultAndPrefixedDeclarationsApplyToTheirSubtree) {
    TestDoc d(
        "<r xmlns='urn:d' xmlns:p='urn:p' a='1' p:b='2'>"
        "<x/><p:x/><s xmlns='urn:e'><x/></s><x/></r>");
    EXPECT_EQ(resolved(d.doc),
              (Lines{"r -> urn:d", "@xmlns -> (declaration)", "@xmlns:p -> (declaration)", "@a -> ", "@b -> urn:p",
                     "x -> urn:d", "x -> urn:p", "s -> urn:e", "@xmlns -> (declaration)", "x -> urn:e", "x -> urn:d"}));
}

// An empty xmlns value removes the default for e alone; its sibling f sees urn:3 again, and g,
// outside d, has none. In the same way p:c returns to urn:1 after p:a closes.
TEST(NamespaceTable, RebindingAndUndeclaringLastOnlyForTheSubtree) {
    TestDoc d(
        "<p:r xmlns:p='urn:1'><p:a xmlns:p='urn:2'><p:b/></p:a><p:c/>"
        "<d xmlns='urn:3'><e xmlns=''/><f/></d><g/></p:r>");
    EXPECT_EQ(resolved(d.doc),
              (Lines{"r -> urn:1", "@xmlns:p -> (declaration)", "a -> urn:2", "@xmlns:p -> (declaration)", "b -> urn:2",
                     "c -> urn:1", "d -> urn:3", "@xmlns -> (declaration)", "e -> ", "@xmlns -> (declaration)",
                     "f -> urn:3", "g -> "}));
}

// q is bound only on y, so the same prefix fails on the root before it and on q:z after it. A
// colon at the start or end of a name makes no prefix. xml needs no declaration, as xml:lang
// shows.
TEST(NamespaceTable, UnboundPrefixesKeepTheWholeNameInNoNamespace) {
    TestDoc d("<q:r xml:lang='en' q:a='1' :b='2' c:='3'><xmlns:x/><y xmlns:q='urn:q' q:a='4'/><q:z/></q:r>");
    EXPECT_EQ(resolved(d.doc),
              (Lines{"q:r -> ", "@lang -> http://www.w3.org/XML/1998/namespace", "@q:a -> ", "@:b -> ", "@c: -> ",
                     "xmlns:x -> ", "y -> ", "@xmlns:q -> (declaration)", "@a -> urn:q", "q:z -> "}));
}

// The attempts are still listed as declarations, but they change nothing: xml:a keeps the fixed
// URI and not urn:other.
TEST(NamespaceTable, TheXmlPrefixCannotBeRebound) {
    TestDoc d("<r xmlns:xml='urn:other' xmlns:xmlns='urn:x'><xml:a/></r>");
    EXPECT_EQ(resolved(d.doc), (Lines{"r -> ", "@xmlns:xml -> (declaration)", "@xmlns:xmlns -> (declaration)",
                                      "a -> http://www.w3.org/XML/1998/namespace"}));
}

TEST(NamespaceTable, UrisAreReadWithReferencesDecoded) {
    // One URI written three ways is one namespace.
    TestDoc d("<r xmlns:a='urn:x&amp;y' xmlns:b='urn:x&#38;y'><a:e/><b:e/><e xmlns='urn:x&y'/></r>");
    const NamespaceTable table = resolve_namespaces(d.doc);
    // Lookup takes the decoded URI, so the spelling with "&amp;" is absent further down. The empty
    // URI maps to no_namespace and is not reported as absent.
    const NamespaceTable::Id id = table.id_of("urn:x&y");
    ASSERT_NE(id, NamespaceTable::absent);
    std::vector<NamespaceTable::Id> elements;
    for (NodeIndex i = 2; i < d.doc.node_count; ++i)
        if (d.doc.nodes[i].kind == NodeKind::Element) elements.push_back(table.ids[i]);
    // The root has no prefix and no default, hence no_namespace first; the three children must
    // share one id.
    EXPECT_EQ(elements, (std::vector<NamespaceTable::Id>{NamespaceTable::no_namespace, id, id, id}));
    EXPECT_EQ(table.id_of("urn:x&amp;y"), NamespaceTable::absent);
    EXPECT_EQ(table.id_of(""), NamespaceTable::no_namespace);
}

TEST(NamespaceTable, DeepNestingIsWalkedWithoutRecursion) {
    // Each level declares a prefix of its own and rebinds the default: the
    // walk keeps one binding stack per prefix, so lookups stay short.
    std::string text;
    // Seven prefixes are reused in turn, so p0 is bound at levels 0, 7, 14 and so on up to 245, 36
    // bindings deep. Each rebinding has to hide the outer one.
    constexpr int depth = 250;
    for (int k = 0; k < depth; ++k)
        text += "<p" + std::to_string(k % 7) + ":e xmlns:p" + std::to_string(k % 7) + "='urn:" + std::to_string(k) +
                "' xmlns='urn:d" + std::to_string(k) + "'>";
    text += "<leaf/>";
    for (int k = depth - 1; k >= 0; --k) text += "</p" + std::to_string(k % 7) + ":e>";
    TestDoc d(text);
    const Lines lines = resolved(d.doc);
    ASSERT_FALSE(lines.empty());
    // The unprefixed leaf takes the innermost default, urn:d249. The outermost element uses p0 as
    // bound on itself, urn:0, and not its own default.
    EXPECT_EQ(lines.back(), "leaf -> urn:d" + std::to_string(depth - 1));
    EXPECT_EQ(lines.front(), "e -> urn:0");
}

// Without any element there is nothing to resolve, yet the table must still have one id per node
// so that indexing by node stays valid.
TEST(NamespaceTable, EmptyAndElementlessDocuments) {
    for (const char* text : {"", "just text", "<!-- c -->"}) {
        TestDoc d(text);
        const NamespaceTable table = resolve_namespaces(d.doc);
        EXPECT_EQ(table.ids.size(), d.doc.node_count) << text;
    }
}

namespace {

namespace xp = vantrove::xpath;

// Runs the query from the start of the document with bindings switched on. The labels show names
// as written in the source, prefix included, which tells "entry" from "a:entry".
std::vector<std::string> selected(const TestDoc& d, std::string_view query, const xp::NamespaceBindings& bindings) {
    std::vector<std::string> out;
    for (NodeIndex n : xp::select_nodes(d.doc, query, xp::document_start(d.doc), &bindings))
        out.push_back(test_support::label(d.doc, n));
    return out;
}

// Three entries that differ only in namespace: one by default declaration, one by the prefix a
// with the same URI, and one taken out of any namespace by xmlns=''.
const char* const atom =
    "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:m='urn:media'>"
    "<entry><title>1</title><m:thumb m:w='5' w='6'/></entry>"
    "<a:entry xmlns:a='http://www.w3.org/2005/Atom'><a:title>2</a:title></a:entry>"
    "<entry xmlns=''><title>3</title></entry></feed>";

// These prefixes differ from those in the document, so a match can only come about through the
// URI.
const xp::NamespaceBindings atom_bindings{{{"atom", "http://www.w3.org/2005/Atom"}, {"media", "urn:media"}}};

}  // namespace

TEST(NamespaceQueries, NameTestsMatchTheResolvedNamespace) {
    TestDoc d(atom);
    EXPECT_EQ(selected(d, "//atom:entry", atom_bindings), (Lines{"entry", "a:entry"}));
    EXPECT_EQ(selected(d, "//entry", atom_bindings), (Lines{"entry"}));
    EXPECT_EQ(selected(d, "//entry/title", atom_bindings), (Lines{"title"}));
    EXPECT_EQ(selected(d, "//media:*", atom_bindings), (Lines{"m:thumb"}));
    EXPECT_EQ(selected(d, "//@media:w", atom_bindings), (Lines{"@m:w"}));
    EXPECT_EQ(selected(d, "//@w", atom_bindings), (Lines{"@w"}));
    EXPECT_EQ(selected(d, "/*/@*", atom_bindings), (Lines{}));
    EXPECT_EQ(selected(d, "//@xmlns", atom_bindings), (Lines{}));
    // The same query without bindings reads names as written.
    EXPECT_EQ(xp::select_nodes(d.doc, "//entry", xp::document_start(d.doc)).size(), 2u);
    EXPECT_EQ(xp::select_nodes(d.doc, "/*/@*", xp::document_start(d.doc)).size(), 2u);
}

TEST(NamespaceQueries, FunctionsFollowTheDeclarationsOnlyWithBindings) {
    TestDoc d(atom);
    const auto start = xp::document_start(d.doc);
    EXPECT_EQ(xp::select_string(d.doc, "namespace-uri(//atom:entry[2])", start, &atom_bindings),
              "http://www.w3.org/2005/Atom");
    EXPECT_EQ(xp::select_string(d.doc, "local-name(//atom:entry[2])", start, &atom_bindings), "entry");
    EXPECT_EQ(xp::select_string(d.doc, "name(//atom:entry[2])", start, &atom_bindings), "a:entry");
    EXPECT_EQ(xp::select_string(d.doc, "namespace-uri(//@media:w)", start, &atom_bindings), "urn:media");
    // The two are the last entry and its title, the only elements in no namespace.
    EXPECT_EQ(xp::select_string(d.doc, "count(//*[namespace-uri() = ''])", start, &atom_bindings), "2");
    EXPECT_EQ(xp::select_string(d.doc, "namespace-uri(/*)", start), "");
}

TEST(NamespaceQueries, PrefixesMustBeBound) {
    // An empty set of bindings is not the same as a null pointer: it turns on prefix checking with
    // nothing bound except xml, whereas null leaves prefixes as plain parts of names.
    const xp::NamespaceBindings none;
    // The error must come at compile time, wherever the prefix stands: in a step, a predicate, a
    // function argument or the second part of a union.
    for (const char* query : {"//p:a", "p:*", "//a[p:b]", "count(@p:x)", "a | b/p:c"})
        EXPECT_THROW(xp::compile_query(query, &none), xp::UndefinedPrefixError) << query;
    EXPECT_NO_THROW(xp::compile_query("//p:a", nullptr));
    EXPECT_NO_THROW(xp::compile_query("//@xml:lang", &none));
    try {
        xp::compile_query("//a/p:b", &none);
        FAIL();
    } catch (const xp::UndefinedPrefixError& e) {
        // Columns count from 1: in "//a/p:b" the p is the fifth character.
        EXPECT_NE(std::string(e.what()).find("'p' at column 5"), std::string::npos) << e.what();
    }
}

// This gives a query an explicit prefix for elements in no namespace; p:x has the same local name
// and must stay out.
TEST(NamespaceQueries, AnEmptyUriStandsForNoNamespace) {
    TestDoc d("<r xmlns:p='urn:p'><x/><p:x/></r>");
    EXPECT_EQ(selected(d, "//e:x", xp::NamespaceBindings{{{"e", ""}}}), (Lines{"x"}));
}

// Passing a table lets a caller resolve once for many queries. It has to belong to the same
// document, as its ids are looked up by node index.
TEST(NamespaceQueries, TheCallersTableAndAPerCallOneAgree) {
    TestDoc d(atom);
    const NamespaceTable table = resolve_namespaces(d.doc);
    for (const char* query : {"//atom:title", "//@*", "//media:thumb/@*", "//*[local-name() = 'entry']"}) {
        const auto start = xp::document_start(d.doc);
        EXPECT_EQ(xp::select_nodes(d.doc, query, start, &atom_bindings, &table),
                  xp::select_nodes(d.doc, query, start, &atom_bindings))
            << query;
    }
}
