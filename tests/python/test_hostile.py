"""A catalogue of hostile inputs, each with the outcome it must have: nothing
is expanded, fetched or opened, sizes and depths stay bounded, values are
never cut, and the only errors are the documented ones."""

import os
import threading

import pytest

from _vantrove import parse, parse_file, validate

NESTING_MESSAGE = "XPath query is nested too deeply (limit: 256 levels)"
DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>'
MIB = 1 << 20


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def under_address_sanitizer():
    return "asan" in os.environ.get("LD_PRELOAD", "")


# --- entities are never expanded ---------------------------------------------

BILLION_LAUGHS = (
    '<?xml version="1.0"?>\n<!DOCTYPE lolz [\n <!ENTITY lol "lol">\n'
    + "".join(f' <!ENTITY lol{i} "{("&lol" + (str(i - 1) if i > 1 else "") + ";") * 10}">\n' for i in range(1, 10))
    + "]>\n<lolz>&lol9;</lolz>"
)
QUADRATIC_BLOWUP = '<!DOCTYPE r [<!ENTITY big "' + "x" * 50_000 + '">]><r>' + "&big;" * 20_000 + "</r>"


@pytest.mark.parametrize(
    ("xml", "reference", "count"),
    [(BILLION_LAUGHS, "&lol9;", 1), (QUADRATIC_BLOWUP, "&big;", 20_000)],
    ids=["billion-laughs", "quadratic-blowup"],
)
def test_entities_are_never_expanded(xml, reference, count):
    document = parse(xml)
    assert document.element_count == 1
    assert document.root.text == reference * count
    # References are written as they stand (escaped once more), never expanded.
    assert len(document.to_xml(False)) < 2 * len(xml)
    assert document.xpath_string("/*") == reference * count
    assert validate(xml) == []


# --- nothing outside the document is fetched or opened ----------------------


EXTERNAL_FORMS = {
    "system-entity": '<!DOCTYPE r [<!ENTITY x SYSTEM "{url}">]><r>&x;</r>',
    "public-entity": '<!DOCTYPE r [<!ENTITY x PUBLIC "-//X//EN" "{url}">]><r>&x;</r>',
    "parameter-entity": '<!DOCTYPE r [<!ENTITY % p SYSTEM "{url}"> %p;]><r>&x;</r>',
    "external-dtd": '<!DOCTYPE r SYSTEM "{url}"><r>&x;</r>',
    "xinclude": '<r xmlns:xi="http://www.w3.org/2001/XInclude"><xi:include href="{url}" parse="text"/></r>',
    "stylesheet-pi": '<?xml-stylesheet href="{url}"?><r>&x;</r>',
}


@pytest.mark.parametrize("form", sorted(EXTERNAL_FORMS))
@pytest.mark.parametrize("scheme", ["", "file://"])
def test_external_references_are_never_opened(tmp_path, form, scheme):
    # A FIFO shows any open: a reader's open would let the writer below
    # through while the document is still being read; nobody else opens it
    # until the test does so itself at the end.
    fifo = tmp_path / "secret.fifo"
    os.mkfifo(fifo)
    xml = EXTERNAL_FORMS[form].format(url=scheme + str(fifo))
    document_file = tmp_path / "doc.xml"
    document_file.write_text(xml)
    state = {"reading": True, "opened_while_reading": None}

    def writer():
        with open(fifo, "w") as end:  # blocks until someone opens it to read
            state["opened_while_reading"] = state["reading"]
            end.write("SECRET")

    thread = threading.Thread(target=writer, daemon=True)
    thread.start()
    outputs = []
    for document in (parse(xml), parse_file(str(document_file))):
        outputs += [document.to_xml(), document.root.text, document.xpath_string("//node()")]
        outputs += [e.to_xml() for e in document.xpath("//node() | //@*")]
    outputs += validate(xml)
    state["reading"] = False
    # Let the writer finish: open the reading end ourselves and drain it.
    with open(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK), closefd=True) as end:
        thread.join(timeout=10)
        end.read()
    assert state["opened_while_reading"] is False
    assert not any("SECRET" in text for text in outputs)


def test_missing_external_target_changes_nothing(tmp_path):
    xml = EXTERNAL_FORMS["system-entity"].format(url=str(tmp_path / "does-not-exist"))
    document = parse(xml)
    assert document.root.name == "r"
    assert document.root.text == "&x;"
    assert not (tmp_path / "does-not-exist").exists()


# --- sizes and depths ---------------------------------------------------------

DEPTH = 1_000_000
PARSER_DEPTH_LIMIT = 255


@pytest.fixture(scope="module")
def deep_document():
    return parse("<a>" * DEPTH + "x" + "</a>" * DEPTH)


def test_deep_nesting_is_bounded(deep_document):
    document = deep_document
    assert document.element_count == DEPTH
    assert document.root.text == "x"
    # Elements past the limit are created but not opened: below the 255 open
    # elements hangs one more, childless, and the rest follow it as siblings.
    depth = 0
    element = document.root
    while element.children:
        element = element.children[0]
        depth += 1
    assert depth == PARSER_DEPTH_LIMIT
    assert len(document.xpath("/a" * PARSER_DEPTH_LIMIT + "/a")) == DEPTH - PARSER_DEPTH_LIMIT
    assert len(document.xpath("//*")) == DEPTH


# Pretty output indents each of the elements hanging below the depth limit
# by 255 levels, about 500 bytes apiece, so it gets a smaller document.
@pytest.mark.parametrize(("depth", "pretty"), [(DEPTH, False), (20_000, True)], ids=["compact", "pretty"])
def test_deep_nesting_writes_without_unbounded_recursion(deep_document, depth, pretty):
    document = deep_document if depth == DEPTH else parse("<a>" * depth + "x" + "</a>" * depth)
    xml = document.to_xml(pretty)
    assert xml.count("<a") == depth
    # Every element is written whole, so the tags balance.
    assert xml.count("</a>") + xml.count("<a/>") == depth
    assert parse(xml).element_count == depth


@pytest.mark.parametrize(
    "query",
    ["//a[ancestor::a][1]", "//a[last()]", "/a/a/a", "//text()", "//a[count(a) = 0][1]"],
)
def test_deep_nesting_queries_answer(deep_document, query):
    assert isinstance(deep_document.xpath(query), list)
    assert isinstance(deep_document.xpath_string(query), str)


def test_deep_nesting_in_the_checker():
    assert validate("<a>" * DEPTH + "</a>" * DEPTH) == []
    messages = validate("<a>" * 100_000)
    assert len(messages) == 100_000
    assert set(messages) == {"Unclosed tag: <a>"}


ATTRIBUTES = 1_000_000


def test_one_element_with_a_million_attributes():
    xml = "<r" + "".join(f' a{i}="{i}"' for i in range(ATTRIBUTES)) + "/>"
    document = parse(xml)
    root = document.root
    assert document.element_count == 1
    attrs = root.attrs
    assert len(attrs) == ATTRIBUTES
    assert attrs["a999999"] == "999999"
    assert root.attr("a999999") == "999999"
    assert len(document.xpath("@*")) == ATTRIBUTES
    assert document.xpath_string(f"@a{ATTRIBUTES - 1}") == str(ATTRIBUTES - 1)
    assert root.to_xml(False) == xml
    assert validate(xml) == []


HUGE_TEXT = 100_000_000


def test_a_100_mb_text_node_is_kept_whole_in_bounded_memory():
    body = "x" * HUGE_TEXT
    xml = "<r>" + body + "</r>"
    before = rss_bytes()
    document = parse(xml)
    # One copy of the text beside the caller's: the parser copies text runs.
    assert rss_bytes() - before < 2 * HUGE_TEXT
    text = document.root.text
    assert len(text) == HUGE_TEXT and text == body
    del text
    assert document.to_xml(False) == DECLARATION + xml
    assert len(document.xpath_string("/r")) == HUGE_TEXT
    assert len(document.xpath("r[string-length() > 99999999]")) == 0  # the root's children: none
    assert len(document.xpath("/r[string-length() > 99999999]")) == 1
    del document
    assert validate(xml) == []


NAME = "n" * MIB


@pytest.mark.parametrize(
    "xml",
    [
        f'<{NAME} {NAME}="v">t</{NAME}>',
        f'<{NAME} {NAME}="v">t</n>',  # the end tag's name is never compared
    ],
    ids=["matching-end-tag", "short-end-tag"],
)
def test_names_of_one_mebibyte(xml):
    document = parse(xml)
    root = document.root
    assert root.name == NAME
    assert root.attrs == {NAME: "v"}
    assert root.attr(NAME) == "v"
    assert root.text == "t"
    assert len(document.xpath("/" + NAME)) == 1
    assert document.xpath_string("@" + NAME) == "v"
    assert root.to_xml(False) == f'<{NAME} {NAME}="v">t</{NAME}>'


def test_names_of_one_mebibyte_in_the_checker():
    assert validate(f"<{NAME}></{NAME}>") == []
    assert validate(f"<{NAME}></m>") == [f"Mismatched tags: expected </{NAME}>, got </m>"]


# --- NUL bytes, invalid UTF-8 and truncation ----------------------------------

SMALL = b'<?xml version="1.0"?><catalog a="1"><book id="b1">T&amp;x<t k=\'v\'/></book><!--c--><b/></catalog>'


def read_everything(document):
    """Every member of every node a query can reach: each works or raises
    UnicodeDecodeError. Returns the element names that could be read."""
    names = []
    for node in [document.root] + document.xpath("//node() | //@*"):
        for read in (
            lambda: node.name,
            lambda: node.text,
            lambda: node.attrs,
            lambda: node.attr("id"),
            lambda: repr(node),
            lambda: node.to_xml(),
            lambda: node.to_xml(False),
            lambda: node.xpath("node() | @*"),
            lambda: node.children,
        ):
            try:
                read()
            except UnicodeDecodeError:
                pass
    for read in (document.to_xml, lambda: document.xpath_string("//*")):
        try:
            read()
        except UnicodeDecodeError:
            pass
    for element in document.xpath("//*"):
        try:
            names.append(element.name)
        except UnicodeDecodeError:
            pass
    return names


@pytest.mark.parametrize(
    "insert",
    [b"\x00", b"\xff", b"\xc3", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\x00\xff\x00"],
    ids=["nul", "ff", "lone-lead", "surrogate", "above-max", "mixed"],
)
def test_nul_and_invalid_utf8_at_every_offset(insert):
    for offset in range(len(SMALL) + 1):
        data = SMALL[:offset] + insert + SMALL[offset:]
        document = parse(data)
        # A lead byte right after a "<" can turn an end tag into a start tag.
        assert document.element_count <= 5
        read_everything(document)
        try:
            messages = validate(data)
        except UnicodeDecodeError:  # a message quoting an invalid name
            continue
        assert all(isinstance(m, str) for m in messages)


def test_nul_bytes_are_ordinary_content():
    document = parse("<r a='\0'>x\0y</r>")
    assert document.root.text == "x\0y"
    assert document.root.attrs == {"a": "\0"}
    assert document.xpath_string("//text()") == "x\0y"


def test_invalid_utf8_raises_unicode_decode_error_only_when_read():
    document = parse(b"<r a='\xff'>\xc3</r>")
    assert document.root.name == "r"
    with pytest.raises(UnicodeDecodeError):
        document.root.text
    with pytest.raises(UnicodeDecodeError):
        document.root.attrs
    with pytest.raises(UnicodeDecodeError):
        document.to_xml()
    assert len(document.xpath("//text()")) == 1


def test_truncated_at_every_offset():
    full = parse(SMALL)
    full_names = read_everything(full)
    for offset in range(len(SMALL) + 1):
        prefix = SMALL[:offset]
        document = parse(prefix)
        names = read_everything(document)
        # A prefix can only hold fewer elements, or a name cut short.
        assert len(names) <= len(full_names)
        for name in names:
            assert any(full_name.startswith(name) for full_name in full_names)
        assert isinstance(validate(prefix), list)
        if document.element_count:
            assert "catalog".startswith(document.root.name)
    assert read_everything(parse(SMALL)) == full_names


# --- hostile queries ----------------------------------------------------------

DOC = parse('<r><a id="1"><b>x</b></a><a id="2"><b>y</b></a></r>')


@pytest.mark.parametrize(
    "query",
    [
        "a[" + "(" * 300 + "1" + ")" * 300 + "]",
        "a[" + "not(" * 300 + "1" + ")" * 300 + "]",
        "a[" + "1 + " * 300 + "1]",
        "a[" + "ancestor-or-self::r[" * 300 + "1" + "]" * 300 + "]",
        "a[" + "1 = 1 or " * 300 + "1]",
        "*[" + "concat(" * 300 + "'x'" + ")" * 300 + "]",
        # Compiled whole before anything runs: the documents' b elements have
        # no b children, yet the deep predicates raise.
        "a[" + "b[" * 300 + "1" + "]" * 300 + "]",
    ],
    ids=["parentheses", "function-calls", "operator-chain", "evaluated-paths", "or-chain", "concat", "unreached-paths"],
)
def test_deeply_nested_queries_raise_value_error(query):
    for call in (DOC.xpath, DOC.xpath_string, DOC.evaluate, DOC.root.xpath, DOC.root.evaluate):
        with pytest.raises(ValueError, match=r"^XPath query is nested too deeply \(limit: 256 levels\)$"):
            call(query)


@pytest.mark.parametrize(
    ("query", "expected"),
    [
        ("a[" + "(" * 100 + "@id = 2" + ")" * 100 + "]", ["2"]),
        ("a[" + "not(" * 101 + "@id = 2" + ")" * 101 + "]", ["1"]),
        ("a[" + "ancestor-or-self::r[" * 100 + "@id = 2" + "]" * 100 + "]", []),
        # Nesting that evaluation never reaches: the documents' b elements
        # have no b children.
        ("a[" + "b[" * 200 + "1" + "]" * 200 + "]", []),
    ],
    ids=["parentheses", "negations", "evaluated-paths", "unreached-paths"],
)
def test_nesting_below_the_limit_still_answers(query, expected):
    assert [a.attr("id") for a in DOC.xpath(query)] == expected


@pytest.mark.parametrize(
    ("query", "ids"),
    [
        ("a/" * (MIB // 2) + "a", []),
        ("a" * MIB, []),
        ("a[@id = '" + "1" * MIB + "']", []),
        ("a[@id = " + "1" * 400 + "]", []),
        ("a | " * (MIB // 4) + "a", ["1", "2"]),
        ("a[" + " " * MIB + "@id=2]", ["2"]),
        ("a" + "[1]" * (MIB // 3), ["1"]),
        ("a[1]" + " " * MIB, ["1"]),
    ],
    ids=["steps", "name", "literal", "number", "union", "blanks", "predicates", "trailing"],
)
def test_one_mebibyte_queries(query, ids):
    assert [a.attr("id") for a in DOC.xpath(query)] == ids


@pytest.mark.parametrize(
    ("query", "message"),
    [
        ("a/" * (MIB // 2), f"XPath syntax error at column {MIB + 1}: expected a node test, found end of query"),
        ("a | " * (MIB // 4), f"XPath syntax error at column {MIB + 1}: expected an expression, found end of query"),
        ("a[b = '" + "x" * MIB, "XPath syntax error at column 7: unterminated string literal"),
        ("a[" + " " * MIB, f"XPath syntax error at column {MIB + 3}: expected an expression, found end of query"),
    ],
    ids=["trailing-slash", "trailing-bar", "unterminated-literal", "unterminated-predicate"],
)
def test_one_mebibyte_invalid_queries_raise(query, message):
    for call in (DOC.xpath, DOC.xpath_string, DOC.evaluate, DOC.root.xpath):
        with pytest.raises(ValueError) as info:
            call(query)
        assert str(info.value) == message


# --- traps that grow faster than linear (growth: bench/hostile_growth.py) -----


def wide_document(n):
    return parse("<r>" + "".join(f'<a id="{i}"><b>{i % 7}</b></a>' for i in range(n)) + "</r>")


@pytest.mark.parametrize(
    ("query", "count"),
    [
        ("//*[ancestor::r]", 600),
        ("//a | //b | //a | //b", 600),
        ("//a[b = //a/b]", 300),
        ("//a[b != //a/b]", 300),
        ("//a[. = //b]", 300),
        ("//a[preceding-sibling::a[b = 3]]", 300 - 4),
    ],
    ids=["ancestors", "union", "equal-sets", "unequal-sets", "string-sets", "preceding"],
)
def test_superlinear_queries_give_the_right_answer(query, count):
    assert len(wide_document(300).xpath(query)) == count


# --- memory stays flat under repetition ---------------------------------------

REPEATED = (
    "<catalog>"
    + "".join(f'<item id="i{i}" k="{i % 5}"><name>n{i}</name><p>{i}.5</p></item>' for i in range(100))
    + "</catalog>"
)


@pytest.mark.skipif(under_address_sanitizer(), reason="ASan holds freed memory in quarantine")
def test_repeated_parse_and_query_keeps_memory_flat():
    def work():
        document = parse(REPEATED)
        assert len(document.xpath("//item[@k = '3']")) == 20
        assert document.xpath_string("//item[last()]/name") == "n99"
        assert len(document.root.children) == 100
        assert document.xpath("//p[. > 50]")[0].text == "50.5"
        assert len(document.to_xml(False)) > len(REPEATED)
        assert validate(REPEATED) == []

    for _ in range(1_000):
        work()
    warm = rss_bytes()
    for _ in range(10_000):
        work()
    # One leaked document per call would be hundreds of megabytes.
    assert rss_bytes() - warm < 16 * MIB
