// Tag-nesting messages of the well-formedness checker.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/wellformed.hpp"

using namespace vantrove;
using namespace std::string_view_literals;

namespace {

std::vector<std::string> check(std::string_view text) { return check_well_formed(text.size(), text.data()); }

struct CheckCase {
    std::string_view input;
    std::vector<std::string> messages;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.input)); }

using Messages = std::vector<std::string>;

}  // namespace

class CheckStructure : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckStructure, Messages) { EXPECT_EQ(check(GetParam().input), GetParam().messages); }

INSTANTIATE_TEST_SUITE_P(
    Nesting, CheckStructure,
    testing::Values(
        CheckCase{""sv, {}}, CheckCase{"plain text, no markup"sv, {}}, CheckCase{"<r><a/>text</r>"sv, {}},
        CheckCase{"<a><b></a>"sv, {"Mismatched tags: expected </b>, got </a>", "Unclosed tag: <a>"}},
        CheckCase{"</a>"sv, {"End tag </a> without matching start tag"}},
        CheckCase{"<a><b>"sv, {"Unclosed tag: <b>", "Unclosed tag: <a>"}},
        CheckCase{"<a></A>"sv, {"Mismatched tags: expected </a>, got </A>"}}, CheckCase{"<a />"sv, {}},
        CheckCase{"<a/>"sv, {}}, CheckCase{"<a>t</a >"sv, {}},
        CheckCase{"< a></a>"sv, {"End tag </a> without matching start tag"}}, CheckCase{"<<a></<a>"sv, {}},
        CheckCase{"<r><"sv, {"Unclosed tag: <r>"}}, CheckCase{"<a></"sv, {"Mismatched tags: expected </a>, got </>"}},
        CheckCase{"</"sv, {"End tag </> without matching start tag"}},
        // Checking goes on after each problem.
        CheckCase{"</x><a><b></c></d></e>"sv,
                  {"End tag </x> without matching start tag", "Mismatched tags: expected </b>, got </c>",
                   "Mismatched tags: expected </a>, got </d>", "End tag </e> without matching start tag"}},
        // Names are bytes: any byte but the stop bytes, NUL and non-ASCII included.
        CheckCase{"<a\xa0>x</a>"sv, {"Mismatched tags: expected </a\xa0>, got </a>"}}, CheckCase{"<a\0b></a\0b>"sv, {}},
        // Whitespace is the C locale's isspace set, vertical tab and form feed included.
        CheckCase{"<a\vx='1'>t</a\f>"sv, {}}, CheckCase{"<a\tb\r\n>t</a\n>"sv, {}},
        CheckCase{"<a>t</a\x85>"sv, {"Mismatched tags: expected </a>, got </a\x85>"}},
        // An unterminated start tag counts as open; an empty name is never pushed.
        CheckCase{"<r><a b"sv, {"Unclosed tag: <a>", "Unclosed tag: <r>"}}, CheckCase{"<r>< "sv, {"Unclosed tag: <r>"}},
        // A `/` not followed by `>` still self-closes; the scan resumes after it.
        CheckCase{"<a / b><c>"sv, {"Unclosed tag: <c>"}},
        // An end tag runs to its first `>`.
        CheckCase{"<a></a junk <b>"sv, {}}, CheckCase{"<r></r"sv, {}}));

INSTANTIATE_TEST_SUITE_P(
    SkippedConstructs, CheckStructure,
    testing::Values(CheckCase{"<!-- <a> -->"sv, {}}, CheckCase{"<![CDATA[<a>]]>"sv, {}}, CheckCase{"<?pi <a>?>"sv, {}},
                    CheckCase{"<?>"sv, {}}, CheckCase{"<?><a>"sv, {"Unclosed tag: <a>"}},
                    CheckCase{"<?xml version=\"1.0\"?><r></r>"sv, {}},
                    CheckCase{"<!-x <a> -->"sv, {}},                         // one dash makes a comment
                    CheckCase{"<r><!-- <a> </r>"sv, {"Unclosed tag: <r>"}},  // unterminated comment ends the scan
                    CheckCase{"<r><!--></r>"sv, {"Unclosed tag: <r>"}},      // `-->` must start after `<!-`
                    CheckCase{"<r><![CDATA[</r>"sv, {"Unclosed tag: <r>"}},
                    CheckCase{"<r><?pi </r>"sv, {"Unclosed tag: <r>"}},
                    CheckCase{"<r><!DOCTYPE"sv, {"Unclosed tag: <r>"}}, CheckCase{"<r><!"sv, {"Unclosed tag: <r>"}},
                    CheckCase{"<![CDATA<a>"sv, {}},  // not CDATA: a declaration up to the first `>`
                    // A document type declaration ends at the first `>` outside quoted
                    // strings and its internal subset; comments and processing
                    // instructions in the subset are passed over whole.
                    CheckCase{"<!DOCTYPE r [<!ELEMENT r ANY>]><r></r>"sv, {}},
                    CheckCase{"<!DOCTYPE r [<!ENTITY e \"<f>x</f>\">]><r/>"sv, {}},
                    CheckCase{"<!DOCTYPE r [<!ENTITY e \"a>b</c>\">]><r/>"sv, {}},
                    CheckCase{"<!DOCTYPE r [<!ENTITY x ']><q>'>]><r><a/></r>"sv, {}},
                    CheckCase{"<!DOCTYPE r SYSTEM \"a>b.dtd\"><r/>"sv, {}},
                    CheckCase{"<!DOCTYPE r [<!-- ]> <x> --><?pi ]> <y>?>]><r/>"sv, {}},
                    CheckCase{"<!doctype r [<!ENTITY e '</g>'>]><r/>"sv, {}},
                    CheckCase{"<!DOCTYPE r [<!ENTITY e \"x\">]><r><a></r>"sv,
                              {"Mismatched tags: expected </a>, got </r>", "Unclosed tag: <r>"}},
                    CheckCase{"<r><!DOCTYPE x [ <a> "sv, {"Unclosed tag: <r>"}},  // unterminated: ends the scan
                    CheckCase{"<!DOCTYPE r [<!ENTITY e 'x"sv, {}}));

// Quoted attribute values: `/` and `>` inside them neither self-close nor end
// the start tag. Everywhere else quotes mean nothing.
INSTANTIATE_TEST_SUITE_P(
    Quotes, CheckStructure,
    testing::Values(CheckCase{"<a href=\"http://example.org/x\">t</a>"sv, {}}, CheckCase{"<a href='/x/y'>t</a>"sv, {}},
                    CheckCase{"<a title=\"x>y\">t</a>"sv, {}},
                    CheckCase{"<a title=\"it's\" alt='say \"/\"'>t</a>"sv, {}},
                    CheckCase{"<img src=\"a/b.png\"/><img src='c/d' />"sv, {}},
                    CheckCase{"<a href=\"/x\"></b>"sv, {"Mismatched tags: expected </a>, got </b>"}},
                    // Unterminated quote: runs to the end; the tag is left open.
                    CheckCase{"<r><a href=\"x/y>t</a></r>"sv, {"Unclosed tag: <a>", "Unclosed tag: <r>"}},
                    CheckCase{"<r><a href='x>"sv, {"Unclosed tag: <a>", "Unclosed tag: <r>"}},
                    CheckCase{"<r>< x=\"/"sv, {"Unclosed tag: <r>"}},
                    // A quote inside the name is part of the name.
                    CheckCase{"<a\"b c=\"/\">t</a>"sv, {"Mismatched tags: expected </a\"b>, got </a>"}},
                    CheckCase{"<a\"/\">t"sv, {}},
                    // Text, comments and end tags give quotes no meaning.
                    CheckCase{"<a>it's \"here\" </a>"sv, {}}, CheckCase{"<!-- \" --><a></a>"sv, {}},
                    CheckCase{"<a></a x='>'<b>"sv, {"Unclosed tag: <b>"}}));

TEST(CheckWellFormed, XhtmlPageWithLinks) {
    const std::string page = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en">
  <head>
    <meta http-equiv="Content-Type" content="text/html; charset=UTF-8" />
    <title>Links &amp; more</title>
    <link rel="stylesheet" href="/css/site.css" type="text/css"/>
    <script type="text/javascript" src="https://cdn.example.org/js/app.js"></script>
  </head>
  <body class='home'>
    <!-- navigation: <ul> of links -->
    <div id="nav"><ul>
      <li><a href="http://example.org/">Home</a></li>
      <li><a href='https://example.org/docs/index.html?x=1&amp;y=2'>Docs</a></li>
      <li><a href="mailto:someone@example.org" title="a > b / c">Mail</a></li>
    </ul></div>
    <p>See <a href="/about/">about</a><br/>and <img src="/img/logo.png" alt="logo"/>.</p>
    <form action="/search/" method="get"><input type="text" name="q" value="a/b"/></form>
    <script><![CDATA[ if (a < b && c > d) { x = "</p>"; } ]]></script>
  </body>
</html>
)";
    EXPECT_EQ(check(page), Messages{});
}

// Only bytes below the length are read: a prefix checked in place gives what
// an exact-size copy gives (and the sanitizer build sees any read past it).
TEST(CheckWellFormed, ReadsNothingPastTheLength) {
    const std::string text = "<?pi x?><!DOCTYPE d><r a=\"1/2\" b='>'><!-- c --><![CDATA[<x>]]><s/></t></r><u v=\"w";
    for (std::size_t n = 0; n <= text.size(); ++n) {
        const std::vector<char> exact(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
        const std::vector<std::string> in_place = check_well_formed(n, text.data());
        EXPECT_EQ(check_well_formed(exact.size(), exact.data()), in_place) << "prefix of " << n;
        if (n == text.size()) {
            EXPECT_EQ(in_place, (Messages{"Mismatched tags: expected </r>, got </t>",
                                          "End tag </r> without matching start tag", "Unclosed tag: <u>"}));
        }
    }
}

TEST(CheckWellFormed, DeepNestingHasNoLimit) {
    std::string text;
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) text += "<e>";
    const Messages messages = check(text);
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(depth));
    EXPECT_EQ(messages.front(), "Unclosed tag: <e>");
    for (int i = 0; i < depth; ++i) text += "</e>";
    EXPECT_EQ(check(text), Messages{});
}

// Start tags are read 16 bytes at a time: every kind of byte that matters
// (quotes, `/` and `>` inside and outside values, the end of the input) lands
// on every position of a block, and in the bytes after the last whole block.
TEST(CheckWellFormed, LongStartTagsAtEveryBlockOffset) {
    for (std::size_t pad = 0; pad <= 40; ++pad) {
        SCOPED_TRACE(testing::Message() << "padding " << pad);
        const std::string spaces(pad, ' ');
        const std::string run(pad, 'x');
        EXPECT_EQ(check("<a" + spaces + " href=\"/" + run + "/>\" t='\"" + run + "'>t</a>"), Messages{});
        EXPECT_EQ(check("<a" + spaces + " k='" + run + "'/><b>"), Messages{"Unclosed tag: <b>"});
        EXPECT_EQ(check("<a" + spaces + "/ b><c>"), Messages{"Unclosed tag: <c>"});
        EXPECT_EQ(check("<r><a" + spaces + " k=\"" + run + "'>t"),
                  (Messages{"Unclosed tag: <a>", "Unclosed tag: <r>"}));
        EXPECT_EQ(check("<r><a" + spaces + " k=\"" + run + "\""), (Messages{"Unclosed tag: <a>", "Unclosed tag: <r>"}));
        EXPECT_EQ(check("<r><a" + spaces + " k=\"" + run + "\">t</b></r>"),
                  Messages{"Mismatched tags: expected </a>, got </b>"});
    }
}
