"""validate and parse_file through Python."""

import os
import pathlib

import pytest

from _vantrove import parse, parse_file, validate


def unclosed(*names):
    return [f"Unclosed tag: <{n}>" for n in names]


def stray(name):
    return [f"End tag </{name}> without matching start tag"]


def mismatched(expected, got):
    return [f"Mismatched tags: expected </{expected}>, got </{got}>"]


XHTML_PAGE = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN"
  "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en">
<head>
  <meta http-equiv="Content-Type" content="text/html; charset=utf-8" />
  <title>Links</title>
  <link rel="stylesheet" href="/css/site.css" type="text/css"/>
  <script type="text/javascript" src="https://cdn.example.org/js/app.js"></script>
</head>
<body class='home'>
  <!-- navigation: <ul> of links -->
  <ul id="nav">
    <li><a href="http://example.org/">Home</a></li>
    <li><a href="https://example.org/docs/index.html?x=1&amp;y=2">Docs</a></li>
    <li><a href='/about/team/' title="a > b">About</a></li>
  </ul>
  <p>See <a href="mailto:me@example.org">mail</a> or<br/>call.</p>
  <img src="/img/logo.png" alt="logo"/>
  <script type="text/javascript"><![CDATA[ if (a < b && c > d) { x = "</p>"; } ]]></script>
</body>
</html>
"""


@pytest.mark.parametrize(
    "xml, messages",
    [
        ("", []),
        ("<r><a/>text</r>", []),
        ("just text", []),
        ("<a><b></a>", mismatched("b", "a") + unclosed("a")),
        ("</a>", stray("a")),
        ("<a><b>", unclosed("b", "a")),
        ("<a></A>", mismatched("a", "A")),
        ("<r><a></b></r>", mismatched("a", "b")),
        ("</a><a>", stray("a") + unclosed("a")),
        ("<a></b></c>", mismatched("a", "b") + stray("c")),
        # empty-element tags and blanks in end tags
        ("<a />", []),
        ("<a/>", []),
        ("<a>t</a >", []),
        ("<a>t</a\t>", []),
        ("<a>t</a\x0b>", []),  # vertical tab is whitespace here
        ("<a\tb='1'>t</a>", []),
        ("<a/", []),
        ("<a", unclosed("a")),
        # odd names
        ("< a></a>", stray("a")),
        ("<<a>", unclosed("<a")),
        ("<é></ü>", mismatched("é", "ü")),
        ("<a\x00b>", unclosed("a\x00b")),  # NUL is an ordinary name byte
        ("<a></a\x00>", mismatched("a", "a\x00")),
        # quoted attribute values hide "/" and ">"
        ('<a href="http://example.org/x">t</a>', []),
        ("<a title='x/y'>t</a>", []),
        ('<a title="x>y">t</a>', []),
        ('<a b="it\'s">t</a>', []),
        ("<a b='say \"hi\"'>t</a>", []),
        ('<a b="1"c="/">t</a>', []),
        ('<a b="/" />', []),
        ('<a b="x"/>', []),
        # an unterminated quote runs to the end: the tag stays open
        ('<a b="x>', unclosed("a")),
        ("<r><a b='x>", unclosed("a", "r")),
        ('<r><a b="x></a></r>', unclosed("a", "r")),
        # unquoted, a "/" makes the tag self-closing
        ("<a b=x/y>t</a>", stray("a")),
        # comments, CDATA, processing instructions and declarations
        ("<!-- <a> -->", []),
        ("<![CDATA[<a>]]>", []),
        ("<?pi <a>?>", []),
        ("<?xml version='1.0'?><r/>", []),
        ("<?><a>", unclosed("a")),
        ("<!- <a> -->", []),  # one dash makes a comment
        ("<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", []),
        ("<!x><a>", unclosed("a")),
        ("<r><!-- <a> ", unclosed("r")),
        ("<r><![CDATA[ </r>", unclosed("r")),
        ("<r><?pi ", unclosed("r")),
        # cut off at the end
        ("<r><", unclosed("r")),
        ("<a></", mismatched("a", "")),
        ("</", stray("")),
        ("<r></r", []),
        # realistic page
        (XHTML_PAGE, []),
        (XHTML_PAGE.replace("</ul>", ""), mismatched("ul", "body") + mismatched("body", "html") + unclosed("html")),
    ],
)
def test_validate_messages(xml, messages):
    assert validate(xml) == messages
    assert validate(xml.encode()) == messages


def test_validate_deep_nesting_has_no_limit():
    assert validate("<a>" * 10000 + "</a>" * 10000) == []
    messages = validate("<a>" * 10000)
    assert len(messages) == 10000 and set(messages) == {"Unclosed tag: <a>"}


@pytest.mark.parametrize(
    "call",
    [
        lambda: validate(xml="<a>"),
        lambda: validate("<a>"),
        lambda: validate(b"<a>"),
        lambda: validate(bytearray(b"<a>")),
    ],
    ids=["keyword", "str", "bytes", "bytearray"],
)
def test_validate_argument_forms(call):
    assert call() == unclosed("a")


@pytest.mark.parametrize("bad", [1, None, pathlib.Path("a.xml"), "\ud800"])
def test_validate_type_errors(bad):
    with pytest.raises(TypeError):
        validate(bad)


def test_validate_returns_a_new_list_each_call():
    first, second = validate("<a>"), validate("<a>")
    assert first == second and first is not second
    first.append("x")
    assert validate("<a>") == unclosed("a")
    empty_first, empty_second = validate("<a/>"), validate("<a/>")
    assert empty_first == [] and empty_first is not empty_second


@pytest.mark.parametrize(
    "xml, messages",
    [
        (b"<\xff>", ["Unclosed tag: <\\xff>"]),
        (b"<a></\xfe>", ["Mismatched tags: expected </a>, got </\\xfe>"]),
        (b"</\xc3>", ["End tag </\\xc3> without matching start tag"]),
        (b"<caf\xc3\xa9>", ["Unclosed tag: <caf\u00e9>"]),
    ],
)
def test_validate_escapes_bytes_that_are_not_utf8(xml, messages):
    assert validate(xml) == messages


def test_validate_ignores_invalid_utf8_outside_names():
    assert validate(b"<a t='\xff'>\xfe</a>") == []


# --- parse_file -----------------------------------------------------------

FILES = {
    "plain": b'<r a="1"><b>x</b><c/></r>',
    "declaration": b'<?xml version="1.0" encoding="UTF-8"?>\n<r>\n  <b k="v">x &amp; y</b>\n</r>\n',
    "bom": b'\xef\xbb\xbf<?xml version="1.0"?><r><b>t</b></r>',
    "crlf": b"<r>\r\n  <b>line one\r\nline two</b>\r\n</r>\r\n",
    "utf8": "<r é='ü'><ß>€</ß></r>".encode(),
    "empty": b"",
    "text-only": b"no markup here",
    "two-roots": b"<a>1</a><b>2</b>",
    "deep": b"<a>" * 300 + b"</a>" * 300,
}


def describe(doc):
    """Everything the members show of a document."""
    root = doc.root
    return (
        doc.to_xml(),
        doc.to_xml(False),
        doc.element_count,
        root.name,
        root.text,
        root.attrs,
        [c.name for c in root.children],
        doc.xpath_string("/"),
        [(n.name, n.text, n.to_xml(False)) for n in doc.xpath("//node()")],
        [(n.name, n.text) for n in doc.xpath("/node()")],
    )


@pytest.mark.parametrize("name", FILES)
def test_parse_file_matches_parse_of_the_decoded_text(tmp_path, name):
    path = tmp_path / f"{name}.xml"
    path.write_bytes(FILES[name])
    from_file = parse_file(str(path))
    from_text = parse(FILES[name].decode("utf-8"))
    assert describe(from_file) == describe(from_text)
    assert describe(parse_file(os.fsencode(path))) == describe(from_text)


def test_byte_order_mark_is_not_text(tmp_path):
    path = tmp_path / "bom.xml"
    path.write_bytes(FILES["bom"])
    doc = parse_file(str(path))
    assert [node.name for node in doc.xpath("/node()")] == ["r"]
    assert doc.root.text == "t"


def test_carriage_returns_are_kept_unless_decoded(tmp_path):
    path = tmp_path / "crlf.xml"
    path.write_bytes(FILES["crlf"])
    doc = parse_file(str(path))
    assert doc.xpath_string("b") == "line one\r\nline two"
    assert doc.root.text == "\r\n  line one\r\nline two\r\n"
    assert doc.root.to_xml(False) == "<r>\r\n  <b>line one\r\nline two</b>\r\n</r>"
    assert parse_file(str(path), unescape=True).root.text == "\n  line one\nline two\n"


def test_empty_file_gives_an_empty_document(tmp_path):
    path = tmp_path / "empty.xml"
    path.write_bytes(b"")
    doc = parse_file(str(path))
    assert doc.element_count == 0
    assert doc.root.name == "" and doc.root.children == []
    assert doc.to_xml(False) == '<?xml version="1.0" encoding="UTF-8"?>'


def test_parse_file_argument_forms(tmp_path):
    path = tmp_path / "f.xml"
    path.write_bytes(b"<r><b/></r>")
    for argument in (str(path), os.fsencode(path), bytearray(os.fsencode(path))):
        assert parse_file(argument).element_count == 2
        assert parse_file(path=argument).element_count == 2


def test_parse_file_non_ascii_name(tmp_path):
    path = tmp_path / "dé€.xml"
    path.write_bytes(b"<r/>")
    assert parse_file(str(path)).root.name == "r"


@pytest.mark.parametrize("bad", [1, None, memoryview(b"x.xml"), "\ud800"])
def test_parse_file_type_errors(tmp_path, bad):
    with pytest.raises(TypeError):
        parse_file(bad)


def test_path_objects_are_accepted(tmp_path):
    path = tmp_path / "f.xml"
    path.write_bytes(b"<r/>")
    assert parse_file(path).root.name == "r"
    assert parse_file(os.fsencode(path)).root.name == "r"


@pytest.mark.parametrize(
    "make_path",
    [
        lambda d: str(d / "missing.xml"),
        lambda d: str(d),
        lambda d: str(d / "f.xml" / "below-a-file.xml"),
        lambda d: str(d / "f.xml") + "\x00.txt",
        lambda d: "\x00" + str(d / "f.xml"),
        lambda d: "",
        lambda d: str(d / "é-missing.xml"),
    ],
    ids=["missing", "directory", "below-a-file", "nul-after-existing-file", "nul-first", "empty", "non-ascii"],
)
def test_unopenable_paths_raise_runtime_error(tmp_path, make_path):
    (tmp_path / "f.xml").write_bytes(b"<r/>")
    path = make_path(tmp_path)
    with pytest.raises(RuntimeError) as info:
        parse_file(path)
    assert str(info.value) == "Cannot open file: " + path
    with pytest.raises(RuntimeError) as info:
        parse_file(path.encode())
    assert str(info.value) == "Cannot open file: " + path


def test_unreadable_file_raises_runtime_error():
    # Opening works but reading fails; the file must not pass for empty.
    path = "/proc/self/mem"
    if not os.access(path, os.R_OK):
        pytest.skip("no /proc/self/mem")
    with pytest.raises(RuntimeError) as info:
        parse_file(path)
    assert str(info.value) == "Cannot open file: " + path


def test_parsed_file_outlives_its_elements_use(tmp_path, collect):
    path = tmp_path / "f.xml"
    path.write_bytes(b"<r><b k='v'>t</b></r>")
    (b,) = parse_file(str(path)).xpath("b")
    collect()
    path.unlink()
    assert (b.name, b.text, b.attrs) == ("b", "t", {"k": "v"})
