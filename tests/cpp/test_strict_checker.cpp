// The strict well-formedness check: one table of cases per rule, each with
// the messages it must give (an empty list: the text is well-formed).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/strict_checker.hpp"

using namespace vantrove;
using namespace std::string_view_literals;

namespace {

using Messages = std::vector<std::string>;

// Passes an explicit length, so input with zero bytes in it is checked to its end. Without an
// encoding argument the checker works the encoding out from the text.
Messages check(std::string_view text) { return check_strict(text.size(), text.data()); }

// The input literals carry the sv suffix, so their length comes from the literal and not from the
// first zero byte; one of the character cases and the UTF-32 inputs need that.
struct StrictCase {
    std::string_view input;
    Messages messages;
};

// googletest finds this overload through the namespace of StrictCase. Going through std::string
// prints the input quoted and with control bytes escaped, so a failing case can be read.
void PrintTo(const StrictCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.input)); }

}  // namespace

// One fixture serves all the tables below. Each instantiation has its own prefix, which keeps the
// test names distinct and names the rule that failed.
class Strict : public testing::TestWithParam<StrictCase> {};

// The whole list is compared, so the number, order, position and wording of the messages are all
// fixed. A case with one message thus also shows that the checker recovered and reported no
// follow-up errors.
TEST_P(Strict, Messages) { EXPECT_EQ(check(GetParam().input), GetParam().messages); }

INSTANTIATE_TEST_SUITE_P(
    Document, Strict,
    testing::Values(
        StrictCase{"<r/>"sv, {}}, StrictCase{"\xEF\xBB\xBF<r/>"sv, {}},  // byte order mark
        StrictCase{" \n<!-- c --><?pi x?>\n<r>t</r>\n<!-- d --><?pi?> \r\n"sv, {}},
        StrictCase{""sv, {"line 1, column 1: no root element"}},
        StrictCase{" <!-- only --> "sv, {"line 1, column 16: no root element"}},
        StrictCase{"plain text"sv,
                   {"line 1, column 1: text before the root element", "line 1, column 11: no root element"}},
        StrictCase{"x<r/>"sv, {"line 1, column 1: text before the root element"}},
        StrictCase{"<r/>\ntail"sv, {"line 2, column 1: text after the root element"}},
        StrictCase{"<r/>&amp;"sv, {"line 1, column 5: text after the root element"}},
        StrictCase{"<a/><b/>"sv, {"line 1, column 5: second root element <b>"}},
        StrictCase{"<a/><b><c/></b><d/>"sv,
                   {"line 1, column 5: second root element <b>", "line 1, column 16: second root element <d>"}},
        StrictCase{"<![CDATA[x]]><r/>"sv, {"line 1, column 1: CDATA section outside the root element"}},
        StrictCase{"<r/><!DOCTYPE r>"sv, {"line 1, column 5: document type declaration not allowed here"}},
        StrictCase{"<!DOCTYPE r><!DOCTYPE r><r/>"sv, {"line 1, column 13: document type declaration not allowed here"}},
        // Lines count LF, CRLF and a lone CR once each; columns count characters.
        StrictCase{"<r>\r\n\r\n\xC3\xA9\xE2\x82\xAC\x01</r>"sv,
                   {"line 3, column 3: character U+0001 is not allowed in XML"}},
        StrictCase{"<r>\r\r\x02</r>"sv, {"line 3, column 1: character U+0002 is not allowed in XML"}}));

// A missing version is reported at the start of the declaration, a bad value at the value itself:
// in version="2.0" the value begins at column 16, after the quote. The order version, encoding,
// standalone is fixed, so an encoding after standalone is malformed at column 38, where it begins.
// The root after a faulty declaration is still recognised, so those cases give one message; an
// unclosed declaration takes the rest of the input, and the missing root follows as a second one.
INSTANTIATE_TEST_SUITE_P(
    XmlDeclaration, Strict,
    testing::Values(
        StrictCase{"<?xml version=\"1.0\"?><r/>"sv, {}},
        StrictCase{"<?xml version='1.1' encoding='UTF-8' standalone='yes' ?>\n<r/>"sv, {}},
        StrictCase{"<?xml  version = \"1.0\"\tencoding=\"utf-8\"?><r/>"sv, {}},
        StrictCase{" <?xml version=\"1.0\"?><r/>"sv,
                   {"line 1, column 2: XML declaration not at the start of the document"}},
        StrictCase{"<r><?xml version=\"1.0\"?></r>"sv,
                   {"line 1, column 4: XML declaration not at the start of the document"}},
        StrictCase{"<?xml encoding=\"UTF-8\"?><r/>"sv, {"line 1, column 1: XML declaration has no version"}},
        StrictCase{"<?xml ?><r/>"sv, {"line 1, column 1: XML declaration has no version"}},
        StrictCase{"<?xml version=\"2.0\"?><r/>"sv, {"line 1, column 16: unsupported XML version \"2.0\""}},
        StrictCase{"<?xml version=\"1.x\"?><r/>"sv, {"line 1, column 16: unsupported XML version \"1.x\""}},
        StrictCase{"<?xml version=\"1.0\" encoding=\"8bit\"?><r/>"sv,
                   {"line 1, column 31: malformed encoding name \"8bit\""}},
        StrictCase{"<?xml version=\"1.0\" standalone=\"maybe\"?><r/>"sv,
                   {"line 1, column 33: standalone must be \"yes\" or \"no\", not \"maybe\""}},
        StrictCase{"<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><r/>"sv,
                   {"line 1, column 38: malformed XML declaration"}},
        StrictCase{"<?xml version=\"1.0\"encoding=\"UTF-8\"?><r/>"sv, {"line 1, column 20: malformed XML declaration"}},
        StrictCase{"<?xml version=1.0?><r/>"sv, {"line 1, column 15: malformed XML declaration"}},
        StrictCase{"<?xml version=\"1.0\" x=\"y\"?><r/>"sv, {"line 1, column 21: malformed XML declaration"}},
        StrictCase{"<?xml version=\"1.0\""sv,
                   {"line 1, column 1: XML declaration is not closed", "line 1, column 20: no root element"}}));

// Some characters may continue a name but not start it, such as the middle dot; the multiplication
// sign may do neither. A "<" without a name is reported and what follows is not read as a tag, so
// <1a/> leaves the document without a root, reported at column 6. A bad character after a valid
// name is different: the tag still counts, so <r></r!> closes r and gives a single message. The
// end tag </> has no name to match, so r stays open.
INSTANTIATE_TEST_SUITE_P(
    Names, Strict,
    testing::Values(StrictCase{"<a:b-c.d_e1 x.y='1' _z=\"2\"/>"sv, {}},
                    StrictCase{"<\xC3\xA9l\xC3\xA8ve \xE4\xB8\xAD='1'>t</\xC3\xA9l\xC3\xA8ve>"sv, {}},  // élève, 中
                    StrictCase{"<a\xC2\xB7\xCC\x80/>"sv, {}},  // middle dot and a combining mark inside a name
                    StrictCase{"<1a/>"sv,
                               {"line 1, column 1: \"<\" not followed by a name", "line 1, column 6: no root element"}},
                    StrictCase{"<r><-a/></r>"sv, {"line 1, column 4: \"<\" not followed by a name"}},
                    StrictCase{"<r>< a/></r>"sv, {"line 1, column 4: \"<\" not followed by a name"}},
                    StrictCase{"<r><\xC2\xB7"
                               "a/></r>"sv,
                               {"line 1, column 4: \"<\" not followed by a name"}},  // · cannot start one
                    StrictCase{"<a\xC3\x97"
                               "b/>"sv,
                               {"line 1, column 3: unexpected \"\xC3\x97\" in start tag <a>"}},  // ×
                    StrictCase{"<r 1x='1'/>"sv, {"line 1, column 4: unexpected \"1\" in start tag <r>"}},
                    StrictCase{"<r></r!>"sv, {"line 1, column 7: unexpected \"!\" in end tag </r>"}},
                    StrictCase{"<r></>"sv,
                               {"line 1, column 4: \"</\" not followed by a name",
                                "line 1, column 1: element <r> is not closed"}}));

// An end tag that matches an element further out closes everything inside it, with one message
// about the innermost: <a><b><c></a> names only c. A name that is open nowhere closes the
// innermost element, so after </c> in <a><b></c></a> the final </a> fits again. At the end of
// input, open elements are listed from the inside out. A value without its closing quote runs to
// the end and swallows the end tag, so r is then reported as unclosed too. Both attributes of a
// duplicate pair are not reported, only the later one.
INSTANTIATE_TEST_SUITE_P(
    Tags, Strict,
    testing::Values(
        StrictCase{"<r a=\"1\" b='2'\n   c = \"3\" ></r >"sv, {}},
        StrictCase{"<a><b></a>"sv, {"line 1, column 7: end tag </a> does not match start tag <b>"}},
        // A name open nowhere is taken for a misspelling of the innermost one.
        StrictCase{"<a></A>"sv, {"line 1, column 4: end tag </A> does not match start tag <a>"}},
        StrictCase{"<a><b></c></a>"sv, {"line 1, column 7: end tag </c> does not match start tag <b>"}},
        StrictCase{"<a><b><c></a>"sv, {"line 1, column 10: end tag </a> does not match start tag <c>"}},
        StrictCase{"<r></r></r>"sv, {"line 1, column 8: end tag </r> has no start tag"}},
        StrictCase{"<a><b>"sv,
                   {"line 1, column 4: element <b> is not closed", "line 1, column 1: element <a> is not closed"}},
        StrictCase{"<r><a b='1'"sv,
                   {"line 1, column 4: start tag <a> is not closed", "line 1, column 1: element <r> is not closed"}},
        StrictCase{"<r><a\n<b/></r>"sv,
                   {"line 1, column 4: start tag <a> is not closed",
                    "line 2, column 5: end tag </r> does not match start tag <a>"}},
        StrictCase{"<r></r"sv, {"line 1, column 4: end tag </r> is not closed"}},
        StrictCase{"<a b=1/>"sv, {"line 1, column 6: value of attribute \"b\" in <a> is not quoted"}},
        StrictCase{"<a b>t</a>"sv, {"line 1, column 4: attribute \"b\" in <a> has no value"}},
        StrictCase{"<a x=\"1\" x=\"2\"/>"sv, {"line 1, column 10: attribute \"x\" appears twice in <a>"}},
        StrictCase{"<a x = '1' y='2' x='3'/>"sv, {"line 1, column 18: attribute \"x\" appears twice in <a>"}},
        StrictCase{"<a p:x='1' q:x='2'/>"sv, {}},  // namespaces are not looked at
        StrictCase{"<a x=\"1\"y=\"2\"/>"sv, {"line 1, column 9: whitespace required between attributes in <a>"}},
        StrictCase{"<a x=\"<\"/>"sv, {"line 1, column 7: \"<\" is not allowed in attribute values"}},
        StrictCase{"<a x=\"a>b\" y='\"' z=\"'\"/>"sv, {}},
        StrictCase{"<r><a x=\"1/></r>"sv,
                   {"line 1, column 13: \"<\" is not allowed in attribute values",
                    "line 1, column 9: value of attribute \"x\" in <a> is not closed",
                    "line 1, column 1: element <r> is not closed"}},
        StrictCase{
            "<a / >"sv,
            {"line 1, column 4: unexpected \"/\" in start tag <a>", "line 1, column 1: element <a> is not closed"}}));

// A malformed character reference is quoted as far as it could be read: &#12a; gives "&#12", since
// the a is no decimal digit. A well-formed number can still be illegal: zero, a surrogate such as
// D800, FFFE, or a value above 10FFFF. An undeclared name is an error only when the declarations
// seen must be complete; with an external subset nbsp passes, and standalone='yes' makes it an
// error again. An external entity may stand in content but not in an attribute value, so the case
// with both uses gives one message, at column 48.
INSTANTIATE_TEST_SUITE_P(
    References, Strict,
    testing::Values(
        StrictCase{"<r a='&lt;&gt;&amp;&apos;&quot;'>&lt;&gt;&amp;&apos;&quot;&#9;&#x10FFFF;&#xe9;</r>"sv, {}},
        StrictCase{"<a>&undefined;</a>"sv, {"line 1, column 4: entity \"undefined\" is not declared"}},
        StrictCase{"<a b='&undefined;'/>"sv, {"line 1, column 7: entity \"undefined\" is not declared"}},
        StrictCase{"<a>AT&T</a>"sv, {"line 1, column 6: reference \"&T\" is missing \";\""}},
        StrictCase{"<a>a & b</a>"sv, {"line 1, column 6: \"&\" does not start a reference (write \"&amp;\")"}},
        StrictCase{"<a>&#0;</a>"sv, {"line 1, column 4: character reference \"&#0;\" is not a legal character"}},
        StrictCase{"<a>&#xD800;&#xFFFE;</a>"sv,
                   {"line 1, column 4: character reference \"&#xD800;\" is not a legal character",
                    "line 1, column 12: character reference \"&#xFFFE;\" is not a legal character"}},
        StrictCase{"<a>&#99999999999;</a>"sv,
                   {"line 1, column 4: character reference \"&#99999999999;\" is not a legal character"}},
        StrictCase{"<a>&#x;&#12a;</a>"sv,
                   {"line 1, column 4: malformed character reference \"&#x\"",
                    "line 1, column 8: malformed character reference \"&#12\""}},
        // Declared in the internal subset: fine; an external subset or a
        // parameter entity may declare anything, unless standalone="yes".
        StrictCase{"<!DOCTYPE r [<!ENTITY e 'x'>]><r a='&e;'>&e;</r>"sv, {}},
        StrictCase{"<!DOCTYPE r SYSTEM 'r.dtd'><r>&nbsp;</r>"sv, {}},
        StrictCase{"<!DOCTYPE r [<!ENTITY % p SYSTEM 'p.ent'> %p;]><r>&nbsp;</r>"sv, {}},
        StrictCase{"<?xml version='1.0' standalone='yes'?><!DOCTYPE r SYSTEM 'r.dtd'><r>&nbsp;</r>"sv,
                   {"line 1, column 69: entity \"nbsp\" is not declared"}},
        StrictCase{"<!DOCTYPE r [<!ENTITY e SYSTEM 'e.xml'>]><r a='&e;'>&e;</r>"sv,
                   {"line 1, column 48: external entity \"e\" cannot be used in an attribute value"}},
        StrictCase{"<!DOCTYPE r [<!NOTATION n SYSTEM 'n'><!ENTITY e SYSTEM 'e.png' NDATA n>]><r>&e;</r>"sv,
                   {"line 1, column 77: unparsed entity \"e\" cannot be referenced"}}));

// An internal entity's replacement text is checked once, where first used.
INSTANTIATE_TEST_SUITE_P(
    EntityText, Strict,
    testing::Values(StrictCase{"<!DOCTYPE r [<!ENTITY e \"<f>x</f>\">]><r/>"sv, {}},
                    StrictCase{"<!DOCTYPE r [<!ENTITY e \"<f>x</f>\">]><r>&e;&e;</r>"sv, {}},
                    StrictCase{"<!DOCTYPE r [<!ENTITY e \"<f>x\">]><r/>"sv, {}},  // never used
                    StrictCase{"<!DOCTYPE r [<!ENTITY e \"<f>x\">]><r>&e;&e;</r>"sv,
                               {"line 1, column 37: in entity \"e\": element <f> is not closed"}},
                    StrictCase{"<!DOCTYPE r [<!ENTITY e \"</r>\">]><r>&e;</r>"sv,
                               {"line 1, column 37: in entity \"e\": end tag </r> has no start tag"}},
                    StrictCase{"<!DOCTYPE r [<!ENTITY e \"&#60;\">]><r>&e;</r>"sv,
                               {"line 1, column 38: in entity \"e\": \"<\" not followed by a name"}},
                    StrictCase{"<!DOCTYPE r [<!ENTITY e \"&#60;b/>\">]><r>&e;</r>"sv, {}},
                    StrictCase{"<!DOCTYPE r [<!ENTITY e \"&e;\">]><r>&e;</r>"sv,
                               {"line 1, column 36: in entity \"e\": entity \"e\" refers to itself"}},
                    StrictCase{"<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><r>&a;</r>"sv,
                               {"line 1, column 53: in entity \"b\": entity \"a\" refers to itself"}},
                    StrictCase{"<!DOCTYPE r [<!ENTITY e \"&u;\">]><r>&e;</r>"sv,
                               {"line 1, column 36: in entity \"e\": entity \"u\" is not declared"}},
                    StrictCase{"<!DOCTYPE r [<!ENTITY e \"a<b\">]><r x='&e;'/>"sv,
                               {"line 1, column 39: in entity \"e\": \"<\" is not allowed in attribute values"}},
                    StrictCase{"<!DOCTYPE r [<!ENTITY e \"x\"><!ENTITY e \"<\">]><r>&e;</r>"sv, {}},  // the first binds
                    // A declaration out of place declares nothing.
                    StrictCase{"<!DOCTYPE r [<!ENTITY e \"<!DOCTYPE x [<!ENTITY f 'y'>]>\">]><r>&e;&f;</r>"sv,
                               {"line 1, column 63: in entity \"e\": document type declaration not allowed here",
                                "line 1, column 66: entity \"f\" is not declared"}},
                    StrictCase{"<r/><!DOCTYPE x [<!ENTITY f 'y'>]>"sv,
                               {"line 1, column 5: document type declaration not allowed here"}}));

// In "a --->" the first two hyphens at column 11 already break the rule, although the comment
// closes right after. The shortest comment, <!---->, is fine. An unclosed comment or instruction
// runs to the end of the input and takes </r> with it, so r is reported as well, after the
// construct that hid its end tag. The target xml is reserved in any mix of case, but only as the
// whole name, so xml-stylesheet passes.
INSTANTIATE_TEST_SUITE_P(
    CommentsAndInstructions, Strict,
    testing::Values(StrictCase{"<r><!-- a - b --><!----><?t?><?t-x data ?><?xml-stylesheet href='a'?></r>"sv, {}},
                    StrictCase{"<r><!-- a -- b --></r>"sv, {"line 1, column 11: comment contains \"--\""}},
                    StrictCase{"<r><!-- a ---></r>"sv, {"line 1, column 11: comment contains \"--\""}},
                    StrictCase{
                        "<r><!-- a </r>"sv,
                        {"line 1, column 4: comment is not closed", "line 1, column 1: element <r> is not closed"}},
                    StrictCase{"<r><!- a --></r>"sv, {"line 1, column 4: unknown markup declaration"}},
                    StrictCase{"<r><?XML x?><?Xml?></r>"sv,
                               {"line 1, column 4: processing instruction target \"XML\" is reserved",
                                "line 1, column 13: processing instruction target \"Xml\" is reserved"}},
                    StrictCase{"<r><? x?></r>"sv, {"line 1, column 4: processing instruction has no target"}},
                    StrictCase{"<r><?t\"x\"?></r>"sv,
                               {"line 1, column 7: whitespace required after processing instruction target \"t\""}},
                    StrictCase{"<r><?t x"sv,
                               {"line 1, column 4: processing instruction is not closed",
                                "line 1, column 1: element <r> is not closed"}}));

// Inside the section markup and ampersands are plain characters, and only the exact sequence ]]>
// ends it: "]] ]>" does not. The same sequence in ordinary text is an error, while "]] >" and a
// lone bracket are not.
INSTANTIATE_TEST_SUITE_P(Cdata, Strict,
                         testing::Values(StrictCase{"<r><![CDATA[<a> & ]] ]>]]></r>"sv, {}},
                                         StrictCase{"<r><![CDATA[x</r>"sv,
                                                    {"line 1, column 4: CDATA section is not closed",
                                                     "line 1, column 1: element <r> is not closed"}},
                                         StrictCase{"<r>a]]>b</r>"sv,
                                                    {"line 1, column 5: \"]]>\" is not allowed in text"}},
                                         StrictCase{"<r>a]] >b]</r>"sv, {}}));

// The first case holds the tab, the line ends and characters at the edges of the allowed ranges:
// U+0080, U+FFFD and U+10FFFF. A bad UTF-8 sequence gives one message that names its first byte:
// C0 AF is two bytes but a single error. In </b\xFF> the stray byte at column 8 is reported before
// the mismatch at column 5, because the names are compared after the end tag has been read. For
// Shift_JIS the second byte of a character may be an ASCII letter, as the T in the name here, and
// that must not break the name.
INSTANTIATE_TEST_SUITE_P(
    Characters, Strict,
    testing::Values(StrictCase{"<r>\t\n\r \xC2\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF</r>"sv, {}},
                    StrictCase{"<r>\x00</r>"sv, {"line 1, column 4: character U+0000 is not allowed in XML"}},
                    StrictCase{"<r a='\x1F'/>"sv, {"line 1, column 7: character U+001F is not allowed in XML"}},
                    StrictCase{"<r><!-- \x0B --></r>"sv, {"line 1, column 9: character U+000B is not allowed in XML"}},
                    StrictCase{"<r>\xFF</r>"sv, {"line 1, column 4: invalid UTF-8 byte 0xFF"}},
                    StrictCase{"<r>\xC0\xAF</r>"sv, {"line 1, column 4: invalid UTF-8 byte 0xC0"}},      // overlong
                    StrictCase{"<r>\xED\xA0\x80</r>"sv, {"line 1, column 4: invalid UTF-8 byte 0xED"}},  // surrogate
                    StrictCase{"<r>\xE2\x82</r>"sv, {"line 1, column 4: invalid UTF-8 byte 0xE2"}},      // cut short
                    StrictCase{"<r>\xEF\xBF\xBE</r>"sv, {"line 1, column 4: character U+FFFE is not allowed in XML"}},
                    // Names quoted in messages: bytes that are not UTF-8 come out escaped.
                    StrictCase{"<a\xC3\xA9></b\xFF>"sv,
                               {"line 1, column 8: unexpected byte 0xFF in end tag </b>",
                                "line 1, column 5: end tag </b> does not match start tag <a\xC3\xA9>"}},
                    StrictCase{"<r\xFF/>"sv, {"line 1, column 3: unexpected byte 0xFF in start tag <r>"}},
                    // ISO-8859-1: a byte is its code point. Other declared encodings:
                    // bytes of 0x80 and above are characters as they stand.
                    StrictCase{"<?xml version='1.0' encoding='ISO-8859-1'?><r\xE9>\xE9\xFF</r\xE9>"sv, {}},
                    StrictCase{"<?xml version='1.0' encoding='latin1'?><r><\xA9/></r>"sv,
                               {"line 1, column 43: \"<\" not followed by a name"}},
                    StrictCase{"<?xml version='1.0' encoding='windows-1252'?><r\x80/>"sv, {}},
                    StrictCase{"<?xml version='1.0' encoding='Shift_JIS'?><\x8fT\x95\xf1>[</\x8fT\x95\xf1>"sv, {}}));

// A ">" or "]>" inside a quoted literal, a comment or an instruction does not end the declaration.
// The form of references in an entity value is checked where it is declared, so "a & b" is
// reported although the entity is not used. Content models may not mix separators: in (a|b,c) the
// comma at column 30 is the error. Mixed content with names must end in ")*", so (#PCDATA|a) fails
// just after its bracket, at column 37. A faulty subset does not keep the root after it from being
// read.
INSTANTIATE_TEST_SUITE_P(
    DocumentType, Strict,
    testing::Values(
        StrictCase{"<!DOCTYPE r><r/>"sv, {}},
        StrictCase{"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                   "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"><html/>"sv,
                   {}},
        StrictCase{"<!DOCTYPE r [\n <!ELEMENT r (#PCDATA|a)*>\n <!ATTLIST r x CDATA '>' y (a|b) \"a\">\n"
                   " <!NOTATION n PUBLIC 'n'>\n <!-- ]> --> <?pi ]>?>\n <!ENTITY % p \"<!ELEMENT a EMPTY>\">\n"
                   " <!ENTITY e SYSTEM 'e.xml'>\n]>\n<r/>"sv,
                   {}},
        StrictCase{"<!DOCTYPE r [<!ENTITY x ']><q>'>]><r/>"sv, {}},
        StrictCase{"<!DOCTYPE r SYSTEM \"a>b.dtd\"><r/>"sv, {}},
        StrictCase{"<!DOCTYPE><r/>"sv, {"line 1, column 10: malformed document type declaration"}},
        StrictCase{"<!DOCTYPE r [<!ENTITY e 'x'>"sv,
                   {"line 1, column 1: document type declaration is not closed", "line 1, column 29: no root element"}},
        StrictCase{"<!DOCTYPE r [<!FOO>]><r/>"sv, {"line 1, column 14: unexpected \"<\" in the internal subset"}},
        StrictCase{"<!DOCTYPE r [<!ENTITY e \"%p;\">]><r/>"sv,
                   {"line 1, column 26: parameter entity reference inside a declaration of the internal subset"}},
        StrictCase{"<!DOCTYPE r [<!ENTITY e \"a & b\">]><r/>"sv,
                   {"line 1, column 28: \"&\" does not start a reference (write \"&amp;\")"}},
        StrictCase{"<!DOCTYPE r [<!ENTITY e>]><r/>"sv, {"line 1, column 24: malformed entity declaration"}},
        StrictCase{"<!DOCTYPE r PUBLIC \"a{b\" \"c\"><r/>"sv,
                   {"line 1, column 22: \"{\" is not allowed in a public identifier"}},
        StrictCase{"<!DOCTYPE r [<!ATTLIST r a CDATA '<'>]><r/>"sv,
                   {"line 1, column 35: \"<\" is not allowed in attribute values"}},
        // Element, attribute-list and notation declarations follow their grammar.
        StrictCase{"<!DOCTYPE r [<!ELEMENT r ANY><!ELEMENT a EMPTY><!ELEMENT b (#PCDATA)><!ELEMENT c (#PCDATA|a|b)*>"
                   "<!ELEMENT d ((a,b)|c)+><!ELEMENT e ( a? , (b|c)* , d+ )>"
                   "<!ATTLIST r a CDATA #IMPLIED b (x|y|1z) 'x' c NOTATION (n) #REQUIRED d ID #FIXED \"q\">"
                   "<!NOTATION n SYSTEM 'n'><!NOTATION m PUBLIC 'm'><!NOTATION o PUBLIC 'o' 'p'>]><r/>"sv,
                   {}},
        StrictCase{"<!DOCTYPE r [<!ELEMENT r (a|b,c)>]><r/>"sv, {"line 1, column 30: malformed element declaration"}},
        StrictCase{"<!DOCTYPE r [<!ELEMENT r (#PCDATA|a)>]><r/>"sv,
                   {"line 1, column 37: malformed element declaration"}},
        StrictCase{"<!DOCTYPE r [<!ELEMENT r EMPTY ANY>]><r/>"sv, {"line 1, column 32: malformed element declaration"}},
        StrictCase{"<!DOCTYPE r [<!ATTLIST r a CD-TA 'x'>]><r/>"sv,
                   {"line 1, column 28: malformed attribute-list declaration"}},
        StrictCase{"<!DOCTYPE r [<!ATTLIST r a CDATA 'x'b CDATA #IMPLIED>]><r/>"sv,
                   {"line 1, column 37: malformed attribute-list declaration"}},
        StrictCase{"<!DOCTYPE r [<!ATTLIST r a CDATA>]><r/>"sv,
                   {"line 1, column 33: malformed attribute-list declaration"}},
        StrictCase{"<!DOCTYPE r [<!NOTATION n SYS>]><r/>"sv, {"line 1, column 27: malformed notation declaration"}},
        StrictCase{"<!DOCTYPE r [<!NOTATION n SYSTEM 'n\x01'><!NOTATION m PUBLIC 'a{'>]><r/>"sv,
                   {"line 1, column 36: character U+0001 is not allowed in XML",
                    "line 1, column 61: \"{\" is not allowed in a public identifier"}},
        StrictCase{"<!DOCTYPE r SYSTEM 'a\xFF'><r/>"sv, {"line 1, column 22: invalid UTF-8 byte 0xFF"}},
        StrictCase{"<!DOCTYPE r [<!ELEMENT r %p;>]><r/>"sv,
                   {"line 1, column 26: parameter entity reference inside a declaration of the internal subset"}}));

// UTF-16 and UTF-32 with a byte order mark (UTF-16 also by a leading `<?`)
// are checked as the characters they encode.
TEST(StrictEncodings, WideInput) {
    // Writes the bytes one at a time in the wanted order, so the test input does not depend on the
    // byte order of the machine. Characters above U+FFFF arrive as two units already and are
    // simply written one after the other.
    auto utf16 = [](std::u16string_view text, bool little, bool mark) {
        std::string out;
        // The mark is U+FEFF in the chosen byte order: FF FE for little-endian and FE FF for
        // big-endian.
        if (mark) out += little ? "\xFF\xFE"sv : "\xFE\xFF"sv;
        for (char16_t unit : text) {
            // For U+4E2D the high byte is 4E and the low byte 2D; little-endian output puts 2D
            // first.
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            out += little ? low : high;
            out += little ? high : low;
        }
        return out;
    };
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        // Covers a two-byte unit in an attribute value and a surrogate pair in text, which has to
        // be joined into one legal character.
        EXPECT_EQ(
            check(utf16(u"<?xml version='1.0' encoding='UTF-16'?><r a='\u00E9'>\u4E2D\U0001F600</r>", little, true)),
            Messages{});
        // There is no mark here, so the zero bytes around the leading "<?" are the only sign of
        // the encoding: 3C 00 3F 00 or 00 3C 00 3F.
        EXPECT_EQ(check(utf16(u"<?xml version='1.0'?><r/>", little, false)), Messages{});
        EXPECT_EQ(check(utf16(u"<r>\n<a></b></r>", little, true)),
                  Messages{"line 2, column 4: end tag </b> does not match start tag <a>"});
        std::u16string lone = u"<r>x</r>";
        lone[3] = 0xD800;
        // The unit after the lone surrogate is "<", which cannot complete a pair. It must not be
        // swallowed with it: the end tag is still seen, and r is not reported as unclosed.
        EXPECT_EQ(check(utf16(lone, little, true)), Messages{"line 1, column 4: invalid UTF-16 code unit"});
    }
    // The UTF-32 little-endian mark begins with FF FE, the UTF-16 mark, so the two zero bytes
    // after it have to be looked at before choosing.
    EXPECT_EQ(check("\xFF\xFE\0\0<\0\0\0r\0\0\0/\0\0\0>\0\0\0"sv), Messages{});
    // The element is reported at column 1, so the byte order mark takes up no column.
    EXPECT_EQ(check("\0\0\xFE\xFF\0\0\0<\0\0\0r\0\0\0>"sv), (Messages{"line 1, column 1: element <r> is not closed"}));
}

// Text decoded already is UTF-8 whatever it declares.
TEST(StrictEncodings, DecodedText) {
    // The name ends in é as two UTF-8 bytes, while the declaration claims one byte per character,
    // so the two readings give different results.
    const std::string latin1_names = "<?xml version='1.0' encoding='ISO-8859-1'?><r\xC3\xA9/>";
    // The encoding passed in wins over the declared one, and C3 A9 is read as a single letter.
    EXPECT_EQ(check_strict(latin1_names.size(), latin1_names.data(), TextEncoding::utf8), Messages{});
    // Read as declared, the second byte of é is ©, which no name holds.
    EXPECT_EQ(check(latin1_names), Messages{"line 1, column 47: unexpected \"\\xa9\" in start tag <r\\xc3>"});
    // The length is given because a plain C string would end at the first zero byte. The four
    // bytes are what "<?" looks like in little-endian UTF-16 without a mark.
    const std::string wide_looking("<\0?\0", 4);
    // With the encoding given, the bytes are not guessed to be UTF-16. They count as four
    // characters, so the end of the input is column 5.
    EXPECT_EQ(check_strict(wide_looking.size(), wide_looking.data(), TextEncoding::utf8),
              (Messages{"line 1, column 1: \"<\" not followed by a name", "line 1, column 5: no root element"}));
}

// Every problem is found past the first, up to a cap; then one line counts
// the rest.
TEST(StrictLimits, MessagesAreCapped) {
    // Each of the 250 control characters is one problem at its own column, starting at column 4.
    std::string text = "<r>";
    for (int i = 0; i < 250; ++i) text += "\x01";
    text += "</r>";
    const Messages messages = check(text);
    // The list holds the capped messages and one summary line. The test stops here on another
    // size, as the lines below use fixed indices.
    ASSERT_EQ(messages.size(), max_strict_messages + 1);
    EXPECT_EQ(messages[0], "line 1, column 4: character U+0001 is not allowed in XML");
    // The hundredth problem is the last one listed: column 4 plus 99.
    EXPECT_EQ(messages[99], "line 1, column 103: character U+0001 is not allowed in XML");
    // The rest is still counted: 250 found less 100 listed leaves 150.
    EXPECT_EQ(messages[100], "150 more problems not listed");
}

TEST(StrictLimits, DeepNestingAndLongNames) {
    // With 100000 elements open at once, a checker that called itself for each level could run out
    // of stack; this input has to pass as well-formed.
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "<e>";
    for (int i = 0; i < 100000; ++i) text += "</e>";
    EXPECT_EQ(check(text), Messages{});
    // A long name must not make a message just as long. Only the quoted name is shortened, to 60
    // characters and three dots; the message keeps its position and its ending.
    const std::string name(10000, 'n');
    const Messages messages = check("<" + name + ">");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "line 1, column 1: element <" + std::string(60, 'n') + "...> is not closed");
}

// A chain of entities, each used by the next, is followed to a fixed depth.
TEST(StrictLimits, EntityChainsAreBounded) {
    // e0 holds plain text and each later entity refers to the one before it, so a reference to
    // entity n opens n + 1 entities in a row. Declaring the full chain up to e100 is no problem in
    // itself, because the text is followed only from a reference in the document.
    std::string text = "<!DOCTYPE r [<!ENTITY e0 'x'>";
    for (int i = 1; i <= 100; ++i) text += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i - 1) + ";'>";
    // e30 opens 31 entities, which is within the limit of 40.
    text += "]><r>&e30;</r>";
    EXPECT_EQ(check(text), Messages{});
    // The search includes </r> because "&e30;" also appears in the value of e31, earlier in the
    // text. The 5 replaces only the reference and leaves the end tag.
    text.replace(text.find("&e30;</r>"), 5, "&e100;");
    const Messages messages = check(text);
    // Going past the limit is reported once for the whole chain, not again at each level on the
    // way back.
    ASSERT_EQ(messages.size(), 1u);
    // Looks for the wording only, so the place at which the chain is cut off is not fixed by this
    // test.
    EXPECT_NE(messages[0].find("entity references nest more than 40 deep"), std::string::npos) << messages[0];
}

// Only bytes below the length are read, and blocks of 16 see every byte of
// interest at every offset: a prefix checked in place gives what an
// exact-size copy gives, and padding shifts nothing but the columns.
TEST(StrictLimits, ReadsNothingPastTheLength) {
    // Holds a declaration, an entity used in a value and in text, a character reference, a
    // comment, a CDATA section, an instruction and a two-byte character, so the prefixes below end
    // inside each of them.
    const std::string text =
        "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY e '<f/>'>]><r a=\"1\" b='&e;'>&e;&#x41;<!-- c -->"
        "<![CDATA[<x>]]><?p q?><s t=\"&lt;\"/>\xC3\xA9</r>";
    // Runs from the empty input to the full text, both included.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        // The copy ends exactly at the length, while in the full text more bytes follow. A result
        // that depended on a byte past the end would differ between the two, and a memory checker
        // can catch such a read in the copy.
        const std::vector<char> exact(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(check_strict(exact.size(), exact.data()), check_strict(n, text.data())) << "prefix of " << n;
    }
    // Padding from 0 to 40 moves the bytes of interest over each offset in a block of 16 at least
    // twice, and makes runs longer than two blocks.
    for (std::size_t pad = 0; pad <= 40; ++pad) {
        SCOPED_TRACE(testing::Message() << "padding " << pad);
        const std::string spaces(pad, ' '), run(pad, 'x');
        // The third attribute is the run followed by c, so its name differs from a and b at any
        // padding, including 0 where it is just c.
        EXPECT_EQ(check("<r" + spaces + " a=\"" + run + "\" b='" + run + "' " + run + "c='1'>" + run + "</r>"),
                  Messages{});
        // Four paddings come before the second x, along with 12 fixed characters, so it is at 4 *
        // pad + 13: column 13 without padding and column 77 with 16.
        EXPECT_EQ(
            check("<r>" + spaces + run + "<a" + spaces + " x='1'" + spaces + " x='2'/></r>"),
            Messages{"line 1, column " + std::to_string(4 * pad + 13) + ": attribute \"x\" appears twice in <a>"});
        // The control character follows <r> and one run, so it is at pad + 4. The run after it
        // checks that scanning goes on to the end tag.
        EXPECT_EQ(check("<r>" + run + "\x01" + run + "</r>"),
                  Messages{"line 1, column " + std::to_string(pad + 4) + ": character U+0001 is not allowed in XML"});
        // Six characters and the run come before the "<". It does not end the value, so the
        // closing quote is still found and there is one message.
        EXPECT_EQ(check("<r a='" + run + "<'/>"),
                  Messages{"line 1, column " + std::to_string(pad + 7) + ": \"<\" is not allowed in attribute values"});
        // Start and end names are compared at lengths from 1 to 41, below, at and above the block
        // size, and differ in no byte.
        EXPECT_EQ(check("<" + run + "r></" + run + "r>"), Messages{});
    }
}
