"""XML output through Document.to_xml and Element.to_xml."""

import pytest

from _vantrove import parse

DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>'


@pytest.mark.parametrize(
    "xml, compact, pretty",
    [
        ("<r><a>x</a><b/></r>", "<r><a>x</a><b/></r>", "<r>\n  <a>x</a>\n  <b/>\n</r>\n"),
        (
            "<r><a><b>t</b></a></r>",
            "<r><a><b>t</b></a></r>",
            "<r>\n  <a>\n    <b>t</b>\n  </a>\n</r>\n",
        ),
        ("<a>x y</a>", "<a>x y</a>", "<a>x y</a>\n"),
        ("<a>x<!--c-->y</a>", "<a>xy</a>", "<a>xy</a>\n"),
        # Mixed content is written as it stands, with nothing added inside.
        ("<r>x<a/>y</r>", "<r>x<a/>y</r>", "<r>x<a/>y</r>\n"),
        # Whitespace between elements is layout: compact output keeps it,
        # pretty output puts its own in its place.
        ("<r>\n  <a/>\n</r>", "<r>\n  <a/>\n</r>", "<r>\n  <a/>\n</r>\n"),
        ("<r>\r\n<a/></r>", "<r>\r\n<a/></r>", "<r>\n  <a/>\n</r>\n"),
        # Empty elements are always self-closed.
        ("<e></e>", "<e/>", "<e/>\n"),
        ("<r><e></e><f/></r>", "<r><e/><f/></r>", "<r>\n  <e/>\n  <f/>\n</r>\n"),
        # Attributes: double quotes, source order, duplicates kept, no value as "".
        ("<r a='1' b=\"2\"/>", '<r a="1" b="2"/>', '<r a="1" b="2"/>\n'),
        ('<r x="1" x="2"/>', '<r x="1" x="2"/>', '<r x="1" x="2"/>\n'),
        ("<r a>t</r>", '<r a="">t</r>', '<r a="">t</r>\n'),
        ("<r a=b/>", '<r a="" b=""/>', '<r a="" b=""/>\n'),
        ("<r a=''/>", '<r a=""/>', '<r a=""/>\n'),
        # Names are written as they are.
        ("<p:a.b-c xml:lang='en'/>", '<p:a.b-c xml:lang="en"/>', '<p:a.b-c xml:lang="en"/>\n'),
        ("<é ü='ß'>ø</é>", '<é ü="ß">ø</é>', '<é ü="ß">ø</é>\n'),
        # Comments and processing instructions are not kept by default; CDATA is.
        ("<r><!--c--><![CDATA[x]]><?pi d?>t</r>", "<r><![CDATA[x]]>t</r>", "<r><![CDATA[x]]>t</r>\n"),
        # An unclosed element is written closed.
        ("<r><a>t", "<r><a>t</a></r>", "<r>\n  <a>t</a>\n</r>\n"),
    ],
)
def test_element_output(xml, compact, pretty):
    root = parse(xml).root
    assert root.to_xml(False) == compact
    assert root.to_xml(True) == pretty
    assert root.to_xml() == pretty


@pytest.mark.parametrize(
    "xml, written",
    [
        # text: a bare & and < > replaced, quotes left alone; references kept
        ("<r>a&lt;b</r>", "<r>a&lt;b</r>"),
        ("<r>&amp;&#60;&#x3c;&unknown;</r>", "<r>&amp;&#60;&#x3c;&unknown;</r>"),
        ("<r>&amp &#60 &#x; &;</r>", "<r>&amp;amp &amp;#60 &amp;#x; &amp;;</r>"),
        ("<r>\"q\" 'a' > & x</r>", "<r>\"q\" 'a' &gt; &amp; x</r>"),
        ("<r>a&b<c/>></r>", "<r>a&amp;b<c/>&gt;</r>"),
        # attribute values: & < " ' replaced, > left alone
        ("<r a='say \"hi\" & <now>'/>", '<r a="say &quot;hi&quot; &amp; &lt;now>"/>'),
        ('<r a="it\'s"/>', '<r a="it&apos;s"/>'),
        ('<r a="x>y"/>', '<r a="x>y"/>'),
        ('<r a="&amp;&#34;"/>', '<r a="&amp;&#34;"/>'),
        ('<r a="& &amp"/>', '<r a="&amp; &amp;amp"/>'),
    ],
)
def test_escaping(xml, written):
    assert parse(xml).root.to_xml(False) == written


@pytest.mark.parametrize(
    "xml, compact, pretty",
    [
        ("<r><a>x</a><b/></r>", "<r><a>x</a><b/></r>", "<r>\n  <a>x</a>\n  <b/>\n</r>\n"),
        ("", "", ""),
        ("only text", "", ""),
        # Only the root element: top-level text and later elements are left out.
        ("<a/><b/>", "<a/>", "<a/>\n"),
        ("<a/>tail<b>x</b>", "<a/>", "<a/>\n"),
        ('<?xml version="1.0"?>\n<!DOCTYPE r>\n<r/>\n', "<r/>", "<r/>\n"),
        ("lead<r>t</r>", "<r>t</r>", "<r>t</r>\n"),
        ("</x><r/>", "<r/>", "<r/>\n"),
    ],
)
def test_document_output(xml, compact, pretty):
    doc = parse(xml)
    assert doc.to_xml(False) == DECLARATION + compact
    assert doc.to_xml(True) == DECLARATION + "\n" + pretty
    assert doc.to_xml() == DECLARATION + "\n" + pretty


def test_compact_document_output_has_no_line_feed():
    out = parse("<r><a>x</a><b><c/></b></r>").to_xml(False)
    assert "\n" not in out
    assert out.startswith(DECLARATION + "<r>")


@pytest.mark.parametrize(
    "pretty, indented",
    [
        (True, True),
        (False, False),
        (None, False),
        (0, False),
        (1, True),
        (2.5, True),
        (0.0, False),
        (-1, True),
    ],
)
def test_pretty_conversions(pretty, indented):
    doc = parse("<r><a/></r>")
    element_out = "<r>\n  <a/>\n</r>\n" if indented else "<r><a/></r>"
    document_out = DECLARATION + ("\n" if indented else "") + element_out
    assert doc.to_xml(pretty) == document_out
    assert doc.to_xml(pretty=pretty) == document_out
    assert doc.root.to_xml(pretty) == element_out
    assert doc.root.to_xml(pretty=pretty) == element_out


@pytest.mark.parametrize("bad", ["x", "", b"1", [], object()], ids=["str", "empty-str", "bytes", "list", "object"])
def test_pretty_rejects_other_types(bad):
    doc = parse("<r/>")
    with pytest.raises(TypeError):
        doc.to_xml(bad)
    with pytest.raises(TypeError):
        doc.root.to_xml(pretty=bad)


def test_to_xml_takes_one_argument():
    doc = parse("<r/>")
    with pytest.raises(TypeError):
        doc.to_xml(True, True)
    with pytest.raises(TypeError):
        doc.root.to_xml(indent=True)


def test_nested_element_starts_at_column_zero():
    doc = parse("<r><x><s k='v'><b/>t<c>u</c></s></x><s/></r>")
    (s,) = doc.xpath("x/s")
    assert s.to_xml() == '<s k="v"><b/>t<c>u</c></s>\n'
    assert s.to_xml(False) == '<s k="v"><b/>t<c>u</c></s>'
    assert doc.xpath("x/s/c")[0].to_xml() == "<c>u</c>\n"
    assert doc.root.children[1].to_xml() == "<s/>\n"


@pytest.mark.parametrize(
    "query, compact, pretty",
    [
        # a text node: its escaped value alone, with no line end
        ("a/text()", "1 &lt; 2 &amp; &gt;", "1 &lt; 2 &amp; &gt;"),
        ("a/@k", "", ""),  # an attribute node
        ("/", "", ""),  # the document node
        ("a", '<a k="v">1 &lt; 2 &amp; &gt;</a>', '<a k="v">1 &lt; 2 &amp; &gt;</a>\n'),
    ],
)
def test_output_by_kind_of_node(query, compact, pretty):
    doc = parse("<r><a k='v'>1 &lt; 2 &amp; ></a></r>")
    (node,) = doc.xpath(query)
    assert node.to_xml(False) == compact
    assert node.to_xml() == pretty


def test_output_of_text_and_null_nodes():
    doc = parse("<r>a > b &amp; 'c'</r>")
    (text,) = doc.xpath("text()")
    assert text.to_xml() == "a &gt; b &amp; 'c'"
    assert text.to_xml(True) == text.to_xml(False)
    assert parse("").root.to_xml() == ""
    assert parse("").root.to_xml(False) == ""
    assert parse("only text").root.to_xml() == ""


def test_long_values_are_written_whole():
    # Past 65535 bytes, with a multi-byte character across that boundary.
    run = "t" * 65534 + "é" + "end"
    value = "v" * 65535 + "ü" * 10 + "&"
    doc = parse(f'<r a="{value}"><b>{run}</b></r>')
    b = doc.root.children[0]
    assert b.text == run
    assert doc.root.attr("a") == value
    assert doc.root.attrs == {"a": value}
    assert doc.xpath_string("b") == run
    assert doc.xpath_string("b/text()") == run
    assert doc.xpath_string("@a") == value
    assert doc.root.to_xml(False) == f'<r a="{value[:-1]}&amp;"><b>{run}</b></r>'
    assert b.to_xml() == f"<b>{run}</b>\n"
    assert doc.to_xml(False) == DECLARATION + doc.root.to_xml(False)
    assert len(doc.xpath(f"b[string-length() = {len(run)}]")) == 1  # characters
    assert len(doc.xpath("b[ends-with(., 'éend')]")) == 1


def test_deep_document_is_written():
    # The parser opens 255 levels; the deeper elements become empty children
    # of the innermost open one.
    doc = parse("<a>" * 300 + "</a>" * 300)
    assert doc.to_xml(False) == DECLARATION + "<a>" * 255 + "<a/>" * 45 + "</a>" * 255
    opening = "".join("  " * depth + "<a>\n" for depth in range(255))
    closing = "".join("  " * depth + "</a>\n" for depth in reversed(range(255)))
    assert doc.root.to_xml() == opening + ("  " * 255 + "<a/>\n") * 45 + closing


def test_invalid_utf8_output_raises():
    doc = parse(b"<r><a>\xff</a><b/></r>")
    with pytest.raises(UnicodeDecodeError):
        doc.to_xml()
    with pytest.raises(UnicodeDecodeError):
        doc.root.to_xml(False)
    assert doc.root.children[1].to_xml() == "<b/>\n"


def test_output_is_new_text_each_time():
    doc = parse("<r/>")
    first, second = doc.to_xml(), doc.to_xml()
    assert first == second and first is not second
