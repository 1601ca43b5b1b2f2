"""XPath 1.0 location paths against lxml: one grammar inside and outside predicates, every axis
and node test, node-sets in document order, reverse-axis positions, attribute nodes, unions.

Each row is (query, expected) evaluated with the root element as context, or
(context, query, expected) from the one element that `context` selects.
"""

import pytest
from lxml import etree
from xpath_oracle import SAME, check, vantrove_key

from _vantrove import parse

# Every node of a fixture has its own key (name#id, @name=value, 'text'), so
# a result list names its nodes exactly.
AXES = (
    '<r id="r0"><a id="a1" x="1" y="2"><b id="b1">t1</b>mid<c id="c1"><d id="d1"/>in-c</c><e id="e1"/></a>'
    '<f id="f1"><b id="b2">t2</b><g id="g1"/></f></r>'
)


@pytest.mark.parametrize(
    "context, query, expected",
    [
        # Forward axes
        ("a", "child::node()", ["b#b1", "'mid'", "c#c1", "e#e1"]),
        ("a", "child::*", ["b#b1", "c#c1", "e#e1"]),
        ("a", "child::text()", ["'mid'"]),
        ("a", "descendant::node()", ["b#b1", "'t1'", "'mid'", "c#c1", "d#d1", "'in-c'", "e#e1"]),
        ("a", "descendant::*", ["b#b1", "c#c1", "d#d1", "e#e1"]),
        ("a", "descendant-or-self::*", ["a#a1", "b#b1", "c#c1", "d#d1", "e#e1"]),
        ("a", "descendant::text()", ["'t1'", "'mid'", "'in-c'"]),
        ("a/b", "following-sibling::node()", ["'mid'", "c#c1", "e#e1"]),
        ("a/b", "following-sibling::*", ["c#c1", "e#e1"]),
        ("a/c", "following::*", ["e#e1", "f#f1", "b#b2", "g#g1"]),
        ("a/c", "following::node()", ["e#e1", "f#f1", "b#b2", "'t2'", "g#g1"]),
        ("a/b", "following::text()", ["'mid'", "'in-c'", "'t2'"]),
        ("a/c/d", "following::*", ["e#e1", "f#f1", "b#b2", "g#g1"]),
        (None, "following::*", []),
        # Reverse axes: the result is in document order
        ("a/c/d", "ancestor::*", ["r#r0", "a#a1", "c#c1"]),
        ("a/c/d", "ancestor-or-self::*", ["r#r0", "a#a1", "c#c1", "d#d1"]),
        ("a/e", "preceding-sibling::node()", ["b#b1", "'mid'", "c#c1"]),
        ("a/e", "preceding-sibling::*", ["b#b1", "c#c1"]),
        ("f/g", "preceding::*", ["a#a1", "b#b1", "c#c1", "d#d1", "e#e1", "b#b2"]),
        ("f/g", "preceding::text()", ["'t1'", "'mid'", "'in-c'", "'t2'"]),
        ("a/c/d", "preceding::*", ["b#b1"]),  # ancestors are not preceding
        ("a/c", "parent::*", ["a#a1"]),
        ("a/c", "self::c", ["c#c1"]),
        ("a/c", "self::d", []),
        # Attributes: @node() and attribute::node() select them
        ("a", "attribute::*", ["@id=a1", "@x=1", "@y=2"]),
        ("a", "attribute::node()", ["@id=a1", "@x=1", "@y=2"]),
        ("a", "@node()", ["@id=a1", "@x=1", "@y=2"]),
        ("a", "@x", ["@x=1"]),
        ("a", "attribute::text()", []),
        ("a", "@x/parent::*", ["a#a1"]),
        ("a", "@x/..", ["a#a1"]),
        ("a", "@x/ancestor::*", ["r#r0", "a#a1"]),
        ("a", "@x/following-sibling::node()", []),  # attributes have no siblings
        ("a", "@x/self::node()", ["@x=1"]),
        ("a", "@x/child::node()", []),
        ("f", "@id/preceding::*", ["a#a1", "b#b1", "c#c1", "d#d1", "e#e1"]),
        ("f", "@id/preceding-sibling::node()", []),
        # text() is a node test on every axis
        ("a", "node()[2]/self::text()", ["'mid'"]),
        ("a", "b/following-sibling::text()", ["'mid'"]),
        ("a", "e/preceding-sibling::text()", ["'mid'"]),
        ("a", "text()/ancestor-or-self::text()", ["'mid'"]),
        ("a", "text()/self::node()", ["'mid'"]),
        ("a", "text()/following-sibling::*", ["c#c1", "e#e1"]),
        ("a", "text()/parent::*", ["a#a1"]),
        ("a", "b/self::text()", []),
        # Abbreviations inside predicates mean what they mean outside
        (None, "a[./b]", ["a#a1"]),
        (None, "//d[../../b]", ["d#d1"]),
        (None, "//*[../@x = '1']", ["b#b1", "c#c1", "e#e1"]),
        (None, "//*[count(*) > 2]", ["a#a1"]),
        (None, "//*[count(child::*) = 2]", ["r#r0", "f#f1"]),
        (
            None,
            "//*[ancestor::*]/@id",
            ["@id=a1", "@id=b1", "@id=c1", "@id=d1", "@id=e1", "@id=f1", "@id=b2", "@id=g1"],
        ),
        (None, "//*[not(ancestor::*)]", ["r#r0"]),
        (None, "//*[node()][not(*)]", ["b#b1", "b#b2"]),
        (None, "//c[d/following-sibling::node()]", ["c#c1"]),
        (None, "//*[preceding::c]", ["e#e1", "f#f1", "b#b2", "g#g1"]),
        (None, "//*[following::c]", ["b#b1"]),
        (None, "//*[@*[2]]", ["a#a1"]),
    ],
)
def test_axes(context, query, expected):
    check(AXES, query, expected, context=context)


@pytest.mark.parametrize(
    "context, query, expected",
    [
        # Position 1 is the node nearest the context node on a reverse axis;
        # the selected nodes still come back in document order.
        ("a/e", "preceding-sibling::*[1]", ["c#c1"]),
        ("a/e", "preceding-sibling::*[last()]", ["b#b1"]),
        ("a/e", "preceding-sibling::node()[2]", ["'mid'"]),
        ("a/e", "preceding-sibling::*[position() <= 2]", ["b#b1", "c#c1"]),
        ("a/c/d", "ancestor::*[1]", ["c#c1"]),
        ("a/c/d", "ancestor::*[2]", ["a#a1"]),
        ("a/c/d", "ancestor::*[last()]", ["r#r0"]),
        ("a/c/d", "ancestor-or-self::*[1]", ["d#d1"]),
        ("a/c/d", "ancestor-or-self::*[position() > 2]", ["r#r0", "a#a1"]),
        ("f/g", "preceding::*[1]", ["b#b2"]),
        ("f/g", "preceding::*[2]", ["e#e1"]),
        ("f/g", "preceding::text()[1]", ["'t2'"]),
        ("f/g", "preceding::*[last()]", ["a#a1"]),
        # Forward axes count from the start
        ("a/b", "following-sibling::*[1]", ["c#c1"]),
        ("a/c", "following::*[1]", ["e#e1"]),
        ("a/c", "following::*[3]", ["b#b2"]),
        ("a", "descendant::*[last()]", ["e#e1"]),
        # A predicate after another renumbers what is left
        ("a/e", "preceding-sibling::*[@id][1]", ["c#c1"]),
        ("a/c/d", "ancestor::*[@id][2][1]", ["a#a1"]),
        # A position inside a predicate path: the nearest earlier sibling
        (None, "//*[preceding-sibling::*[1]/@id = 'b1']", ["c#c1"]),
        (None, "//*[ancestor::*[1][self::c]]", ["d#d1"]),
    ],
)
def test_reverse_axis_positions(context, query, expected):
    check(AXES, query, expected, context=context)


ORDER = '<r><a id="a1"><b id="b1"/><b id="b2"/></a><a id="a2"><b id="b3"/><c id="c1"><b id="b4"/></c></a></r>'


@pytest.mark.parametrize(
    "query, expected",
    [
        # Every path result is in document order without duplicates.
        ("//b/..", ["a#a1", "a#a2", "c#c1"]),
        ("//b/parent::*", ["a#a1", "a#a2", "c#c1"]),
        ("//*", ["r", "a#a1", "b#b1", "b#b2", "a#a2", "b#b3", "c#c1", "b#b4"]),
        ("//b", ["b#b1", "b#b2", "b#b3", "b#b4"]),
        ("//b/ancestor::*", ["r", "a#a1", "a#a2", "c#c1"]),
        ("//b/following-sibling::*", ["b#b2", "c#c1"]),
        ("//b/preceding-sibling::*", ["b#b1"]),
        ("a/b/following::b", ["b#b2", "b#b3", "b#b4"]),
        ("//a/descendant-or-self::*/self::b", ["b#b1", "b#b2", "b#b3", "b#b4"]),
        ("//b/../b", ["b#b1", "b#b2", "b#b3", "b#b4"]),
        ("//c | //b", ["b#b1", "b#b2", "b#b3", "c#c1", "b#b4"]),
        ("//b | //b", ["b#b1", "b#b2", "b#b3", "b#b4"]),
        ("//b[1]", ["b#b1", "b#b3", "b#b4"]),
        ("(//b)[1]", ["b#b1"]),
        ("(//b)[last()]", ["b#b4"]),
        ("(//b)[3]", ["b#b3"]),
        ("(//b | //c)[position() > 3]", ["c#c1", "b#b4"]),
        ("(//b/..)[2]", ["a#a2"]),
        ("(a)[2]/b", ["b#b3"]),
        ("(//a)/c/b", ["b#b4"]),
        # Node-sets inside expressions are sets too
        ("count(//b/..)", 3.0),
        ("count(//b/ancestor::*)", 4.0),
        ("count(//b | //b)", 4.0),
        ("count(//*/..)", 5.0),  # the document node is the parent of r
        ("count(//a/b/..)", 2.0),
    ],
)
def test_document_order_without_duplicates(query, expected):
    check(ORDER, query, expected)


NAMES = '<r><x.y id="n1"/><é id="n2">é-text</é><x-y_z id="n3"/><ab id="n4"/><a id="n5"><b id="n6"/></a><b id="n7"/></r>'


@pytest.mark.parametrize(
    "query, expected",
    [
        # Names are XML names: '.', '-', '_' and non-ASCII letters are part of them
        ("//é", ["é#n2"]),
        ("/r/é", ["é#n2"]),
        ("é/text()", ["'é-text'"]),
        ("x.y", ["x.y#n1"]),
        ("x-y_z", ["x-y_z#n3"]),
        ("*[self::x.y or self::é]", ["x.y#n1", "é#n2"]),
        ("count(x.y)", 1.0),
        ("count(é)", 1.0),
        ("a", ["a#n5"]),  # 'a' is not a prefix of 'ab'
        # Whitespace around tokens
        (" a / b ", ["b#n6"]),
        ("a/ b", ["b#n6"]),
        ("a [1]", ["a#n5"]),
        ("a[ 1 ]", ["a#n5"]),
        ("child :: a", ["a#n5"]),
        ("a/@ id", ["@id=n5"]),
        ("*[ self :: a ]", ["a#n5"]),
        ("a[b][1]", ["a#n5"]),
        ("a[ b ]", ["a#n5"]),
        ("count( a | b )", 2.0),
        # One grammar inside a predicate: child::*, node(), ./x, ../x, a[1][2]
        ("*[child::*]", ["a#n5"]),
        ("*[node()]", ["é#n2", "a#n5"]),
        ("*[./b]", ["a#n5"]),
        ("*[../b]", ["x.y#n1", "é#n2", "x-y_z#n3", "ab#n4", "a#n5", "b#n7"]),
        ("*[../b/@id = 'n7']/@id", ["@id=n1", "@id=n2", "@id=n3", "@id=n4", "@id=n5", "@id=n7"]),
        ("*[count(../*[1][2]) = 0][1]", ["x.y#n1"]),
        ("*[a/ b]", []),
        ("*[ b ]", ["a#n5"]),
        # A union inside a predicate uses both branches
        ("/r[zz | b]", ["r"]),
        ("/r[b | zz]", ["r"]),
        ("count(c | b)", 1.0),
        ("count(b | a/b)", 2.0),
        ("*[self::ab | self::b]", ["ab#n4", "b#n7"]),
    ],
)
def test_one_grammar(query, expected):
    check(NAMES, query, expected)


ATTRS = (
    '<r><item id="i1" price="2.5" kind="x"/><item id="i2" price="4" kind="y"/>'
    '<item id="i3" kind="x"/><item id="i4" price="" note="n"/></r>'
)


@pytest.mark.parametrize(
    "query, expected",
    [
        # Attribute nodes: their string value is the value; their parent the element
        ("//@id/..", ["item#i1", "item#i2", "item#i3", "item#i4"]),
        ("//@price/..", ["item#i1", "item#i2", "item#i4"]),
        ("item/@kind[. = 'x']/..", ["item#i1", "item#i3"]),
        ("sum(item[1]/@price | item[2]/@price)", 6.5),
        ("sum(//item/@price)", float("nan")),  # '' is not a number
        ("sum(item[@price != '']/@price)", 6.5),
        ("string(item/@price)", "2.5"),
        ("number(item[2]/@price)", 4.0),
        ("item[2]/@price * 2", 8.0),
        ("item[@price > 3]", ["item#i2"]),
        ("item[@price = 2.5]", ["item#i1"]),
        ("item[@price < 'z']", []),  # < compares numbers: 'z' is NaN
        ("count(item[1]/@id)", 1.0),
        ("count(item/@price)", 3.0),
        ("count(item/@*)", 11.0),
        ("count(item[3]/@price)", 0.0),
        # A missing attribute is an empty node-set: = and != are both false
        ("item[@price = '']", ["item#i4"]),
        ("item[@price != 'x']", ["item#i1", "item#i2", "item#i4"]),
        ("item[not(@price)]", ["item#i3"]),
        ("item[@price]", ["item#i1", "item#i2", "item#i4"]),  # an empty value is still an attribute
        ("item[@note = @kind]", []),
        ("item[@id = ../item/@id]", ["item#i1", "item#i2", "item#i3", "item#i4"]),
        ("item[@kind = ../item[2]/@kind]", ["item#i2"]),
        ("count(//@*[. = 'x'])", 2.0),
        ("//item[@kind='y']/@*", ["@id=i2", "@price=4", "@kind=y"]),
        ("name(//@note)", "note"),
        ("name(item/@*[2])", "price"),
    ],
)
def test_attribute_nodes(query, expected):
    check(ATTRS, query, expected)


def test_attribute_result_text_is_its_value():
    doc = parse(ATTRS)
    assert [e.text for e in doc.xpath("//@price")] == ["2.5", "4", ""]
    assert [e.text for e in doc.xpath("//@id")] == ["i1", "i2", "i3", "i4"]
    assert doc.xpath_string("//@id") == "i1"
    assert [e.text for e in parse("<r>a<b/>c</r>").xpath("text()")] == ["a", "c"]


UNION = '<r><a id="a1"><b id="b1"/><c id="c1"/><b id="b2"/></a><c id="c2"/></r>'


@pytest.mark.parametrize(
    "context, query, expected",
    [
        ("a", "b | c", ["b#b1", "c#c1", "b#b2"]),
        ("a", "c | b", ["b#b1", "c#c1", "b#b2"]),
        ("a", "c | b | self::a", ["a#a1", "b#b1", "c#c1", "b#b2"]),
        ("a", "zz | c", ["c#c1"]),
        ("a", "b[1] | b[2] | b[1]", ["b#b1", "b#b2"]),
        ("a", "count(b | c)", 3.0),
        (None, "a/b | c", ["b#b1", "b#b2", "c#c2"]),
        (None, "//c | a", ["a#a1", "c#c1", "c#c2"]),
        (None, "a/* | //b", ["b#b1", "c#c1", "b#b2"]),
        (None, "(a | c)/@id", ["@id=a1", "@id=c2"]),
    ],
)
def test_unions(context, query, expected):
    check(UNION, query, expected, context=context)


# Documented differences from lxml: lxml drops the document node from its
# results, Element context makes a leading "/" relative to the element, and
# names are matched as written (there are no namespaces).
@pytest.mark.parametrize(
    "xml, context, query, expected, lxml_gives",
    [
        (AXES, "a/c/d", "ancestor::node()", ["/", "r#r0", "a#a1", "c#c1"], ["r#r0", "a#a1", "c#c1"]),
        (AXES, None, "..", ["/"], []),
        (AXES, None, "/", ["/"], []),
        (AXES, "a", "/b", ["b#b1"], []),
        (AXES, "a", "//b", ["b#b1"], ["b#b1", "b#b2"]),
        (AXES, None, "count(namespace::*)", 0.0, 1.0),  # lxml lists the xml namespace
        # An element's attributes come before its children in document order,
        # so the children follow an attribute; libxml2 starts after the element.
        (
            AXES,
            "a",
            "@x/following::*",
            ["b#b1", "c#c1", "d#d1", "e#e1", "f#f1", "b#b2", "g#g1"],
            ["f#f1", "b#b2", "g#g1"],
        ),
        (AXES, "a", "count(@y/following::text())", 4.0, 1.0),
    ],
)
def test_documented_differences(xml, context, query, expected, lxml_gives):
    check(xml, query, expected, context=context, lxml_gives=lxml_gives)


def test_prefixes_are_part_of_names():
    # lxml refuses a prefix that the query does not bind; Vantrove reads the
    # prefix as part of the name, declared or not.
    xml = '<r xmlns:p="urn:p"><p:i id="i1"/><q:i id="i2"/><i id="i3"/></r>'
    with pytest.raises(etree.XPathEvalError):
        etree.fromstring(xml.replace("q:", "p:")).xpath("count(p:i)")
    doc = parse(xml)
    assert [vantrove_key(e) for e in doc.xpath("p:i | q:i")] == ["p:i#i1", "q:i#i2"]
    assert [vantrove_key(e) for e in doc.xpath("i")] == ["i#i3"]
    assert doc.evaluate("local-name(p:i)") == "i"
    assert doc.evaluate("name(q:i)") == "q:i"
    assert doc.evaluate("namespace-uri(p:i)") == ""


# Comments and processing instructions, kept with comments=True; a CDATA
# section is character data, one text node with the text around it.
KINDS = '<r><!--c1--><a id="a1">t<![CDATA[<x>]]>u</a><?pi data?><b id="b1"/><?q?></r>'

# The parser keeps a CDATA section as a text node of its own beside the text
# around it, so a/text() is three nodes where XPath 1.0 (and lxml) has one.
CDATA_SPLIT = pytest.mark.xfail(strict=True, reason="a CDATA section is a text node apart from its neighbours")


@pytest.mark.parametrize(
    "query, expected",
    [
        ("comment()", ["comment:c1"]),
        ("processing-instruction()", ["pi:pi", "pi:q"]),
        ("processing-instruction('pi')", ["pi:pi"]),
        ("node()", ["comment:c1", "a#a1", "pi:pi", "b#b1", "pi:q"]),
        pytest.param("count(//node())", 7.0, marks=CDATA_SPLIT),
        ("comment()/following-sibling::*", ["a#a1", "b#b1"]),
        ("*[preceding-sibling::processing-instruction()]", ["b#b1"]),
        ("processing-instruction()[2]/preceding-sibling::node()[1]", ["b#b1"]),
        ("string(comment())", "c1"),
        ("name(processing-instruction())", "pi"),
        ("local-name(processing-instruction()[2])", "q"),
        ("string(processing-instruction())", "data"),
        ("string(processing-instruction('q'))", ""),
        ("string()", "t<x>u"),  # comments and processing instructions are not text
        ("count(//comment() | //processing-instruction())", 3.0),
        pytest.param("a/text()", ["'t<x>u'"], marks=CDATA_SPLIT),
        pytest.param("count(a/text())", 1.0, marks=CDATA_SPLIT),
        pytest.param("string(a/text())", "t<x>u", marks=CDATA_SPLIT),
        ("string-length(a)", 5.0),
        pytest.param("a[text() = 't<x>u']", ["a#a1"], marks=CDATA_SPLIT),
    ],
)
def test_comments_processing_instructions_and_cdata(query, expected):
    check(KINDS, query, expected, options={"comments": True})


REFS = '<r a="x&amp;y" id="r1"><b id="b1">&lt;&#65;&#x42;</b></r>'


@pytest.mark.parametrize(
    "query, expected, lxml_gives, options",
    [
        # Decoded on request, references read as lxml reads them
        ("string(@a)", "x&y", SAME, {"unescape": True}),
        ("b = '<AB'", True, SAME, {"unescape": True}),
        ("string-length(b)", 3.0, SAME, {"unescape": True}),
        ("substring(b, 2, 1)", "A", SAME, {"unescape": True}),
        # Kept as written by default
        ("string(@a)", "x&amp;y", "x&y", {}),
        ("string-length(b)", 15.0, 3.0, {}),
    ],
)
def test_references(query, expected, lxml_gives, options):
    check(REFS, query, expected, lxml_gives=lxml_gives, options=options)


def test_element_context_starts_at_the_element():
    doc = parse(AXES)
    (f,) = doc.xpath("f")
    assert [vantrove_key(e) for e in f.xpath("//b")] == ["b#b2"]
    assert [vantrove_key(e) for e in f.xpath("b | g")] == ["b#b2", "g#g1"]
    assert [vantrove_key(e) for e in f.xpath(".")] == ["f#f1"]
