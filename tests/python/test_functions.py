"""The function library inside predicates, through the Python query methods."""

import re

import pytest

from _vantrove import parse
from node_labels import label

NESTING_MESSAGE = "XPath query is nested too deeply (limit: 256 levels)"

# Context for the value table: the root element r, position 1 of 1. Its text
# is "1x2ab".
VALUE_DOC = '<r a="v" p:q="w" n="5"><b>1</b><b>x</b><b>2</b><c>ab</c><p:i/><p:/><a:b:c/><d> 4 </d><d>1e999</d></r>'


def value_holds(doc, expr, text):
    # The "#" prefix makes the comparison byte for byte (neither side parses
    # as a number); the length check pins the exact bytes once more. A wrong
    # text must not match, or the comparison was never read.
    length = len(text.encode()) + 1
    return (
        len(doc.xpath(f"/r[concat('#', {expr}) = '#{text}']")) == 1
        and len(doc.xpath(f"/r[string-length(concat('#', {expr})) = {length}]")) == 1
        and doc.xpath(f"/r[concat('#', {expr}) = '#{text}~']") == []
    )


@pytest.mark.parametrize(
    "expr, text",
    [
        # true, false, not, boolean
        ("true()", "true"),
        ("true(0)", "true"),
        ("false()", "false"),
        ("not()", "true"),
        ("not(1)", "false"),
        ("not(0)", "true"),
        ("not('')", "true"),
        ("not('false')", "false"),
        ("not(b)", "false"),
        ("not(x)", "true"),
        ("not(0 div 0)", "true"),
        ("boolean()", "false"),
        ("boolean(b)", "true"),
        ("boolean(x)", "false"),
        ("boolean('a')", "true"),
        ("boolean(-0.5)", "true"),
        ("boolean(0 div 0)", "false"),
        ("boolean(@missing)", "false"),
        ("boolean(@a)", "true"),
        # position, last
        ("position()", "1"),
        ("last()", "1"),
        # count: node-sets only, duplicates included
        ("count(b)", "3"),
        ("count(b/parent::node())", "3"),
        ("count(//b)", "3"),
        ("count(/)", "1"),
        ("count(b[2])", "1"),
        ("count(b/text())", "3"),
        ("count(@a)", "0"),  # an attribute reference is a string
        ("count('x')", "0"),
        ("count()", "0"),
        ("count(*)", "0"),  # "*" is a multiplication of two empty operands
        ("count(x)", "0"),
        # name, local-name, namespace-uri
        ("name()", "r"),
        ("name(b)", "b"),
        ("name(*)", ""),
        ("name(x)", ""),
        ("name('b')", ""),
        ("name(b/text())", ""),
        ("name(/)", ""),
        ("name(/r/@a)", "a"),
        ("name(/r/@p:q)", "p:q"),
        ("name(p:i)", "p:i"),
        ("local-name()", "r"),
        ("local-name(p:i)", "i"),
        ("local-name(p:)", ""),
        ("local-name(a:b:c)", "b:c"),
        ("local-name(/r/@p:q)", "q"),
        ("local-name('p:i')", ""),
        ("namespace-uri()", ""),
        ("namespace-uri(p:i)", ""),
        # string
        ("string()", "1x2ab 4 1e999"),
        ("string(b)", "1"),
        ("string(@a)", "v"),
        ("string(/r/@n)", "5"),
        ("string(x)", ""),
        ("string(1 div 0)", "Infinity"),
        ("string(0.25)", "0.250000"),
        ("string(true())", "true"),
        # contains, starts-with, ends-with
        ("contains('abc', 'b')", "true"),
        ("contains('abc', 'abc')", "true"),
        ("contains('abc', 'd')", "false"),
        ("contains('a', 'abc')", "false"),
        ("contains('abc', '')", "true"),
        ("contains('', '')", "true"),
        ("contains('abc')", "true"),  # a missing argument is the empty string
        ("contains()", "true"),
        ("contains(b, '1')", "true"),
        ("contains(12, 2)", "true"),
        ("starts-with('abc', 'ab')", "true"),
        ("starts-with('abc', '')", "true"),
        ("starts-with('abc', 'bc')", "false"),
        ("starts-with('ab', 'abc')", "false"),
        ("starts-with('abc', 'abc')", "true"),
        ("starts-with('ABC', 'a')", "false"),
        ("ends-with('abc', 'bc')", "true"),
        ("ends-with('abc', '')", "true"),
        ("ends-with('abc', 'ab')", "false"),
        ("ends-with('bc', 'abc')", "false"),
        ("ends-with(0.5, '00')", "true"),
        # string-length counts bytes
        ("string-length('abc')", "3"),
        ("string-length('')", "0"),
        ("string-length('é')", "2"),
        ("string-length('€')", "3"),
        ("string-length()", "13"),
        ("string-length(b)", "1"),
        ("string-length(x)", "0"),
        ("string-length(1 div 0)", "8"),
        ("string-length(0.5)", "8"),
        # substring: rounded positions counted in bytes
        ("substring('12345', 2, 3)", "234"),
        ("substring('12345', 0, 3)", "123"),
        ("substring('12345', 1.5, 2.6)", "234"),
        ("substring('12345', 2)", "2345"),
        ("substring('abc', 0)", "abc"),
        ("substring('abc', 1)", "abc"),
        ("substring('abc', 3)", "c"),
        ("substring('abc', 4)", ""),
        ("substring('abc', 5)", ""),
        ("substring('abc', -5)", "abc"),
        ("substring('abc', -5, 2)", "ab"),
        ("substring('abc', 2, 0)", ""),
        ("substring('abc', 2, -1)", ""),
        ("substring('abc', 2, 0.5)", "b"),  # 0.5 rounds away from zero
        ("substring('abc', 2, 0.4)", ""),
        ("substring('abc', 2.5)", "c"),
        ("substring('abc', 1.4999)", "abc"),
        ("substring('abc', 3, 100)", "c"),
        ("substring('abc', 1, 2, 99)", "ab"),  # surplus arguments are ignored
        ("substring('abc', '2')", "bc"),
        ("substring('abc', 'x')", ""),
        ("substring('abc', 0 div 0)", ""),
        ("substring('abc', 1 div 0)", ""),
        ("substring('abc', -1 div 0)", ""),
        ("substring('abc', 100000000000000000000)", ""),
        ("substring('abc', 1, 1 div 0)", ""),
        ("substring('abc', 1, 0 div 0)", ""),
        ("substring('abc', 1, 100000000000000000000)", ""),
        ("substring('abc')", ""),  # the missing start is NaN
        ("substring()", ""),
        ("substring(b, 1)", "1"),
        ("substring(12345, 2, 2)", "23"),
        ("substring('aé', 2, 2)", "é"),
        # substring-before, substring-after
        ("substring-before('abc', 'b')", "a"),
        ("substring-before('abcb', 'b')", "a"),
        ("substring-before('abc', 'a')", ""),
        ("substring-before('abc', 'x')", ""),
        ("substring-before('abc', '')", ""),
        ("substring-before('abc')", ""),
        ("substring-before(1.5, '.')", "1"),
        ("substring-after('abc', 'b')", "c"),
        ("substring-after('abcbd', 'b')", "cbd"),
        ("substring-after('abc', 'c')", ""),
        ("substring-after('abc', 'x')", ""),
        ("substring-after('abc', '')", "abc"),
        ("substring-after('abc')", "abc"),
        ("substring-after(0.5, '.')", "500000"),
        # concat
        ("concat()", ""),
        ("concat('a')", "a"),
        ("concat('a', 'b', 'c')", "abc"),
        ("concat(1, true(), b, x, c)", "1true1ab"),
        ("concat(1 div 0, '')", "Infinity"),
        # normalize-space
        ("normalize-space('  a    b  ')", "a b"),
        ("normalize-space('\ta\r\n b\n')", "a b"),
        ("normalize-space('a')", "a"),
        ("normalize-space('')", ""),
        ("normalize-space('   ')", ""),
        ("normalize-space(d)", "4"),
        ("normalize-space()", "1x2ab 4 1e999"),
        ("normalize-space('a\x0bb')", "a\x0bb"),  # vertical tab is not blank here
        # translate
        ("translate('abc', 'ab', 'A')", "Ac"),
        ("translate('abc', 'abc', 'ABC')", "ABC"),
        ("translate('aba', 'aa', 'xy')", "xbx"),  # the first occurrence decides
        ("translate('abc', 'b', '')", "ac"),
        ("translate('abc', '', 'x')", "abc"),
        ("translate('abc')", "abc"),
        ("translate()", ""),
        ("translate('--a--', '-', '')", "a"),
        ("translate('é', 'é', 'e')", "e"),  # two bytes map to "e" and nothing
        ("translate(12, '1', 'x')", "x2"),
        # number
        ("number('12')", "12"),
        ("number(' 12 ')", "12"),
        ("number('abc')", "NaN"),
        ("number('')", "NaN"),
        ("number(true())", "1"),
        ("number(b)", "1"),
        ("number(x)", "NaN"),
        ("number(d)", "4"),
        ("number(/r/@n)", "5"),
        ("number(@n)", "5"),
        ("number()", "1"),  # the context text "1x2ab 4 1e999": its prefix parses
        # sum: node strings, untrimmed, that do not parse are left out
        ("sum(b)", "3"),
        ("sum(d)", "4"),
        ("sum(//b)", "3"),
        ("sum(@n)", "0"),
        ("sum(/r/@n)", "0"),  # an attribute's string-value is empty
        ("sum('5')", "0"),
        ("sum()", "0"),
        ("sum(x)", "0"),
        # floor, ceiling, round, abs
        ("floor(2.7)", "2"),
        ("floor(-2.5)", "-3"),
        ("floor('x')", "NaN"),
        ("floor()", "NaN"),
        ("floor(1 div 0)", "Infinity"),
        ("ceiling(2.1)", "3"),
        ("ceiling(-2.5)", "-2"),
        ("ceiling(-0.5)", "0"),
        ("ceiling('x')", "NaN"),
        ("round(2.5)", "3"),
        ("round(-2.5)", "-2"),
        ("round(-0.4)", "0"),
        ("round(2.4)", "2"),
        ("round(0.49999999999999994)", "1"),  # floor(x + 0.5) in doubles
        ("round(1 div 0)", "Infinity"),
        ("round(0 div 0)", "NaN"),
        ("round()", "NaN"),
        ("round(' 3.5 ')", "4"),
        ("abs(-3)", "3"),
        ("abs(3)", "3"),
        ("abs(-0.5)", "0.500000"),
        ("abs(-1 div 0)", "Infinity"),
        ("abs('x')", "NaN"),
        ("abs()", "NaN"),
        ("abs(-(0))", "0"),
        # text: the context text as a string
        ("text()", "1x2ab 4 1e999"),
        ("text(b)", "1x2ab 4 1e999"),
        # names not in the table
        ("foo(1)", ""),
        ("Count(b)", ""),
        ("TRUE()", ""),
        ("string-Length('a')", ""),
        ("comment()", ""),
        ("node()", ""),
        # blanks before "(" still make a call
        ("count (b)", "3"),
    ],
)
def test_function_values(expr, text):
    assert value_holds(parse(VALUE_DOC), expr, text)


CONTEXT_DOC = '<r><b id="1">x</b><b id="2">y</b><b id="3"> 12 </b><p:i id="4">abc</p:i><c id="5" k="v"/></r>'


@pytest.mark.parametrize(
    "query, expected",
    [
        # position and last of each predicate's own candidates
        ("b[position() = 2]", ["b#2"]),
        ("b[position() = last()]", ["b#3"]),
        ("b[last() = 3]", ["b#1", "b#2", "b#3"]),
        ("*[position() > 3]", ["p:i#4", "c#5"]),
        ("b[position() mod 2 = 1]", ["b#1", "b#3"]),
        ("*[position() > 1][position() = 1]", ["b#2"]),
        ("*[position() > 1][last()]", ["c#5"]),
        # count of the context node's children
        ("/r[count(b) = 3]", ["r"]),
        ("*[count(b) = 0]", ["b#1", "b#2", "b#3", "p:i#4", "c#5"]),
        ("*[count(@*) = 0]", ["b#1", "b#2", "b#3", "p:i#4", "c#5"]),
        # names of the context node
        ("*[name() = 'p:i']", ["p:i#4"]),
        ("*[name() = 'i']", []),
        ("*[local-name() = 'i']", ["p:i#4"]),
        ("*[namespace-uri() = '']", ["b#1", "b#2", "b#3", "p:i#4", "c#5"]),
        ("*[namespace-uri()]", []),
        ("b/text()[name() = '']", ["'x'", "'y'", "' 12 '"]),
        ("c/@k[name() = 'k']", ["@k"]),
        ("c/@k[local-name() = 'k']", ["@k"]),
        # context text: string, string-length, normalize-space, number, text
        ("*[string() = 'y']", ["b#2"]),
        ("*[string-length() = 3]", ["p:i#4"]),
        ("*[string-length() = 0]", ["c#5"]),
        ("*[normalize-space() = '12']", ["b#3"]),
        ("*[number() = 12]", ["b#3"]),
        ("*[number() != number()]", ["b#1", "b#2", "p:i#4", "c#5"]),
        ("*[text() = 'x']", ["b#1"]),
        ("*[text()]", ["b#1", "b#2", "b#3", "p:i#4"]),
        ("*[text() = .]", ["b#1", "b#2", "b#3", "p:i#4", "c#5"]),
        # an attribute context node has an empty context text
        ("c/@k[string() = '']", ["@k"]),
        ("c/@k[string(.) = 'v']", ["@k"]),
        ("c/@k[string-length() = 0]", ["@k"]),
        ("c/@k[text() = '']", ["@k"]),
        ("c/@k[normalize-space() = '']", ["@k"]),
        ("c/@k[. = 'v']", ["@k"]),
        # a text context node's text is its value
        ("b/text()[string() = 'y']", ["'y'"]),
        ("b/text()[number() = 12]", ["' 12 '"]),
        # string functions on the context node
        ("b[starts-with(., ' ')]", ["b#3"]),
        ("b[contains(., '1')]", ["b#3"]),
        ("*[ends-with(., 'bc')]", ["p:i#4"]),
        ("*[substring(., 2, 1) = 'b']", ["p:i#4"]),
        ("*[translate(., 'abc', '') = '']", ["p:i#4", "c#5"]),
        ("b[sum(/r/b) = 12]", ["b#1", "b#2", "b#3"]),
        ("b[sum(../b) = 0]", []),  # ".." is not extended: sum("..") is a number, a position
        ("b[boolean(following-sibling::b)]", ["b#1", "b#2"]),
        ("b[not(following-sibling::b)]", ["b#3"]),
        ("b[number(@id) > 1]", ["b#2", "b#3"]),
        ("b[round(@id div 2) = 1]", ["b#1", "b#2"]),
        ("b[floor(@id div 2) = 1]", ["b#2", "b#3"]),
        ("b[ceiling(@id div 2) = 1]", ["b#1", "b#2"]),
        ("b[abs(@id - 3) = 1]", ["b#2"]),
        ("b[concat(@id, .) = '2y']", ["b#2"]),
        ("b[name(following-sibling::p:i) = 'p:i']", ["b#1", "b#2", "b#3"]),
        # Inside an expression a path captured after a name stops at "*".
        ("b[name(following-sibling::*) = 'p:i']", []),
        # an unknown function gives the empty string
        ("*[foo()]", []),
        ("*[foo(1)]", []),
        ("*[foo() = '']", ["b#1", "b#2", "b#3", "p:i#4", "c#5"]),
        ("*[not(foo())]", ["b#1", "b#2", "b#3", "p:i#4", "c#5"]),
    ],
)
def test_functions_on_context_nodes(query, expected):
    assert [label(e) for e in parse(CONTEXT_DOC).xpath(query)] == expected


@pytest.mark.parametrize(
    "query",
    [
        b"/r[substring('\xc3\xa9', 1, 1) = '\xc3']",
        b"/r[substring('\xc3\xa9', 2) = '\xa9']",
        b"/r[translate('\xc3\xa9', '\xa9', '') = '\xc3']",
        b"/r[substring-before('\xc3\xa9', '\xa9') = '\xc3']",
        b"/r[string-length(substring('\xc3\xa9', 2)) = 1]",
        b"/r[contains('\xc3\xa9', '\xa9')]",
    ],
)
def test_string_functions_work_on_bytes(query):
    assert len(parse("<r/>").xpath(query)) == 1


def test_cut_characters_raise_when_returned():
    # A node whose value is half a character is selected by a cut string; it
    # can be found, but its text is not valid UTF-8.
    doc = parse(b"<r><b>\xc3</b><b>ok</b></r>")
    query = b"b[. = substring('\xc3\xa9', 1, 1)]"
    (found,) = doc.xpath(query)
    with pytest.raises(UnicodeDecodeError):
        doc.xpath_string(query)
    with pytest.raises(UnicodeDecodeError):
        found.text
    assert len(doc.xpath("b[string-length() = 1]")) == 1


DEEP_DOC = "<a>" * 300 + "</a>" * 300
DEEP_PATH = "a[" * 130 + "]" * 130


@pytest.mark.parametrize(
    "predicate, evaluated",
    [
        (f"boolean({DEEP_PATH})", True),
        (f"true({DEEP_PATH})", False),
        (f"position({DEEP_PATH})", False),
        (f"not({DEEP_PATH})", True),
        (f"substring('abc', 5, {DEEP_PATH})", False),  # empty before the length is read
        (f"substring('abc', 1, {DEEP_PATH})", True),
        (f"concat('a', 'b', {DEEP_PATH})", True),
        (f"contains('a', 'b', {DEEP_PATH})", False),
        (f"foo({DEEP_PATH})", False),
    ],
)
def test_arguments_are_evaluated_only_when_read(predicate, evaluated):
    # The deep path raises only if something evaluates it.
    doc = parse(DEEP_DOC)
    query = f"/a[{predicate}]"
    if evaluated:
        with pytest.raises(ValueError, match=re.escape(NESTING_MESSAGE)):
            doc.xpath(query)
    else:
        assert isinstance(doc.xpath(query), list)
