"""iter_records: record boundaries, markup that hides start tags, sources, encodings, compression."""

import bz2
import gzip
import io
import lzma
import sys
import warnings

import pytest

import vantrove
from vantrove.records import parse_size

# Every construct that can hide or fake a record start, between and inside records.
TRICKY = (
    b'<?xml version="1.0" encoding="UTF-8"?>\n'
    b"<!DOCTYPE dump [ <!ENTITY e \"<page id='doctype'>\"> <!-- ] > --> ]>\n"
    b"<dump><siteinfo><name>page</name></siteinfo>\n"
    b'<page id="1"><title>a &lt;page&gt; b</title></page>\n'
    b"<!-- <page id='comment'> -->\n"
    b"<![CDATA[ <page id='cdata'> ]]>\n"
    b"<?pi <page id='pi'>?>\n"
    b'<other ref="&lt;page" note=\'<page id="attribute">\'/>\n'
    b'<page id="2" title="x > y" alt=\'/>\'/>\n'
    b"<pages><n>not a record</n></pages>\n"
    b'<page\n id="3"><page id="nested"><page id="deeper"/></page><t>z</t></page >\n'
    b'<page id="4"><!-- </page> --><![CDATA[</page>]]><t>page</t></page>\n'
    b"</dump>\n"
)
TRICKY_IDS = ["1", "2", "3", "4"]


def ids(records):
    return [r.attr("id") for r in records]


def test_records_hidden_in_markup_are_skipped():
    records = list(vantrove.iter_records(TRICKY, "page"))
    assert ids(records) == TRICKY_IDS
    # A record keeps what it holds, nested records and markup included.
    assert records[0].xpath("title")[0].text == "a <page> b"
    assert ids(records[2].xpath("page")) == ["nested"]
    assert records[2].xpath("t")[0].text == "z"
    assert records[3].xpath("t")[0].text == "page"


@pytest.mark.parametrize("chunk_size", range(1, 48))
def test_every_split_of_the_input_gives_the_same_records(chunk_size):
    # Chunks this small put a buffer boundary at every offset of every token.
    expected = [r.to_xml(False) for r in vantrove.iter_records(TRICKY, "page", chunk_size=1 << 20)]
    got = [r.to_xml(False) for r in vantrove.iter_records(TRICKY, "page", chunk_size=chunk_size)]
    assert got == expected


@pytest.mark.parametrize("chunk_size", [1, 333, 1 << 20])
def test_records_are_the_elements_of_the_whole_document(chunk_size):
    xml = (
        "<dump><head>h</head>\n"
        + "".join(
            f'<item id="{n}" k="{n % 3}"><v>{n}</v>{"<!-- x -->" if n % 3 == 0 else ""}<w a="&lt;item"/></item>\n'
            for n in range(300)
        )
        + "</dump>\n"
    )
    expected = [e.to_xml(False) for e in vantrove.parse(xml).xpath("//item")]
    assert len(expected) == 300
    assert [r.to_xml(False) for r in vantrove.iter_records(xml, "item", chunk_size=chunk_size)] == expected


@pytest.mark.parametrize(
    "unescape, attribute, text",
    [(True, "a & b", "<tag> é\n"), (False, "a &amp; b", "&lt;tag&gt; &#233;\r\n")],
)
def test_references_are_decoded_unless_asked_not_to(unescape, attribute, text):
    xml = b'<r><page t="a &amp; b"><x>&lt;tag&gt; &#233;\r\n</x></page></r>'
    options = {} if unescape else {"unescape": False}
    (page,) = vantrove.iter_records(xml, "page", chunk_size=3, **options)
    assert (page.attr("t"), page.xpath("x")[0].text) == (attribute, text)


class Trickle(io.RawIOBase):
    """A stream that hands out at most a few bytes per read, as pipes and sockets may."""

    def __init__(self, data, step):
        self.data, self.at, self.step = data, 0, step

    def readable(self):
        return True

    def readinto(self, target):
        size = min(len(target), self.step, len(self.data) - self.at)
        target[:size] = self.data[self.at : self.at + size]
        self.at += size
        return size


@pytest.mark.parametrize("step", [1, 3, 7])
def test_short_reads(step):
    assert ids(vantrove.iter_records(Trickle(TRICKY, step), "page", chunk_size=16)) == TRICKY_IDS


@pytest.mark.parametrize(
    "xml, tag, expected",
    [
        (b"", "page", []),
        (b"<dump><item/></dump>", "page", []),
        (b"<page id='1'/>", "page", ["1"]),
        (b"<r><page id='1'>text with page and <b>page</b></page></r>", "page", ["1"]),
        (b"<r><x:page id='1'/><page id='2'/></r>", "x:page", ["1"]),
        (b"<r><page id='1'/>\n<page/><page id='3'></page></r>", "page", ["1", "", "3"]),
        (b"<page id='root'><page id='inner'/></page>", "page", ["root"]),
        (b"</page><page id='1'/></page>", "page", ["1"]),
    ],
    ids=[
        "empty",
        "no-tag",
        "root-is-a-record",
        "name-in-text",
        "prefixed",
        "empty-records",
        "nested",
        "stray-end-tags",
    ],
)
def test_cases(xml, tag, expected):
    assert ids(vantrove.iter_records(xml, tag, chunk_size=5)) == expected


@pytest.mark.parametrize(
    "tail, last",
    [
        (b'<page id="3"><t>cut', '<page id="3"><t>cut</t></page>'),
        (b'<page id="3"', '<page id="3"/>'),
        (b"<page", "<page/>"),
    ],
    ids=["in-text", "in-start-tag", "after-name"],
)
def test_truncated_last_record_is_read_as_far_as_it_goes_with_a_warning(tail, last):
    xml = b'<r><page id="1"/><page id="2"></page>' + tail
    with pytest.warns(UserWarning, match=r"ends inside the <page> record that starts at byte 37"):
        records = list(vantrove.iter_records(xml, "page", chunk_size=4))
    assert [r.to_xml(False) for r in records] == ['<page id="1"/>', '<page id="2"/>', last]


def test_complete_input_gives_no_warning():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert ids(vantrove.iter_records(TRICKY, "page", chunk_size=3)) == TRICKY_IDS


def test_memory_of_a_record_lives_as_long_as_the_record():
    records = list(vantrove.iter_records(TRICKY, "page", chunk_size=8))
    # Each chunk's document is kept alive by its elements alone.
    assert [r.name for r in records] == ["page"] * 4


def test_records_kept_from_a_file_stay_whole(tmp_path):
    # A plain file's chunks are read into memory that is filled again once
    # nothing holds it: records kept past their chunk keep their own bytes,
    # and records dropped at once let the next chunk reuse the memory.
    xml = "<dump>" + "".join(f'<item id="{n}"><v>{"x" * (n % 50)}{n}</v></item>\n' for n in range(2000)) + "</dump>"
    path = tmp_path / "dump.xml"
    path.write_text(xml)
    expected = [e.to_xml(False) for e in vantrove.parse(xml).xpath("//item")]
    kept = list(vantrove.iter_records(path, "item", chunk_size=4096))
    assert [r.to_xml(False) for r in kept] == expected
    assert [r.to_xml(False) for r in vantrove.iter_records(path, "item", chunk_size=4096)] == expected


def test_read_buffer_is_filled_again_only_when_nothing_holds_it():
    from vantrove.records import _ReadBuffer

    reader = _ReadBuffer()
    stream = io.BufferedReader(io.BytesIO(b"<a>1</a><b>2</b><c>3</c>"))
    first = reader.read(stream, 8)
    assert bytes(first) == b"<a>1</a>" and first.readonly
    memory = first.obj
    doc = vantrove.parse(first)
    del first
    second = reader.read(stream, 8)  # the document holds the first buffer
    assert second.obj is not memory and doc.root.text == "1"
    assert bytes(memory) == b"<a>1</a>"
    memory = second.obj
    del second
    third = reader.read(stream, 100)  # nothing holds it: filled again, grown
    assert third.obj is memory and bytes(third) == b"<c>3</c>"


@pytest.mark.parametrize(
    "make_source",
    [
        lambda path: str(path),
        lambda path: path,
        lambda path: open(path, "rb"),
        lambda path: open(path, encoding="utf-8"),
        lambda path: path.read_bytes(),
        lambda path: bytearray(path.read_bytes()),
        lambda path: path.read_text(encoding="utf-8"),
    ],
    ids=["str-path", "pathlib", "binary-file", "text-file", "bytes", "bytearray", "str-xml"],
)
def test_sources(tmp_path, make_source):
    path = tmp_path / "dump.xml"
    path.write_bytes(TRICKY.replace(b"a &lt;page", "ä &lt;page".encode()))
    source = make_source(path)
    try:
        records = list(vantrove.iter_records(source, "page", chunk_size=10))
    finally:
        if hasattr(source, "close"):
            source.close()
    assert ids(records) == TRICKY_IDS
    assert records[0].xpath("title")[0].text == "ä <page> b"


@pytest.mark.parametrize(
    "encoding, declared",
    [("iso-8859-1", True), ("cp1252", True), ("utf-16", False), ("utf-16-be", True)],
)
def test_encodings(encoding, declared):
    text = '<r><page id="1"><t>Grüße €</t></page><page id="2"/></r>'
    if declared:
        text = f'<?xml version="1.0" encoding="{encoding}"?>' + text
    if encoding == "iso-8859-1":
        text = text.replace("€", "¤")
    data = text.encode(encoding)
    records = list(vantrove.iter_records(data, "page", chunk_size=7))
    assert ids(records) == ["1", "2"]
    assert records[0].xpath("t")[0].text == ("Grüße ¤" if encoding == "iso-8859-1" else "Grüße €")


def test_explicit_encoding_wins_over_the_declaration():
    data = '<?xml version="1.0" encoding="utf-8"?><r><page id="é"/></r>'.encode("latin-1")
    assert ids(vantrove.iter_records(data, "page", encoding="latin-1")) == ["é"]


@pytest.mark.parametrize(
    "tag, chunk_size, error",
    [
        ("", 10, ValueError),
        ("a b", 10, ValueError),
        ("<page", 10, ValueError),
        (b"page", 10, ValueError),
        ("page", 0, ValueError),
        ("page", "lots", ValueError),
        ("page", 1.5, TypeError),
    ],
)
def test_argument_errors(tag, chunk_size, error):
    with pytest.raises(error):
        next(vantrove.iter_records(b"<page/>", tag, chunk_size=chunk_size))


@pytest.mark.parametrize(
    "text, size",
    [(4096, 4096), ("4096", 4096), ("64 MiB", 64 << 20), ("1.5GB", 1_500_000_000), ("2k", 2000), ("3 KiB", 3072)],
)
def test_parse_size(text, size):
    assert parse_size(text) == size


# --- Compression -------------------------------------------------------------


def zstd_compress(data):
    zstandard = pytest.importorskip("zstandard")
    # Two frames, as parallel compressors write them: both must be read.
    half = len(data) // 2
    compressor = zstandard.ZstdCompressor()
    return compressor.compress(data[:half]) + compressor.compress(data[half:])


COMPRESSORS = {
    "gzip": (".gz", gzip.compress),
    "bz2": (".bz2", bz2.compress),
    "xz": (".xz", lzma.compress),
    "zstd": (".zst", zstd_compress),
}


@pytest.fixture(params=["fast", "standard-library"])
def decompressors(request, monkeypatch):
    if request.param == "standard-library":
        for module in ("isal", "isal.igzip_threaded"):
            monkeypatch.setitem(sys.modules, module, None)
    return request.param


@pytest.mark.parametrize("kind", sorted(COMPRESSORS))
def test_compressed_files(tmp_path, kind, decompressors):
    suffix, compress = COMPRESSORS[kind]
    data = compress(TRICKY * 50)
    path = tmp_path / f"dump.xml{suffix}"
    path.write_bytes(data)
    expected = TRICKY_IDS * 50
    assert ids(vantrove.iter_records(path, "page", chunk_size=100)) == expected
    assert ids(vantrove.iter_records(str(path), "page", compression=kind)) == expected
    (tmp_path / "plain-name").write_bytes(data)
    with open(tmp_path / "plain-name", "rb") as f:
        assert ids(vantrove.iter_records(f, "page", compression=kind, chunk_size=1000)) == expected
    document = vantrove.parse_file(str(path))
    assert document.element_count == vantrove.parse(TRICKY * 50).element_count


def test_zstandard_is_needed_for_zst(tmp_path, monkeypatch):
    path = tmp_path / "dump.xml.zst"
    path.write_bytes(zstd_compress(TRICKY))
    monkeypatch.setitem(sys.modules, "zstandard", None)
    with pytest.raises(ImportError, match=r"pip install 'vantrove\[compression\]'"):
        next(vantrove.iter_records(path, "page"))


@pytest.mark.parametrize(
    "compression, error",
    [("zip", ValueError), ("GZIP", ValueError), (1, TypeError)],
)
def test_unknown_compression(tmp_path, compression, error):
    path = tmp_path / "a.xml"
    path.write_bytes(b"<page/>")
    with pytest.raises(error):
        next(vantrove.iter_records(path, "page", compression=compression))
    with pytest.raises(error):
        vantrove.parse_file(str(path), compression=compression)


def test_parse_file_reads_as_before(tmp_path):
    path = tmp_path / "a.xml.gz"
    path.write_bytes(b"<a><b/></a>")  # not compressed after all
    assert vantrove.parse_file(str(path), compression=None).element_count == 2
    with pytest.raises(gzip.BadGzipFile):
        vantrove.parse_file(str(path))
    with pytest.raises(RuntimeError, match=r"^Cannot open file: .*missing\.xml\.gz$"):
        vantrove.parse_file(str(tmp_path / "missing.xml.gz"))
    with pytest.raises(RuntimeError, match=r"^Cannot open file: .*missing\.xml$"):
        vantrove.parse_file(str(tmp_path / "missing.xml"))
    # A path object's name tells the compression as a str does.
    with pytest.raises(gzip.BadGzipFile):
        vantrove.parse_file(tmp_path / "a.xml.gz")


# Records whose namespaces are declared on their ancestors, outside every chunk.
ATOM_FEED = (
    '<?xml version="1.0"?>\n<!-- <feed xmlns="urn:not-this"> -->\n'
    '<feed xmlns="urn:atom" xmlns:m="urn:media"><meta><title>feed</title></meta>'
    + "".join(f'<entry m:n="{i}"><title>t{i}</title><m:thumb>m{i}</m:thumb></entry>' for i in range(12))
    + '<entry xmlns="urn:other"><title>other</title></entry></feed>'
).encode()
ATOM = {"a": "urn:atom", "m": "urn:media"}


def namespaced_answers(records):
    return [
        "".join(e.text for e in r.xpath("a:title", namespaces=ATOM))
        + "|"
        + "".join(e.text for e in r.xpath("m:thumb", namespaces=ATOM))
        for r in records
    ]


def expected_namespaced_answers():
    from lxml import etree

    root = etree.fromstring(ATOM_FEED)
    return [
        "".join(e.text for e in r.xpath("a:title", namespaces=ATOM))
        + "|"
        + "".join(e.text for e in r.xpath("m:thumb", namespaces=ATOM))
        for r in root.iterchildren("{*}entry")
    ]


@pytest.mark.parametrize("chunk_size", [1, 40, 200, 1 << 20])
def test_records_see_the_namespaces_their_ancestors_declare(chunk_size):
    records = list(vantrove.iter_records(ATOM_FEED, "entry", chunk_size=chunk_size))
    assert len(records) == 13
    assert namespaced_answers(records) == expected_namespaced_answers()
    assert {r.getparent().tag for r in records} == {"feed"}
    assert [r.evaluate("namespace-uri()", namespaces={}) for r in records] == ["urn:atom"] * 12 + ["urn:other"]


def test_byte_ranges_see_the_namespaces_their_ancestors_declare(tmp_path):
    from vantrove.records import range_chunks

    path = tmp_path / "feed.xml"
    path.write_bytes(ATOM_FEED)
    cuts = [0, 300, 650, len(ATOM_FEED)]
    records = [
        r
        for start, stop in zip(cuts, cuts[1:])
        for _, chunk in range_chunks(path, "entry", start, stop, chunk_size=64)
        for r in chunk
    ]
    assert namespaced_answers(records) == expected_namespaced_answers()


def test_records_without_declared_ancestors_are_chunk_tops():
    records = list(vantrove.iter_records(b"<r><p>1</p><p>2</p></r>", "p", chunk_size=4))
    assert [r.text for r in records] == ["1", "2"]
    assert [r.getparent() for r in records] == [None, None]
