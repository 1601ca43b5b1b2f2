"""The XPath 1.0 core function library against lxml, strings counted in characters, lang(),
id() through xml:id, text() as a node test, and the two extra functions."""

import pytest
from lxml import etree
from xpath_oracle import check, lxml_value, normal, same

from _vantrove import parse

NAN = float("nan")
INF = float("inf")

# Context: the root element r, position 1 of 1.
FUNCS = (
    '<r a="v" n="5"><b id="b1">1</b><b id="b2">x</b><b id="b3">2</b><c id="c1">ab</c>'
    '<d id="d1"> 4 </d><e id="e1">  lots \t of\n space  </e><u id="u1">naïve 日本語 😀</u></r>'
)


@pytest.mark.parametrize(
    "query, expected",
    [
        # node-set functions
        ("b[last()]", ["b#b3"]),
        ("b[position() = last() - 1]", ["b#b2"]),
        ("b[position() < last()][last()]", ["b#b2"]),
        ("count(b)", 3.0),
        ("count(*)", 7.0),
        ("count(@*)", 2.0),
        ("count(//text())", 7.0),
        ("count(b/text() | b)", 6.0),
        ("count(zz)", 0.0),
        ("name()", "r"),
        ("name(b)", "b"),
        ("name(*[4])", "c"),
        ("name(@*)", "a"),
        ("name(b/text())", ""),
        ("name(zz)", ""),
        ("local-name()", "r"),
        ("local-name(@n)", "n"),
        ("namespace-uri()", ""),
        ("namespace-uri(b)", ""),
        # string functions
        ("string()", "1x2ab 4   lots \t of\n space  naïve 日本語 😀"),
        ("string(b)", "1"),
        ("string(@n)", "5"),
        ("concat('a', 'b')", "ab"),
        ("concat('a', 1, true(), b)", "a1true1"),
        ("concat(b, c, 'z', 1 div 0)", "1abzInfinity"),
        ("starts-with('abc', 'ab')", True),
        ("starts-with('abc', '')", True),
        ("starts-with('ab', 'abc')", False),
        ("starts-with(c, 'a')", True),
        ("contains('abc', 'bc')", True),
        ("contains('abc', '')", True),
        ("contains('abc', 'cb')", False),
        ("contains(u, '日本')", True),
        ("substring-before('1999/04/01', '/')", "1999"),
        ("substring-before('abc', '')", ""),
        ("substring-before('abc', 'x')", ""),
        ("substring-after('1999/04/01', '/')", "04/01"),
        ("substring-after('abc', '')", "abc"),
        ("substring-after('abc', 'x')", ""),
        ("substring-after(u, '日')", "本語 😀"),
        ("substring('12345', 2, 3)", "234"),
        ("substring('12345', 2)", "2345"),
        ("substring('12345', 1.5, 2.6)", "234"),
        ("substring('12345', 0, 3)", "12"),
        ("substring('12345', 0 div 0, 3)", ""),
        ("substring('12345', 1, 0 div 0)", ""),
        ("substring('12345', -42, 1 div 0)", "12345"),
        ("substring('12345', -1 div 0, 1 div 0)", ""),
        ("substring('12345', -1, 3)", "1"),
        ("substring('12345', 5)", "5"),
        ("substring('12345', 6)", ""),
        ("substring('12345', 2, -1)", ""),
        ("substring('12345', 1.5)", "2345"),
        ("substring('12345', 2.5, 1.5)", "34"),
        ("substring('12345', 1 div 0)", ""),
        ("substring('12345', -1 div 0)", "12345"),
        ("substring('12345', 2, 1 div 0)", "2345"),
        ("string-length('')", 0.0),
        ("string-length('abc')", 3.0),
        ("string-length(c)", 2.0),
        ("string-length()", 39.0),
        ("normalize-space('  a    b  ')", "a b"),
        ("normalize-space(e)", "lots of space"),
        ("normalize-space('\t\n')", ""),
        ("normalize-space()", "1x2ab 4 lots of space naïve 日本語 😀"),
        ("translate('bar', 'abc', 'ABC')", "BAr"),
        ("translate('--aaa--', 'abc-', 'ABC')", "AAA"),
        ("translate('abc', 'ab', 'A')", "Ac"),
        ("translate('aba', 'aa', 'xy')", "xbx"),
        ("translate('abc', '', 'xyz')", "abc"),
        # boolean functions
        ("boolean(b)", True),
        ("boolean(zz)", False),
        ("not(zz)", True),
        ("not('')", True),
        ("not(0 div 0)", True),
        ("true()", True),
        ("false()", False),
        # number functions
        ("number(b)", 1.0),
        ("number(@n)", 5.0),
        ("number(d)", 4.0),
        ("number(c)", NAN),
        ("sum(b[position() != 2])", 3.0),
        ("sum(b)", NAN),  # "x" is not a number
        ("sum(zz)", 0.0),
        ("sum(@n | d)", 9.0),
        ("floor(2.5)", 2.0),
        ("floor(-2.5)", -3.0),
        ("floor(-0.5)", -1.0),
        ("floor('x')", NAN),
        ("ceiling(2.1)", 3.0),
        ("ceiling(-0.5)", -0.0),
        ("ceiling(1 div 0)", INF),
        ("round(2.5)", 3.0),
        ("round(-2.5)", -2.0),
        ("round(-0.4)", -0.0),
        ("round(-0.1)", -0.0),
        ("round(0.5)", 1.0),
        ("round(-0.5)", -0.0),
        ("round(1.4999999999999998)", 1.0),
        ("round(0 div 0)", NAN),
        ("round(-1 div 0)", -INF),
        ("round(4503599627370497)", 4503599627370497.0),
        ("string(round(-0.1))", "0"),
        ("1 div round(-0.1)", -INF),
    ],
)
def test_core_functions(query, expected):
    check(FUNCS, query, expected)


def test_root_context_is_position_one_of_one():
    # lxml leaves the context size and position of a top-level call unset
    # and refuses last() and position(); the root element is 1 of 1.
    for query in ("last()", "position()"):
        with pytest.raises(etree.XPathEvalError):
            lxml_value(FUNCS, query)
    doc = parse(FUNCS)
    assert (doc.evaluate("last()"), doc.evaluate("position()")) == (1.0, 1.0)
    (c,) = doc.xpath("c")
    assert (c.evaluate("last()"), c.evaluate("position()")) == (1.0, 1.0)


@pytest.mark.parametrize(
    "query, expected",
    [
        # Strings are characters, never bytes
        ("string-length('é')", 1.0),
        ("string-length('😀')", 1.0),
        ("string-length('日本語')", 3.0),
        ("string-length(u)", 11.0),
        ("string-length('e\u0301')", 2.0),  # a combining mark is a character of its own
        ("substring('é€😀', 2, 1)", "€"),
        ("substring('é€😀', 3)", "😀"),
        ("substring('é€😀', 1, 1)", "é"),
        ("substring(u, 7, 3)", "日本語"),
        ("substring(u, 1.5, 1)", "a"),
        ("substring('😀😀😀', 2, 1.5)", "😀😀"),
        ("substring-before(u, '😀')", "naïve 日本語 "),
        ("substring-after('é€😀', 'é')", "€😀"),
        ("translate('naïve', 'ï', 'i')", "naive"),
        ("translate('日本語', '本', 'x')", "日x語"),
        ("translate('é€😀', '€😀', 'e')", "ée"),
        ("translate('abc', 'b', '😀')", "a😀c"),
        ("normalize-space(' 日  本 ')", "日 本"),
        ("contains('é', 'e')", False),
        ("starts-with('😀x', '😀')", True),
        ("'é' = 'é'", True),
        ("concat(substring(u, 1, 3), substring(u, 4))", "naïve 日本語 😀"),
    ],
)
def test_strings_are_characters(query, expected):
    check(FUNCS, query, expected)


LANG = (
    '<r xml:lang="en-US" id="r1"><p id="p1"><q xml:lang="fr" id="q1"><s id="s1"/></q></p>'
    '<t xml:lang="" id="t1"/><v xml:lang="EN" id="v1"/></r>'
)


@pytest.mark.parametrize(
    "context, query, expected",
    [
        ("p", "lang('en')", True),
        ("p", "lang('EN')", True),
        ("p", "lang('en-us')", True),
        ("p", "lang('en-U')", False),
        ("p", "lang('fr')", False),
        ("p/q/s", "lang('fr')", True),
        ("p/q/s", "lang('en')", False),
        ("t", "lang('en')", False),  # an empty xml:lang stops the search
        ("v", "lang('en')", True),
        ("v", "lang('e')", False),
        (None, "//*[lang('en')]", ["r#r1", "p#p1", "v#v1"]),
        (None, "//*[lang('fr')]", ["q#q1", "s#s1"]),
        (None, "count(//@*[lang('fr')])", 3.0),  # an attribute's language is its element's
    ],
)
def test_lang(context, query, expected):
    check(LANG, query, expected, context=context)


IDS = (
    '<r><a xml:id="k1" id="a1"/><b xml:id="k2" id="b1"/><c id="k3"/>'
    '<ref id="f1">k2 k1</ref><ref id="f2">k3 k2</ref></r>'
)


@pytest.mark.parametrize(
    "query, expected",
    [
        # Without a DTD, id() finds the elements that carry xml:id
        ("id('k1')", ["a#a1"]),
        ("id('k2 k1')", ["a#a1", "b#b1"]),
        ("id('  k1\n\tk2 k1 ')", ["a#a1", "b#b1"]),
        ("id('k3')", []),  # a plain id attribute is not an ID without a DTD
        ("id('nope')", []),
        ("id(ref)", ["a#a1", "b#b1"]),  # each node's value, split at whitespace
        ("id(ref[2])", ["b#b1"]),
        ("id(1)", []),
        ("id('k1')/@id", ["@id=a1"]),
        ("count(id('k1 k1 k1'))", 1.0),
        ("id('k2')/preceding-sibling::*", ["a#a1"]),
    ],
)
def test_id(query, expected):
    check(IDS, query, expected)


TEXTS = (
    '<r><item id="1">x</item><item id="2">x<i>y</i></item><item id="3">a<i/>x</item>'
    '<item id="4"> x</item><item id="5"/></r>'
)


@pytest.mark.parametrize(
    "query, expected",
    [
        # text() is a node test: [text() = 'x'] compares each text child
        ("item[text() = 'x']", ["item#1", "item#2", "item#3"]),
        ("item[. = 'xy']", ["item#2"]),
        ("item[string() = 'x']", ["item#1"]),
        ("item[text()]", ["item#1", "item#2", "item#3", "item#4"]),
        ("item[not(text())]", ["item#5"]),
        ("item[text()[2] = 'x']", ["item#3"]),
        ("count(item/text())", 5.0),
        ("item[3]/text()[1]", ["'a'"]),
        ("string(item[3]/text()[2])", "x"),
        ("string(item[3]/text())", "a"),
        ("item[normalize-space(text()) = 'x']", ["item#1", "item#2", "item#4"]),
        ("item[starts-with(text(), ' ')]", ["item#4"]),
        ("count(//text()[. = 'x'])", 3.0),
    ],
)
def test_text_node_test(query, expected):
    check(TEXTS, query, expected)


@pytest.mark.parametrize(
    "query, expected, xpath10",
    [
        # Extras that XPath 1.0 lacks: the same answer as their XPath 1.0 spelling
        ("ends-with('abc', 'bc')", True, "substring('abc', string-length('abc') - 1) = 'bc'"),
        ("ends-with('abc', '')", True, "true()"),
        ("ends-with('bc', 'abc')", False, "false()"),
        ("ends-with(u, '😀')", True, "substring(u, string-length(u)) = '😀'"),
        ("ends-with(c, 'b')", True, "substring(c, 2) = 'b'"),
        ("abs(-3)", 3.0, "3"),
        ("abs(2.5)", 2.5, "2.5"),
        ("abs(-0)", 0.0, "0"),
        ("abs(-1 div 0)", INF, "1 div 0"),
        ("abs(0 div 0)", NAN, "0 div 0"),
        ("abs(-b[1])", 1.0, "number(b[1])"),
        ("abs('-7')", 7.0, "7"),
    ],
)
def test_extra_functions(query, expected, xpath10):
    with pytest.raises(etree.XPathEvalError):
        lxml_value(FUNCS, query)  # lxml has no such function
    want = normal(expected, None)
    assert same(lxml_value(FUNCS, xpath10), want)
    got = normal(parse(FUNCS).evaluate(query), None)
    assert same(got, want), (query, got)  # abs(-0) is +0: same() checks the sign
