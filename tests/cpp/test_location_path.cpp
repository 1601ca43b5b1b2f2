// Location paths: text in, steps out. Predicates are shown as their trees.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "xpath/location_path.hpp"
#include "xpath_tree_printer.hpp"

using namespace vantrove::xpath;
using namespace std::string_view_literals;
using vantrove::xpath::tree_printer::render;

namespace {

// The text is a view with its own length, so a case may hold NUL bytes when written with the sv
// suffix.
struct PathCase {
    std::string_view text;
    std::string_view steps;  // "/" first when absolute, steps joined by " / "
};

// Compiles each text and compares the printed steps. The trace names the text, since all cases of
// a test fail on the same line otherwise.
void expect_paths(const std::vector<PathCase>& cases) {
    for (const PathCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: [" << c.text << "]");
        EXPECT_EQ(render(compile_location_path(c.text)), c.steps);
    }
}

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// "//" is no step separator of its own kind: it adds a whole descendant-or-self::node() step
// between its neighbours. In "a[.=']']/b" the quoted bracket does not close the predicate, so the
// "/b" step is still found.
TEST(LocationPath, DocumentedExamples) {
    expect_paths({
        {"a/b", "child::\"a\" / child::\"b\""},
        {"/a", "/ child::\"a\""},
        {"//a", "/ descendant-or-self::node() / child::\"a\""},
        {"a//b", "child::\"a\" / descendant-or-self::node() / child::\"b\""},
        {"/", "/"},
        {".", "self::node()"},
        {"../@id", "parent::node() / attribute::\"id\""},
        {"@*", "attribute::*"},
        {"*/text()", "child::* / child::text()"},
        {"item[@id='x'][2]",
         "child::\"item\"[Equal(AttributeRef \"id\", StringLiteral \"x\")][NumberLiteral 2]"},
        {"ancestor-or-self::node()", "ancestor-or-self::node()"},
        {"following-sibling::*[1]", "following-sibling::*[NumberLiteral 1]"},
        {"ns:item/x.y-z", "child::\"ns:item\" / child::\"x.y-z\""},
        {"a[.=']']/b", "child::\"a\"[Equal(PathExpr \".\", StringLiteral \"]\")] / child::\"b\""},
    });
}

// Axis names are matched by exact case, so "Child" and "PARENT" count as unknown. All text before
// the "::" is taken as the axis name, which is why "ns:item::x" keeps only "x" as its node name.
TEST(LocationPath, EveryAxisName) {
    expect_paths({
        {"child::a", "child::\"a\""},
        {"descendant::a", "descendant::\"a\""},
        {"descendant-or-self::a", "descendant-or-self::\"a\""},
        {"parent::a", "parent::\"a\""},
        {"self::a", "self::\"a\""},
        {"attribute::a", "attribute::\"a\""},
        {"ancestor::a", "ancestor::\"a\""},
        {"ancestor-or-self::a", "ancestor-or-self::\"a\""},
        {"following-sibling::a", "following-sibling::\"a\""},
        {"preceding-sibling::a", "preceding-sibling::\"a\""},
        // No following, preceding or namespace axis; unknown names mean child.
        {"following::a", "child::\"a\""},
        {"preceding::a", "child::\"a\""},
        {"namespace::a", "child::\"a\""},
        {"foo::a", "child::\"a\""},
        {"Child::a", "child::\"a\""},
        {"PARENT::a", "child::\"a\""},
        {"ns:item::x", "child::\"x\""},
    });
}

// A node test must be spelled exactly: "text( )" and "text(" are read as the name "text", and the
// parenthesis then ends the path. Only the first "::" splits off an axis, so "child::a:b::c" has
// the name "a:b::c" and "a:::b" the name ":b". An axis with nothing readable after it still makes
// a step, with an empty name.
TEST(LocationPath, NodeTests) {
    expect_paths({
        {"text()", "child::text()"},
        {"comment()", "child::comment()"},
        {"node()", "child::node()"},
        {"child::text()", "child::text()"},
        {"descendant::node()", "descendant::node()"},
        {"child::*", "child::*"},
        {"attribute::*", "attribute::*"},
        // After an explicit axis "comment()" is a name and the "()" ends the path.
        {"child::comment()", "child::\"comment\""},
        {"child::comment()/a", "child::\"comment\""},
        {"text( )", "child::\"text\""},
        {"text(", "child::\"text\""},
        {"processing-instruction()", "child::\"processing-instruction\""},
        {"child::text( )", "child::\"text\""},
        {"child::", "child::\"\""},
        {"child:: a", "child::\"\""},
        {"self::node()", "self::node()"},
        {"parent::node()", "parent::node()"},
        {"attribute::id", "attribute::\"id\""},
        {"child::a:b::c", "child::\"a:b::c\""},
        {"a:::b", "child::\":b\""},
        {"text()[1]", "child::text()[NumberLiteral 1]"},
        {"node()x", "child::node()"},
        {"textual", "child::\"textual\""},
        {"nodes/x", "child::\"nodes\" / child::\"x\""},
    });
}

// A single dot is self::node() when the text ends there or a "/" or "[" follows; with a blank or a
// letter after it, it starts a name instead. ".." and "@*" have no such condition, so "..x" and
// "@*x" keep their step and drop the rest.
TEST(LocationPath, Abbreviations) {
    expect_paths({
        {"..", "parent::node()"},
        {"..x", "parent::node()"},
        {"..[1]", "parent::node()[NumberLiteral 1]"},
        {".[1]", "self::node()[NumberLiteral 1]"},
        {"./a", "self::node() / child::\"a\""},
        {". ", "child::\".\""},
        {".a", "child::\".a\""},
        {"...", "parent::node()"},
        {"@", "attribute::\"\""},
        {"@xml:lang", "attribute::\"xml:lang\""},
        {"@a.b-c", "attribute::\"a.b-c\""},
        {"@*x", "attribute::*"},
        {"@*[1]", "attribute::*[NumberLiteral 1]"},
        {"@ id", "attribute::\"\""},
        {"*[1]/@id", "child::*[NumberLiteral 1] / attribute::\"id\""},
        {"*x", "child::*"},
    });
}

// Spaces and tabs may stand before and after a separator, but each separator needs a step next. In
// "/ /a" the second slash cannot start one, so only the root remains; in "///a" the first two
// slashes add their step and the third stops the reading. A separator at the end is accepted.
TEST(LocationPath, SeparatorsAndBlanks) {
    expect_paths({
        {"", ""},
        {"   ", ""},
        {"\t", ""},
        {"a/", "child::\"a\""},
        {"a//", "child::\"a\" / descendant-or-self::node()"},
        {"//", "/ descendant-or-self::node()"},
        {" /a", "/ child::\"a\""},
        {"  //a", "/ descendant-or-self::node() / child::\"a\""},
        {"a / b", "child::\"a\" / child::\"b\""},
        {"a // b", "child::\"a\" / descendant-or-self::node() / child::\"b\""},
        {"\ta\t/\tb", "child::\"a\" / child::\"b\""},
        {"/ a", "/ child::\"a\""},
        {"/ /a", "/"},
        {"///a", "/ descendant-or-self::node()"},
        // Line breaks are no blanks in paths.
        {"a\n/b", "child::\"a\""},
        {"\n/a", ""},
        {"a\r", "child::\"a\""},
    });
}

// No error is raised for unreadable text: the result holds the steps completed before it, possibly
// none. A caller cannot tell "a=1" from "a" by the result.
TEST(LocationPath, StopsAtTheFirstUnreadableStep) {
    expect_paths({
        {"!", ""}, {"(", ""}, {"[", ""}, {"]", ""}, {"$", ""}, {"=", ""}, {"::a", ""},
        {"|a", ""}, {"\x80", ""}, {"\xc3\xa9", ""}, {"\0a"sv, ""},
        {"a/!b", "child::\"a\""},
        {"a/::b", "child::\"a\""},
        {"a/b/\xc3\xa9", "child::\"a\" / child::\"b\""},
        {"a b", "child::\"a\""},
        {"a)", "child::\"a\""},
        {"a=1", "child::\"a\""},
        {"a|b", "child::\"a\""},
        {"a/|b", "child::\"a\""},
        {"a[1]b", "child::\"a\"[NumberLiteral 1]"},
        {"a\0/b"sv, "child::\"a\""},
    });
}

// The "[" must directly follow the step or the previous predicate, so "a [1]" loses its predicate
// and "a[1] [2]" the second one. Blanks inside the brackets do no harm. A missing "]" lets the
// predicate run to the end of the text, and an empty predicate becomes the number 0.
TEST(LocationPath, Predicates) {
    expect_paths({
        {"a [1]", "child::\"a\""},
        {"a[ 1 ]", "child::\"a\"[NumberLiteral 1]"},
        {"a[\t'x' ]", "child::\"a\"[StringLiteral \"x\"]"},
        {"a[b[c]]", "child::\"a\"[PathExpr \"b[c]\"]"},
        {"a[@x=']']", "child::\"a\"[Equal(AttributeRef \"x\", StringLiteral \"]\")]"},
        {"a[@x=\"]\"]/b",
         "child::\"a\"[Equal(AttributeRef \"x\", StringLiteral \"]\")] / child::\"b\""},
        {"a[1][last()]", "child::\"a\"[NumberLiteral 1][FunctionCall \"last\"()]"},
        {"a[1] [2]", "child::\"a\"[NumberLiteral 1]"},
        {"a[", "child::\"a\"[NumberLiteral 0]"},
        {"a[]", "child::\"a\"[NumberLiteral 0]"},
        {"a[b", "child::\"a\"[PathExpr \"b\"]"},
        {"a[b[c]", "child::\"a\"[PathExpr \"b[c]\"]"},
        // An unterminated quote runs the predicate text to the end.
        {"a['x]/b", "child::\"a\"[StringLiteral \"x]/b\"]"},
        {"a[\"x]", "child::\"a\"[StringLiteral \"x]\"]"},
        // What the expression parser leaves unread is ignored.
        {"a[1 2]", "child::\"a\"[NumberLiteral 1]"},
        {"a[x == 1]/b", "child::\"a\"[PathExpr \"x\"] / child::\"b\""},
        {"item[position() > 1 and @a]",
         "child::\"item\"[And(Greater(FunctionCall \"position\"(), NumberLiteral 1), "
         "AttributeRef \"a\")]"},
        {"//item[@id='x']",
         "/ descendant-or-self::node() / child::\"item\"[Equal(AttributeRef \"id\", "
         "StringLiteral \"x\")]"},
        {"a[count(b[c]) = 2]",
         "child::\"a\"[Equal(FunctionCall \"count\"(PathExpr \"b[c]\"), NumberLiteral 2)]"},
        {"a['[']/b", "child::\"a\"[StringLiteral \"[\"] / child::\"b\""},
    });
}

TEST(LocationPath, PredicateNestingIsBounded) {
    // Taken from the library's constant so that the test follows the limit if it changes.
    const std::size_t limit = max_nesting_depth;
    // Exactly limit parentheses must still compile. They group without leaving nodes of their own,
    // so the tree is just the number 1, and "/b" shows that reading continues after the predicate.
    XPathLocationPath at_limit =
        compile_location_path("a[" + repeat("(", limit) + "1" + repeat(")", limit) + "]/b");
    EXPECT_EQ(render(at_limit), "child::\"a\"[NumberLiteral 1] / child::\"b\"");

    // Three ways to go too deep: parentheses, a long chain of "or", and nested function calls. The
    // last is a single level over the limit, which together with the case above pins the exact
    // boundary.
    for (const std::string& text : std::vector<std::string>{
             "a[" + repeat("(", 100000) + "]",
             "a[1][" + repeat("x or ", 500000) + "x]",
             "//b[" + repeat("f(", limit + 1) + "]",
         }) {
        // The trace is cut to 12 characters because the longest text runs to millions.
        SCOPED_TRACE(text.substr(0, 12));
        EXPECT_THROW(compile_location_path(text), XPathNestingError);
    }

    // Brackets nested inside a predicate are captured as path text, not
    // compiled here, so they cost no recursion at this point.
    const std::string nested = "a[" + repeat("b[", 100000) + repeat("]", 100001);
    XPathLocationPath path = compile_location_path(nested);
    // These are ASSERTs because the lines below index into both vectors, which must not happen
    // when they are empty.
    ASSERT_EQ(path.steps.size(), 1u);
    ASSERT_EQ(path.steps[0].predicates.size(), 1u);
    // The captured text is everything between the outer brackets: skip the 2 characters "a[" and
    // drop the final "]", 3 characters less in all.
    EXPECT_EQ(path.steps[0].predicates[0].expr->path, nested.substr(2, nested.size() - 3));
}

// Steps and predicates that follow one another do not add up towards the nesting limit. 20000
// copies of "a[1]/" and a "b" give 20001 steps, index 19999 being the last "a".
TEST(LocationPath, ManyStepsAndPredicatesAreNotNesting) {
    const std::string steps = repeat("a[1]/", 20000) + "b";
    XPathLocationPath path = compile_location_path(steps);
    ASSERT_EQ(path.steps.size(), 20001u);
    EXPECT_EQ(path.steps[19999].predicates.size(), 1u);
    EXPECT_EQ(render(path.steps.back()), "child::\"b\"");
}

// Random token mixes: compiling never throws (short of the nesting error),
// every predicate has a tree, and only name tests carry a name.
TEST(LocationPath, RandomTextNeverBreaksTheCompiler) {
    // The NUL token needs the sv suffix; as a plain literal it would be an empty view and add
    // nothing.
    static constexpr std::string_view tokens[] = {
        "/", "//", ".", "..", "@", "*", "[", "]", "'", "\"", "::", ":", "|", " ", "\t", "(",
        ")", "a", "b-c", "x.y", "child", "ancestor-or-self", "attribute", "text()", "node()",
        "comment()", "1", "last()", "=", "and", "\x80", "\0"sv, "following-sibling::"};
    // A fixed seed makes std::mt19937 give the same sequence on each run, so the round number in
    // the trace is enough to find a failing text again.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int pieces = static_cast<int>(random() % 30);
        for (int i = 0; i < pieces; ++i) {
            // About one piece in six is a raw byte of any value, the others are tokens. Raw bytes
            // alone would rarely form an axis or a predicate.
            if (random() % 6 == 0) {
                text += static_cast<char>(random() % 256);
            } else {
                text += tokens[random() % std::size(tokens)];
            }
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        XPathLocationPath path;
        try {
            path = compile_location_path(text);
        } catch (const XPathNestingError&) {
            // Only the nesting error is accepted; any other exception leaves the loop and fails
            // the test.
            continue;
        }
        for (const XPathStep& step : path.steps) {
            // Checked in one direction only, because a name test may have an empty name, as "@"
            // and "child::" show.
            if (step.test != XPathNodeTest::NameTest) {
                EXPECT_TRUE(step.name.empty());
            }
            for (const XPathPredicate& predicate : step.predicates)
                EXPECT_NE(predicate.expr, nullptr);
        }
    }
}

}  // namespace
