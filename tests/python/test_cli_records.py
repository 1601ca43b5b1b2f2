"""`vantrove query --record`: streaming queries over records, compressed files on the command line."""

import bz2
import gzip
import lzma
import subprocess
import sys

import pytest

from vantrove import record_query

DUMP = (
    b'<?xml version="1.0"?>\n<dump><siteinfo><t>site</t></siteinfo>\n'
    b"<page><t>a</t><n>1</n></page>\n"
    b"<!-- <page><t>hidden</t></page> -->\n"
    b"<page><t>b</t><n>2</n><page><t>inner</t></page></page>\n"
    b"<page><t>c</t><q>x &amp; y</q></page>\n"
    b"</dump>\n"
)
COMPRESS = {".xml": bytes, ".xml.gz": gzip.compress, ".xml.bz2": bz2.compress, ".xml.xz": lzma.compress}


def run(args, stdin=b""):
    return subprocess.run([sys.executable, "-m", "vantrove", *args], input=stdin, capture_output=True, timeout=120)


@pytest.fixture(params=sorted(COMPRESS))
def dump(request, tmp_path):
    path = tmp_path / f"dump{request.param}"
    path.write_bytes(COMPRESS[request.param](DUMP))
    return str(path)


# Each record is queried as a document of its own.
CASES = [
    (["--count", "//t"], "4\n", 0),
    (["--count", "//zz"], "0\n", 1),
    (["--text", "t"], "a\nb\nc\n", 0),
    (["--text", "/page/t"], "a\nb\nc\n", 0),
    (["--text", "//page/page/t"], "inner\n", 0),
    (["--string", "n"], "1\n2\n", 0),
    (["n[. > 1]"], "<n>2</n>\n", 0),
    (["--pretty", "/page[t='c']"], "<page>\n  <t>c</t>\n  <q>x &amp; y</q>\n</page>\n", 0),
    (["--text", "//q"], "x & y\n", 0),
    (["--raw", "--text", "//q"], "x &amp; y\n", 0),
]


@pytest.mark.parametrize("args, output, status", CASES)
def test_record_queries(dump, args, output, status):
    result = run(["query", "--record", "page", *args, dump])
    assert (result.stdout.decode(), result.stderr, result.returncode) == (output, b"", status)


def test_zstandard_file(tmp_path):
    zstandard = pytest.importorskip("zstandard")
    path = tmp_path / "dump.xml.zst"
    path.write_bytes(zstandard.ZstdCompressor().compress(DUMP))
    assert run(["query", "--record", "page", "--count", "//t", str(path)]).stdout == b"4\n"
    assert run(["query", "--count", "//page/t", str(path)]).stdout == b"4\n"


def test_standard_input_and_several_files(dump, tmp_path):
    assert run(["query", "--record", "page", "--text", "t"], stdin=DUMP).stdout == b"a\nb\nc\n"
    missing = str(tmp_path / "missing.xml")
    result = run(["query", "--record", "page", "--count", "t", dump, missing, dump])
    assert result.stdout.decode() == f"{dump}:3\n{dump}:3\n"
    assert result.stderr.decode() == f"vantrove: {missing}: No such file or directory\n"
    assert result.returncode == 2


def test_compressed_files_without_record(dump):
    # Every command reads a file by its suffix.
    assert run(["query", "--count", "//page", dump]).stdout == b"4\n"
    assert run(["validate", dump]).returncode == 0


def test_truncated_file_is_reported(tmp_path):
    path = tmp_path / "cut.xml.gz"
    path.write_bytes(gzip.compress(DUMP[: DUMP.rindex(b"</t>")]))
    result = run(["query", "--record", "page", "--text", "t", str(path)])
    assert result.stdout == b"a\nb\nc\n"
    assert b"ends inside the <page> record" in result.stderr
    assert result.returncode == 0


@pytest.mark.parametrize(
    "args, message",
    [
        (["--record", "page", "--jobs", "2"], "--record reads files one at a time"),
        (["--record", "a b"], "--record: tag must be an element name"),
    ],
)
def test_usage_errors(dump, args, message):
    result = run(["query", *args, "//t", dump])
    assert message in result.stderr.decode()
    assert result.returncode == 2


def test_no_progress_bar_outside_a_terminal(dump):
    assert run(["query", "--record", "page", "--count", "//t", dump]).stderr == b""


def test_progress_bar_of_bytes_on_a_terminal(dump, monkeypatch, capsys):
    monkeypatch.setattr(record_query, "progress_wanted", lambda *args: True)
    monkeypatch.setattr(record_query, "PROGRESS_DELAY_SECONDS", 0)
    hits, error = record_query.query_file(dump, "page", b"//t", "count", None)
    assert (hits, error) == (4, None)
    stderr = capsys.readouterr().err
    size = len(open(dump, "rb").read())
    assert f"/{size}" in stderr.replace(".00", "") or f"{size}B" in stderr.replace(" ", ""), stderr
