"""read_xml(record=...) and the Dask reader's byte ranges against read_xml of the whole file."""

import gzip
import warnings

import pytest

pd = pytest.importorskip("pandas")
dask = pytest.importorskip("dask")
from pandas.testing import assert_frame_equal  # noqa: E402

import vantrove  # noqa: E402
import vantrove.tables  # noqa: E402


def catalog(items=120, changing=True):
    """Records whose columns change type and presence along the file, as real exports do.

    The Dask reader fixes types from the first records, so for it (`changing`
    False) the column types stay the same throughout.
    """
    rows = []
    for n in range(items):
        note = "" if n % 7 == 0 else f"<note>n{n % 5}</note>"
        qty = "<qty></qty>" if n % 11 == 0 else f"<qty>{n % 13}</qty>"
        # Numbers up to near the end, then a word: the whole file reads text.
        code = f"<code>0{n:02d}</code>" if n < items - 10 or not changing else "<code>x1</code>"
        flag = f"<flag>{n % 2 == 1}</flag>" if n < items - 5 or not changing else ""
        late = "<late>5</late>" if n == items - 1 else ""
        rows.append(
            f'<item id="{n}" cat="c{n % 4}"><name>Item {n} &amp; co</name><price>{n * 1.25:.2f}</price>'
            f"{qty}{note}{code}{flag}{late}<when>2024-01-{n % 28 + 1:02d}</when></item>"
        )
    return (
        '<?xml version="1.0"?>\n<catalog><meta><item-count>many</item-count></meta>\n'
        + "\n".join(rows)
        + "\n</catalog>\n"
    )


OPTIONS = [
    pytest.param({}, id="inferred"),
    pytest.param({"parse_dates": ["when"], "dtype": {"code": str, "id": "int32"}}, id="dtype-and-dates"),
    pytest.param({"converters": {"price": lambda text: f"<{text}>"}}, id="converters"),
    pytest.param({"columns": ["name", "qty", "late"]}, id="columns"),
    pytest.param({"fields": {"name": "name", "id": "@id", "qty": "qty"}}, id="fields"),
    pytest.param({"unescape": False}, id="references-kept"),
]


@pytest.fixture(params=["batch-per-chunk", "one-batch"])
def batches(request, monkeypatch):
    """Texts converted chunk by chunk (types then disagree between batches), or all at once."""
    if request.param == "batch-per-chunk":
        monkeypatch.setattr(vantrove.tables._ChunkedFrame, "BATCH_CELLS", 1)


@pytest.mark.parametrize("options", OPTIONS)
@pytest.mark.parametrize("chunk_size", [1, 700, 1 << 20])
def test_record_mode_gives_the_whole_file_frame(tmp_path, options, chunk_size, batches):
    path = tmp_path / "catalog.xml"
    path.write_text(catalog())
    expected = vantrove.read_xml(path, "//item", **options)
    got = vantrove.read_xml(path, record="item", chunk_size=chunk_size, **options)
    assert_frame_equal(got, expected)


@pytest.mark.parametrize("chunk_size", [1, 700])
def test_record_mode_xpath_is_relative_to_each_record(tmp_path, chunk_size, batches):
    xml = (
        "<r>"
        + "".join(f'<page n="{n}"><rev id="{n}a"/><rev id="{n}b"><x>1</x></rev></page>' for n in range(30))
        + "</r>"
    )
    expected = vantrove.read_xml(xml, "//page/rev")
    assert len(expected) == 60
    assert_frame_equal(vantrove.read_xml(xml, "rev", record="page", chunk_size=chunk_size), expected)


@pytest.mark.parametrize(
    "values",
    [
        ["1", "22", "-3", "4", "word"],  # plain whole numbers, then a word: the texts come back as written
        ["1", "022", "+3", " 4 ", "word"],  # whole numbers written otherwise
        ["7", "8", "9", "1.5", "2"],  # whole numbers, then a fraction
    ],
)
def test_columns_that_change_type_keep_their_texts(values, batches):
    xml = "<r>" + "".join(f"<page><v>{v}</v><w>{i}</w></page>" for i, v in enumerate(values)) + "</r>"
    expected = vantrove.read_xml(xml, "//page")
    assert_frame_equal(vantrove.read_xml(xml, record="page", chunk_size=1), expected)
    fields = {"v": "v", "w": "w"}
    assert_frame_equal(vantrove.read_xml(xml, record="page", chunk_size=1, fields=fields), expected)


def test_record_mode_errors(batches):
    with pytest.raises(ValueError, match="xpath does not return any nodes"):
        vantrove.read_xml("<r><a/></r>", record="page")
    with pytest.raises(ValueError, match="xpath does not return any nodes"):
        vantrove.read_xml("<r><page/><page/></r>", record="page")
    with pytest.raises(ValueError, match="holds values that are not int64"):
        vantrove.read_xml("<r><page><a>1</a></page><page/></r>", record="page", chunk_size=1, dtype={"a": "int64"})


@pytest.mark.parametrize("record", [None, "item"])
def test_compressed_source(tmp_path, record):
    plain = tmp_path / "catalog.xml"
    plain.write_text(catalog(40))
    packed = tmp_path / "catalog.xml.gz"
    packed.write_bytes(gzip.compress(plain.read_bytes()))
    expected = vantrove.read_xml(plain, "//item")
    xpath = "//item" if record is None else None
    assert_frame_equal(vantrove.read_xml(packed, xpath, record=record), expected)
    with open(packed, "rb") as f:
        assert_frame_equal(vantrove.read_xml(f, xpath, record=record, compression="gzip"), expected)


# --- Dask -------------------------------------------------------------------


@pytest.fixture
def plain_strings():
    # Dask turns text columns into its own string type by default; without that
    # the frames compare dtype for dtype.
    with dask.config.set({"dataframe.convert-string": False}):
        yield


def whole(path, **options):
    return vantrove.read_xml(path, "//item", **options)


def test_byte_ranges_read_every_record_once(tmp_path, plain_strings):
    import vantrove.dask as vd

    path = tmp_path / "catalog.xml"
    path.write_text(catalog(60, changing=False))
    size = path.stat().st_size
    expected = whole(path)
    # Block sizes that cut start tags, end tags, text and the spaces between records.
    for blocksize in [64, 97, 1000, size - 1, size, None]:
        frame = vd.read_xml(path, record="item", blocksize=blocksize, chunk_size=512)
        assert frame.npartitions == (1 if blocksize is None else -(-size // blocksize))
        got = frame.compute(scheduler="sync").reset_index(drop=True)
        assert_frame_equal(got, expected, obj=f"blocksize={blocksize}")


def test_compressed_file_is_one_partition(tmp_path, plain_strings):
    import vantrove.dask as vd

    path = tmp_path / "catalog.xml.gz"
    path.write_bytes(gzip.compress(catalog(50, changing=False).encode()))
    frame = vd.read_xml(path, record="item", blocksize=100)
    assert frame.npartitions == 1
    assert_frame_equal(frame.compute(scheduler="sync"), whole(path))


@pytest.mark.parametrize(
    "hidden, ids",
    [
        ("<!-- <item id='in-comment'> -->", ["1", "2"]),
        ("<![CDATA[<item id='in-cdata'>]]>", ["1", "2"]),
        ("<item id='outer'><item id='nested'/><item id='nested2'/></item>", ["1", "outer", "2"]),
    ],
    ids=["comment", "cdata", "nested"],
)
def test_hidden_record_tag_across_a_boundary_raises(tmp_path, hidden, ids):
    import vantrove.dask as vd

    head = "<r><item id='1'/>"
    path = tmp_path / "r.xml"
    path.write_text(head + hidden + "<item id='2'/></r>")
    # The boundary falls just before the hidden start tag.
    boundary = len(head) + hidden.index("<item", 1)
    frame = vd.read_xml(path, record="item", blocksize=boundary, dtype={"id": str})
    # Either task may fail first: the one that ends there, or the one misled by it.
    with pytest.raises(ValueError, match=r"cannot be split at byte \d+"), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        frame.compute(scheduler="sync")
    for blocksize in [None, len(head) + len(hidden) + 3]:
        got = vd.read_xml(path, record="item", blocksize=blocksize, dtype={"id": str}).compute(scheduler="sync")
        assert got["id"].tolist() == ids


def test_distributed_local_cluster_reads_ranges(tmp_path, plain_strings):
    distributed = pytest.importorskip("distributed")
    import vantrove.dask as vd

    path = tmp_path / "catalog.xml"
    path.write_text(catalog(2000, changing=False))
    frame = vd.read_xml(str(path), record="item", blocksize="32 KiB")
    assert frame.npartitions > 4
    with (
        distributed.LocalCluster(
            n_workers=2, processes=True, threads_per_worker=1, host="127.0.0.1", dashboard_address=None
        ) as cluster,
        distributed.Client(cluster) as client,
    ):
        got = client.compute(frame).result(timeout=120)
    assert_frame_equal(got.reset_index(drop=True), whole(path))
