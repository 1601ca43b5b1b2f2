"""The element protocol's own rules: equality, containers, lines, pickles, copies, inputs and docstrings."""

import array
import copy
import gzip
import io
import mmap
import pathlib
import pickle
import threading
import weakref

import pytest

import _vantrove
import vantrove
from _vantrove import Document, Element, parse, parse_file, validate

LIBRARY = '<lib>\n  <book id="1"><title>A</title></book>\n  <book id="2"><title>B</title></book>\n</lib>'


def test_equality_and_hash_follow_the_node():
    doc = parse(LIBRARY)
    first, again = doc.root[0], doc.xpath("book")[0]
    assert first is not again and first == again and hash(first) == hash(again)
    assert first != doc.root[1] and first != doc.root
    assert len({first, again, doc.root[1], *doc.root.iter("book")}) == 2
    assert doc.root[0][0] in doc.root.findall(".//title")
    # Equal text, different documents: never equal.
    assert parse(LIBRARY).root[0] != first
    assert first != "book" and first.__eq__("book") is NotImplemented
    with pytest.raises(TypeError):
        _ = first < again


@pytest.mark.parametrize(
    "start",
    [lambda root: root.iter("a"), lambda root: root.iterfind(".//a"), lambda root: iter(root)],
    ids=["iter", "iterfind", "iteration"],
)
def test_iterators_make_each_element_when_asked(start):
    doc = parse("<r><a/><a><a/></a><a/></r>")
    it = start(doc.root)
    assert iter(it) is it
    del doc  # the iterator keeps the document alive
    first = next(it)
    ref = weakref.ref(first)
    assert first.tag == "a"
    del first
    # The iterator holds no Element it has handed out: a loop over a large
    # result holds one at a time.
    assert next(it).tag == "a" and ref() is None
    rest = list(it)
    assert all(e.tag == "a" for e in rest) and rest
    assert list(it) == []
    with pytest.raises(StopIteration):
        next(it)


def test_indexing_and_slicing_errors():
    root = parse("<r>t<a/>u<b/><!--c--><c/></r>", comments=True).root
    assert [e.tag for e in root] == ["a", "b", "c"] and len(root) == 3
    assert root[True].tag == "b"  # an index is anything with __index__
    with pytest.raises(IndexError, match="child index out of range"):
        root[3]
    with pytest.raises(IndexError):
        root[-4]
    with pytest.raises(IndexError):
        root[2**80]
    with pytest.raises(TypeError, match="integers or slices"):
        root["a"]
    assert root[::-2] == [root[2], root[0]]
    assert root[10:] == []
    with pytest.raises(ValueError):
        root[::0]


@pytest.mark.parametrize("count", [0, 1, 31, 32, 33, 65, 1000])
def test_children_of_short_and_long_lists_agree_with_elementtree(count):
    import xml.etree.ElementTree as ET

    xml = "<r>" + "".join(f"t{i}<e{i}/><!--c-->" for i in range(count)) + "tail</r>"
    root = parse(xml, comments=True).root
    names = [e.tag for e in ET.fromstring(xml)]
    assert [e.tag for e in root.children] == names
    assert [e.tag for e in root] == names and len(root) == count
    assert root.children == [root[i] for i in range(count)]


def test_dropped_elements_memory_is_reused_within_a_bound_and_freed_with_the_document():
    import gc
    import tracemalloc
    import weakref

    doc = parse("<r>" + "<e/>" * 100_000 + "</r>")
    tracemalloc.start()
    try:
        base = tracemalloc.get_traced_memory()[0]
        elements = doc.root.children
        alive = tracemalloc.get_traced_memory()[0] - base
        del elements
        # A document keeps the blocks of at most an eighth of its nodes.
        assert tracemalloc.get_traced_memory()[0] - base <= alive / 6
        again = doc.root.children
        assert len(again) == 100_000 and {e.tag for e in again} == {"e"} and again[5] == doc.root[5]
        first = again[0]
        ref = weakref.ref(first)
        del again, first
        assert ref() is None
        reused = doc.root[0]
        assert weakref.ref(reused)() is reused and reused.getparent() == doc.root
        del reused, doc
        gc.collect()
        assert tracemalloc.get_traced_memory()[0] - base < 64 << 10
    finally:
        tracemalloc.stop()


def test_an_element_is_true_even_without_children():
    leaf = parse("<a/>").root
    assert len(leaf) == 0 and bool(leaf) is True


def test_containers_are_fresh_or_read_only():
    root = parse('<r x="1"><a/></r>').root
    root.children.append(root)
    root.attrs["x"] = "2"
    assert len(root.children) == 1 and root.attrs == {"x": "1"}
    with pytest.raises(TypeError):
        root.attrib["x"] = "2"
    assert root.attrib == {"x": "1"}
    for member in ("children", "attrs"):
        assert "changing it does not change the document" in getattr(Element, member).__doc__


def test_getparent_of_every_kind_of_node():
    doc = parse('<r><a k="v">t</a></r><s/>')
    a = doc.root[0]
    assert a.getparent() == doc.root and doc.root.getparent() is None
    assert doc.xpath("/s")[0].getparent() is None
    assert doc.xpath("a/text()")[0].getparent() == a
    assert doc.xpath("a/@k")[0].getparent() == a
    assert doc.xpath("/")[0].getparent() is None
    assert parse("").root.getparent() is None


@pytest.mark.parametrize(
    ("xml", "lines"),
    [
        ("<a>\n<b/>\n\n<c><d/></c></a>", [1, 2, 4, 4]),
        ("<a>\r\n<b/>\r<c/>\r\r\n<d/></a>", [1, 2, 3, 5]),
        ('<?xml version="1.0"?>\n<!-- x\n y -->\n<a\n>\n<b\n/><c/><d/></a>', [4, 6, 7, 7]),
    ],
    ids=["lf", "cr-and-crlf", "prolog"],
)
def test_sourceline_counts_every_kind_of_line_end(xml, lines):
    assert [e.sourceline for e in parse(xml).root.iter()] == lines


def test_sourceline_of_other_inputs_and_nodes():
    # Counted after conversion to UTF-8, which keeps every line end.
    utf16 = "<a>\n<b/>\n<c>t\n</c></a>".encode("utf-16")
    assert [e.sourceline for e in parse(utf16).root.iter()] == [1, 2, 3]
    doc = parse('<a>\n<b\nk="v">\nt</b></a>')
    assert doc.xpath("//@k")[0].sourceline == 3
    assert doc.xpath("//b/text()")[0].sourceline == 3
    assert doc.xpath("/")[0].sourceline is None and parse("").root.sourceline is None


def test_sourceline_index_is_built_once_under_threads():
    xml = "<r>" + "".join(f"\n<e n='{i}'/>" for i in range(2000)) + "</r>"
    doc = parse(xml)
    results = []

    def read():
        results.append(([e.sourceline for e in doc.root], [e.getparent() == doc.root for e in doc.root]))

    threads = [threading.Thread(target=read) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 4
    assert all(lines == list(range(2, 2002)) and all(parents) for lines, parents in results)


@pytest.mark.parametrize("options", [{}, {"unescape": True}, {"comments": True}, {"unescape": True, "comments": True}])
def test_documents_pickle_with_their_options(options):
    xml = '<?xml version="1.0" encoding="ISO-8859-1"?><r a="&amp;">\xe9<!--c--><b/></r>'.encode("latin-1")
    doc = parse(xml, **options)
    # Protocol 2 and later: the ones that call __setstate__ on a new object.
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        loaded = pickle.loads(pickle.dumps(doc, protocol))
        assert type(loaded) is Document and loaded is not doc
        assert loaded.to_xml() == doc.to_xml()
        assert loaded.root.attrs == doc.root.attrs and loaded.root.text == doc.root.text


def test_elements_pickle_with_their_document():
    doc = parse(LIBRARY)
    title, attr = doc.root[1][0], doc.xpath("//@id")[1]
    loaded_title, loaded_attr, loaded_doc = pickle.loads(pickle.dumps([title, attr, doc]))
    assert loaded_title.text == "B" and loaded_title.getparent().get("id") == "2"
    assert loaded_attr.name == "id" and loaded_attr.text == "2"
    # One document in the pickle, shared by everything that came from it.
    assert loaded_title.getparent().getparent() == loaded_doc.root
    with pytest.raises(ValueError, match="not in the document"):
        _vantrove._element(doc, 10**6)


def test_copies_share_the_immutable_document():
    doc = parse(LIBRARY)
    assert copy.copy(doc) is doc and copy.deepcopy(doc) is doc
    e = doc.root[0]
    assert copy.copy(e) == e and copy.deepcopy(e) == e
    assert copy.deepcopy([e, doc])[0] == e


def _numpy_bytes(text):
    numpy = pytest.importorskip("numpy")
    return numpy.frombuffer(text, dtype=numpy.uint8)


@pytest.mark.parametrize(
    "make",
    [
        memoryview,
        lambda b: memoryview(bytearray(b)),
        lambda b: memoryview(bytearray(b)).toreadonly(),
        lambda b: array.array("B", b),
        lambda b: memoryview(bytes(c for pair in zip(b, b"?" * len(b), strict=True) for c in pair))[::2],
        lambda b: memoryview(b).cast("B", (1, len(b))),
        _numpy_bytes,
        lambda b: _numpy_bytes(b).copy(),
        io.BytesIO,
        lambda b: io.StringIO(b.decode()),
        lambda b: io.BufferedReader(io.BytesIO(b)),
    ],
    ids=[
        "memoryview",
        "writable-memoryview",
        "readonly-view-of-bytearray",
        "array",
        "strided",
        "two-dimensional",
        "numpy-readonly",
        "numpy-writable",
        "bytesio",
        "stringio",
        "buffered-reader",
    ],
)
def test_buffers_and_file_objects_are_documents(make):
    xml = '<r k="\xe9">t</r>'.encode()
    expected = parse(xml)
    for doc in (parse(make(xml)), Document(make(xml))):
        assert doc.root.attrs == expected.root.attrs and doc.to_xml() == expected.to_xml()
    assert validate(make(b"<a>")) == validate(b"<a>")


def test_writable_buffers_are_copied_and_readonly_ones_kept_exported():
    data = bytearray(b"<abc/>")
    doc = parse(memoryview(data))
    data[1:4] = b"xyz"
    assert doc.root.name == "abc"
    view = memoryview(b"<abc/>")
    doc = parse(view)
    with pytest.raises(BufferError):
        view.release()
    del doc
    view.release()


def test_a_readonly_mmap_is_borrowed(tmp_path):
    path = tmp_path / "m.xml"
    path.write_bytes(b"<m><x/></m>")
    with path.open("rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        doc = parse(mapped)
        assert [e.tag for e in doc.root.iter()] == ["m", "x"]
        with pytest.raises(BufferError):
            mapped.close()
        del doc


def test_file_objects_are_read_once_and_must_give_text(tmp_path):
    path = tmp_path / "f.xml"
    path.write_text("<f><g/></f>", encoding="utf-8")
    with path.open("rb") as binary, path.open(encoding="utf-8") as text:
        assert parse(binary).element_count == parse(text).element_count == 2
        assert binary.read() == b""

    class Odd:
        def read(self):
            return 42

    with pytest.raises(TypeError, match="read\\(\\) must return bytes or str, not int"):
        parse(Odd())

    class Failing:
        def read(self):
            raise OSError("disk on fire")

    with pytest.raises(OSError, match="disk on fire"):
        parse(Failing())


def test_parse_file_takes_path_like_objects(tmp_path):
    path = tmp_path / "p.xml"
    path.write_bytes(b"<p/>")

    class Custom:
        def __fspath__(self):
            return str(path)

    for given in (path, Custom(), str(path), bytes(path), bytearray(bytes(path))):
        assert parse_file(given).root.name == "p"
    with pytest.raises(RuntimeError, match="Cannot open file"):
        parse_file(pathlib.Path(tmp_path / "missing.xml"))
    # The package's parse_file infers compression from a path object's name too.
    packed = tmp_path / "p.xml.gz"
    packed.write_bytes(gzip.compress(b"<z/>"))
    assert vantrove.parse_file(packed).root.name == "z"


def test_find_without_namespaces_matches_names_as_written():
    root = parse('<r xmlns:p="urn:p"><p:x/><x/></r>').root
    assert [e.tag for e in root.findall("p:x")] == ["p:x"]
    assert [e.tag for e in root.findall("{*}x")] == ["p:x", "x"]
    with pytest.raises(TypeError):
        root.findall("x", namespaces={"p": 1})


# Every element carries its own text, so results compare by text with
# ElementTree's, whose tags are spelled {uri}name.
NAMESPACED = (
    '<feed xmlns="urn:atom" xmlns:m="urn:media">'
    "<entry><title>t1</title><m:thumb>m1</m:thumb></entry>"
    '<a:entry xmlns:a="urn:atom"><a:title>t2</a:title></a:entry>'
    '<entry xmlns="urn:other"><title>other</title></entry>'
    "<plain xmlns=''><title>none</title></plain>"
    "</feed>"
)


@pytest.mark.parametrize(
    "path, namespaces",
    [
        ("{urn:atom}entry", None),
        ("{urn:atom}entry/{urn:atom}title", None),
        (".//{urn:atom}title", None),
        (".//{urn:other}title", None),
        (".//{urn:media}thumb", None),
        ("{urn:atom}*", None),
        (".//{*}title", None),
        ("plain/title", None),
        ("a:entry/a:title", {"a": "urn:atom"}),
        (".//m:thumb", {"m": "urn:media"}),
        ("entry/title", {"": "urn:atom"}),
        ("a:entry[a:title='t2']", {"a": "urn:atom"}),
        ("{urn:atom}entry[2]", None),
    ],
)
def test_find_with_namespaces_answers_as_elementtree(path, namespaces):
    import xml.etree.ElementTree as ET

    ours = parse(NAMESPACED).root
    theirs = ET.fromstring(NAMESPACED)

    def texts(elements):
        return ["".join(e.itertext()) if isinstance(e, ET.Element) else e.text for e in elements]

    assert texts(ours.findall(path, namespaces)) == texts(theirs.findall(path, namespaces))
    assert texts(ours.iterfind(path, namespaces)) == texts(theirs.iterfind(path, namespaces))
    first = theirs.find(path, namespaces)
    assert ours.findtext(path, None, namespaces) == (None if first is None else "".join(first.itertext()))


def test_iter_with_a_namespace_uri():
    # ElementTree's iter takes no wildcards; lxml's does.
    from lxml import etree

    ours = parse(NAMESPACED).root
    theirs = etree.fromstring(NAMESPACED)
    for tag in ("{urn:atom}title", "{urn:atom}*", "{*}entry", "{urn:other}title"):
        assert [e.text for e in ours.iter(tag)] == ["".join(e.itertext()) for e in theirs.iter(tag)], tag


def test_find_runs_without_the_lock():
    # A query over a large document lets another thread run meanwhile.
    doc = parse("<r>" + "<a><b/></a>" * 200_000 + "</r>")
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)

    thread = threading.Thread(target=tick)
    thread.start()
    try:
        before = len(ticks)
        for _ in range(5):
            assert len(doc.root.findall(".//b[1]")) == 200_000
        assert len(ticks) > before
    finally:
        stop.set()
        thread.join()


PUBLIC = {
    Document: [
        "root",
        "xpath",
        "xpath_string",
        "evaluate",
        "to_xml",
        "element_count",
        "__init__",
        "__copy__",
        "__deepcopy__",
    ],
    Element: [
        "name",
        "tag",
        "text",
        "attrs",
        "attrib",
        "children",
        "sourceline",
        "attr",
        "get",
        "getparent",
        "iter",
        "find",
        "findall",
        "findtext",
        "iterfind",
        "xpath",
        "evaluate",
        "to_xml",
        "__repr__",
    ],
}


@pytest.mark.parametrize("cls", PUBLIC, ids=lambda c: c.__name__)
def test_every_public_member_has_a_docstring(cls):
    assert len(cls.__doc__ or "") > 40
    for name in PUBLIC[cls]:
        doc = getattr(cls, name).__doc__ or ""
        # pybind11 puts the signature first; the text after it is ours.
        authored = doc.split("\n", 1)[-1] if doc.startswith(name + "(") else doc
        assert len(authored.strip()) > 10, name
