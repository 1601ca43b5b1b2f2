"""URLs read through fsspec: memory:// and an HTTP server on 127.0.0.1, against the same bytes read locally."""

import gzip
import http.server
import io
import re
import sys
import threading
import urllib.parse
import uuid

import pytest

pd = pytest.importorskip("pandas")
fsspec = pytest.importorskip("fsspec")
from pandas.testing import assert_frame_equal  # noqa: E402

import vantrove  # noqa: E402

STORAGE_ERROR = "storage_options passed with file object or non-fsspec file path"


def catalog(items):
    """Records with attributes, children, numbers and text, and comments between them."""
    rows = [
        f'<item id="{n}" cat="c{n % 4}"><name>Item {n} &amp; co</name><price>{n * 1.25:.2f}</price>'
        f"<qty>{n % 13}</qty></item>" + ("<!-- a > b -->" if n % 9 == 0 else "")
        for n in range(items)
    ]
    return '<?xml version="1.0"?>\n<catalog>\n' + "\n".join(rows) + "\n</catalog>\n"


DOCUMENT = catalog(400).encode()
SECOND = catalog(30).encode()


def local_frame(data, **options):
    return vantrove.read_xml(data, "//item", **options)


# --- Sources --------------------------------------------------------------


class _Handler(http.server.BaseHTTPRequestHandler):
    """Serves the server's files under /ranged/ (honouring Range), /plain/
    (ignoring it, as some servers do) and /private/ (ranged, for requests
    carrying the X-Token header only)."""

    protocol_version = "HTTP/1.1"

    def do_HEAD(self):
        self._reply(body=False)

    def do_GET(self):
        self._reply(body=True)

    def _reply(self, body):
        path = urllib.parse.urlsplit(self.path).path
        mode, _, name = path.lstrip("/").partition("/")
        self.server.requests.append((self.command, path, self.headers.get("Range")))
        data = self.server.files.get(name)
        if mode == "private" and self.headers.get("X-Token") != "secret":
            return self._empty(403)
        if mode not in ("ranged", "plain", "private") or data is None:
            return self._empty(404)
        start, stop, status = 0, len(data), 200
        wanted = self.headers.get("Range")
        if wanted and mode != "plain":
            match = re.fullmatch(r"bytes=(\d*)-(\d*)", wanted.strip())
            if match and match.group(1):
                start = int(match.group(1))
                stop = min(int(match.group(2)) + 1, len(data)) if match.group(2) else len(data)
            elif match and match.group(2):
                start = max(len(data) - int(match.group(2)), 0)
            if match:
                if start >= len(data):
                    return self._empty(416, {"Content-Range": f"bytes */{len(data)}"})
                status = 206
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(stop - start))
        if mode != "plain":
            self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", f"bytes {start}-{stop - 1}/{len(data)}")
        self.end_headers()
        if body:
            self.wfile.write(data[start:stop])

    def _empty(self, status, headers=()):
        self.send_response(status)
        for key, value in dict(headers).items():
            self.send_header(key, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, format, *args):
        pass


@pytest.fixture(scope="module")
def http_server():
    pytest.importorskip("aiohttp")  # fsspec's HTTP file system
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
    server.daemon_threads = True
    server.files = {
        "catalog.xml": DOCUMENT,
        "catalog.xml.gz": gzip.compress(DOCUMENT),
        "second.xml": SECOND,
    }
    server.requests = []
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    server.base = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        yield server
    finally:
        server.shutdown()
        server.server_close()
        thread.join(timeout=10)


@pytest.fixture
def memory_dir():
    """A fresh folder of fsspec's in-memory file system, as a memory:// URL."""
    fs = fsspec.filesystem("memory")
    folder = f"/vantrove-{uuid.uuid4().hex}"
    fs.pipe(
        {
            f"{folder}/catalog.xml": DOCUMENT,
            f"{folder}/catalog.xml.gz": gzip.compress(DOCUMENT),
            f"{folder}/second.xml": SECOND,
        }
    )
    try:
        yield f"memory://{folder}"
    finally:
        fs.rm(folder, recursive=True)


SOURCES = [
    ("memory", "catalog.xml"),
    ("memory", "catalog.xml.gz"),
    ("http", "ranged/catalog.xml"),
    ("http", "ranged/catalog.xml.gz"),
    # The suffix is read from the URL's path, not from its query string.
    ("http", "ranged/catalog.xml.gz?version=3"),
    ("http", "plain/catalog.xml"),
    ("file", "catalog.xml.gz"),
]


@pytest.fixture
def url_of(request, tmp_path):
    """The URL of one of the files above, served by the kind of source named."""

    def url(kind, name):
        if kind == "memory":
            return f"{request.getfixturevalue('memory_dir')}/{name}"
        if kind == "http":
            return f"{request.getfixturevalue('http_server').base}/{name}"
        (tmp_path / "catalog.xml.gz").write_bytes(gzip.compress(DOCUMENT))
        return (tmp_path / name).as_uri()

    return url


# --- read_xml and iter_records ---------------------------------------------


@pytest.mark.parametrize("kind, name", SOURCES)
def test_read_xml_and_iter_records_read_urls(url_of, kind, name):
    url = url_of(kind, name)
    expected = local_frame(DOCUMENT)
    assert_frame_equal(vantrove.read_xml(url, "//item"), expected)
    assert_frame_equal(vantrove.read_xml(url, record="item", chunk_size=1000), expected)
    records = [element.to_xml() for element in vantrove.iter_records(url, "item", chunk_size=777)]
    assert records == [element.to_xml() for element in vantrove.iter_records(DOCUMENT, "item")]
    assert len(records) == 400


def test_compression_is_inferred_from_the_url_or_named(memory_dir):
    fs = fsspec.filesystem("memory")
    fs.pipe(f"{memory_dir[len('memory://') :]}/unnamed", gzip.compress(DOCUMENT))
    url = f"{memory_dir}/unnamed"
    assert_frame_equal(vantrove.read_xml(url, "//item", compression="gzip"), local_frame(DOCUMENT))
    # Without a suffix nothing is inferred: the gzip bytes are read as they are.
    assert list(vantrove.iter_records(url, "item")) == []
    # A suffix that lies is not second-guessed either.
    with pytest.raises((OSError, EOFError)):
        vantrove.read_xml(f"{memory_dir}/catalog.xml", compression="gzip")


def test_storage_options_reach_the_file_system(http_server):
    url = f"{http_server.base}/private/catalog.xml"
    with pytest.raises(OSError):
        vantrove.read_xml(url, "//item")
    options = {"headers": {"X-Token": "secret"}}
    assert_frame_equal(vantrove.read_xml(url, "//item", storage_options=options), local_frame(DOCUMENT))
    assert len(list(vantrove.iter_records(url, "item", storage_options=options))) == 400


def test_missing_url_raises_file_not_found(memory_dir, http_server):
    with pytest.raises(FileNotFoundError):
        vantrove.read_xml(f"{memory_dir}/absent.xml")
    with pytest.raises(FileNotFoundError):
        list(vantrove.iter_records(f"{http_server.base}/ranged/absent.xml", "item"))


@pytest.mark.parametrize(
    "make_source",
    [
        pytest.param(lambda path: str(path), id="path"),
        pytest.param(lambda path: path, id="pathlike"),
        pytest.param(lambda path: io.BytesIO(DOCUMENT), id="file-object"),
    ],
)
def test_storage_options_without_a_url_raise_as_in_pandas(tmp_path, make_source):
    path = tmp_path / "catalog.xml"
    path.write_bytes(DOCUMENT)
    options = {"anon": True}
    with pytest.raises(ValueError) as theirs:
        pd.read_xml(make_source(path), xpath="//item", storage_options=options)
    assert str(theirs.value) == STORAGE_ERROR
    with pytest.raises(ValueError, match=f"^{STORAGE_ERROR}$"):
        vantrove.read_xml(make_source(path), "//item", storage_options=options)
    with pytest.raises(ValueError, match=f"^{STORAGE_ERROR}$"):
        vantrove.read_xml(make_source(path), record="item", storage_options=options)
    with pytest.raises(ValueError, match=f"^{STORAGE_ERROR}$"):
        next(vantrove.iter_records(make_source(path), "item", storage_options=options))


@pytest.mark.parametrize(
    "source", [DOCUMENT, bytearray(DOCUMENT), DOCUMENT.decode()], ids=["bytes", "bytearray", "text"]
)
def test_storage_options_with_the_document_itself_raise(source):
    with pytest.raises(ValueError, match=f"^{STORAGE_ERROR}$"):
        vantrove.read_xml(source, "//item", storage_options={"anon": True})
    with pytest.raises(ValueError, match=f"^{STORAGE_ERROR}$"):
        next(vantrove.iter_records(source, "item", storage_options={"anon": True}))
    # No options at all, as in pandas, is no error.
    assert len(vantrove.read_xml(source, "//item", storage_options={})) == 400
    with pytest.raises(TypeError, match="storage_options must be a dict"):
        vantrove.read_xml(source, "//item", storage_options=[("anon", True)])


def test_urls_without_fsspec_name_the_extra(tmp_path, monkeypatch):
    path = tmp_path / "catalog.xml"
    path.write_bytes(DOCUMENT)
    monkeypatch.setitem(sys.modules, "fsspec", None)  # import fsspec now fails
    with pytest.raises(ImportError, match=r"needs fsspec: pip install 'vantrove\[remote\]'"):
        vantrove.read_xml("memory://data/catalog.xml")
    with pytest.raises(ImportError, match=r"vantrove\[remote\]"):
        next(vantrove.iter_records("s3://bucket/catalog.xml", "item"))
    # Local files never need it.
    assert_frame_equal(vantrove.read_xml(str(path), "//item"), local_frame(DOCUMENT))
    assert len(list(vantrove.iter_records(path, "item"))) == 400


# --- Dask -------------------------------------------------------------------


@pytest.fixture
def dask_reader():
    dask = pytest.importorskip("dask")
    pytest.importorskip("distributed")
    import vantrove.dask as vd

    # Dask turns text columns into its own string type by default; without that
    # the frames compare dtype for dtype.
    with dask.config.set({"dataframe.convert-string": False}):
        yield vd


def local_cluster(processes):
    import distributed

    if processes:
        options = {"n_workers": 2, "threads_per_worker": 1, "host": "127.0.0.1"}
    else:
        # A worker in this process sees its memory:// files. One thread:
        # fsspec's memory file system hands every opener of a path the same
        # file object, position included, so two tasks may not read one file
        # at once.
        options = {"n_workers": 1, "threads_per_worker": 1}
    return distributed.LocalCluster(processes=processes, dashboard_address=None, **options)


def computed(frame, processes=False):
    import distributed

    with local_cluster(processes) as cluster, distributed.Client(cluster) as client:
        return client.compute(frame).result(timeout=120).reset_index(drop=True)


def test_dask_splits_a_memory_file_into_byte_ranges(dask_reader, memory_dir):
    url = f"{memory_dir}/catalog.xml"
    expected = local_frame(DOCUMENT)
    size = len(DOCUMENT)
    for blocksize in [4096, 10_000, size - 1]:
        frame = dask_reader.read_xml(url, record="item", blocksize=blocksize, chunk_size=1500)
        assert frame.npartitions == -(-size // blocksize)
        assert_frame_equal(computed(frame), expected, obj=f"blocksize={blocksize}")
    # A compressed file cannot be entered in the middle: one partition.
    frame = dask_reader.read_xml(f"{memory_dir}/catalog.xml.gz", record="item", blocksize=4096)
    assert frame.npartitions == 1
    assert_frame_equal(computed(frame), expected)


def test_dask_reads_patterns_and_lists_of_urls(dask_reader, memory_dir):
    both = pd.concat([local_frame(DOCUMENT), local_frame(SECOND)], ignore_index=True)
    # Matches come in sorted order: catalog.xml, catalog.xml.gz, second.xml.
    frame = dask_reader.read_xml(f"{memory_dir}/*.xml", xpath="//item")
    assert frame.npartitions == 2
    assert_frame_equal(computed(frame), both)
    frame = dask_reader.read_xml([f"{memory_dir}/catalog.xml.gz", f"{memory_dir}/second.xml"], xpath="//item")
    assert frame.npartitions == 2
    assert_frame_equal(computed(frame), both)
    frame = dask_reader.read_xml(f"{memory_dir}/*", record="item", blocksize=5000)
    assert frame.npartitions == -(-len(DOCUMENT) // 5000) + 1 + 1
    assert_frame_equal(
        computed(frame), pd.concat([local_frame(DOCUMENT)] * 2 + [local_frame(SECOND)], ignore_index=True)
    )
    with pytest.raises(FileNotFoundError, match="no file matches"):
        dask_reader.read_xml(f"{memory_dir}/*.json")


def test_dask_reads_http_ranges_on_worker_processes(dask_reader, http_server):
    url = f"{http_server.base}/ranged/catalog.xml"
    del http_server.requests[:]
    frame = dask_reader.read_xml(url, record="item", blocksize=8192, chunk_size=2000)
    assert frame.npartitions == -(-len(DOCUMENT) // 8192)
    assert_frame_equal(computed(frame, processes=True), local_frame(DOCUMENT))
    gets = [
        wanted for method, path, wanted in http_server.requests if method == "GET" and path == "/ranged/catalog.xml"
    ]
    # Every task read its own range; none fetched the whole file.
    assert gets and all(wanted is not None for wanted in gets)
    assert any(int(re.match(r"bytes=(\d+)", wanted).group(1)) > 0 for wanted in gets)


def test_dask_options_reach_the_workers(dask_reader, http_server):
    url = f"{http_server.base}/private/catalog.xml"
    options = {"headers": {"X-Token": "secret"}}
    frame = dask_reader.read_xml(url, record="item", blocksize=20_000, storage_options=options)
    assert frame.npartitions > 1
    assert_frame_equal(computed(frame), local_frame(DOCUMENT))
    # Columns given by dtype: nothing is read on the client, the tasks read it all.
    frame = dask_reader.read_xml(
        [url], xpath="//item", dtype={"id": "int64", "cat": object}, columns=["id", "cat"], storage_options=options
    )
    assert_frame_equal(computed(frame), local_frame(DOCUMENT, dtype={"cat": object})[["id", "cat"]])


@pytest.mark.parametrize(
    "name, options",
    [
        pytest.param("plain/catalog.xml", None, id="server-ignores-ranges"),
        pytest.param("ranged/catalog.xml", {"block_size": 0}, id="streamed"),
        pytest.param("ranged/catalog.xml.gz", None, id="compressed"),
    ],
)
def test_dask_http_file_that_cannot_seek_is_one_partition(dask_reader, http_server, name, options):
    frame = dask_reader.read_xml(
        f"{http_server.base}/{name}", record="item", blocksize=4096, chunk_size=3000, storage_options=options
    )
    assert frame.npartitions == 1
    assert_frame_equal(computed(frame), local_frame(DOCUMENT))


def test_dask_argument_errors(dask_reader, tmp_path, memory_dir):
    path = tmp_path / "catalog.xml"
    path.write_bytes(DOCUMENT)
    for paths in [str(path), path, [str(path)], str(tmp_path / "*.xml")]:
        with pytest.raises(ValueError, match=f"^{STORAGE_ERROR}$"):
            dask_reader.read_xml(paths, record="item", storage_options={"anon": True})
    with pytest.raises(ValueError, match="mixes URLs and local paths"):
        dask_reader.read_xml([f"{memory_dir}/catalog.xml", str(path)])
    with pytest.raises(ValueError, match="[Pp]rotocol mismatch"):
        dask_reader.read_xml([f"{memory_dir}/catalog.xml", path.as_uri()])
