"""read_xml (pandas) against pandas.read_xml, and vantrove.dask.read_xml on Dask and a local cluster."""

import io
import pathlib
import re
import subprocess
import sys
import warnings

import pytest

pd = pytest.importorskip("pandas")
pytest.importorskip("lxml")
from pandas.testing import assert_frame_equal  # noqa: E402

import vantrove  # noqa: E402
import vantrove.tables  # noqa: E402

# Documents on which vantrove.read_xml and pandas.read_xml (lxml) agree.
PARITY = [
    pytest.param(
        '<data><row id="1" k="a"><x>1</x><y>2.5</y><z>hi</z></row>'
        '<row id="2"><x>3</x><z/></row><row id="3" k=""><x>4</x><y></y><z>NA</z></row></data>',
        "./*",
        id="attributes-missing-and-empty",
    ),
    pytest.param(
        "<data><row><a> 1 </a><b>  </b><c>True</c><d>null</d><e>1e3</e></row>"
        "<row><a>2</a><b>x</b><c>False</c><d>n/a</d><e>-0.5</e></row></data>",
        "./*",
        id="inferred-types-and-na-markers",
    ),
    pytest.param(
        "<data><row><a>1</a></row><row/><row><a>3</a><b>x</b></row><row><b>y</b></row></data>",
        "./*",
        id="missing-int-becomes-float",
    ),
    pytest.param(
        "<data><row><a>1</a><b>x</b></row><row><b>y</b><a>2</a></row></data>",
        "./*",
        id="children-in-another-order",
    ),
    pytest.param(
        '<data><row a="1"><a>9</a><b>1</b><b>2</b></row><row a="2"><b>3</b></row></data>',
        "./*",
        id="later-duplicate-wins",
    ),
    pytest.param(
        '<data><row a="1">hello<b>2</b></row><row a="2"> <b>3</b></row><row a="3">leaf</row></data>',
        "./*",
        id="row-text",
    ),
    pytest.param(
        '<d xmlns:p="urn:x"><row p:id="1" b="2"><p:c>3</p:c></row><row b="4"/></d>',
        "./*",
        id="namespace-prefixes",
    ),
    pytest.param(
        '<r><s><item a="1"/></s><item a="2"><n>x</n></item><s><t><item a="3"/></t></s><item a="4"/></r>',
        "//item",
        id="rows-at-several-depths-in-document-order",
    ),
    pytest.param(
        '<r><item c="a"><v>1</v></item><item c="b"><v>2</v></item><item c="a"><v>3</v></item></r>',
        "//item[@c='a']",
        id="predicate",
    ),
    pytest.param(
        '<?xml version="1.0"?>\n<catalog>\n  <item id="i1" cat="c1">\n    <name>Amber Cedar</name>\n'
        '    <price>12.50</price>\n  </item>\n  <item id="i2" cat="c2">\n    <name>Oak</name>\n'
        "    <price>7.25</price>\n  </item>\n</catalog>\n",
        "//item",
        id="pretty-printed",
    ),
]


def pandas_frame(xml, xpath="./*", **options):
    return pd.read_xml(io.StringIO(xml), xpath=xpath, parser="lxml", **options)


@pytest.mark.parametrize("xml, xpath", PARITY)
def test_matches_pandas(xml, xpath):
    assert_frame_equal(vantrove.read_xml(xml, xpath=xpath), pandas_frame(xml, xpath))


DATED = (
    '<data><row id="1"><when>2024-01-05</when><code>007</code><v>1</v></row>'
    '<row id="2"><when>2024-02-10</when><code>012</code><v>2</v></row></data>'
)


@pytest.mark.parametrize(
    "options",
    [
        {"dtype": {"code": str, "v": "float64"}},
        {"converters": {"code": lambda s: s.rjust(5, "0")}},
        {"parse_dates": ["when"]},
    ],
    ids=["dtype", "converters", "parse_dates"],
)
def test_conversion_options_match_pandas(options):
    assert_frame_equal(vantrove.read_xml(DATED, **options), pandas_frame(DATED, **options))


@pytest.mark.parametrize(
    "values, dtype, expected",
    [
        (["1", "2"], "int64", [1, 2]),
        (["1.0", "-3"], "int32", [1, -3]),
        (["0", "1"], bool, [False, True]),
        (["True", "false"], bool, [True, False]),
        (["2.5", "3"], "int64", ValueError),  # pandas gives 2
        (["1", None], "int64", ValueError),
        (["300"], "int8", ValueError),
        (["x", "True"], bool, ValueError),  # pandas gives True, True
        (["True", None], bool, ValueError),  # pandas gives True, True
        (["2", "1"], bool, ValueError),
        (["True"], "int64", ValueError),
    ],
)
def test_integer_and_boolean_dtypes_refuse_values_that_do_not_fit(values, dtype, expected):
    xml = "<r>" + "".join("<row><v/></row>" if v is None else f"<row><v>{v}</v></row>" for v in values) + "</r>"
    if expected is ValueError:
        with pytest.raises(ValueError, match="column 'v'"):
            vantrove.read_xml(xml, dtype={"v": dtype})
    else:
        column = vantrove.read_xml(xml, dtype={"v": dtype})["v"]
        assert column.dtype == pd.api.types.pandas_dtype(dtype)
        assert column.tolist() == expected


def test_one_dtype_for_every_column():
    frame = vantrove.read_xml('<r><row a="1"><b>2</b></row></r>', dtype="float64")
    assert frame.dtypes.tolist() == ["float64", "float64"]


LATIN1 = '<?xml version="1.0" encoding="ISO-8859-1"?><r><row><n>café</n><v>1</v></row></r>'


@pytest.mark.parametrize(
    "make_source",
    [
        lambda tmp: str(tmp / "doc.xml"),
        lambda tmp: tmp / "doc.xml",
        lambda tmp: (tmp / "doc.xml").read_bytes(),
        lambda tmp: bytearray((tmp / "doc.xml").read_bytes()),
        lambda tmp: "\n  " + (tmp / "doc.xml").read_bytes().decode("latin-1"),
        lambda tmp: open(tmp / "doc.xml", "rb"),
        lambda tmp: io.StringIO((tmp / "doc.xml").read_bytes().decode("latin-1")),
    ],
    ids=["str-path", "pathlib", "bytes", "bytearray", "str-document", "binary-file", "text-file"],
)
def test_sources(tmp_path, make_source):
    (tmp_path / "doc.xml").write_bytes(LATIN1.encode("latin-1"))
    expected = pd.read_xml(tmp_path / "doc.xml", parser="lxml", encoding="ISO-8859-1")
    source = make_source(tmp_path)
    try:
        assert_frame_equal(vantrove.read_xml(source), expected)
    finally:
        if hasattr(source, "close"):
            source.close()


@pytest.mark.parametrize(
    "data, encoding",
    [
        (
            b'<r><row a="x &amp; y"><t>Tom &amp; Jerry</t><n>&#233;&#x20AC;</n></row>'
            b"<row a='&lt;\tb'><t>a\r\nb</t><n>2</n></row></r>",
            "utf-8",
        ),
        ('<?xml version="1.0" encoding="UTF-16"?><r><row a="1"><t>café</t></row></r>'.encode("utf-16"), "utf-16"),
        (
            '<?xml version="1.0" encoding="windows-1252"?><r><row a="1"><t>café – €</t></row></r>'.encode("cp1252"),
            "cp1252",
        ),
    ],
    ids=["references", "utf-16", "windows-1252"],
)
def test_text_as_pandas_reads_it(data, encoding, tmp_path):
    (tmp_path / "doc.xml").write_bytes(data)
    expected = pd.read_xml(tmp_path / "doc.xml", parser="lxml", encoding=encoding)
    assert_frame_equal(vantrove.read_xml(data), expected)
    assert_frame_equal(vantrove.read_xml(tmp_path / "doc.xml"), expected)


def test_references_kept_on_request():
    frame = vantrove.read_xml(b'<r><row a="x &amp; y"><t>&#233;</t></row></r>', unescape=False)
    assert frame.to_dict("records") == [{"a": "x &amp; y", "t": "&#233;"}]


def test_explicit_encoding_overrides_declaration():
    data = '<?xml version="1.0" encoding="UTF-8"?><r><row><n>é</n></row></r>'.encode("latin-1")
    assert vantrove.read_xml(data, encoding="latin-1")["n"].tolist() == ["é"]


# Where the two differ by design (see the read_xml docstring).
@pytest.mark.parametrize(
    "xml, expected",
    [
        ("<!DOCTYPE r [<!ENTITY e 'v'>]><r><row><b>&e;</b></row></r>", {"b": ["&e;"]}),
        ("<r><row><t>a<u>b</u>c</t><v>1</v></row></r>", {"t": ["abc"], "v": [1]}),
        ('<r><row a=""/><row a="1"/><row a="  "/></r>', {"a": [None, "1", "  "]}),
        ("<r><row>x</row><row>y</row></r>", {"row": ["x", "y"]}),
    ],
    ids=["dtd-entities-kept", "nested-child-text", "one-column-blank-rows-kept", "text-only-rows"],
)
def test_differences_from_pandas(xml, expected):
    assert_frame_equal(vantrove.read_xml(xml), pd.DataFrame(expected))


FIELDS_DOC = (
    '<lib><book id="b1"><title lang="en">Dune</title><by><name>Herbert</name></by>'
    '<note n="1"/><note n="2"/></book>'
    '<book id="b2"><title>Solaris</title><by><name>Lem</name><born>1921</born></by></book></lib>'
)


@pytest.mark.parametrize(
    "expression, values",
    [
        ("@id", ["b1", "b2"]),
        ("title", ["Dune", "Solaris"]),
        ("title/text()", ["Dune", "Solaris"]),
        ("title/@lang", ["en", None]),
        ("by", ["Herbert", "Lem1921"]),
        ("by/born", [None, "1921"]),
        ("note/@n", ["1", None]),
        ("note[2]/@n", ["2", None]),
        ("//@n", ["1", None]),
        ("/title", ["Dune", "Solaris"]),
        ("note/@*", ["1", None]),
        ("@missing", [None, None]),
    ],
)
def test_fields(expression, values):
    frame = vantrove.read_xml(FIELDS_DOC, fields={"v": expression}, dtype={"v": object})
    assert list(frame.columns) == ["v"]
    assert [None if pd.isna(v) else v for v in frame["v"]] == values


def test_fields_keep_their_order_and_types():
    frame = vantrove.read_xml(FIELDS_DOC, fields={"born": "by/born", "id": "@id"})
    assert list(frame.columns) == ["born", "id"]
    assert frame["born"].dtype == "float64"
    assert frame["born"].iloc[1] == 1921


@pytest.mark.parametrize(
    "columns, expected",
    [
        (["z", "id"], {"z": ["hi", None, None], "id": [1, 2, 3]}),
        (["y", "k"], {"y": [2.5, None, None], "k": ["a", None, None]}),
    ],
)
def test_columns(columns, expected):
    frame = vantrove.read_xml(PARITY[0].values[0], columns=columns, dtype={"z": object})
    assert list(frame.columns) == columns
    got = {c: [None if pd.isna(v) else v for v in frame[c]] for c in columns}
    assert got == expected


@pytest.mark.parametrize(
    "options",
    [{}, {"fields": {"x": "x", "id": "@id"}}, {"record": "row"}, {"names": ["id", "k", "x", "y", "z2"]}],
    ids=["children", "fields", "record", "names"],
)
def test_columns_no_row_has_raise(options):
    # A misspelt name would otherwise give a column of missing values.
    with pytest.raises(ValueError, match=r"columns expected but not found in the rows: \['nothing'\]"):
        vantrove.read_xml(PARITY[0].values[0], columns=["x", "nothing"], **options)


# pandas' options for which rows become which columns, compared with pandas
# on the whole document and on its records read in chunks.
SHAPES = (
    '<shapes xmlns:p="urn:p"><shape type="2D" p:id="a"><name>circle</name><type>curved</type></shape>'
    '<shape type="3D" p:id="b">ball<name>sphere</name><type/><extra>1</extra></shape><shape/></shapes>'
)


@pytest.mark.parametrize(
    "options",
    [
        {"elems_only": True},
        {"attrs_only": True},
        {"names": ["dim", "key", "text", "shape", "edge", "more"]},
        {"attrs_only": True, "names": ["dim", "key"]},
        {"names": ("dim", "key", "text", "shape", "edge", "more"), "dtype": {"more": "Int64"}},
    ],
    ids=["elems-only", "attrs-only", "names", "attrs-only-names", "names-dtype"],
)
@pytest.mark.parametrize("record", [None, "shape"])
def test_row_options_match_pandas(options, record):
    expected = pandas_frame(SHAPES, "//shape", **options)
    xpath = None if record else "//shape"
    assert_frame_equal(vantrove.read_xml(SHAPES, xpath, record=record, **options), expected)
    if record:
        assert_frame_equal(vantrove.read_xml(SHAPES, record=record, chunk_size=1, **options), expected)


@pytest.mark.parametrize("record", [None, "shape"])
def test_elems_only_names_by_position(record):
    # pandas raises here, as its rows have 2, 3 and 0 children for 3 names.
    frame = vantrove.read_xml(
        SHAPES, None if record else "//shape", elems_only=True, names=["shape", "edge", "more"], record=record
    )
    expected = {"shape": ["circle", "sphere", None], "edge": ["curved", None, None], "more": [None, 1, None]}
    assert {c: [None if pd.isna(v) else v for v in frame[c]] for c in frame.columns} == expected


NAMESPACED = (
    '<feed xmlns="urn:atom" xmlns:m="urn:media"><entry m:id="1"><title>a</title><m:size>3</m:size></entry>'
    '<entry m:id="2"><title>b</title></entry><x:entry xmlns:x="urn:atom"><title>c</title></x:entry>'
    '<entry xmlns="urn:other"><title>not this</title></entry></feed>'
)


@pytest.mark.parametrize(
    "xpath, namespaces",
    [
        ("//a:entry", {"a": "urn:atom"}),
        ("//doc:entry[doc:title]", {"doc": "urn:atom", "unused": "urn:unused"}),
        ("/a:feed/a:entry[@m:id='2']", {"a": "urn:atom", "m": "urn:media"}),
    ],
)
@pytest.mark.parametrize("record", [None, "entry"])
def test_namespaces_match_pandas(xpath, namespaces, record):
    expected = pandas_frame(NAMESPACED, xpath, namespaces=namespaces)
    if record is None:
        got = vantrove.read_xml(NAMESPACED, xpath, namespaces=namespaces)
    else:
        # Records are found by their name as written: those whose namespace is urn:atom are kept.
        plain = NAMESPACED.replace('<x:entry xmlns:x="urn:atom"><title>c</title></x:entry>', "")
        got = vantrove.read_xml(plain, "self::a:entry", namespaces={"a": "urn:atom"}, record=record)
        expected = pandas_frame(plain, "//a:entry", namespaces={"a": "urn:atom"})
    assert_frame_equal(got, expected)
    fields = vantrove.read_xml(NAMESPACED, "//a:entry", namespaces={"a": "urn:atom", "n": "urn:media"},
                               fields={"title": "a:title", "id": "@n:id"})  # fmt: skip
    assert fields["title"].tolist() == ["a", "b", "c"]


@pytest.mark.parametrize(
    "names, error, message",
    [
        (["a", "b"], ValueError, "names does not match length of child elements in xpath: 2 names for a row of 3"),
        (list("abcdefg"), ValueError, "names does not match length of child elements in xpath: 7 names for 6"),
        (["a", "b", "a", "c", "d", "e"], ValueError, "Duplicate names are not allowed."),
        ("abcdef", TypeError, "str is not a valid type for names"),
        ({"a", "b"}, TypeError, "set is not a valid type for names"),
    ],
    ids=["fewer-than-children", "more-than-columns", "duplicates", "text", "unordered"],
)
@pytest.mark.parametrize("record", [None, "shape"])
def test_names_errors(names, error, message, record):
    with pytest.raises(error, match=re.escape(message)):
        vantrove.read_xml(SHAPES, None if record else "//shape", names=names, record=record)


def test_names_keep_an_attribute_and_a_child_of_the_same_name():
    # pandas keys the children by the names, so here the child <b> lands on
    # the attribute `b` and the last name has no column: it raises.
    frame = vantrove.read_xml('<r><row b="x"><b>y</b><c>z</c></row></r>', names=["attr_b", "child_b", "c"])
    assert frame.to_dict("list") == {"attr_b": ["x"], "child_b": ["y"], "c": ["z"]}


@pytest.mark.parametrize(
    "values, dtype",
    [
        (["1", "", "3"], "Int64"),
        (["1", "2"], "UInt8"),
        (["4.0", None], "Int16"),
        (["True", "False", ""], "boolean"),
        (["1.5", ""], "Float64"),
        (["007", "x", None], "string"),
        (["2", None], "int64[pyarrow]"),
        (["2.5", "1"], "Int64"),
        (["300"], "UInt8"),
        (["x", "1"], "Int64"),
        (["2", "True"], "boolean"),
    ],
)
@pytest.mark.parametrize("record", [None, "row"])
def test_nullable_dtypes_as_pandas(values, dtype, record):
    xml = "<r>" + "".join("<row><v/></row>" if v is None else f"<row><v>{v}</v></row>" for v in values) + "</r>"
    try:
        expected = pandas_frame(xml, dtype={"v": dtype})
    except (ValueError, TypeError) as err:
        with pytest.raises(type(err)):
            vantrove.read_xml(xml, dtype={"v": dtype}, record=record, chunk_size=1)
    else:
        assert_frame_equal(vantrove.read_xml(xml, dtype={"v": dtype}, record=record, chunk_size=1), expected)


MIXED = (
    '<r><row id="1"><s>x</s><i>1</i><f>1.5</f><b>True</b><n/></row>'
    '<row id="2"><s/><i/><f>2</f><b>False</b><n/></row><row id="3"><s>z</s><i>3</i><f/><b/><n/></row></r>'
)


@pytest.mark.parametrize("dtype_backend", ["numpy_nullable", "pyarrow"])
@pytest.mark.parametrize("record", [None, "row"])
def test_dtype_backend_as_pandas(dtype_backend, record):
    pytest.importorskip("pyarrow")
    expected = pandas_frame(MIXED, dtype_backend=dtype_backend)
    got = vantrove.read_xml(MIXED, dtype_backend=dtype_backend, record=record, chunk_size=1)
    assert_frame_equal(got, expected)


def test_numpy_integer_dtype_with_dtype_backend():
    frame = vantrove.read_xml(MIXED, dtype={"id": "int32"}, dtype_backend="numpy_nullable")
    assert frame["id"].dtype == "int32"
    with pytest.raises(ValueError, match="column 'i' holds missing values"):
        vantrove.read_xml(MIXED, dtype={"i": "int64"}, dtype_backend="numpy_nullable")


@pytest.mark.parametrize(
    "options, error, message",
    [
        ({"dtype_backend": "numpy"}, ValueError, "dtype_backend numpy is invalid"),
        ({"elems_only": True, "attrs_only": True}, ValueError, "Either element or attributes"),
        ({"namespaces": {"": "urn:x"}}, TypeError, "empty namespace prefix is not supported in XPath"),
        ({"namespaces": {None: "urn:x"}}, TypeError, "empty namespace prefix is not supported in XPath"),
        ({"namespaces": ["p"]}, TypeError, "namespaces must be a mapping"),
        ({"xpath": ".//[row]"}, SyntaxError, "Invalid expression './/\\[row\\]': XPath syntax error at column 4"),
        ({"xpath": "//row["}, ValueError, "Invalid expression"),
        ({"xpath": "//row[", "record": "row"}, vantrove.tables.XPathError, "Invalid expression"),
        ({"fields": {"v": "@"}}, vantrove.tables.XPathError, "Invalid expression '@'"),
        ({"elems_only": True}, ValueError, "xpath does not return any nodes or attributes"),
    ],
)
def test_option_errors(options, error, message):
    with pytest.raises(error, match=message):
        vantrove.read_xml('<r><row a="1"/></r>', **options)


def test_warnings_point_at_the_caller():
    xml = "<r><row><d>31/12/2020</d><v>1</v></row><row><d>30/11/2021</d><v>2</v></row></r>"
    for record in (None, "row"):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            vantrove.read_xml(xml, parse_dates=["d"], converters={"v": str}, dtype={"v": str}, record=record)
        assert {w.filename for w in caught} == {__file__}
        assert {w.category.__name__ for w in caught} == {"UserWarning", "ParserWarning"}


def test_warnings_as_errors_still_raise():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(pd.errors.ParserWarning):
            vantrove.read_xml(DATED, converters={"v": str}, dtype={"v": str})


@pytest.mark.parametrize(
    "source, options, error",
    [
        ("<r><a x='1'/></r>", {"xpath": "//b"}, ValueError),
        ("<r><a/><a/></r>", {}, ValueError),
        ("", {}, FileNotFoundError),
        ("no/such/file.xml", {}, FileNotFoundError),
        (12, {}, TypeError),
        ("<r><a/></r>", {"fields": {"a": 1}}, TypeError),
        (io.BytesIO(b"<r><a b='1'/></r>"), {"encoding": "no-such-codec"}, LookupError),
    ],
    ids=["no-rows", "no-columns", "empty-path", "missing-file", "not-a-source", "field-not-str", "unknown-encoding"],
)
def test_errors(source, options, error):
    with pytest.raises(error):
        vantrove.read_xml(source, **options)


@pytest.mark.parametrize("enabled", [True, False])
def test_collector_state_is_restored(enabled):
    import gc

    (gc.enable if enabled else gc.disable)()
    try:
        with pytest.raises(ValueError):
            vantrove.read_xml("<r><a/></r>")
        vantrove.read_xml("<r><a b='1'/></r>")
        assert gc.isenabled() is enabled
    finally:
        gc.enable()


def test_import_does_not_load_pandas():
    code = "import sys, vantrove; vantrove.read_xml; print('pandas' in sys.modules)"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "False"


def test_missing_pandas_names_the_extra(monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match=r"pip install 'vantrove\[tables\]'"):
        vantrove.read_xml("<r><a b='1'/></r>")


def test_missing_dask_names_the_extra(monkeypatch):
    monkeypatch.setitem(sys.modules, "dask.dataframe", None)
    monkeypatch.delitem(sys.modules, "vantrove.dask", raising=False)
    with pytest.raises(ImportError, match=r"pip install 'vantrove\[dask\]'"):
        import vantrove.dask  # noqa: F401


# --- Dask -------------------------------------------------------------------

dask = pytest.importorskip("dask")


def write_corpus(folder: pathlib.Path, files: int, items: int) -> list[pathlib.Path]:
    """Record files with attributes, missing children and empty values."""
    paths = []
    for f in range(files):
        rows = []
        for i in range(items):
            n = f * items + i
            note = "" if n % 7 == 0 else f"<note>n{n % 5}</note>"
            qty = "<qty></qty>" if n % 11 == 0 else f"<qty>{n % 13}</qty>"
            rows.append(
                f'<item id="{n}" cat="c{n % 4}"><name>Item {n}</name><price>{n * 1.25:.2f}</price>'
                f"{qty}{note}<code>0{n % 100:02d}</code></item>"
            )
        path = folder / f"part{f:02d}.xml"
        path.write_text("<catalog>\n" + "\n".join(rows) + "\n</catalog>\n")
        paths.append(path)
    return paths


def single_machine(paths, **options):
    return pd.concat([vantrove.read_xml(p, xpath="//item", **options) for p in paths])


@pytest.fixture
def plain_strings():
    # Dask turns text columns into its own string type by default; without that
    # the frames compare dtype for dtype.
    with dask.config.set({"dataframe.convert-string": False}):
        yield


def test_dask_partitions_match_single_machine(tmp_path, plain_strings):
    import vantrove.dask as vd

    paths = write_corpus(tmp_path, files=3, items=40)
    frame = vd.read_xml(str(tmp_path / "*.xml"), xpath="//item")
    assert frame.npartitions == 3
    expected = single_machine(paths)
    assert_frame_equal(frame.compute(scheduler="sync"), expected)
    assert_frame_equal(frame[["name", "qty"]].compute(scheduler="sync"), expected[["name", "qty"]])


def test_dask_meta_from_dtype_reads_no_file_up_front(tmp_path, plain_strings):
    import vantrove.dask as vd

    paths = [tmp_path / "a.xml", tmp_path / "b.xml"]
    types = {"id": "int64", "code": str, "qty": "float64"}
    frame = vd.read_xml(paths, xpath="//item", dtype=types)
    assert list(frame.columns) == list(types)
    write_corpus(tmp_path, files=2, items=5)
    (tmp_path / "part00.xml").rename(paths[0])
    (tmp_path / "part01.xml").rename(paths[1])
    got = frame.compute(scheduler="sync")
    assert got["code"].tolist()[:3] == ["000", "001", "002"]
    assert_frame_equal(got, single_machine(paths, dtype=types)[list(types)])


@pytest.mark.parametrize(
    "second, message",
    [
        ('<r><item id="9"><v>2.5</v></item></r>', "part1.xml"),
        ('<r><item id="9"/></r>', "part1.xml: column 'v' is missing"),
        ('<r><item id="9" extra="x"><v>2</v></item></r>', r"columns \['extra'\] are not in the first file"),
    ],
    ids=["float-in-int-column", "missing-int-column", "extra-column"],
)
def test_dask_file_that_does_not_fit_raises(tmp_path, second, message):
    import vantrove.dask as vd

    (tmp_path / "part0.xml").write_text('<r><item id="1"><v>1</v></item></r>')
    (tmp_path / "part1.xml").write_text(second)
    frame = vd.read_xml(str(tmp_path / "part*.xml"), xpath="//item")
    with pytest.raises(ValueError, match=message):
        frame.compute(scheduler="sync")


def test_dask_file_without_rows_is_an_empty_partition(tmp_path, plain_strings):
    import vantrove.dask as vd

    (tmp_path / "a.xml").write_text("<r/>")
    (tmp_path / "b.xml").write_text('<r><item id="1"><v>x</v></item></r>')
    frame = vd.read_xml(str(tmp_path / "*.xml"), xpath="//item")
    assert frame.map_partitions(len).compute(scheduler="sync").tolist() == [0, 1]
    got = frame.compute(scheduler="sync")
    assert_frame_equal(got, vantrove.read_xml(tmp_path / "b.xml", xpath="//item"))


def test_dask_no_match_raises(tmp_path):
    import vantrove.dask as vd

    with pytest.raises(FileNotFoundError):
        vd.read_xml(str(tmp_path / "*.xml"))


def test_distributed_local_cluster(tmp_path, plain_strings):
    distributed = pytest.importorskip("distributed")
    import vantrove.dask as vd

    paths = write_corpus(tmp_path, files=4, items=300)
    frame = vd.read_xml(str(tmp_path / "*.xml"), xpath="//item")
    with (
        distributed.LocalCluster(
            n_workers=2, processes=True, threads_per_worker=1, host="127.0.0.1", dashboard_address=None
        ) as cluster,
        distributed.Client(cluster) as client,
    ):
        got = client.compute(frame).result(timeout=120)
    assert_frame_equal(got, single_machine(paths))
    assert len(got) == 4 * 300
