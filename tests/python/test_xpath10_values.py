"""XPath 1.0 values against lxml: conversions, comparisons, arithmetic, number predicates, and a
table of every operator over numbers, strings, booleans and node-sets on each side."""

import math
from decimal import Decimal

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st
from lxml import etree
from xpath_oracle import check, lxml_value, normal, same, vantrove_key, vantrove_value

from _vantrove import parse

NAN = float("nan")
INF = float("inf")

# Context: the root element r. Its string value is "2abc170.5 7 tout".
VALUES = "<r><n>2</n><s>abc</s><m>1</m><m>7</m><h>0.5</h><w> 7 </w><t>tout</t></r>"


@pytest.mark.parametrize(
    "query, expected",
    [
        # string to number: XPath's Number grammar after trimming XPath whitespace
        ("number('42')", 42.0),
        ("number(' 42 ')", 42.0),
        ("number('\t7\n')", 7.0),
        ("number('-3.5')", -3.5),
        ("number('-.5')", -0.5),
        ("number('.5')", 0.5),
        ("number('1.')", 1.0),
        ("number('007')", 7.0),
        ("number('-0')", -0.0),
        ("number('')", NAN),
        ("number('   ')", NAN),
        ("number('abc')", NAN),
        ("number('12abc')", NAN),
        ("number('1 2')", NAN),
        ("number('- 1')", NAN),
        ("number('+1')", NAN),
        ("number('1.2.3')", NAN),
        ("number('.')", NAN),
        ("number('-')", NAN),
        ("number('0x10')", NAN),
        ("number('inf')", NAN),
        ("number('Infinity')", NAN),
        ("number('NaN')", NAN),
        ("number('\u00a07')", NAN),  # a no-break space is not XPath whitespace
        ("number('٣')", NAN),  # digits are ASCII digits
        ("number(n)", 2.0),
        ("number(w)", 7.0),
        ("number(s)", NAN),
        ("number(zz)", NAN),
        ("number(m)", 1.0),  # the first node in document order
        ("number(true())", 1.0),
        ("number(false())", 0.0),
        ("number()", NAN),  # "2abc170.5 7 tout"
        ("number(h)", 0.5),
        # number to string
        ("string(3)", "3"),
        ("string(-3)", "-3"),
        ("string(0.5)", "0.5"),
        ("string(-0.25)", "-0.25"),
        ("string(1 div 8)", "0.125"),
        ("string(2.50)", "2.5"),
        ("string(100)", "100"),
        ("string(-0)", "0"),
        ("string(0 * -1)", "0"),
        ("string(1 div 0)", "Infinity"),
        ("string(-1 div 0)", "-Infinity"),
        ("string(0 div 0)", "NaN"),
        ("string(123456789.125)", "123456789.125"),
        # booleans to numbers and strings, and everything to boolean
        ("string(true())", "true"),
        ("string(1 = 2)", "false"),
        ("boolean(0)", False),
        ("boolean(-0)", False),
        ("boolean(0 div 0)", False),
        ("boolean(-0.5)", True),
        ("boolean('0')", True),
        ("boolean('')", False),
        ("boolean(' ')", True),
        ("boolean(zz)", False),
        ("boolean(m)", True),
        ("boolean(w/text())", True),
        ("string(m)", "1"),
        ("string(zz)", ""),
        ("string()", "2abc170.5 7 tout"),
        ("string(.)", "2abc170.5 7 tout"),
    ],
)
def test_conversions(query, expected):
    check(VALUES, query, expected)


# libxml2 writes at most 15 significant digits and uses exponents; XPath 1.0
# asks for the shortest decimal that reads back to the same double, written
# out. It also reads exponents in strings, which XPath's Number grammar has not.
@pytest.mark.parametrize(
    "query, expected, lxml_gives",
    [
        ("string(1 div 3)", "0.3333333333333333", "0.333333333333333"),
        ("string(2 div 3)", "0.6666666666666666", "0.666666666666667"),
        ("string(0.1 + 0.2)", "0.30000000000000004", "0.3"),
        ("string(1000000000000000000000)", "1000000000000000000000", "1e+21"),
        ("string(0.0000001)", "0.0000001", "1e-07"),
        ("string(-0.000001)", "-0.000001", "-1e-06"),
        ("string(1234567890123456.7)", "1234567890123456.8", "1.23456789012346e+15"),
        ("string(9007199254740993)", "9007199254740992", "9.00719925474099e+15"),
        ("number('1e3')", NAN, 1000.0),
        ("number('1e')", NAN, 1.0),
        ("number('2E-1')", NAN, 0.2),
    ],
)
def test_number_text_differs_from_libxml2(query, expected, lxml_gives):
    check(VALUES, query, expected, lxml_gives=lxml_gives)


@pytest.mark.parametrize(
    "query, expected",
    [
        # Strings compare as strings unless a number or boolean is on a side
        ("'1976-01-01' = '1976-08-23'", False),
        ("'0a' = '0c'", False),
        ("'1942.tzx' = '1942.txt'", False),
        ("'1.0' = '1'", False),
        ("'10' = '10'", True),
        ("'nan' = 'nan'", True),
        ("'abc' != 'abd'", True),
        ("'' = ''", True),
        # < <= > >= compare numbers; a string that is not a number is NaN
        ("'10' < '9'", False),
        ("'10' > '9'", True),
        ("'abc' < 'abd'", False),
        ("'abc' >= 'abc'", False),
        ("'2' <= 2", True),
        ("'' < 1", False),
        # A number on a side: the other side as a number
        ("'0x10' = 16", False),
        ("' 7' = 7", True),
        ("'12abc' = 12", False),
        ("'100' = 100", True),
        ("'abc' != 1", True),
        ("'NaN' = 0 div 0", False),
        ("0 div 0 != 0 div 0", True),
        ("0 div 0 < 1", False),
        ("-0 = 0", True),
        ("1 div 0 > 1000000", True),
        # A boolean on a side: both sides as booleans
        ("1 = true()", True),
        ("true() = 'yes'", True),
        ("false() = 0", True),
        ("false() = ''", True),
        ("true() = 'false'", True),
        ("false() < 1", True),
        ("true() > false()", True),
        ("2 < true()", False),
        ("true() = 0 div 0", False),
        # Node-sets: some node's string value makes it true
        ("n = 2", True),
        ("n = '2'", True),
        ("n = 2.0", True),
        ("n = '2.0'", False),
        ("h = 0.5", True),
        ("m = 7", True),
        ("m = 1", True),
        ("m != 1", True),
        ("m > 6", True),
        ("m < 1", False),
        ("m = m", True),
        ("m != m", True),
        ("n < m", True),
        ("n > m", True),
        ("w = 7", True),
        ("w = ' 7 '", True),
        ("w = '7'", False),
        ("t > 1", False),
        ("t < 1", False),
        ("s = 'abc'", True),
        ("'abc' = s", True),
        ("s > 'abb'", False),
        # Node-set against a boolean: the node-set's truth
        ("n = true()", True),
        ("zz = false()", True),
        ("zz != true()", True),
        ("true() = m", True),
        # An empty node-set against anything else but a boolean: false
        ("zz = ''", False),
        ("zz != ''", False),
        ("zz = zz", False),
        ("zz != n", False),
        ("zz < 1", False),
        ("zz >= 0 div 0", False),
    ],
)
def test_comparisons(query, expected):
    check(VALUES, query, expected)


@pytest.mark.parametrize(
    "query, expected",
    [
        ("1 div 0", INF),
        ("-1 div 0", -INF),
        ("1 div -0", -INF),
        ("0 div 0", NAN),
        ("-(0)", -0.0),
        ("0 * -1", -0.0),
        ("7 div 2", 3.5),
        ("5 mod 0", NAN),
        ("-7 mod 2", -1.0),
        ("7 mod -2", 1.0),
        ("5.5 mod 2", 1.5),
        ("-0.5 mod 2", -0.5),
        ("10 - 2 - 3", 5.0),
        ("2 + 3 * 4", 14.0),
        ("(2 + 3) * 4", 20.0),
        ("8 div 2 div 2", 2.0),
        ("10 mod 4 * 3", 6.0),
        ("- - 3", 3.0),
        ("--3", 3.0),
        ("5 - -3", 8.0),
        ("5-3", 2.0),
        ("'3' + '4'", 7.0),
        ("'3' * ''", NAN),
        ("-'abc'", NAN),
        ("true() + true()", 2.0),
        ("n + m", 3.0),
        ("-n", -2.0),
        ("n * h", 1.0),
        ("w + 1", 8.0),
        ("zz + 1", NAN),
        ("1 = 1 = 1", True),  # (1 = 1) = 1
        ("1 < 2 < 3", True),
        ("3 > 2 > 1", False),  # (3 > 2) > 1 is 1 > 1
        ("1 or 0 and 0", True),
        ("(1 or 0) and 0", False),
        ("1 = 2 or 2 = 2", True),
        ("n or zz", True),
        ("zz and n", False),
    ],
)
def test_arithmetic_and_logic(query, expected):
    check(VALUES, query, expected)


FOUR = '<r><b id="1"/><b id="2"/><b id="3"/><b id="4"/></r>'


@pytest.mark.parametrize(
    "query, expected",
    [
        # A number predicate keeps the node whose position equals it
        ("b[1]", ["b#1"]),
        ("b[2.0]", ["b#2"]),
        ("b[1.5]", []),
        ("b[2.9]", []),
        ("b[0]", []),
        ("b[-1]", []),
        ("b[5]", []),
        ("b[0 div 0]", []),
        ("b[1 div 0]", []),
        ("b[-1 div 0]", []),
        ("b[number('2')]", ["b#2"]),
        ("b[last()]", ["b#4"]),
        ("b[last() div 2]", ["b#2"]),
        ("b[last() div 3]", []),
        ("b[last() - 0.5]", []),
        ("b[position() = 1.5]", []),
        ("b[@id * 2 = position() * 2]", ["b#1", "b#2", "b#3", "b#4"]),
        ("b[round(1.5)]", ["b#2"]),
        ("b[floor(2.9)]", ["b#2"]),
        # Other values by their truth
        ("b['2']", ["b#1", "b#2", "b#3", "b#4"]),
        ("b['']", []),
        ("b[string(2)]", ["b#1", "b#2", "b#3", "b#4"]),
        ("b[boolean(2)]", ["b#1", "b#2", "b#3", "b#4"]),
        ("b[@id]", ["b#1", "b#2", "b#3", "b#4"]),
        ("b[@id = 3]", ["b#3"]),
        ("b[3][1]", ["b#3"]),
        ("b[position() > 1][2]", ["b#3"]),
        ("b[position() mod 2 = 0]", ["b#2", "b#4"]),
        ("b[(position() + 1) div 2 = 2]", ["b#3"]),
    ],
)
def test_number_predicates(query, expected):
    check(FOUR, query, expected)


# --- Every operator over every kind of operand ------------------------------
#
# Context r of OPERANDS. n holds "2", s "abc", m two nodes "1" and "7", h
# "0.5", zz is empty. lxml answers each combination; Vantrove must agree.

OPERANDS = "<r><n>2</n><s>abc</s><m>1</m><m>7</m><h>0.5</h></r>"

SIDES = [
    "2",
    "0",
    "0.5",
    "-1",
    "1 div 0",
    "0 div 0",  # numbers
    "'2'",
    "'abc'",
    "''",
    "' 7 '",
    "'0.5'",  # strings
    "true()",
    "false()",  # booleans
    "n",
    "s",
    "m",
    "h",
    "zz",  # node-sets
]

OPERATORS = ["or", "and", "=", "!=", "<", "<=", ">", ">=", "+", "-", "*", "div", "mod"]


def disagreements(xml, queries):
    """The queries whose Vantrove value is not lxml's, with both values."""
    wrong = []
    for query in queries:
        want = lxml_value(xml, query)
        try:
            got = vantrove_value(xml, query)
        except Exception as exc:  # a table row, not a crash: report them all at once
            got = ("raised", repr(exc))
        if not same(got, want):
            wrong.append((query, want, got))
    return wrong


@pytest.mark.parametrize("op", OPERATORS)
def test_operator_table(op):
    queries = [f"{left} {op} {right}" for left in SIDES for right in SIDES]
    assert disagreements(OPERANDS, queries) == []


FUNCTION_FORMS = [
    # one argument of any kind
    "string({})",
    "number({})",
    "boolean({})",
    "not({})",
    "string-length({})",
    "normalize-space({})",
    "floor({})",
    "ceiling({})",
    "round({})",
    "lang({})",
    "count(id({}))",
    # two or three arguments of any kind
    "concat({}, {})",
    "contains({}, {})",
    "starts-with({}, {})",
    "substring-before({}, {})",
    "substring-after({}, {})",
    "substring({}, {})",
    "substring('12345', {}, {})",
    "translate({}, {}, 'xy')",
    "translate('a2b0', {}, {})",
]

NODE_SET_FORMS = ["count({})", "sum({})", "name({})", "local-name({})", "namespace-uri({})", "{} | m"]

UNARY_FORMS = ["-{}", "-({})", "({})"]


def test_function_table():
    queries = []
    for form in FUNCTION_FORMS:
        arity = form.count("{}")
        if arity == 1:
            queries += [form.format(x) for x in SIDES]
        else:
            queries += [form.format(x, y) for x in SIDES for y in SIDES]
    queries += [form.format(x) for form in NODE_SET_FORMS for x in ("n", "s", "m", "zz", "//m | n", "*")]
    queries += [form.format(x) for form in UNARY_FORMS for x in SIDES]
    queries += [f"{x} = ({x})" for x in SIDES]
    assert disagreements(OPERANDS, queries) == []


# --- Properties -------------------------------------------------------------


def decimal_text(x):
    """x written out without an exponent, as an XPath number literal takes it."""
    return format(Decimal(repr(x)), "f")


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.floats(allow_nan=False, allow_infinity=False))
@example(0.1)
@example(1 / 3)
@example(5e-324)
@example(1.7976931348623157e308)
@example(1e21)
@example(-2.5e-7)
@example(9007199254740993.0)
def test_number_string_round_trip(x):
    doc = parse("<r/>")
    literal = decimal_text(x)
    assert doc.evaluate(literal) == x
    text = doc.evaluate(f"string({literal})")
    assert "e" not in text and "E" not in text, text
    assert doc.evaluate(f"number('{text}')") == x, text
    if x == int(x):
        # An integer: no decimal point; its digits exact, or the shortest ones
        # padded with zeros (1e300 as 1 and 300 zeros). Both read back to x.
        assert "." not in text, (x, text)
        assert Decimal(text) in (Decimal(int(x)), Decimal(repr(x))), (x, text)
    else:
        # The shortest decimal that reads back to x, as Python's repr picks it.
        assert Decimal(text) == Decimal(repr(x)), (x, text)


def xpath_substring(s, start, length=None):
    """Reference: the characters at positions p with round(start) <= p < round(start) + round(length)."""

    def rnd(v):
        if math.isnan(v) or math.isinf(v):
            return v
        return math.floor(v + 0.5)

    first = rnd(start)
    last = INF if length is None else first + rnd(length)
    return "".join(c for p, c in enumerate(s, 1) if p >= first and p < last)


NUMBER_ARGS = st.one_of(
    st.floats(min_value=-5, max_value=40, allow_nan=False).map(lambda v: round(v * 2) / 2),
    st.integers(min_value=-3, max_value=40).map(float),
    st.sampled_from([NAN, INF, -INF]),
)

NUMBER_TEXT = {math.inf: "1 div 0", -math.inf: "-1 div 0"}


def number_expr(v):
    if math.isnan(v):
        return "0 div 0"
    return NUMBER_TEXT.get(v) or decimal_text(v)


# Multi-byte text: Latin, Greek, CJK, an emoji outside the BMP, combining marks.
MULTIBYTE = st.text(alphabet=st.sampled_from(list("aé€𝄞😀ñ中文Ωz ́ß\u0301")), min_size=0, max_size=24)


@settings(max_examples=300, deadline=None)
@given(MULTIBYTE, NUMBER_ARGS, st.none() | NUMBER_ARGS)
def test_substring_on_characters(s, start, length):
    args = f"'{s}', {number_expr(start)}" + ("" if length is None else f", {number_expr(length)}")
    got = parse("<r/>").evaluate(f"substring({args})")  # decodes, or this raises
    assert got == xpath_substring(s, start, length)
    assert got == etree.XPath(f"substring({args})")(etree.fromstring("<r/>"))


@settings(max_examples=200, deadline=None)
@given(MULTIBYTE, MULTIBYTE)
def test_string_functions_on_characters(s, t):
    doc = parse("<r/>")
    assert doc.evaluate(f"string-length('{s}')") == len(s)
    assert doc.evaluate(f"translate('{s}', '{t}', '{t[::-1]}')") == etree.XPath(
        f"translate('{s}', '{t}', '{t[::-1]}')"
    )(etree.fromstring("<r/>"))
    before = doc.evaluate(f"substring-before('{s}', '{t[:2]}')")
    after = doc.evaluate(f"substring-after('{s}', '{t[:2]}')")
    if t[:2] and t[:2] in s:
        assert (before, after) == tuple(s.split(t[:2], 1))
    elif t[:2]:
        assert (before, after) == ("", "")


def test_values_come_back_as_python_types():
    doc = parse(VALUES)
    assert type(doc.evaluate("count(m)")) is float
    assert type(doc.evaluate("string(n)")) is str
    assert type(doc.evaluate("n = 2")) is bool
    assert [vantrove_key(e) for e in doc.evaluate("m")] == ["m", "m"]
    assert doc.evaluate("zz") == []
    assert normal(doc.evaluate("1 div 0"), None) == ("num", INF)
