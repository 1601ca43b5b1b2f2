"""Namespace-aware queries (namespaces=), each answered by lxml with the same mapping at test time."""

import collections.abc
import math
import threading

import pytest
from lxml import etree

from _vantrove import parse

ATOM = "http://www.w3.org/2005/Atom"
MEDIA = "http://search.yahoo.com/mrss/"
SOAP = "http://schemas.xmlsoap.org/soap/envelope/"
SVG = "http://www.w3.org/2000/svg"
XLINK = "http://www.w3.org/1999/xlink"
XHTML = "http://www.w3.org/1999/xhtml"
XML = "http://www.w3.org/XML/1998/namespace"

# A feed in the default namespace; an entry written with another prefix for
# the same URI; the default rebound deeper and undeclared in a subtree.
ATOM_FEED = f"""<feed xmlns="{ATOM}" xmlns:media="{MEDIA}" id="feed" xml:lang="en">
  <title id="t0" type="text">Example</title>
  <entry id="e1">
    <title id="t1">First</title>
    <link id="l1" href="http://example.org/1" rel="alternate"/>
    <media:thumbnail id="m1" url="thumb.png" media:width="75"/>
  </entry>
  <a:entry xmlns:a="{ATOM}" id="e2">
    <a:title id="t2">Second</a:title>
    <title id="t3" xmlns="urn:other">Not Atom</title>
    <a:link id="l2" a:href="http://example.org/2"/>
  </a:entry>
  <entry id="e3" xmlns="">
    <title id="t4">No namespace</title>
  </entry>
</feed>"""

# The same prefix bound to another URI in a subtree, and unprefixed children
# of prefixed parents (in no namespace: SOAP bodies have no default).
SOAP_ENVELOPE = f"""<soap:Envelope xmlns:soap="{SOAP}" xmlns:m="urn:stock" id="env">
  <soap:Header id="h"><m:Auth id="auth" soap:mustUnderstand="1">token</m:Auth></soap:Header>
  <soap:Body id="b">
    <m:GetPrice id="gp1"><m:Item id="i1">IBM</m:Item><Item id="i2">plain</Item></m:GetPrice>
    <m:GetPrice id="gp2" xmlns:m="urn:stock-v2"><m:Item id="i3" m:qty="3">MSFT</m:Item></m:GetPrice>
  </soap:Body>
</soap:Envelope>"""

# Attributes with prefixes, one URI under two prefixes, and a subtree in
# another default namespace.
SVG_IMAGE = f"""<svg xmlns="{SVG}" xmlns:xlink="{XLINK}" id="svg" width="100">
  <defs id="defs"><circle id="c" r="5"/></defs>
  <use id="u1" xlink:href="#c" x="1"/>
  <g id="g" xmlns:l="{XLINK}"><use id="u2" l:href="#c" l:title="two"/><text id="txt">label</text></g>
  <foreignObject id="fo"><div xmlns="{XHTML}" id="div"><p id="p">hi</p></div></foreignObject>
</svg>"""

ATOM_NS = {"atom": ATOM, "m": MEDIA, "o": "urn:other"}
SOAP_NS = {"s": SOAP, "m": "urn:stock", "m2": "urn:stock-v2"}
SVG_NS = {"svg": SVG, "xl": XLINK, "h": XHTML}


def vantrove_key(node):
    """Elements by id, attributes by owner id, local name and value, text by its value."""
    xml = node.to_xml(False)
    if xml.startswith("<"):
        return "#" + node.attr("id")
    if node.name:
        owner = node.xpath("..")[0].attr("id")
        return f"@{owner}/{node.name.rpartition(':')[2]}={node.text}"
    return repr(node.text)


def lxml_key(node):
    if isinstance(node, etree._Element):
        return "#" + node.get("id")
    if getattr(node, "is_attribute", False):
        return f"@{node.getparent().get('id')}/{etree.QName(node.attrname).localname}={node}"
    return repr(str(node))


def normal(value, key):
    if isinstance(value, list):
        return [key(n) for n in value]
    if isinstance(value, float) and math.isnan(value):
        return "NaN"
    return value


def check(xml, query, namespaces):
    """Vantrove's answer to the query, asserted equal to lxml's; returned for further checks."""
    expected = normal(etree.fromstring(xml).xpath(query, namespaces=namespaces), lxml_key)
    got = normal(parse(xml).evaluate(query, namespaces=namespaces), vantrove_key)
    assert got == expected, query
    return got


ATOM_QUERIES = [
    "//atom:entry",
    "//atom:title",
    "/atom:feed/atom:entry/atom:title",
    "//o:title",
    "//title",
    "//entry/title",
    "//atom:*",
    "//m:*",
    "//*",
    "//@m:width",
    "//@*",
    "count(//@*)",
    "//atom:entry/@*",
    "//atom:link/@href",
    "//atom:link/@atom:href",
    "//@atom:*",
    "//*[local-name() = 'title']",
    "//*[namespace-uri() = 'urn:other']",
    "//*[namespace-uri() = '']",
    "//*[not(namespace-uri())]",
    "name(//atom:entry[2])",
    "local-name(//atom:entry[2])",
    "namespace-uri(//atom:entry[2])",
    "name(/*)",
    "name(//@m:width)",
    "local-name(//@m:width)",
    "namespace-uri(//@m:width)",
    "namespace-uri(//atom:link/@href)",
    "//atom:title | //o:title",
    "//o:title | //title | //m:thumbnail",
    "//atom:entry[atom:title = 'Second']",
    "//atom:entry[atom:title]/@id",
    "count(//atom:entry)",
    "count(//atom:entry/*)",
    "//atom:entry[@id = 'e2']/*",
    "//atom:entry[last()]",
    "//atom:entry[1]/atom:*[2]",
    "//@xml:lang",
    "namespace-uri(//@xml:lang)",
    "local-name(//@xml:lang)",
    "string(//atom:title[1])",
    "//atom:title/text()",
    "//node()[self::atom:title]",
    "//atom:title/..",
    "//atom:title/parent::atom:*",
    "//m:thumbnail/ancestor::atom:*",
    "//o:title/preceding-sibling::atom:*",
    "//atom:title/following::atom:title",
    "//*[name() = 'a:entry']",
    "//*[starts-with(name(), 'media:')]",
    "sum(//@m:width)",
    "//atom:entry[m:thumbnail/@m:width > 50]",
    "//atom:entry[.//o:title]",
    "//atom:link[@href = 'http://example.org/1']",
    "boolean(//atom:entry[@xmlns])",
    "count(//@xmlns)",
    "//atom:feed",
    "//feed",
]

SOAP_QUERIES = [
    "/s:Envelope/s:Body/m:GetPrice",
    "//m:Item",
    "//m2:Item",
    "//m2:*",
    "//Item",
    "//m:GetPrice/Item",
    "//m:GetPrice/*",
    "//s:*",
    "//@s:mustUnderstand",
    "//@m2:qty",
    "//@m:qty",
    "//m:Auth[@s:mustUnderstand = '1']",
    "string(//m:Auth)",
    "count(//m:* | //m2:*)",
    "//m:Item | //m2:Item | //Item",
    "namespace-uri(//m2:Item)",
    "name(//m2:Item)",
    "local-name(//Item)",
    "namespace-uri(//Item)",
    "//*[local-name() = 'Item'][namespace-uri() = 'urn:stock-v2']",
    "//s:Body//*[namespace-uri() != '']",
    "//s:Body/*[2]/m2:Item/@*",
]

SVG_QUERIES = [
    "//svg:use",
    "//svg:use/@xl:href",
    "//@xl:*",
    "//svg:use[@xl:href = '#c']",
    "//svg:use/@href",
    "//use",
    "//h:div/h:p",
    "//h:*",
    "//svg:*[not(self::svg:use)]",
    "//svg:g/svg:*",
    "count(//svg:*)",
    "count(//@*)",
    "//svg:svg/@*",
    "local-name(//@xl:title)",
    "name(//@xl:title)",
    "name(//@xl:href)",
    "namespace-uri(//h:p)",
    "//svg:text/text()",
    "//*[@x]",
    "//*[@xl:href and @x]",
    "//svg:foreignObject//*",
    "//svg:circle/@r + //svg:use/@x",
]


@pytest.mark.parametrize(
    "xml, namespaces, query",
    [(ATOM_FEED, ATOM_NS, q) for q in ATOM_QUERIES]
    + [(SOAP_ENVELOPE, SOAP_NS, q) for q in SOAP_QUERIES]
    + [(SVG_IMAGE, SVG_NS, q) for q in SVG_QUERIES],
)
def test_namespace_aware_queries_agree_with_lxml(xml, namespaces, query):
    check(xml, query, namespaces)


def test_the_samples_have_answers():
    # The tables above compare; these rows pin that the comparisons are not
    # all empty on both sides.
    assert check(ATOM_FEED, "//atom:entry", ATOM_NS) == ["#e1", "#e2"]
    assert check(ATOM_FEED, "//atom:title", ATOM_NS) == ["#t0", "#t1", "#t2"]
    assert check(SOAP_ENVELOPE, "//m2:Item", SOAP_NS) == ["#i3"]
    assert check(SVG_IMAGE, "//@xl:href", SVG_NS) == ["@u1/href=#c", "@u2/href=#c"]
    assert check(ATOM_FEED, "count(//@*)", ATOM_NS) == 19


@pytest.mark.parametrize(
    "namespaces",
    [
        {"feed": ATOM, "med": MEDIA, "other": "urn:other"},  # prefixes the document never writes
        {"a": ATOM, "media": MEDIA, "o": "urn:other"},  # the document's own, for the other elements
    ],
)
@pytest.mark.parametrize("query", ["//{a}:entry", "//{a}:entry/{m}:*", "//@{m}:width", "//{o}:title/.."])
def test_the_mapping_chooses_the_prefixes(namespaces, query):
    a, m, o = namespaces
    assert check(ATOM_FEED, query.format(a=a, m=m, o=o), namespaces)


def test_element_queries_take_the_mapping_too():
    doc = parse(SOAP_ENVELOPE)
    lxml_doc = etree.fromstring(SOAP_ENVELOPE)
    body = doc.xpath("//s:Body", namespaces=SOAP_NS)[0]
    lxml_body = lxml_doc.xpath("//s:Body", namespaces=SOAP_NS)[0]
    for query in ["m:GetPrice/m:Item", "*/m2:Item", "count(.//m:*)", "namespace-uri()", "local-name(*[2])"]:
        expected = normal(lxml_body.xpath(query, namespaces=SOAP_NS), lxml_key)
        assert normal(body.evaluate(query, namespaces=SOAP_NS), vantrove_key) == expected, query
    assert [vantrove_key(e) for e in body.xpath("*/m2:Item", namespaces=SOAP_NS)] == ["#i3"]
    assert doc.xpath_string("//m2:Item", namespaces=SOAP_NS) == "MSFT"
    assert doc.xpath_string("namespace-uri(/*)", namespaces=SOAP_NS) == SOAP


def test_without_a_mapping_names_are_matched_as_written():
    doc = parse(SOAP_ENVELOPE)
    assert [vantrove_key(e) for e in doc.xpath("//m:Item")] == ["#i1", "#i3"]
    assert [vantrove_key(e) for e in doc.xpath("//Item")] == ["#i2"]
    assert doc.evaluate("namespace-uri(/*)") == ""
    assert doc.evaluate("local-name(/*)") == "Envelope"
    # Declarations are attributes like any other.
    assert doc.evaluate("count(/*/@*)") == 3.0
    assert parse(ATOM_FEED).xpath("//atom:entry") == []


def test_an_empty_mapping_is_namespace_aware():
    doc = parse(ATOM_FEED)
    assert [vantrove_key(e) for e in doc.xpath("//entry", namespaces={})] == ["#e3"]
    assert doc.evaluate("namespace-uri(/*)", namespaces={}) == ATOM
    assert doc.evaluate("count(/*/@*)", namespaces={}) == 2.0  # id and xml:lang


@pytest.mark.parametrize("method", ["xpath", "xpath_string", "evaluate"])
@pytest.mark.parametrize("query", ["//p:a", "/r/p:*", "//a[p:b]", "count(//@p:x)", "//a | //p:b"])
def test_a_prefix_missing_from_the_mapping_is_an_error(method, query):
    # lxml finds out when evaluation reaches the name; the prefixes of a
    # query are resolved when it is compiled, so nothing is evaluated.
    with pytest.raises(etree.XPathEvalError, match="Undefined namespace prefix"):
        etree.fromstring("<r><a><b/></a></r>").xpath(query, namespaces={"q": "urn:q"})
    with pytest.raises(ValueError, match=r"^Undefined namespace prefix 'p' at column \d+"):
        getattr(parse("<r/>"), method)(query, namespaces={"q": "urn:q"})
    with pytest.raises(ValueError, match="Undefined namespace prefix 'p'"):
        parse("<r/>").root.xpath(query, namespaces={"q": "urn:q"})


@pytest.mark.parametrize(
    "namespaces, error, message",
    [
        ([("a", "urn:a")], TypeError, "namespaces must be a mapping"),
        ("a", TypeError, "namespaces must be a mapping"),
        ({"a": 1}, TypeError, "str prefixes to str URIs"),
        ({None: "urn:a"}, TypeError, "str prefixes to str URIs"),
        ({b"a": "urn:a"}, TypeError, "str prefixes to str URIs"),
        ({"": "urn:a"}, ValueError, "empty namespace prefix"),
        ({"a": ""}, ValueError, "empty namespace URI for prefix 'a'"),
        ({"xml": "urn:a"}, ValueError, "'xml' is bound to"),
        ({"a": "\ud800"}, UnicodeEncodeError, "surrogate"),
    ],
)
def test_mappings_are_checked(namespaces, error, message):
    doc = parse("<r/>")
    for call in (doc.xpath, doc.xpath_string, doc.evaluate, doc.root.xpath, doc.root.evaluate):
        with pytest.raises(error, match=message):
            call("/r", namespaces=namespaces)


def test_any_mapping_is_accepted():
    class Prefixes(collections.abc.Mapping[str, str]):
        def __init__(self, pairs):
            self.pairs = dict(pairs)

        def __getitem__(self, key):
            return self.pairs[key]

        def __iter__(self):
            return iter(self.pairs)

        def __len__(self):
            return len(self.pairs)

    doc = parse(ATOM_FEED)
    assert [vantrove_key(e) for e in doc.xpath("//x:entry", namespaces=Prefixes({"x": ATOM}))] == ["#e1", "#e2"]
    assert doc.xpath("//atom:feed", namespaces={"atom": ATOM, "xml": XML})[0].name == "feed"


@pytest.mark.parametrize("unescape", [False, True])
def test_uris_compare_as_a_namespace_parser_reads_them(unescape):
    # References in a declaration are decoded before URIs are compared,
    # whether or not the document's text is.
    xml = '<r xmlns="urn:a&amp;b" id="r"><x id="x1"/><y xmlns:p="urn:a&#38;b" id="y"><p:x id="x2"/></y></r>'
    namespaces = {"t": "urn:a&b"}
    lxml_answer = normal(etree.fromstring(xml).xpath("//t:x", namespaces=namespaces), lxml_key)
    doc = parse(xml, unescape=unescape)
    assert [vantrove_key(e) for e in doc.xpath("//t:x", namespaces=namespaces)] == lxml_answer == ["#x1", "#x2"]
    assert doc.evaluate("namespace-uri(/*)", namespaces=namespaces) == "urn:a&b"


def test_names_and_functions_where_lxml_cannot_follow():
    # A prefix bound nowhere (lxml refuses such a document): the node is in
    # no namespace and keeps its whole name as its local name.
    doc = parse('<q:r xmlns:p="urn:p" q:a="1"><p:x/><x/></q:r>')
    ns = {"p": "urn:p"}
    assert doc.evaluate("local-name(/*)", namespaces=ns) == "q:r"
    assert doc.evaluate("namespace-uri(/*)", namespaces=ns) == ""
    assert doc.evaluate("local-name(/*)") == "r"  # without a mapping, as before
    assert doc.evaluate("count(//p:x)", namespaces=ns) == 1.0
    assert doc.evaluate("count(/*/x)", namespaces=ns) == 1.0
    assert doc.evaluate("local-name(/*/@*[1])", namespaces=ns) == "q:a"  # the declaration is no attribute


def test_threads_share_the_resolved_namespaces():
    # The first namespace-aware queries of a document resolve its namespaces
    # in several threads at once; every one must see the finished table.
    entries = "".join(f'<e:entry id="{k}" xmlns:e="{ATOM}"/><entry id="n{k}"/>' for k in range(2000))
    doc = parse(f'<feed xmlns="{ATOM}">{entries}</feed>')
    counts = []
    barrier = threading.Barrier(4)

    def run():
        barrier.wait()
        counts.append(doc.evaluate("count(//a:entry)", namespaces={"a": ATOM}))

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert counts == [4000.0] * 4
