"""XPath queries end to end: axes, predicates, values, unions and the query methods."""

import math

import pytest
from node_labels import label

from _vantrove import parse

NESTING_MESSAGE = "XPath query is nested too deeply (limit: 256 levels)"


def labels(results):
    return [label(e) for e in results]


# --- Axes ---------------------------------------------------------------

AXES_DOC = '<r><a x="1" y="2"><b>t1</b>mid<c><d/></c><e/></a><f/></r>'


@pytest.mark.parametrize(
    "context, path, expected",
    [
        ("a", "child::node()", ["b", "'mid'", "c", "e"]),
        ("a", "child::*", ["b", "c", "e"]),
        ("a", "child::text()", ["'mid'"]),
        ("a", "child::c", ["c"]),
        ("a", "descendant::node()", ["b", "'t1'", "'mid'", "c", "d", "e"]),
        ("a", "descendant::*", ["b", "c", "d", "e"]),
        ("a", "descendant::text()", ["'t1'", "'mid'"]),
        ("a", "descendant-or-self::*", ["a", "b", "c", "d", "e"]),
        ("a", "descendant-or-self::node()", ["a", "b", "'t1'", "'mid'", "c", "d", "e"]),
        ("a", "descendant-or-self::text()", ["'t1'", "'mid'"]),
        ("a/c", "parent::node()", ["a"]),
        ("a/c", "parent::a", ["a"]),
        ("a/c", "parent::b", []),
        (".", "parent::node()", ["/"]),
        (".", "parent::*", []),
        ("a/c", "self::node()", ["c"]),
        ("a/c", "self::c", ["c"]),
        ("a/c", "self::d", []),
        ("a", "attribute::*", ["@x", "@y"]),
        ("a", "attribute::y", ["@y"]),
        ("a", "attribute::node()", ["@x", "@y"]),
        ("a", "attribute::text()", []),
        ("a", "@node()", ["@x", "@y"]),
        # Results are in document order; on reverse axes positions count from
        # the context node: the nearest ancestor or preceding node is 1.
        ("a/c/d", "ancestor::node()", ["/", "r", "a", "c"]),
        ("a/c/d", "ancestor::*", ["r", "a", "c"]),
        ("a/c/d", "ancestor::a", ["a"]),
        ("a/c/d", "ancestor::*[1]", ["c"]),
        ("a/c/d", "ancestor::*[last()]", ["r"]),
        ("a/c/d", "ancestor::node()[2]", ["a"]),
        ("a/c/d", "ancestor-or-self::*", ["r", "a", "c", "d"]),
        ("a/c/d", "ancestor-or-self::node()", ["/", "r", "a", "c", "d"]),
        ("a/b", "following-sibling::node()", ["'mid'", "c", "e"]),
        ("a/b", "following-sibling::*", ["c", "e"]),
        ("a/b", "following-sibling::text()", ["'mid'"]),
        ("a/e", "preceding-sibling::node()", ["b", "'mid'", "c"]),
        ("a/e", "preceding-sibling::*", ["b", "c"]),
        ("a/e", "preceding-sibling::*[1]", ["c"]),
        ("a/e", "preceding-sibling::*[last()]", ["b"]),
        ("a/b", "preceding-sibling::node()", []),
        (".", "following-sibling::node()", []),
        # following and preceding: everything after (before) the node in
        # document order, less its descendants (ancestors).
        ("a/c/d", "following::*", ["e", "f"]),
        ("a/c/d", "following::node()", ["e", "f"]),
        ("a/c/d", "preceding::node()", ["b", "'t1'", "'mid'"]),
        ("a/c/d", "preceding::node()[1]", ["'mid'"]),
        ("a/c/d", "preceding::*[last()]", ["b"]),
        ("a/b", "preceding::node()", []),
        ("a/text()", "preceding::node()", ["b", "'t1'"]),
        ("a/text()", "following::text()", []),
        # Text nodes: text() and node() match on every axis.
        ("a/text()", "self::text()", ["'mid'"]),
        ("a/text()", "self::node()", ["'mid'"]),
        ("a/b", "self::text()", []),
        ("a/text()", "parent::*", ["a"]),
        ("a/text()", "ancestor-or-self::node()", ["/", "r", "a", "'mid'"]),
        ("a/text()", "following-sibling::*", ["c", "e"]),
        ("a/text()", "preceding-sibling::node()", ["b"]),
        # Attributes: the element is their parent, but they are neither its
        # children nor siblings of each other. They come before the element's
        # children in document order, so those follow them (lxml gives only
        # "f" here, leaving out the children).
        ("a/@x", "parent::node()", ["a"]),
        ("a/@x", "ancestor::node()", ["/", "r", "a"]),
        ("a/@x", "ancestor-or-self::node()", ["/", "r", "a", "@x"]),
        ("a/@y", "preceding-sibling::node()", []),
        ("a/@x", "following-sibling::node()", []),
        ("a/@x", "following-sibling::*", []),
        ("a/@x", "following::*", ["b", "c", "d", "e", "f"]),
        ("a/@x", "preceding::node()", []),
        ("a/@y", "self::node()", ["@y"]),
        ("a/@x", "self::x", []),  # a name test on self selects elements
        ("a/@x", "child::node()", []),
        # The namespace axis selects nothing: names are matched as written.
        ("a", "namespace::node()", []),
        # The document node: nothing above it.
        ("/", "parent::node()", []),
        ("/", "ancestor::node()", []),
        ("/", "ancestor-or-self::node()", ["/"]),
        ("/", "ancestor-or-self::*", []),
        ("/", "child::*", ["r"]),
        ("/", "self::node()", ["/"]),
        # Abbreviations and spellings that mean the same steps.
        ("a/c", "..", ["a"]),
        ("a/c", ".", ["c"]),
        ("a", "@*", ["@x", "@y"]),
        ("a", "child::comment()", []),
        ("a", "comment()", []),
        ("a", "*/*", ["d"]),
        ("a", "*/text()", ["'t1'"]),
        # All descendants, in document order.
        ("a", ".//node()", ["b", "'t1'", "'mid'", "c", "d", "e"]),
    ],
)
def test_axis_walks(context, path, expected):
    doc = parse(AXES_DOC)
    (start,) = doc.xpath(context)
    assert labels(start.xpath(path)) == expected


# --- Order and duplicates of a single path ------------------------------


@pytest.mark.parametrize(
    "xml, query, expected",
    [
        # A node reached from several context nodes is listed once.
        ("<r><a><b/><b/></a></r>", "//b/..", ["a"]),
        ("<r><a><b/><b/></a></r>", "a/b/parent::node()", ["a"]),
        ("<r><a><b/><b/></a></r>", "a/b/ancestor::*", ["r", "a"]),
        ("<r><a><b/><b/></a><a><b/></a></r>", "//b/..", ["a", "a"]),  # two elements a
        # Document order, whatever order the steps reach the nodes in.
        ("<r><a><b/></a><c/></r>", "//*", ["r", "a", "b", "c"]),
        ('<r><a><b id="1"/></a><b id="2"/></r>', "//b", ["b#1", "b#2"]),
        ('<r><a><b id="1"/></a><b id="2"/></r>', "//b[1]", ["b#1", "b#2"]),
        ('<r><a><b id="1"/></a><b id="2"/></r>', "descendant::b[1]", ["b#1"]),
        ('<r><a><b id="1"/></a><b id="2"/></r>', "descendant::b", ["b#1", "b#2"]),
        (
            '<r><x><b id="1"/><b id="2"/></x><y><b id="3"/><b id="4"/></y></r>',
            "*/b[1]",
            ["b#1", "b#3"],
        ),
        (
            '<r><x><b id="1"/><b id="2"/></x><y><b id="3"/><b id="4"/></y></r>',
            "*/b[last()]",
            ["b#2", "b#4"],
        ),
        ("<r><a><b/></a></r>", "//b/ancestor-or-self::node()", ["/", "r", "a", "b"]),
        ('<r><a id="1"><b/></a><a id="2"><b/></a></r>', "//b/following::*", ["a#2", "b"]),
        ('<r><a id="1"><b/></a><a id="2"><b/></a></r>', "//b/preceding::*", ["a#1", "b"]),
    ],
)
def test_single_path_is_in_document_order_without_duplicates(xml, query, expected):
    assert labels(parse(xml).xpath(query)) == expected


# --- Predicates -----------------------------------------------------------

THREE_B = '<r><b id="1"/><b id="2" k="x"/><b id="3" k="y"/><c id="4" k=""/></r>'


@pytest.mark.parametrize(
    "query, expected",
    [
        # Applied in sequence, positions renumbered for each predicate.
        ("b[@k][1]", ["b#2"]),
        ("b[1][@k]", []),
        ("b[@k][last()]", ["b#3"]),
        ("b[position() > 1][1]", ["b#2"]),
        ("b[position() > 1][position() = 2]", ["b#3"]),
        ("b[2][1]", ["b#2"]),
        ("b[2][2]", []),
        # A number keeps the node whose position equals it.
        ("b[1]", ["b#1"]),
        ("b[2.9]", []),
        ("b[2.0]", ["b#2"]),
        ("b[5 div 2]", []),
        ("b[1.0]", ["b#1"]),
        ("b[0]", []),
        ("b[0.5]", []),
        ("b[-1]", []),
        ("b[0 div 0]", []),
        ("b[1 div 0]", []),
        ("b[number('x')]", []),
        ("b[4]", []),
        ("b[last()]", ["b#3"]),
        ("b[last() - 1]", ["b#2"]),
        ("b[position() = last()]", ["b#3"]),
        ("b[3 - position()]", []),  # position 1 gives 2, 2 gives 1, 3 gives 0: never equal
        ("b[2 * position() - 2]", ["b#2"]),
        # Other results by their truth.
        ("b['2']", ["b#1", "b#2", "b#3"]),
        ("b['']", []),
        ("b[true()]", ["b#1", "b#2", "b#3"]),
        ("b[false()]", []),
        ("b[@k]", ["b#2", "b#3"]),
        ("c[@k]", ["c#4"]),  # the attribute is there, empty or not
        ("c[@*]", ["c#4"]),
        ("b[@*]", ["b#1", "b#2", "b#3"]),
        ("b[@k = 'y']", ["b#3"]),
        ("b[@k != 'y']", ["b#2"]),  # a missing attribute is an empty node-set
        ("b[@missing = '']", []),
        ("b[not(@k = 'y')]", ["b#1", "b#2"]),
        ("*[@id > 2]", ["b#3", "c#4"]),
        ("b[parent::r/c]", ["b#1", "b#2", "b#3"]),
        ("b[parent::r/x]", []),
        ("b[../x]", []),
        ("b[../c]", ["b#1", "b#2", "b#3"]),
        ("b[../c/@k = '']", ["b#1", "b#2", "b#3"]),
        ("b[. = '']", ["b#1", "b#2", "b#3"]),
        ("b[following-sibling::c]", ["b#1", "b#2", "b#3"]),
        ("b[preceding-sibling::b]", ["b#2", "b#3"]),
        ("b[not(preceding-sibling::b)]", ["b#1"]),
        # Blanks are allowed around every token.
        ("b[ 2 ]", ["b#2"]),
        ("b [2]", ["b#2"]),
        ("b[2] [1]", ["b#2"]),
        ("b[2] [3]", []),
    ],
)
def test_predicates(query, expected):
    assert labels(parse(THREE_B).xpath(query)) == expected


def test_predicate_sequence_keeps_first_when_it_qualifies():
    doc = parse('<r><b id="1" k="v"/><b id="2" k="w"/></r>')
    assert labels(doc.xpath("b[1][@k]")) == ["b#1"]
    assert labels(doc.xpath("b[@k][2]")) == ["b#2"]


def test_text_predicate_compares_each_text_child():
    doc = parse('<r><item id="1">x</item><item id="2">x<i>y</i></item><item id="3"> x</item></r>')
    assert labels(doc.xpath("item[text() = 'x']")) == ["item#1", "item#2"]
    assert labels(doc.xpath("item[. = 'xy']")) == ["item#2"]
    assert labels(doc.xpath("item[text() = 'xy']")) == []


# --- Comparisons ----------------------------------------------------------

COMPARE_DOC = (
    "<r><n>5</n><s>abc</s><e a=''/><m>1</m><m>7</m><w> 7 </w>"
    "<t>true</t><h>0x10</h><nan>nan</nan><long>" + " " * 100 + "5</long></r>"
)


@pytest.mark.parametrize(
    "predicate, holds",
    [
        # string with string: = and != compare the strings, the others numbers
        ("'10' < '9'", False),
        ("'9' < '10'", True),
        ("' 9 ' < '10'", True),
        ("'abc' < 'abd'", False),  # NaN against NaN
        ("'B' < 'a'", False),
        ("'ab' < 'abc'", False),
        ("'abc' >= 'abc'", False),
        ("'1' >= '1.0'", True),
        ("'abc' = 'abc'", True),
        ("'abc' != 'abd'", True),
        ("'é' > 'z'", False),
        ("'1.0' = '1'", False),
        ("'1e3' = '1000'", False),
        ("'nan' = 'nan'", True),
        ("'nan' != 'nan'", False),
        ("'inf' = 'infinity'", False),
        ("'' = ''", True),
        ("'' < 'a'", False),
        # string with number: the string as a number, whole or NaN
        ("'12abc' = 12", False),
        ("' 7' = 7", True),
        ("'0x10' = 16", False),
        ("'1e999' = 1", False),
        # No exponent in XPath numbers: "1e999" is NaN (lxml reads Infinity).
        ("'1e999' > 1", False),
        ("'abc' = 1", False),
        ("'abc' != 1", True),
        ("'abc' > 1", False),
        ("1 < 'abc'", False),
        ("'0.5' = 0.5", True),
        ("'NaN' = 0 div 0", False),
        ("'' = 0", False),
        ("'' != 0", True),
        # number with number (IEEE)
        ("1 = 1.0", True),
        ("2 > 1", True),
        ("1 >= 2", False),
        ("1 div 0 > 1000000", True),
        ("-1 div 0 < -1000000", True),
        ("0 div 0 = 0 div 0", False),
        ("0 div 0 != 0 div 0", True),
        ("0 div 0 < 1", False),
        ("0 div 0 >= 1", False),
        ("-(0) = 0", True),
        # with a boolean on either side, = and != compare booleans
        ("true() = 'true'", True),
        ("false() = 'false'", False),  # a non-empty string is true
        ("false() = ''", True),
        ("true() = 1", True),
        ("false() = 0", True),
        ("true() != 1", False),
        ("1 = true()", True),
        ("0 != false()", False),
        ("'true' = true()", True),
        ("true() = t", True),
        ("false() = n", False),
        ("true() = true()", True),
        ("true() > false()", True),  # 1 > 0
        ("false() < 1", True),
        ("(1 = 1) = 'true'", True),
        # node-set with string / number / boolean, either side
        ("n = 5", True),
        ("5 = n", True),
        ("n > 4", True),
        ("4 < n", True),
        ("n < 4", False),
        ("n = '5'", True),
        ("s = 'abc'", True),
        ("'abc' = s", True),
        ("s > 'abb'", False),  # NaN against NaN
        ("'abb' > s", False),
        ("s = 1", False),
        ("s != 1", True),
        ("t = true()", True),
        ("n = true()", True),  # a non-empty node-set is true
        ("n != true()", False),
        ("x = false()", True),
        ("w = 7", True),
        ("w = ' 7 '", True),
        ("h = 16", False),
        ("long = 5", True),  # leading blanks before the number, past 64 bytes
        ("long = '5'", False),
        ("nan = nan", True),  # the same string
        # a member that makes the comparison true is enough
        ("m = 7", True),
        ("m = 1", True),
        ("m != 1", True),
        ("m > 6", True),
        ("m < 1", False),
        ("m = 4", False),
        # node-set with node-set
        ("m = m", True),
        ("m != m", True),
        ("n = m", False),
        ("n < m", True),
        ("n > m", True),
        ("n = n", True),
        ("n != n", False),
        ("s = n", False),
        ("w = m", False),  # " 7 " against "7": strings
        # an empty node-set makes every comparison false
        ("x = 'x'", False),
        ("x != 'x'", False),
        ("x = x", False),
        ("x != x", False),
        ("x != n", False),
        ("n != x", False),
        ("x = ''", False),
        ("x < 1", False),
        # attributes are nodes: a missing one is an empty node-set
        ("e/@a = ''", True),
        ("@missing = ''", False),
        ("@missing != 'x'", False),
        ("e[@a]", True),
        ("e[@a = '']", True),
    ],
)
def test_comparisons(predicate, holds):
    assert len(parse(COMPARE_DOC).xpath(f"/r[{predicate}]")) == (1 if holds else 0)


# --- Conversions and number formatting -----------------------------------

FORMAT_DOC = '<r><b x="7">1<i>2</i></b><b x="8">3</b><s> 42 </s><v>abc</v></r>'


@pytest.mark.parametrize(
    "expr, text",
    [
        # number to string
        ("3", "3"),
        ("-3", "-3"),
        ("007", "7"),
        # The shortest decimal that reads back to the same double, never in
        # exponent form (lxml writes 15 digits, and exponents: 1e-07, 1e+20).
        ("0.5", "0.5"),
        ("-0.5", "-0.5"),
        ("0.0000001", "0.0000001"),
        ("1 div 1000000000", "0.000000001"),
        ("1 div 3", "0.3333333333333333"),
        ("2 div 3", "0.6666666666666666"),
        ("0.1 + 0.2", "0.30000000000000004"),
        ("123456789.125", "123456789.125"),
        # Integers are written out whole: every digit of the double.
        ("100000000000000000000", "100000000000000000000"),
        ("100000000000000000000000", "99999999999999991611392"),  # the double nearest 1e23
        ("9223372036854775807", "9223372036854775808"),  # 2^63, past the integer range
        ("-9223372036854775808", "-9223372036854775808"),
        ("1" + "0" * 308, f"{1e308:.0f}"),
        ("-1" + "0" * 308, f"{-1e308:.0f}"),
        ("1" + "0" * 400, "Infinity"),  # out of range as a literal
        ("1.", "1"),
        (".5", "0.5"),
        ("2.50", "2.5"),
        ("-(0)", "0"),
        ("0 * -1", "0"),
        # division is IEEE, modulo is fmod
        ("1 div 0", "Infinity"),
        ("-1 div 0", "-Infinity"),
        ("1 div -0", "-Infinity"),
        ("-(1 div 0)", "-Infinity"),
        ("0 div 0", "NaN"),
        ("-0 div 0", "NaN"),
        ("number('x') div 0", "NaN"),
        ("(1 div 0) div 0", "Infinity"),
        ("1 div (0 div 0)", "NaN"),
        ("(1 div 0) - (1 div 0)", "NaN"),
        ("7 div 2", "3.5"),
        ("5 mod 0", "NaN"),
        ("-7 mod 2", "-1"),
        ("7 mod -2", "1"),
        ("5.5 mod 2", "1.5"),
        ("10 - 2 - 3", "5"),
        ("2 + 3 * 4", "14"),
        ("(2 + 3) * 4", "20"),
        ("'3' + '4'", "7"),
        ("'3' * ''", "NaN"),
        ("-'abc'", "NaN"),
        ("true() + true()", "2"),
        # string to number: XPath's Number (optional minus, digits, optional
        # point and digits) between blanks; anything else is NaN. No exponent,
        # where lxml reads one: number('1e3') is 1000 there.
        ("number('  42  ')", "42"),
        ("number(' 42 ')", "42"),
        ("number('\t42\n')", "42"),
        ("number('   ')", "NaN"),
        ("number('')", "NaN"),
        ("number('abc')", "NaN"),
        ("number('1e999')", "NaN"),
        ("number('1e-999')", "NaN"),
        ("number('1e3')", "NaN"),
        ("number('" + " " * 100 + "7')", "7"),
        ("number('1" + "0" * 400 + "')", "Infinity"),
        ("number('0x1A')", "NaN"),
        ("number('+2')", "NaN"),
        ("number('-3.5')", "-3.5"),
        ("number('-.5')", "-0.5"),
        ("number(' -7 ')", "-7"),
        ("number('5.')", "5"),
        ("number('.')", "NaN"),
        ("number('- 5')", "NaN"),
        ("number('1 2')", "NaN"),
        ("number('12abc')", "NaN"),
        ("number('infinity')", "NaN"),
        ("number('-inf')", "NaN"),
        ("number(true())", "1"),
        ("number(false())", "0"),
        # booleans
        ("true()", "true"),
        ("1 = 1", "true"),
        ("1 = 2", "false"),
        ("boolean(0 div 0)", "false"),
        ("boolean(-0.5)", "true"),
        ("boolean('0')", "true"),
        ("boolean('')", "false"),
        # node-sets: the first node's string
        ("b", "12"),
        ("b/@x", "7"),
        ("b[2]/@x", "8"),
        ("b/i", "2"),
        ("b/text()", "1"),
        ("x", ""),
        ("number(s)", "42"),
        ("number(v)", "NaN"),
        ("s + 1", "43"),
        ("b/@x + b[2]/@x", "15"),
        ("number(b)", "12"),
        ("-b", "-12"),
        ("concat(b, b)", "1212"),
    ],
)
def test_values_as_strings(expr, text):
    # Inside a predicate on the root element and through evaluate(), which
    # has the same context; a wrong text must not match.
    doc = parse(FORMAT_DOC)
    assert len(doc.xpath(f"/r[concat('#', {expr}) = '#{text}']")) == 1
    assert len(doc.xpath(f"/r[string-length(concat('#', {expr})) = {len(text) + 1}]")) == 1
    assert doc.xpath(f"/r[concat('#', {expr}) = '#{text}~']") == []
    assert doc.evaluate(f"string({expr})") == text


# --- Unions ---------------------------------------------------------------

UNION_DOC = '<r><a id="1"><b/></a><c/><a id="2" k="x|y"><c/></a></r>'


@pytest.mark.parametrize(
    "query, expected",
    [
        ("//* | //x", ["r", "a#1", "b", "c", "a#2", "c"]),
        ("//b | //a", ["a#1", "b", "a#2"]),
        ("//a | //a", ["a#1", "a#2"]),
        ("c | a", ["a#1", "c", "a#2"]),
        ("//c/.. | //b/..", ["r", "a#1", "a#2"]),
        ("a/@id | a", ["a#1", "@id", "a#2", "@id"]),
        ("//@* | /", ["/", "@id", "@id", "@k"]),
        # Bars inside quotes or brackets do not split.
        ("a[@k='x|y']", ["a#2"]),
        ('a[@k="x|y"]', ["a#2"]),
        # A union inside a predicate or parentheses is a union too.
        ("a[b|c]", ["a#1", "a#2"]),
        ("a[zz | c]", ["a#2"]),
        ("(c | a/c)[2]", ["c"]),
        ("(a | c)[last()]", ["a#2"]),
        ("c\t|\n a ", ["a#1", "c", "a#2"]),
    ],
)
def test_unions(query, expected):
    assert labels(parse(UNION_DOC).xpath(query)) == expected


def test_union_removes_duplicates_of_each_alternative():
    doc = parse("<r><a><b/><b/></a></r>")
    assert labels(doc.xpath("//b/..")) == ["a"]
    assert labels(doc.xpath("//b/.. | //b/..")) == ["a"]
    assert labels(doc.xpath("//b | //b/.. | //b")) == ["a", "b", "b"]


def test_parenthesised_union_is_a_function_argument():
    # A name before "(" is a function call; the element of that name needs
    # another spelling.
    doc = parse("<r><count/><b/><x/></r>")
    assert doc.evaluate("count(x|b)") == 2.0
    assert doc.evaluate("count(x|b|count)") == 3.0
    with pytest.raises(
        ValueError, match=r"^XPath query gives a number, not a node-set: use evaluate\(\) for its value$"
    ):
        doc.xpath("count(x|b)")
    assert labels(doc.xpath("count | child::count | x")) == ["count", "x"]


# --- Invalid queries ------------------------------------------------------


@pytest.mark.parametrize(
    "query, column, message",
    [
        # empty alternatives and stray brackets
        ("c | | a", 5, "expected an expression, found '|'"),
        ("c |", 4, "expected an expression, found end of query"),
        ("| c", 1, "expected an expression, found '|'"),
        ("|", 1, "expected an expression, found '|'"),
        ("c] | a", 2, "unexpected ']'"),
        ("c[1]] | a", 5, "unexpected ']'"),
        ("//book]", 7, "unexpected ']'"),
        ("a[]", 3, "expected an expression inside '[]'"),
        ("()", 2, "expected an expression, found ')'"),
        # unterminated predicates, literals and calls
        ("b[2", 4, "expected ']'"),
        ("a[1", 4, "expected ']'"),
        ("//book[", 8, "expected an expression, found end of query"),
        ("b[@k='x", 6, "unterminated string literal"),
        ("//a[@x='1", 8, "unterminated string literal"),
        ("'abc", 1, "unterminated string literal"),
        ("count(a", 8, "expected ')'"),
        # empty queries, trailing and missing steps
        ("", 1, "expected an expression, found end of query"),
        ("   ", 4, "expected an expression, found end of query"),
        ("//", 3, "expected a node test, found end of query"),
        ("a/", 3, "expected a node test, found end of query"),
        ("a//", 4, "expected a node test, found end of query"),
        (".//[book]", 4, "expected a node test, found '['"),
        ("child::", 8, "expected a node test, found end of query"),
        ("@", 2, "expected a node test, found end of query"),
        ("1 +", 4, "expected an expression, found end of query"),
        # what is not XPath
        ("a b", 3, "expected an operator, found 'b'"),
        ("a\tb", 3, "expected an operator, found 'b'"),
        ("!a", 1, "expected '=' after '!'"),
        ("a/!", 3, "expected '=' after '!'"),
        ("foo::c", 1, "unknown axis 'foo'"),
        ("a(", 1, "unknown function 'a()'"),
        ("$x", 1, "unknown variable $x (variables are not supported)"),
        ("a[$x]", 3, "unknown variable $x (variables are not supported)"),
        ("a | 1", 5, "'|' joins node-sets only"),
        ("b\x00c", 2, "unexpected character"),
        # Predicates follow a step or a parenthesised expression, not the
        # abbreviations "." and "..", as in lxml.
        (".[1]", 2, "a predicate cannot follow '.' or '..' (write self::node()[...] or parent::node()[...])"),
        ("a/..[1]", 5, "a predicate cannot follow '.' or '..' (write self::node()[...] or parent::node()[...])"),
        # columns count characters
        ("/r/é[", 6, "expected an expression, found end of query"),
    ],
)
def test_invalid_queries_raise_before_evaluation(query, column, message):
    doc = parse(UNION_DOC)
    for call in (doc.xpath, doc.xpath_string, doc.evaluate, doc.root.xpath, doc.root.evaluate):
        with pytest.raises(ValueError) as info:
            call(query)
        assert str(info.value) == f"XPath syntax error at column {column}: {message}"
    # Also inside a predicate of a step that selects nothing: the whole query
    # is compiled before any of it runs.
    with pytest.raises(ValueError, match=r"^XPath syntax error at column \d+: "):
        doc.xpath("x[" + query + "]")


# --- The query methods ----------------------------------------------------


@pytest.mark.parametrize(
    "xml, query, expected",
    [
        ("<item><item/></item>", "item", ["item"]),
        ('<item id="1"><item id="2"/></item>', "item", ["item#2"]),
        ('<item id="1"><item id="2"/></item>', "/item", ["item#1"]),
        ("<r><a/></r>", ".", ["r"]),
        ("<r><a/></r>", "self::node()", ["r"]),
        ("<r><a/></r>", "/", ["/"]),
        ("<r><a/></r>", " /", ["/"]),
        ("<r><a/></r>", "..", ["/"]),
        ("<r><a/></r>", "/descendant-or-self::node()", ["/", "r", "a"]),
        ("<r><a/></r>", "./a", ["a"]),
        ("<r><a/></r>", "/r/a", ["a"]),
        ("<r><a/></r>", "/ r / a", ["a"]),
        ("<r><a/></r>", "child::a / self::a", ["a"]),
        ("<r><a/></r>", "r", []),
        ("<r><p:a/><a/></r>", "p:a", ["p:a"]),
        ("<r><x.y-z/></r>", "x.y-z", ["x.y-z"]),
        ("<r><A/><a/></r>", "a", ["a"]),
        # Names are XML names, non-ASCII letters included.
        ("<r><é/><e/></r>", "//é", ["é"]),
        ("<r><é/><e/></r>", "/r/é", ["é"]),
        # A filter expression: positions in the whole node-set.
        ('<r><a id="1"/><b><a id="2"/></b><a id="3"/></r>', "(//a)[2]", ["a#2"]),
        ('<r><a id="1"/><b><a id="2"/></b><a id="3"/></r>', "//a[2]", ["a#3"]),
        # Top-level elements after the root are reached from the document node.
        ("<a/><b/>", "/*", ["a", "b"]),
        ("<a/><b/>", "b", []),
        ("<a/>t<b/>", "/node()", ["a", "'t'", "b"]),
    ],
)
def test_document_xpath(xml, query, expected):
    assert labels(parse(xml).xpath(query)) == expected


@pytest.mark.parametrize(
    "xml, query, expected",
    [
        ("<a><b>x</b><b>y</b></a>", "b", "x"),
        ("<a><b>x</b><b>y</b></a>", "b[2]", "y"),
        ("<a><b>x</b><b>y</b></a>", "b/text()", "x"),
        ("<a><b>x</b><b>y</b></a>", "/", "xy"),
        ("<a><b>x</b><b>y</b></a>", ".", "xy"),
        ("<a><b>x</b><b>y</b></a>", "c", ""),
        ("<d><title>T1</title><s><title>T2</title></s></d>", "//title", "T1"),
        ('<d id="1"><e id=""/><e id="2"/></d>', "//@id", "1"),
        ('<d><e id=""/><e id="2"/></d>', "//@id", ""),
        ('<d><e id=""/><e id="2"/></d>', "e/@id[. != '']", "2"),
        ("<d>a&amp;b<e>&lt;</e></d>", ".", "a&amp;b&lt;"),
        ("<d><e>1</e><f>2</f></d>", "f | e", "1"),
        ("<d><e>1</e><f>2</f></d>", "//*", "12"),
        ("text only", "/", "text only"),
        ("text only", ".", ""),
        ("", "/", ""),
    ],
)
def test_xpath_string(xml, query, expected):
    assert parse(xml).xpath_string(query) == expected


@pytest.mark.parametrize(
    "query, expected",
    [
        ("b", ["b#2"]),
        ("/b", ["b#2"]),  # a leading "/" stays at the element
        ("//b", ["b#2"]),
        (".//b", ["b#2"]),
        ("/", ["s"]),
        (".", ["s"]),
        ("self::node()", ["s"]),
        ("..", ["r"]),
        ("../b", ["b#1"]),
        # Every branch of a union is evaluated.
        ("b|x", ["b#2"]),
        ("x|b", ["b#2"]),
        ("b | ../b", ["b#1", "b#2"]),
        ("ancestor::*", ["r"]),
        ("@k", ["@k"]),
    ],
)
def test_element_xpath(query, expected):
    doc = parse('<r><b id="1"/><s k="v"><b id="2"/></s></r>')
    (s,) = doc.xpath("s")
    assert labels(s.xpath(query)) == expected
    assert labels(doc.xpath("//b")) == ["b#1", "b#2"]


EVALUATE_DOC = '<r><b id="1">x</b><s><b id="2">y</b></s></r>'


@pytest.mark.parametrize(
    "query, value, kind, text",
    [
        ("count(//b)", 2.0, "number", "2"),
        ("1 div 0", math.inf, "number", "Infinity"),
        ("-1 div 0", -math.inf, "number", "-Infinity"),
        ("position()", 1.0, "number", "1"),  # the root element, 1 of 1
        ("last()", 1.0, "number", "1"),
        ("string(b)", "x", "string", "x"),
        ("''", "", "string", ""),
        ("name()", "r", "string", "r"),
        ("b = 'x'", True, "boolean", "true"),
        ("not(b)", False, "boolean", "false"),
    ],
)
def test_evaluate_gives_python_values(query, value, kind, text):
    doc = parse(EVALUATE_DOC)
    result = doc.evaluate(query)
    assert type(result) is type(value) and result == value
    assert doc.xpath_string(query) == text
    with pytest.raises(ValueError) as info:
        doc.xpath(query)
    assert str(info.value) == f"XPath query gives a {kind}, not a node-set: use evaluate() for its value"


def test_evaluate_special_numbers():
    doc = parse(EVALUATE_DOC)
    assert math.isnan(doc.evaluate("0 div 0"))
    assert math.isnan(doc.evaluate("number(b)"))
    zero = doc.evaluate("-0")
    assert zero == 0.0 and math.copysign(1.0, zero) == -1.0
    assert doc.xpath_string("-0") == "0"


@pytest.mark.parametrize("query", ["//b", "s/b | b", "(//b)[2]", "//@id", "//text()", "/"])
def test_evaluate_of_a_node_set_is_its_xpath(query):
    doc = parse(EVALUATE_DOC)
    (s,) = doc.xpath("s")
    assert labels(doc.evaluate(query)) == labels(doc.xpath(query))
    assert labels(s.evaluate(query)) == labels(s.xpath(query))


def test_element_evaluate_has_the_element_as_context():
    doc = parse(EVALUATE_DOC)
    (s,) = doc.xpath("s")
    assert s.evaluate("name()") == "s"
    assert s.evaluate("string(b)") == "y"
    assert s.evaluate("count(ancestor::*)") == 1.0
    assert s.evaluate("string(../b)") == "x"
    assert labels(s.evaluate("/b")) == ["b#2"]  # a leading "/" stays at the element
    assert s.evaluate("boolean(b[/r])") is True  # inside a predicate "/" is the document node


def test_element_xpath_from_other_kinds_of_node():
    doc = parse('<r a="1">t<b/></r>')
    (text,) = doc.xpath("text()")
    (attr,) = doc.xpath("@a")
    (document,) = doc.xpath("/")
    assert labels(text.xpath(".")) == ["'t'"]
    assert labels(text.xpath("..")) == ["r"]
    assert labels(attr.xpath(".")) == ["@a"]
    assert labels(attr.xpath("..")) == ["r"]  # an attribute's parent is its element
    assert labels(attr.xpath("*")) == []
    assert labels(document.xpath("*")) == ["r"]
    assert labels(document.xpath("//b")) == ["b"]
    assert labels(document.xpath("/")) == ["/"]


@pytest.mark.parametrize(
    "query, expected",
    [
        ("*", []),
        ("node()", []),
        ("@*", []),
        ("..", []),
        (".", ["/"]),  # the null node: empty in every member
        ("/", ["/"]),
        ("/node()", ["'only text'"]),
        ("//text()", ["'only text'"]),
        ("/*", []),
    ],
)
def test_document_without_elements(query, expected):
    # The root index is 0: relative queries start from the null node, absolute
    # ones from the document node.
    doc = parse("only text")
    results = doc.xpath(query)
    assert labels(results) == expected
    if query == ".":
        assert results[0].text == "" and results[0].children == []
    if query == "/":
        assert results[0].text == "only text"


def test_queries_from_the_null_root():
    root = parse("").root
    assert root.xpath("*") == []
    assert root.xpath("..") == []
    assert root.xpath("//node()") == []
    (same,) = root.xpath(".")
    assert (same.name, same.text, same.to_xml()) == ("", "", "")


def test_empty_document():
    doc = parse("")
    assert labels(doc.xpath("/")) == ["/"]
    assert labels(doc.xpath("/descendant-or-self::node()")) == ["/"]
    assert doc.xpath("//node()") == []
    assert doc.xpath("*") == []
    assert doc.xpath_string("/") == ""
    assert doc.xpath_string(".") == ""


# --- Result objects -------------------------------------------------------


@pytest.mark.parametrize(
    "query, name, text, attrs, children, attr_x",
    [
        ("b", "b", "x", {"x": "1"}, ["i"], "1"),
        ("b/text()", "", "x", {}, [], ""),
        ("b/@x", "x", "1", {}, [], ""),  # an attribute's text is its value
        ("/", "", "xy", {}, ["a", "c"], ""),
    ],
)
def test_result_members_by_kind(query, name, text, attrs, children, attr_x):
    doc = parse('<a><b x="1">x<i/></b>y</a><c/>')
    result = doc.xpath(query)[0]
    assert result.name == name
    assert result.text == text
    assert result.attrs == attrs
    assert [c.name for c in result.children] == children
    assert result.attr("x") == attr_x
    assert repr(result) == f"<Element '{name}'>"


def test_text_results():
    doc = parse("<a><b>x</b><b>y</b></a>")
    texts = doc.xpath("b/text()")
    assert [(t.name, t.text) for t in texts] == [("", "x"), ("", "y")]
    assert doc.xpath_string("b") == "x"


def test_attribute_results():
    doc = parse('<a x="1"/>')
    (attr,) = doc.xpath("//@x")
    assert (attr.name, attr.text, attr.attrs, attr.children) == ("x", "1", {}, [])
    assert attr.to_xml() == ""
    assert doc.xpath_string("//@x") == "1"


def test_results_are_new_objects_each_time():
    doc = parse("<a><b/></a>")
    first, second = doc.xpath("b"), doc.xpath("b")
    assert first is not second
    assert first[0] is not second[0]
    assert first[0] == second[0]
    (b,) = first
    assert b.xpath(".")[0] is not b and b.xpath(".")[0] == b


def test_results_keep_their_document_alive(collect):
    b = parse('<r><b k="v">t</b></r>').xpath("//b")[0]
    (t,) = parse("<r>u</r>").xpath("text()")
    collect()
    junk = [parse("<x>" + "y" * 1000 + "</x>") for _ in range(50)]
    assert (b.name, b.text, b.attrs) == ("b", "t", {"k": "v"})
    assert labels(b.xpath("..")) == ["r"]
    assert t.text == "u"
    del junk


@pytest.mark.parametrize("query", [b"b", bytearray(b"b")], ids=["bytes", "bytearray"])
def test_query_accepts_bytes(query):
    doc = parse("<a><b>x</b></a>")
    assert labels(doc.xpath(query)) == ["b"]
    assert doc.xpath_string(query) == "x"
    assert labels(doc.root.xpath(query)) == ["b"]


@pytest.mark.parametrize("bad", [1, None, memoryview(b"b"), "\ud800"], ids=["int", "none", "memoryview", "surrogate"])
def test_query_type_errors(bad):
    doc = parse("<a><b/></a>")
    for method in (doc.xpath, doc.xpath_string, doc.evaluate, doc.root.xpath, doc.root.evaluate):
        with pytest.raises(TypeError):
            method(bad)


def test_query_has_no_keyword():
    doc = parse("<a><b/></a>")
    for method in (doc.xpath, doc.xpath_string, doc.root.xpath):
        with pytest.raises(TypeError):
            method(query="b")
    for method in (doc.evaluate, doc.root.evaluate):
        with pytest.raises(TypeError):
            method(expr="b")


def test_invalid_utf8_result_raises():
    doc = parse(b"<a><b>\xff</b><c x='\xfe'/></a>")
    assert len(doc.xpath("b")) == 1
    with pytest.raises(UnicodeDecodeError):
        doc.xpath_string("b")
    with pytest.raises(UnicodeDecodeError):
        doc.xpath_string("c/@x")
    assert doc.xpath_string("c") == ""


def test_query_with_nul_byte():
    doc = parse("<a><b>x</b><b>x\x00y</b></a>")
    with pytest.raises(ValueError, match=r"^XPath syntax error at column 2: unexpected character$"):
        doc.xpath("b\x00c")
    assert doc.xpath_string("b[. = 'x\x00y']") == "x\x00y"  # inside a literal it is a character


# --- Nesting limit --------------------------------------------------------

DEEP_DOC = "<a>" * 300 + "</a>" * 300


@pytest.mark.parametrize(
    "query",
    [
        "a[" * 100000 + "]" * 100000,
        "a[" * 256 + "1" + "]" * 256,
        "a[" + "(" * 100000 + "]",
        "a[" + "(" * 300 + "1" + ")" * 300 + "]",
        "a[" + "not(" * 300 + ")" * 300 + "]",
        "a[" + "concat(1, " * 300 + "]",
        "a[1" + " + 1" * 100000 + "]",
        "a[1" + " or 1" * 300 + "]",
        "a[" + "a/" * 100000 + "a]" + "[" + "(" * 300 + "]",
        "a[" + "-" * 100000 + "1]",
    ],
    ids=[
        "brackets-100000",
        "brackets-256",
        "parens-100000",
        "parens-300",
        "calls-300",
        "unclosed-calls",
        "plus-chain",
        "or-chain",
        "second-predicate",
        "minus-run",
    ],
)
def test_deep_nesting_raises_value_error(query):
    doc = parse(DEEP_DOC)
    for method in (doc.xpath, doc.xpath_string, doc.root.xpath):
        with pytest.raises(ValueError) as info:
            method(query)
        assert str(info.value) == NESTING_MESSAGE
    # The document is unharmed.
    assert labels(doc.xpath("a")) == ["a"]


@pytest.mark.parametrize(
    "query, count",
    [
        ("a[" + "(" * 200 + "1" + ")" * 200 + "]", 1),
        ("a[" + "not(" * 201 + "0" + ")" * 201 + "]", 1),
        ("a[" + "a[" * 120 + "1" + "]" * 120 + "]", 1),
        ("a[" * 255 + "1" + "]" * 255, 1),
        ("a[" + "a[" * 100 + "(" * 100 + "1" + ")" * 100 + "]" * 100 + "]", 1),
        # Each minus negates the rest: an even run is the number itself.
        ("a[" + "-" * 200 + "1]", 1),
        ("a[" + "-" * 201 + "1]", 0),
        ("a[" + "a/" * 200 + "a]", 1),
        ("a[1" + " + 0" * 200 + "]", 1),
        ("a" + "/a" * 250, 1),
        ("a" + "[1]" * 10000, 1),
    ],
    ids=[
        "parens-200",
        "calls-201",
        "brackets-120",
        "brackets-255",
        "paths-and-parens",
        "minus-200",
        "minus-201",
        "long-path-in-predicate",
        "plus-200",
        "long-path",
        "many-predicates",
    ],
)
def test_deep_but_allowed_queries_work(query, count):
    assert len(parse(DEEP_DOC).xpath(query)) == count


def test_nesting_never_evaluated_still_raises():
    # The whole query is compiled before it runs: a deep predicate raises
    # even on a step that has no candidate.
    doc = parse("<r><b/></r>")
    with pytest.raises(ValueError) as info:
        doc.xpath("x[" + "b[" * 100000 + "1" + "]" * 100000 + "]")
    assert str(info.value) == NESTING_MESSAGE
