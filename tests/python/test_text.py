"""Text as documents hold it: CDATA sections, references decoded on request,
comments and processing instructions on request, declared encodings, and
output that gives back what was read."""

import codecs

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from _vantrove import Document, parse, parse_file

DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>'


@pytest.mark.parametrize("make", [parse, Document], ids=["parse", "Document"])
def test_options_are_keywords(make, tmp_path):
    xml = "<r a='&lt;'>x &amp; y<!--c--></r>"
    assert make(xml).root.text == "x &amp; y"
    assert make(xml, unescape=True).root.text == "x & y"
    assert make(xml, unescape=True).root.attrs == {"a": "<"}
    assert len(make(xml, comments=True).xpath("comment()")) == 1
    assert make(xml).xpath("comment()") == []
    with pytest.raises(TypeError):
        make(xml, True)
    path = tmp_path / "doc.xml"
    path.write_text(xml)
    assert parse_file(str(path), unescape=True, comments=True).root.to_xml(False) == '<r a="&lt;">x &amp; y<!--c--></r>'


@pytest.mark.parametrize(
    "xml, section",
    [
        # CDATA is kept as a node and written back as a section, undecoded.
        ("<d><![CDATA[<p>Hello</p>]]></d>", "<![CDATA[<p>Hello</p>]]>"),
        ("<d>a <![CDATA[b & c]]> d</d>", "<![CDATA[b & c]]>"),
        ("<d><![CDATA[x]]y&amp;]]></d>", "<![CDATA[x]]y&amp;]]>"),
    ],
)
def test_cdata_sections(xml, section):
    for unescape in (False, True):
        doc = parse(xml, unescape=unescape)
        assert doc.root.to_xml(False) == xml
        assert doc.root.to_xml() == xml + "\n"
        assert [n.to_xml() for n in doc.xpath("node()") if n.to_xml().startswith("<![")] == [section]


@pytest.mark.parametrize(
    "xml, raw, decoded",
    [
        ("<t>Tom &amp; Jerry</t>", "Tom &amp; Jerry", "Tom & Jerry"),
        ("<t>&lt;&gt;&quot;&apos;</t>", "&lt;&gt;&quot;&apos;", "<>\"'"),
        ("<t>&#65;&#x42;&#xe9;&#8364;&#x1F600;</t>", "&#65;&#x42;&#xe9;&#8364;&#x1F600;", "ABé€😀"),
        ("<t>&nbsp;&unknown; &#xD800;</t>", "&nbsp;&unknown; &#xD800;", "&nbsp;&unknown; &#xD800;"),
        ("<t>a\r\nb\rc</t>", "a\r\nb\rc", "a\nb\nc"),
    ],
)
def test_text_references(xml, raw, decoded):
    assert parse(xml).root.text == raw
    assert parse(xml, unescape=True).root.text == decoded
    assert parse(xml, unescape=True).xpath_string("text()") == decoded
    # Undecoded output is the input; decoded output reads back the same.
    assert parse(xml).root.to_xml(False) == xml
    assert parse(parse(xml, unescape=True).to_xml(), unescape=True).root.text == decoded


def test_malformed_references_are_kept_and_bare_ampersands_escaped():
    xml = "<t>&amp &#; &#x110000; & x</t>"
    assert parse(xml).root.text == parse(xml, unescape=True).root.text == "&amp &#; &#x110000; & x"
    assert parse(xml).root.to_xml(False) == "<t>&amp;amp &amp;#; &#x110000; &amp; x</t>"


@pytest.mark.parametrize(
    "value, raw, decoded",
    [
        ("plain", "plain", "plain"),
        ("x &amp; y", "x &amp; y", "x & y"),
        ("&#34;&apos;&#x3C;", "&#34;&apos;&#x3C;", "\"'<"),
        ("a\tb\nc\r\nd", "a\tb\nc\r\nd", "a b c d"),
        ("&#9;&#10;&#13;", "&#9;&#10;&#13;", "\t\n\r"),
        ("&nbsp;", "&nbsp;", "&nbsp;"),
    ],
)
def test_attribute_values(value, raw, decoded):
    xml = f'<r a="{value}" b="{value}"/>'
    assert parse(xml).root.attrs == {"a": raw, "b": raw}
    doc = parse(xml, unescape=True)
    assert doc.root.attrs == {"a": decoded, "b": decoded}
    assert doc.root.attr("a") == decoded
    assert doc.xpath_string("@a") == decoded
    assert parse(doc.to_xml(), unescape=True).root.attrs == {"a": decoded, "b": decoded}


# Queries see decoded values: comparisons, numbers and string functions.
DECODED = parse(
    "<r><i n='a&amp;b'>Tom &amp; Jerry</i><i n='&#60;'>&#52;&#50;</i><i n='x'>caf&#xe9;</i></r>", unescape=True
)


@pytest.mark.parametrize(
    "query, count",
    [
        ("i[. = 'Tom & Jerry']", 1),
        ("i[@n = 'a&b']", 1),
        ("i[@n = '<']", 1),
        ("i[. = 42]", 1),
        ("i[string-length(.) = 11]", 1),
        ("i[contains(., '&')]", 1),
        ("i[starts-with(@n, 'a&')]", 1),
        ("i[substring-after(., '& ') = 'Jerry']", 1),
        ("i[. = 'café']", 1),
        ("i[. = 'Tom &amp; Jerry']", 0),
    ],
)
def test_queries_see_decoded_values(query, count):
    assert len(DECODED.xpath(query)) == count


@pytest.mark.parametrize(
    "xml, kept",
    [
        ("<r>a<!--c-->b<?pi data?></r>", ["c", "pi"]),
        ("<!--lead--><?style x?><r/><!--tail-->", ["lead", "style", "tail"]),
    ],
)
def test_comments_and_processing_instructions(xml, kept):
    doc = parse(xml, comments=True)
    nodes = [n for n in doc.xpath("//node()") if n.to_xml().startswith(("<!--", "<?"))]
    assert [n.name or n.to_xml()[4:-4] for n in nodes] == kept
    # Text values leave them out.
    assert doc.root.text == parse(xml).root.text
    assert [n.to_xml() for n in doc.xpath("//comment()")] == [
        f"<!--{c}-->\n" for c in kept if c in ("c", "lead", "tail")
    ]


def test_document_output_keeps_prolog_with_comments():
    xml = '<?xml version="1.0"?>\n<!-- licence -->\n<!DOCTYPE r SYSTEM "r>.dtd">\n<r>\n  <a/>\n</r>\n<!--end-->\n'
    expected = DECLARATION + '\n<!-- licence -->\n<!DOCTYPE r SYSTEM "r>.dtd">\n<r>\n  <a/>\n</r>\n<!--end-->\n'
    assert parse(xml, comments=True).to_xml() == expected
    assert parse(xml).to_xml() == DECLARATION + "\n<r>\n  <a/>\n</r>\n"


@pytest.mark.parametrize(
    "xml, root",
    [
        ("<!DOCTYPE r [<!ENTITY x ']><q>'>]><r><a/></r>", "r"),
        ('<!DOCTYPE r SYSTEM "a>b.dtd"><r/>', "r"),
        ("<!DOCTYPE r [<!-- ]> --><?p ]>?>]><r/>", "r"),
    ],
)
def test_doctype_is_skipped_whole(xml, root):
    doc = parse(xml)
    assert doc.root.name == root
    assert [n.name for n in doc.xpath("/node()")] == [root]


def test_nothing_outside_the_root_is_text():
    doc = parse(b'\xef\xbb\xbf<?xml version="1.0"?>\n<r><a/></r>\n')
    assert doc.xpath("/text()") == []
    assert [n.name for n in doc.xpath("/node()")] == ["r"]
    assert len(doc.xpath("//text()")) == 0
    assert doc.xpath("//following-sibling::*") == []


TEXT = "<r a='é€'>café – “quoted” €</r>"


def utf(codec, bom):
    return (bom if bom else b"") + TEXT.encode(codec)


@pytest.mark.parametrize(
    "data, text",
    [
        (utf("utf-16-le", codecs.BOM_UTF16_LE), "café – “quoted” €"),
        (utf("utf-16-be", codecs.BOM_UTF16_BE), "café – “quoted” €"),
        (utf("utf-32-le", codecs.BOM_UTF32_LE), "café – “quoted” €"),
        (utf("utf-32-be", codecs.BOM_UTF32_BE), "café – “quoted” €"),
        (utf("utf-16-le", None), "café – “quoted” €"),
        (codecs.BOM_UTF8 + TEXT.encode(), "café – “quoted” €"),
        (b'<?xml version="1.0" encoding="ISO-8859-1"?><r a="\xe9">caf\xe9 \xbd</r>', "café ½"),
        (b"<?xml version='1.0' encoding='windows-1252'?><r a='x'>caf\xe9 \x96 \x93q\x94 \x80</r>", "café – “q” €"),
        (b"<?xml  version = '1.0'\n  encoding\t=\t'Latin-1'  ?><r>\xe9</r>", "é"),
        (b'<?xml version="1.0" encoding="koi8-r"?><r>\xf0\xd2\xc9\xd7\xc5\xd4</r>', "Привет"),
        (b'<?xml version="1.0" encoding="Shift_JIS"?><r>\x93\xfa\x96\x7b</r>', "日本"),
        (b'<?xml version="1.0" encoding="ISO-8859-2"?><r>\xb1</r>', "ą"),
        # Bytes a codec cannot decode become U+FFFD.
        (b'<?xml version="1.0" encoding="Shift_JIS"?><r>\x81</r>', "\ufffd"),
        (b'<?xml version="1.0" encoding="windows-1252"?><r>\x81</r>', "\ufffd"),
        # Declarations that lie: the bytes are read as declared, or as they are.
        (b'<?xml version="1.0" encoding="ISO-8859-1"?><r>\xc3\xa9</r>', "Ã©"),
        (b'<?xml version="1.0" encoding="UTF-16"?><r>\xc3\xa9</r>', "é"),
        # A name no codec knows leaves the bytes as they are.
        (b'<?xml version="1.0" encoding="x-no-such"?><r>\xc3\xa9</r>', "é"),
    ],
)
def test_declared_encodings(data, text, tmp_path):
    assert parse(data).root.text == text
    assert parse(bytearray(data)).root.text == text
    path = tmp_path / "doc.xml"
    path.write_bytes(data)
    assert parse_file(str(path)).root.text == text
    assert parse_file(str(path), unescape=True).root.text == text


def test_undecodable_bytes_fail_only_where_read():
    doc = parse(b'<?xml version="1.0" encoding="UTF-8"?><r><a>\xe9</a><b>ok</b></r>')
    assert doc.xpath_string("b") == "ok"
    with pytest.raises(UnicodeDecodeError):
        doc.xpath_string("a")


def test_str_ignores_its_declaration():
    assert parse('<?xml version="1.0" encoding="ISO-8859-1"?><r>é</r>').root.text == "é"
    assert parse('<?xml version="1.0" encoding="UTF-16"?><r>é</r>').root.text == "é"


def test_utf16_tree_matches_utf8():
    xml = "<r>\n  <item id='1'>α &amp; β</item>\n  <item id='2'><![CDATA[<x>]]></item>\n</r>"
    for unescape in (False, True):
        wide = parse(codecs.BOM_UTF16_LE + xml.encode("utf-16-le"), unescape=unescape)
        narrow = parse(xml.encode(), unescape=unescape)
        assert wide.to_xml() == narrow.to_xml()
        assert wide.element_count == narrow.element_count == 3


# Round trips over generated well-formed documents, in the writer's own
# quoting (double quotes; no raw `>` in text or quotes in values, which the
# writer spells as references), with references, CDATA and comments.
PROPERTY = settings(max_examples=200, derandomize=True, deadline=None, suppress_health_check=[HealthCheck.too_slow])

names = st.from_regex(r"[A-Za-z_][A-Za-z0-9_.-]{0,5}", fullmatch=True)
characters = st.characters(blacklist_categories=["Cs"], blacklist_characters="&<>\"'")
references = st.one_of(
    st.sampled_from(["&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&nbsp;", "&e.1;"]),
    st.integers(0x20, 0x10FFFF)
    .filter(lambda c: not 0xD800 <= c <= 0xDFFF and c not in (0xFFFE, 0xFFFF))
    .flatmap(lambda c: st.sampled_from([f"&#{c};", f"&#x{c:x};", f"&#x{c:X};"])),
)
text_run = st.lists(st.one_of(st.text(characters, min_size=1, max_size=6), references), min_size=1, max_size=4).map(
    "".join
)
cdata = (
    st.text(st.characters(blacklist_categories=["Cs"]), max_size=8)
    .filter(lambda s: "]]>" not in s)
    .map(lambda s: f"<![CDATA[{s}]]>")
)
comment = (
    st.text(characters, max_size=6).filter(lambda s: not s.endswith("-") and "--" not in s).map(lambda s: f"<!--{s}-->")
)
attributes = st.dictionaries(
    names, st.lists(st.one_of(st.text(characters, max_size=4), references), max_size=3).map("".join), max_size=3
).map(lambda pairs: "".join(f' {k}="{v}"' for k, v in pairs.items()))


def element(children):
    def build(parts):
        name, attrs, content = parts
        body = "".join(content)
        return f"<{name}{attrs}/>" if not body else f"<{name}{attrs}>{body}</{name}>"

    return st.tuples(names, attributes, st.lists(children, max_size=4)).map(build)


def documents(pieces):
    return st.recursive(element(pieces), lambda inner: element(st.one_of(inner, pieces)), max_leaves=20)


plain_documents = documents(st.one_of(text_run, cdata))
commented_documents = documents(st.one_of(text_run, cdata, comment))


def tree(doc):
    return [(e.name, e.attrs, e.text) for e in doc.xpath("descendant-or-self::*")]


@PROPERTY
@given(plain_documents)
def test_compact_output_is_the_input(xml):
    assert parse(xml).to_xml(False) == DECLARATION + xml
    assert parse(xml).root.to_xml(False) == xml


@PROPERTY
@given(commented_documents)
def test_compact_output_with_comments_is_the_input(xml):
    assert parse(xml, comments=True).root.to_xml(False) == xml


@PROPERTY
@given(commented_documents)
def test_decoded_documents_read_back_the_same(xml):
    doc = parse(xml, unescape=True, comments=True)
    again = parse(doc.to_xml(False), unescape=True, comments=True)
    assert tree(again) == tree(doc)
    assert again.to_xml(False) == doc.to_xml(False)
    pretty = parse(doc.to_xml(), unescape=True, comments=True)
    assert pretty.to_xml() == doc.to_xml()


@PROPERTY
@given(commented_documents)
def test_pretty_output_is_idempotent(xml):
    for unescape in (False, True):
        once = parse(xml, unescape=unescape, comments=True).to_xml()
        assert parse(once, unescape=unescape, comments=True).to_xml() == once
