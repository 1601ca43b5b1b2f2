"""Invalid queries raise before anything is evaluated, with the column of the fault; xpath()
points non-node-set values to evaluate(); the nesting limit keeps its message."""

import re
import subprocess
import sys

import pytest
from lxml import etree
from xpath_oracle import lxml_value, same, vantrove_value

from _vantrove import parse

NESTING_MESSAGE = "XPath query is nested too deeply (limit: 256 levels)"
SYNTAX = re.compile(r"XPath syntax error at column (\d+): \S")

DOC = '<r><book id="b1"><a x="1"/></book><book id="b2"/></r>'


def lxml_rejects(query):
    try:
        etree.XPath(query)(etree.fromstring(DOC))
    except (etree.XPathSyntaxError, etree.XPathEvalError):
        return True
    return False


# Columns are 1-based. Where a fault has more than one fair place (the name
# of a bad call or its parenthesis, an opening token or the end of the
# text), each of them is accepted.
@pytest.mark.parametrize(
    "query, columns",
    [
        ("//book[", {7, 8}),
        ("//book]", {7}),
        (".//[book]", {4}),
        ("a[1", {2, 4}),
        ("//a[@x='1", {8, 10}),
        ("'abc", {1, 5}),
        ("foo(1)", {1, 4}),
        ("//a[bogus()]", {5, 10}),
        ("$var", {1, 2}),
        ("//a[@x=$v]", {8, 9}),
        ("count()", {1, 6, 7}),
        ("substring('a')", {1, 10, 14}),
        ("concat('a')", {1, 7, 11}),
        ("true(1)", {1, 5, 6, 7}),
        ("not(", {1, 4, 5}),
        ("1 +", {4}),
        ("a b", {3}),
        ("//", {3}),
        ("a//", {4}),
        ("a/", {3}),
        ("@", {2}),
        ("a[]", {3}),
        ("()", {2}),
        ("a |", {4}),
        ("a == b", {4}),
        ("a!=", {4}),
        ("-", {2}),
        ("child::", {8}),
        ("foo::a", {1, 4}),
        ("a[1]]", {5}),
        (")", {1}),
        ("(1", {1, 3}),
        ("1)", {2}),
        ("*[1", {2, 4}),
        ("..a", {3}),
        ("@*x", {3}),
        ("1.2.3", {4}),
        ("a/(b)", {3}),
        ("//book[@id='b1'] | //book[", {26, 27}),
    ],
)
def test_syntax_errors(query, columns):
    assert lxml_rejects(query), f"lxml accepts {query!r}"
    doc = parse(DOC)
    (book,) = doc.xpath("book[1]")
    for call in (doc.evaluate, doc.xpath, doc.xpath_string, book.evaluate, book.xpath):
        with pytest.raises(ValueError) as err:
            call(query)
        match = SYNTAX.match(str(err.value))
        assert match, f"{query!r}: {err.value}"
        assert int(match.group(1)) in columns, f"{query!r}: {err.value}"


@pytest.mark.parametrize("query", ["text( )", "node( )", "a[1] [2]", "a / text ( )", "book[ @id = 'b1' ]"])
def test_spacing_that_is_valid(query):
    # Whitespace may stand between any two tokens.
    assert not lxml_rejects(query)
    assert same(vantrove_value(DOC, query), lxml_value(DOC, query))


@pytest.mark.parametrize(
    "query, value",
    [
        ("count(book)", "2"),
        ("book/@id = 'b2'", "true"),
        ("string(book[2]/@id)", "b2"),
        ("1 div 0", "Infinity"),
        ("-0.5", "-0.5"),
    ],
)
def test_xpath_points_values_to_evaluate(query, value):
    doc = parse(DOC)
    (book,) = doc.xpath("book[1]")
    for call in (doc.xpath, book.xpath):
        with pytest.raises(ValueError, match=r"evaluate\(\)"):
            call(query)
    # xpath_string gives the XPath string of any value, as lxml's string() does
    assert doc.xpath_string(query) == value == str(etree.XPath(f"string({query})")(etree.fromstring(DOC)))


@pytest.mark.parametrize(
    "query",
    [
        "(" * 300 + "1" + ")" * 300,
        "a[" * 300 + "1" + "]" * 300,
        "not(" * 300 + "1" + ")" * 300,
        "concat('a', " * 300 + "'b'" + ")" * 300,
    ],
)
def test_nesting_limit_keeps_its_message(query):
    # The whole query is read before evaluation, so the limit holds on any
    # document, even one where the deep part would select nothing.
    doc = parse(DOC)
    for call in (doc.evaluate, doc.xpath, doc.xpath_string, doc.root.evaluate, doc.root.xpath):
        with pytest.raises(ValueError) as err:
            call(query)
        assert str(err.value) == NESTING_MESSAGE


@pytest.mark.parametrize(
    "query",
    [
        "(" * 100 + "1" + ")" * 100,
        "count(book[" + "self::book[" * 50 + "1" + "]" * 50 + "])",
        "not(" * 100 + "1" + ")" * 100,
        "concat('a', " * 60 + "'b'" + ")" * 60,
    ],
)
def test_nesting_below_the_limit_evaluates(query):
    assert lxml_value(DOC, query)[1] not in (0.0, "", [])  # the query reaches its innermost part
    assert same(vantrove_value(DOC, query), lxml_value(DOC, query))


def run_query(tmp_path, *args):
    path = tmp_path / "doc.xml"
    path.write_text(DOC)
    return subprocess.run(
        [sys.executable, "-m", "vantrove", "query", *args, str(path)], capture_output=True, text=True, timeout=120
    )


@pytest.mark.parametrize(
    "query, printed",
    [
        ("count(//book)", "2"),
        ("string(//book[2]/@id)", "b2"),
        ("//book/@id = 'b2'", "true"),
        ("sum(//@x) div 4", "0.25"),
    ],
)
def test_command_line_prints_values(tmp_path, query, printed):
    done = run_query(tmp_path, query)
    assert (done.returncode, done.stdout.strip()) == (0, printed), done.stderr


def test_command_line_attribute_text_and_invalid_query(tmp_path):
    done = run_query(tmp_path, "--text", "//book/@id")
    assert (done.returncode, done.stdout.split()) == (0, ["b1", "b2"]), done.stderr
    done = run_query(tmp_path, "//book[")
    assert done.returncode == 2
    assert SYNTAX.search(done.stderr), done.stderr
    assert done.stdout == ""
