"""The function library inside predicates, through the Python query methods."""

import re

import pytest
from node_labels import label

from _vantrove import parse

NESTING_MESSAGE = "XPath query is nested too deeply (limit: 256 levels)"

# Context for the value table: the root element r, position 1 of 1. Its text
# is "1x2ab".
VALUE_DOC = '<r a="v" p:q="w" n="5"><b>1</b><b>x</b><b>2</b><c>ab</c><p:i/><p:/><a:b:c/><d> 4 </d><d>1e999</d></r>'


def value_holds(doc, expr, text):
    # Inside a predicate on the root element and through evaluate(), which
    # has the same context. The length check counts characters once more; a
    # wrong text must not match, or the comparison was never read.
    length = len(text) + 1
    return (
        len(doc.xpath(f"/r[concat('#', {expr}) = '#{text}']")) == 1
        and len(doc.xpath(f"/r[string-length(concat('#', {expr})) = {length}]")) == 1
        and doc.xpath(f"/r[concat('#', {expr}) = '#{text}~']") == []
        and doc.evaluate(f"string({expr})") == text
    )


@pytest.mark.parametrize(
    "expr, text",
    [
        # true, false, not, boolean
        ("true()", "true"),
        ("false()", "false"),
        ("not(1)", "false"),
        ("not(0)", "true"),
        ("not('')", "true"),
        ("not('false')", "false"),
        ("not(b)", "false"),
        ("not(x)", "true"),
        ("not(0 div 0)", "true"),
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
        # count: each node of the node-set once
        ("count(b)", "3"),
        ("count(b/parent::node())", "1"),
        ("count(//b)", "3"),
        ("count(/)", "1"),
        ("count(b[2])", "1"),
        ("count(b/text())", "3"),
        ("count(@a)", "1"),
        ("count(@missing)", "0"),
        ("count(*)", "9"),
        ("count(x)", "0"),
        # name, local-name, namespace-uri
        ("name()", "r"),
        ("name(b)", "b"),
        ("name(*)", "b"),  # the first node in document order
        ("name(x)", ""),
        ("name(b/text())", ""),
        ("name(/)", ""),
        ("name(/r/@a)", "a"),
        ("name(/r/@p:q)", "p:q"),
        ("name(p:i)", "p:i"),
        ("local-name()", "r"),
        ("local-name(p:i)", "i"),
        ("local-name(/r/@p:q)", "q"),
        ("namespace-uri()", ""),
        ("namespace-uri(p:i)", ""),
        # string
        ("string()", "1x2ab 4 1e999"),
        ("string(b)", "1"),
        ("string(@a)", "v"),
        ("string(/r/@n)", "5"),
        ("string(x)", ""),
        ("string(1 div 0)", "Infinity"),
        ("string(0.25)", "0.25"),
        ("string(true())", "true"),
        # contains, starts-with, ends-with
        ("contains('abc', 'b')", "true"),
        ("contains('abc', 'abc')", "true"),
        ("contains('abc', 'd')", "false"),
        ("contains('a', 'abc')", "false"),
        ("contains('abc', '')", "true"),
        ("contains('', '')", "true"),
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
        ("ends-with(0.5, '00')", "false"),  # 0.5 is written "0.5"
        ("ends-with(0.5, '.5')", "true"),
        # string-length counts characters
        ("string-length('abc')", "3"),
        ("string-length('')", "0"),
        ("string-length('é')", "1"),
        ("string-length('€')", "1"),
        ("string-length('𝄞')", "1"),
        ("string-length('aé€𝄞')", "4"),
        ("string-length()", "13"),
        ("string-length(b)", "1"),
        ("string-length(x)", "0"),
        ("string-length(1 div 0)", "8"),
        ("string-length(0.5)", "3"),
        # substring: rounded positions counted in characters
        ("substring('12345', 2, 3)", "234"),
        ("substring('12345', 0, 3)", "12"),  # positions 0, 1 and 2
        ("substring('12345', 1.5, 2.6)", "234"),
        ("substring('12345', 2)", "2345"),
        ("substring('abc', 0)", "abc"),
        ("substring('abc', 1)", "abc"),
        ("substring('abc', 3)", "c"),
        ("substring('abc', 4)", ""),
        ("substring('abc', 5)", ""),
        ("substring('abc', -5)", "abc"),
        ("substring('abc', -5, 2)", ""),
        ("substring('abc', 2, 0)", ""),
        ("substring('abc', 2, -1)", ""),
        ("substring('abc', 2, 0.5)", "b"),  # 0.5 rounds away from zero
        ("substring('abc', 2, 0.4)", ""),
        ("substring('abc', 2.5)", "c"),
        ("substring('abc', 1.4999)", "abc"),
        ("substring('abc', 3, 100)", "c"),
        ("substring('abc', '2')", "bc"),
        ("substring('abc', 'x')", ""),
        ("substring('abc', 0 div 0)", ""),
        ("substring('abc', 1 div 0)", ""),
        ("substring('abc', -1 div 0)", "abc"),
        ("substring('abc', 100000000000000000000)", ""),
        ("substring('abc', 1, 1 div 0)", "abc"),
        ("substring('abc', 1, 0 div 0)", ""),
        ("substring('abc', 1, 100000000000000000000)", "abc"),
        ("substring('12345', -42, 1 div 0)", "12345"),
        ("substring('12345', -1 div 0, 1 div 0)", ""),  # -Infinity + Infinity is NaN
        ("substring('12345', 0 div 0, 3)", ""),
        ("substring(b, 1)", "1"),
        ("substring(12345, 2, 2)", "23"),
        ("substring('aé', 2, 2)", "é"),
        ("substring('a𝄞b', 2, 1)", "𝄞"),
        # substring-before, substring-after
        ("substring-before('abc', 'b')", "a"),
        ("substring-before('abcb', 'b')", "a"),
        ("substring-before('abc', 'a')", ""),
        ("substring-before('abc', 'x')", ""),
        ("substring-before('abc', '')", ""),
        ("substring-before(1.5, '.')", "1"),
        ("substring-before('aéb', 'b')", "aé"),
        ("substring-after('abc', 'b')", "c"),
        ("substring-after('abcbd', 'b')", "cbd"),
        ("substring-after('abc', 'c')", ""),
        ("substring-after('abc', 'x')", ""),
        ("substring-after('abc', '')", "abc"),
        ("substring-after(0.5, '.')", "5"),
        ("substring-after('aéb', 'a')", "éb"),
        # concat
        ("concat('a', 'b')", "ab"),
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
        ("translate('--a--', '-', '')", "a"),
        ("translate('é', 'é', 'e')", "e"),
        ("translate('aéb', 'é', 'e')", "aeb"),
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
        ("number()", "NaN"),  # the context text "1x2ab 4 1e999" is not a number
        # sum: one node that is not a number makes the sum NaN
        ("sum(b)", "NaN"),  # "x"
        ("sum(b[1] | b[3])", "3"),
        ("sum(d[1])", "4"),
        # No exponent in XPath numbers: "1e999" is NaN (lxml reads Infinity).
        ("sum(d)", "NaN"),
        ("sum(//b)", "NaN"),
        ("sum(@n)", "5"),
        ("sum(/r/@n)", "5"),  # an attribute's string-value is its value
        ("sum(x)", "0"),
        # floor, ceiling, round, abs
        ("floor(2.7)", "2"),
        ("floor(-2.5)", "-3"),
        ("floor('x')", "NaN"),
        ("floor(1 div 0)", "Infinity"),
        ("1 div floor(-0)", "-Infinity"),
        ("ceiling(2.1)", "3"),
        ("ceiling(-2.5)", "-2"),
        ("ceiling(-0.5)", "0"),
        ("ceiling('x')", "NaN"),
        ("1 div ceiling(-0.5)", "-Infinity"),  # -0
        ("round(2.5)", "3"),
        ("round(-2.5)", "-2"),
        ("round(-0.4)", "0"),
        ("1 div round(-0.1)", "-Infinity"),  # -0 keeps its sign
        ("round(2.4)", "2"),
        # The integer closest to the argument; floor(x + 0.5) would give 1 in
        # doubles, as lxml does.
        ("round(0.49999999999999994)", "0"),
        ("round(1 div 0)", "Infinity"),
        ("round(0 div 0)", "NaN"),
        ("round(' 3.5 ')", "4"),
        ("abs(-3)", "3"),
        ("abs(3)", "3"),
        ("abs(-0.5)", "0.5"),
        ("abs(-1 div 0)", "Infinity"),
        ("abs('x')", "NaN"),
        ("abs(-(0))", "0"),
        # text(), comment() and node() are node tests, not functions: the root
        # has no text or comment children; its first child node is b.
        ("text()", ""),
        ("b/text()", "1"),
        ("comment()", ""),
        ("node()", "1"),
        # blanks before "(" still make a call
        ("count (b)", "3"),
    ],
)
def test_function_values(expr, text):
    assert value_holds(parse(VALUE_DOC), expr, text)


@pytest.mark.parametrize(
    "expr, column, message",
    [
        # wrong argument counts
        ("true(0)", 1, "function 'true()' takes 0 arguments"),
        ("not()", 1, "function 'not()' takes 1 argument"),
        ("boolean()", 1, "function 'boolean()' takes 1 argument"),
        ("count()", 1, "function 'count()' takes 1 argument"),
        ("contains('abc')", 1, "function 'contains()' takes 2 arguments"),
        ("contains()", 1, "function 'contains()' takes 2 arguments"),
        ("substring('abc', 1, 2, 99)", 1, "function 'substring()' takes 2 to 3 arguments"),
        ("substring('abc')", 1, "function 'substring()' takes 2 to 3 arguments"),
        ("substring()", 1, "function 'substring()' takes 2 to 3 arguments"),
        ("substring-before('abc')", 1, "function 'substring-before()' takes 2 arguments"),
        ("substring-after('abc')", 1, "function 'substring-after()' takes 2 arguments"),
        ("concat()", 1, "function 'concat()' takes 2 or more arguments"),
        ("concat('a')", 1, "function 'concat()' takes 2 or more arguments"),
        ("translate('abc')", 1, "function 'translate()' takes 3 arguments"),
        ("translate()", 1, "function 'translate()' takes 3 arguments"),
        ("sum()", 1, "function 'sum()' takes 1 argument"),
        ("floor()", 1, "function 'floor()' takes 1 argument"),
        ("round()", 1, "function 'round()' takes 1 argument"),
        ("abs()", 1, "function 'abs()' takes 1 argument"),
        # arguments that must be node-sets
        ("count('x')", 7, "function 'count()' takes a node-set"),
        ("sum('5')", 5, "function 'sum()' takes a node-set"),
        ("name('b')", 6, "function 'name()' takes a node-set"),
        ("local-name('p:i')", 12, "function 'local-name()' takes a node-set"),
        # names that are not QNames
        ("local-name(p:)", 13, "unexpected ':'"),
        ("local-name(a:b:c)", 15, "unexpected ':'"),
        # text() is a node test: it takes no argument
        ("text(b)", 6, "expected ')'"),
        # names not in the table: case matters
        ("foo(1)", 1, "unknown function 'foo()'"),
        ("Count(b)", 1, "unknown function 'Count()'"),
        ("TRUE()", 1, "unknown function 'TRUE()'"),
        ("string-Length('a')", 1, "unknown function 'string-Length()'"),
    ],
)
def test_invalid_calls_are_syntax_errors(expr, column, message):
    # Raised before anything is evaluated: behind "false() and" the call
    # would never run.
    doc = parse(VALUE_DOC)
    prefix = "/r[false() and "
    cases = [(doc.evaluate, expr, column)] + [
        (call, prefix + expr + "]", len(prefix) + column)
        for call in (doc.xpath, doc.xpath_string, doc.evaluate, doc.root.xpath, doc.root.evaluate)
    ]
    for call, query, at in cases:
        with pytest.raises(ValueError) as info:
            call(query)
        assert str(info.value) == f"XPath syntax error at column {at}: {message}"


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
        ("*[count(@*) = 0]", []),
        ("*[count(@*) = 2]", ["c#5"]),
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
        ("*[text() = .]", ["b#1", "b#2", "b#3", "p:i#4"]),  # c has no text child
        # an attribute context node's text is its value; it has no text child
        ("c/@k[string() = '']", []),
        ("c/@k[string() = 'v']", ["@k"]),
        ("c/@k[string(.) = 'v']", ["@k"]),
        ("c/@k[string-length() = 0]", []),
        ("c/@k[string-length() = 1]", ["@k"]),
        ("c/@k[text() = '']", []),
        ("c/@k[text()]", []),
        ("c/@k[normalize-space() = '']", []),
        ("c/@k[normalize-space() = 'v']", ["@k"]),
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
        ("b[sum(/r/b) = 12]", []),  # "x" is not a number: the sum is NaN
        ("b[sum(/r/b[3]) = 12]", ["b#1", "b#2", "b#3"]),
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
        # the name of the first node of the set, in document order
        ("b[name(following-sibling::*) = 'p:i']", ["b#3"]),
        ("b[name(following-sibling::*) = 'b']", ["b#1", "b#2"]),
    ],
)
def test_functions_on_context_nodes(query, expected):
    assert [label(e) for e in parse(CONTEXT_DOC).xpath(query)] == expected


@pytest.mark.parametrize("query", ["*[foo()]", "*[foo(1)]", "*[foo() = '']", "*[not(foo())]", "*[1 or foo()]"])
def test_unknown_function_is_a_syntax_error(query):
    with pytest.raises(ValueError, match=r"^XPath syntax error at column \d+: unknown function 'foo\(\)'$"):
        parse(CONTEXT_DOC).xpath(query)


@pytest.mark.parametrize(
    "expr, text",
    [
        ("substring('é', 1, 1)", "é"),
        ("substring('éa', 2)", "a"),
        ("substring('a€b', 2, 1)", "€"),
        ("translate('éa', 'a', '')", "é"),
        ("translate('é€', '€é', 'eE')", "Ee"),
        ("substring-before('éaé', 'a')", "é"),
        ("substring-after('éaé', 'a')", "é"),
        ("string-length(substring('é€', 2))", "1"),
        ("contains('é', 'é')", "true"),
        ("string-length(.)", "4"),  # the root's text, "é€𝄞x"
        ("substring(., 3)", "𝄞x"),
    ],
)
def test_string_functions_work_on_characters(expr, text):
    doc = parse("<r>é€𝄞x</r>")
    assert doc.evaluate(f"string({expr})") == text
    assert len(doc.xpath(f"/r[string({expr}) = '{text}']")) == 1


def test_substrings_never_cut_a_character():
    # Every start and length over a text of one- to four-byte characters:
    # each result decodes, and is the characters from position start on.
    text = "aé€𝄞b"
    doc = parse(f"<r>{text}</r>")
    for start in range(-1, len(text) + 3):
        for length in range(-1, len(text) + 3):
            expected = text[max(start, 1) - 1 : max(start + length - 1, 0)]
            assert doc.evaluate(f"substring(., {start}, {length})") == expected
        assert doc.evaluate(f"substring(., {start})") == text[max(start, 1) - 1 :]
    for i, c in enumerate(text):
        assert doc.evaluate(f"substring-before(., '{c}')") == text[:i]
        assert doc.evaluate(f"substring-after(., '{c}')") == text[i + 1 :]
        assert doc.evaluate(f"translate(., '{c}', '')") == text.replace(c, "")


def test_half_a_character_in_the_document_is_not_matched():
    # A node whose value is half a character: no whole character equals it,
    # and its text still raises when read.
    doc = parse(b"<r><b>\xc3</b><b>ok</b></r>")
    assert doc.xpath(b"b[. = substring('\xc3\xa9', 1, 1)]") == []
    (found,) = doc.xpath("b[1]")
    with pytest.raises(UnicodeDecodeError):
        doc.xpath_string("b[1]")
    with pytest.raises(UnicodeDecodeError):
        found.text
    assert len(doc.xpath("b[string-length() = 1]")) == 1


DEEP_DOC = "<a>" * 300 + "</a>" * 300
DEEP_PATH = "a[" * 300 + "1" + "]" * 300


@pytest.mark.parametrize(
    "predicate",
    [
        f"boolean({DEEP_PATH})",
        f"true({DEEP_PATH})",
        f"position({DEEP_PATH})",
        f"not({DEEP_PATH})",
        f"substring('abc', 5, {DEEP_PATH})",
        f"substring('abc', 1, {DEEP_PATH})",
        f"concat('a', 'b', {DEEP_PATH})",
        f"contains('a', 'b', {DEEP_PATH})",
        f"false() and boolean({DEEP_PATH})",
        f"true() or {DEEP_PATH}",
        f"x[{DEEP_PATH}]",
    ],
)
def test_arguments_are_compiled_even_when_never_read(predicate):
    # The whole query is compiled before anything runs: a path nested past
    # the limit raises wherever it stands, also where evaluation would never
    # reach it, and before a wrong argument count is noticed.
    doc = parse(DEEP_DOC)
    for call in (doc.xpath, doc.evaluate, doc.root.xpath):
        with pytest.raises(ValueError, match=re.escape(NESTING_MESSAGE)):
            call(f"/a[{predicate}]")


def test_unknown_function_is_noticed_before_its_arguments():
    with pytest.raises(ValueError, match=r"^XPath syntax error at column 4: unknown function 'foo\(\)'$"):
        parse(DEEP_DOC).xpath(f"/a[foo({DEEP_PATH})]")
