// The query compiler: the grammar, its errors and the planner's choices.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "xpath/parse/lexer.hpp"
#include "xpath/query.hpp"

using namespace vantrove::xpath;

namespace {

// Turns a compile failure into its message so that tables of queries can be compared as strings.
// Only std::invalid_argument is caught; another exception type escapes and fails the test.
std::string error_of(std::string_view query) {
    try {
        (void)compile_query(query);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    // An empty string stands for success, which the tests of valid queries rely on.
    return "";
}

}  // namespace

// Columns start at 1 and count characters, not bytes: in `é[` the é takes two bytes, yet the end
// of the query is column 3. A wrong argument count is reported at the function name, a wrong
// argument type at the argument, and an unterminated string at its opening quote.
TEST(XPathCompile, InvalidQueriesNameTheColumnAndWhatWasExpected) {
    const struct {
        const char* query;
        const char* message;
    } cases[] = {
        {"//book[", "XPath syntax error at column 8: expected an expression, found end of query"},
        {"//book]", "XPath syntax error at column 7: unexpected ']'"},
        {".//[book]", "XPath syntax error at column 4: expected a node test, found '['"},
        {"a[1", "XPath syntax error at column 4: expected ']'"},
        {"//a[@x='1", "XPath syntax error at column 8: unterminated string literal"},
        {"nosuch(1)", "XPath syntax error at column 1: unknown function 'nosuch()'"},
        {"count(1)", "XPath syntax error at column 7: function 'count()' takes a node-set"},
        {"concat('a')", "XPath syntax error at column 1: function 'concat()' takes 2 or more arguments"},
        {"substring('a')", "XPath syntax error at column 1: function 'substring()' takes 2 to 3 arguments"},
        {"sideways::a", "XPath syntax error at column 1: unknown axis 'sideways'"},
        {"$v", "XPath syntax error at column 1: unknown variable $v (variables are not supported)"},
        {"1 | 2", "XPath syntax error at column 1: '|' joins node-sets only"},
        {"'a'[1]", "XPath syntax error at column 1: a predicate needs a node-set to filter"},
        {"a b", "XPath syntax error at column 3: expected an operator, found 'b'"},
        {"é[", "XPath syntax error at column 3: expected an expression, found end of query"},
        {"", "XPath syntax error at column 1: expected an expression, found end of query"},
        {"a/", "XPath syntax error at column 3: expected a node test, found end of query"},
        {"text('x')", "XPath syntax error at column 6: expected ')'"},
        {"!a", "XPath syntax error at column 1: expected '=' after '!'"},
    };
    // The query is added to the failure text because all cases share this one line.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.query), c.message) << c.query;
}

TEST(XPathCompile, ValidQueriesCompile) {
    // Several entries check that a word is read by its position: `* * *` is a product of two name
    // tests, and `div` and `and/or` are ordinary element names. Only successful compilation is
    // checked here, not the resulting tree.
    for (const char* query : {"/",
                              "//a",
                              "a|b",
                              "(//p)[2]",
                              "count(//b/..)",
                              "a[1][2]",
                              "a/ b",
                              "child :: a",
                              "@node()",
                              "attribute::*",
                              "p:*",
                              "p:a",
                              "x.y-z",
                              "2*3",
                              "* * *",
                              "-1 - -1",
                              "a[. div 2 mod 3]",
                              "processing-instruction('t')",
                              "//é",
                              "(a|b)/c",
                              "id('x')/a",
                              "a[b | c]",
                              "following::c[1]",
                              "namespace::*",
                              "div",
                              "and/or"}) {
        EXPECT_EQ(error_of(query), "") << query;
    }
}

TEST(XPathCompile, StarAndNamesAreOperatorsOnlyAfterAnOperand) {
    const std::vector<Token> tokens = tokenize("* * div div");
    // Four words give five tokens, so the list carries one closing token after the last word. The
    // size is asserted first because the lines below index into the list.
    ASSERT_EQ(tokens.size(), 5u);
    EXPECT_EQ(tokens[0].kind, TokenKind::Star);
    EXPECT_EQ(tokens[1].kind, TokenKind::Multiply);
    EXPECT_EQ(tokens[2].kind, TokenKind::Name);
    EXPECT_EQ(tokens[3].kind, TokenKind::Div);
    // Blanks between a name and the `::` or `(` after it do not change its kind, so the lexer has
    // to look past them before it classifies the name.
    EXPECT_EQ(tokenize("child ::a")[0].kind, TokenKind::AxisName);
    EXPECT_EQ(tokenize("f (1)")[0].kind, TokenKind::FunctionName);
}

// The type is read from the compiled query with no document at hand. Parentheses do not change it,
// so `(a)` is still a node-set.
TEST(XPathCompile, TypesAreKnownBeforeEvaluation) {
    EXPECT_EQ(compile_query("//a").type, ValueType::NodeSet);
    EXPECT_EQ(compile_query("count(//a)").type, ValueType::Number);
    EXPECT_EQ(compile_query("a = 1").type, ValueType::Boolean);
    EXPECT_EQ(compile_query("concat(a, b)").type, ValueType::String);
    EXPECT_EQ(compile_query("(a)").type, ValueType::NodeSet);
}

TEST(XPathCompile, NestingPastTheLimitIsRefused) {
    const std::string message = "XPath query is nested too deeply (limit: 256 levels)";
    EXPECT_EQ(error_of(std::string(300, '(') + "1" + std::string(300, ')')), message);
    std::string chain = "1";
    for (int i = 0; i < 300; ++i) chain += " + 1";
    // A chain without any parentheses is refused too: 300 additions group to the left and make a
    // tree about 300 levels tall, which later recursion would have to walk.
    EXPECT_EQ(error_of(chain), message);
    EXPECT_EQ(error_of(std::string(100, '(') + "1" + std::string(100, ')')), "");
}

TEST(XPathCompile, PlannerChoosesTheFusedScans) {
    const Expr scan = compile_query("//item[@id='x']");
    // The `//` expands to a step of its own, so `//item[...]` has two steps. The fused plan is
    // recorded on the first, while the predicate stays with the second, where it is checked in
    // place.
    ASSERT_EQ(scan.steps.size(), 2u);
    EXPECT_EQ(scan.steps[0].plan, StepPlan::DescendantScan);
    ASSERT_EQ(scan.steps[1].in_place.size(), 1u);
    EXPECT_EQ(scan.steps[1].in_place[0].kind, InPlaceKind::AttributeCompare);

    EXPECT_EQ(compile_query("//tag/..").steps[0].plan, StepPlan::DescendantParentScan);
    EXPECT_EQ(compile_query("a/..").steps[0].plan, StepPlan::ChildParent);
    // Positions: the child step must run per parent.
    EXPECT_EQ(compile_query("//item[1]").steps[0].plan, StepPlan::General);
    EXPECT_EQ(compile_query("//item[position() < 3]").steps[0].plan, StepPlan::General);
    // A union shares one scan only if its branches can all be fused; the positional predicate in
    // the first branch rules it out here.
    EXPECT_FALSE(compile_query("//a[1] | //b").shared_scan);
    EXPECT_TRUE(compile_query("//a | //b/c").shared_scan);
    EXPECT_EQ(compile_query("//a[price > 5]").steps[1].in_place[0].kind, InPlaceKind::ChildCompare);
    EXPECT_EQ(compile_query("//a[@id]").steps[1].in_place[0].kind, InPlaceKind::AttributeExists);
}
