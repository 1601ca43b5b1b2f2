"""The vantrove command, run as a user runs it: as a separate process."""

import io
import os
import re
import signal
import subprocess
import sys
from pathlib import Path

import pytest

import vantrove
from vantrove import cli

ROOT = Path(__file__).resolve().parents[2]
CATALOG = ROOT / "examples" / "catalog.xml"
LAUNCHERS = {
    "module": [sys.executable, "-m", "vantrove"],
    "script": [str(Path(sys.executable).parent / "vantrove")],
}

DOCS = {
    "a": b'<r><i n="1">one</i><i n="2">two</i></r>',
    "b": b"<r><i>three</i></r>",
    "empty": b"<r/>",
    "open": b"<r><i>",
    "bad": b"<r><i>\xff</i></r>",
    "plain": b"just text\n",
    "indented": b"<r>\n  <i>x</i>\n</r>\n",
    "trailing": b"<r>x\n</r>",
    "breaks": "<r>a\rb\u2028c\r\nd</r>".encode(),
    "refs": b'<r><t a="x &amp; y">Tom &amp; Jerry &#233; &nbsp;</t><!--c--></r>',
    "prolog": b'<?xml version="1.0"?>\n<!-- c -->\n<!DOCTYPE r>\n<r>\n\t<i>x &amp; y &#233;</i>\n<?pi d?></r>\n',
    "utf16": '<?xml version="1.0" encoding="UTF-16"?><r><i>é</i></r>'.encode("utf-16"),
}


@pytest.fixture
def files(tmp_path):
    """Paths of the documents above (and of a missing file and a directory), by name."""
    paths = {}
    for name, content in DOCS.items():
        path = tmp_path / f"{name}.xml"
        path.write_bytes(content)
        paths[name] = str(path)
    paths["missing"] = str(tmp_path / "missing.xml")
    (tmp_path / "dir.xml").mkdir()
    paths["dir"] = str(tmp_path / "dir.xml")
    return paths


def run(args, stdin=b"", launcher="module", env=None):
    return subprocess.run(
        LAUNCHERS[launcher] + list(args),
        input=stdin,
        capture_output=True,
        env=env,
        timeout=120,
    )


def fill(template, paths):
    return template.format(**paths)


def read_doc(name):
    return DOCS[name] if name else b""


# args, standard input (a document name or None), expected standard output, exit status.
# "{a}" stands for the path of document a.
OUTPUT_CASES = [
    # The four forms of a query.
    (["query", "//i", "{a}"], None, '<i n="1">one</i>\n<i n="2">two</i>\n', 0),
    (["query", "--text", "//i", "{a}"], None, "one\ntwo\n", 0),
    (["query", "--string", "//i", "{a}"], None, "one\n", 0),
    (["query", "--count", "//i", "{a}"], None, "2\n", 0),
    (["query", "--pretty", "/r", "{a}"], None, '<r>\n  <i n="1">one</i>\n  <i n="2">two</i>\n</r>\n', 0),
    # Compact output keeps a file's own layout; no result gets a second line feed.
    (["query", "/r", "{indented}"], None, "<r>\n  <i>x</i>\n</r>\n", 0),
    (["query", "--text", "/r", "{trailing}"], None, "x\n", 0),
    (["query", "//text()", "{trailing}"], None, "x\n", 0),
    # Attribute nodes: --text prints their values, --string the first one.
    (["query", "--text", "//@n", "{a}"], None, "1\n2\n", 0),
    (["query", "--string", "//@n", "{a}"], None, "1\n", 0),
    # A query whose value is not a node-set prints that value, whatever the
    # mode; it counts as found when the value is true.
    (["query", "count(//i)", "{a}"], None, "2\n", 0),
    (["query", "count(//x)", "{a}"], None, "0\n", 1),
    (["query", "string(//i)", "{a}"], None, "one\n", 0),
    (["query", "string(//x)", "{a}"], None, "\n", 1),
    (["query", "//i = 'two'", "{a}"], None, "true\n", 0),
    (["query", "//i = 'x'", "{a}"], None, "false\n", 1),
    (["query", "1 div 3", "{a}"], None, "0.3333333333333333\n", 0),
    (["query", "-1 div 0", "{a}"], None, "-Infinity\n", 0),
    (["query", "0 div 0", "{a}"], None, "NaN\n", 1),
    (["query", "100000000000000000000000", "{a}"], None, "99999999999999991611392\n", 0),
    (["query", "--count", "count(//i)", "{a}"], None, "2\n", 0),
    (["query", "--text", "sum(//@n)", "{a}"], None, "3\n", 0),
    (["query", "--string", "name(/*)", "{a}"], None, "r\n", 0),
    (["query", "count(//i)", "{a}", "{b}"], None, "{a}:2\n{b}:1\n", 0),
    (["query", "string(//@n)", "{a}", "{b}"], None, "{a}:1\n{b}:\n", 0),
    (["query", "count(//i)"], "b", "1\n", 0),
    # Nothing found.
    (["query", "//x", "{a}"], None, "", 1),
    (["query", "--text", "//x", "{a}"], None, "", 1),
    (["query", "--string", "//x", "{a}"], None, "", 1),
    (["query", "--count", "//x", "{a}"], None, "0\n", 1),
    # Several files: every line starts with its file's name.
    (["query", "--text", "//i", "{a}", "{b}"], None, "{a}:one\n{a}:two\n{b}:three\n", 0),
    (["query", "--count", "//i", "{a}", "{empty}"], None, "{a}:2\n{empty}:0\n", 0),
    (["query", "--count", "//x", "{a}", "{empty}"], None, "{a}:0\n{empty}:0\n", 1),
    (["query", "--string", "//i", "{empty}", "{b}"], None, "{b}:three\n", 0),
    (
        ["query", "/r", "{indented}", "{b}"],
        None,
        "{indented}:<r>\n{indented}:  <i>x</i>\n{indented}:</r>\n{b}:<r><i>three</i></r>\n",
        0,
    ),
    # Only line feeds start a new labelled line (line ends are read as line
    # feeds unless --raw).
    (["query", "--text", "/r", "{breaks}", "{b}"], None, "{breaks}:a\n{breaks}:b\u2028c\n{breaks}:d\n{b}:three\n", 0),
    (["query", "--raw", "--text", "/r", "{breaks}", "{b}"], None, "{breaks}:a\rb\u2028c\r\n{breaks}:d\n{b}:three\n", 0),
    # References are decoded unless --raw; files are read in their encoding.
    (["query", "--text", "//t", "{refs}"], None, "Tom & Jerry é &nbsp;\n", 0),
    (["query", "--text", "//t", "{refs}", "--raw"], None, "Tom &amp; Jerry &#233; &nbsp;\n", 0),
    (["query", "--string", "//t/@a", "{refs}"], None, "x & y\n", 0),
    (["query", "--string", "//t/@a", "--raw", "{refs}"], None, "x &amp; y\n", 0),
    (["query", "//t", "{refs}"], None, '<t a="x &amp; y">Tom &amp; Jerry é &nbsp;</t>\n', 0),
    (["query", "--text", "//i", "{utf16}"], None, "é\n", 0),
    # Options may follow the files, as with grep.
    (["query", "//i", "{a}", "--count"], None, "2\n", 0),
    (["query", "//i", "{a}", "--text", "{b}"], None, "{a}:one\n{a}:two\n{b}:three\n", 0),
    # Standard input, named '-' or by giving no file.
    (["query", "--text", "//i"], "a", "one\ntwo\n", 0),
    (["query", "--text", "//i", "-"], "a", "one\ntwo\n", 0),
    (["query", "--text", "//i", "-", "{b}"], "a", "(standard input):one\n(standard input):two\n{b}:three\n", 0),
    (["query", "--count", "//i"], None, "0\n", 1),
    # Bytes that are not UTF-8 are only a problem where text is printed.
    (["query", "--count", "//i", "{bad}"], None, "1\n", 0),
    (["validate", "--nesting-only", "{bad}"], None, "", 0),
    # validate: the XML 1.0 rules by default, tag nesting alone on request
    (["validate", "{a}"], None, "", 0),
    (["validate", "{a}", "{b}"], None, "", 0),
    (["validate", "{bad}"], None, "{bad}: line 1, column 7: invalid UTF-8 byte 0xFF\n", 1),
    (
        ["validate", "{open}"],
        None,
        "{open}: line 1, column 4: element <i> is not closed\n{open}: line 1, column 1: element <r> is not closed\n",
        1,
    ),
    (
        ["validate", "{a}", "{open}"],
        None,
        "{open}: line 1, column 4: element <i> is not closed\n{open}: line 1, column 1: element <r> is not closed\n",
        1,
    ),
    (
        ["validate", "{plain}"],
        None,
        "{plain}: line 1, column 1: text before the root element\n{plain}: line 2, column 1: no root element\n",
        1,
    ),
    (
        ["validate"],
        "open",
        "(standard input): line 1, column 4: element <i> is not closed\n"
        "(standard input): line 1, column 1: element <r> is not closed\n",
        1,
    ),
    (["validate", "-"], "a", "", 0),
    (["validate", "--nesting-only", "{open}"], None, "{open}: Unclosed tag: <i>\n{open}: Unclosed tag: <r>\n", 1),
    (["validate", "--nesting-only", "{plain}"], None, "", 0),
    (
        ["validate", "--nesting-only", "--jobs", "2", "{a}", "{open}"],
        None,
        "{open}: Unclosed tag: <i>\n{open}: Unclosed tag: <r>\n",
        1,
    ),
    # format
    (
        ["format", "{a}"],
        None,
        '<?xml version="1.0" encoding="UTF-8"?>\n<r>\n  <i n="1">one</i>\n  <i n="2">two</i>\n</r>\n',
        0,
    ),
    (
        ["format", "--compact", "{a}"],
        None,
        '<?xml version="1.0" encoding="UTF-8"?><r><i n="1">one</i><i n="2">two</i></r>\n',
        0,
    ),
    (["format", "--compact"], "b", '<?xml version="1.0" encoding="UTF-8"?><r><i>three</i></r>\n', 0),
    (["format", "--compact", "-"], "b", '<?xml version="1.0" encoding="UTF-8"?><r><i>three</i></r>\n', 0),
    # Layout is replaced; comments, processing instructions and the document
    # type declaration are kept; --compact --raw gives the document back.
    (["format", "{indented}"], None, '<?xml version="1.0" encoding="UTF-8"?>\n<r>\n  <i>x</i>\n</r>\n', 0),
    (
        ["format", "{prolog}"],
        None,
        '<?xml version="1.0" encoding="UTF-8"?>\n<!-- c -->\n<!DOCTYPE r>\n<r>\n'
        "  <i>x &amp; y é</i>\n  <?pi d?>\n</r>\n",
        0,
    ),
    (
        ["format", "--compact", "--raw", "{prolog}"],
        None,
        '<?xml version="1.0" encoding="UTF-8"?><!-- c --><!DOCTYPE r><r>\n\t<i>x &amp; y &#233;</i>\n<?pi d?></r>\n',
        0,
    ),
]


@pytest.mark.parametrize("args, stdin, expected, status", OUTPUT_CASES)
def test_output_and_status(files, args, stdin, expected, status):
    result = run([fill(a, files) for a in args], read_doc(stdin))
    assert result.stderr == b""
    assert result.stdout.decode() == fill(expected, files)
    assert result.returncode == status


@pytest.mark.parametrize("launcher", LAUNCHERS)
def test_demo_query_on_the_catalog(launcher):
    result = run(["query", "--text", "//book[@lang='en']/title", str(CATALOG)], launcher=launcher)
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout.decode().splitlines() == ["XML Developer's Guide", "Midnight Rain", "Oberon's Legacy"]


@pytest.mark.parametrize("io_encoding", ["ascii", "latin-1", "utf-8"])
def test_output_is_utf8_whatever_the_locale(io_encoding):
    env = dict(os.environ, PYTHONIOENCODING=io_encoding, LC_ALL="C")
    result = run(["query", "--text", "//book[@id='bk106']/title", str(CATALOG)], env=env)
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout.decode("utf-8") == "夜明けの詩\n"


def stats_line(label, size, elements):
    return rf"{re.escape(label)}: {size} bytes, {elements} elements, parsed in \d+\.\d{{3}} ms, (\d+\.\d|-) MB/s"


def test_stats(files):
    result = run(["stats", files["a"], str(CATALOG)])
    assert (result.returncode, result.stderr) == (0, b"")
    lines = result.stdout.decode().splitlines()
    catalog_size = CATALOG.stat().st_size
    catalog_elements = vantrove.parse(CATALOG.read_bytes()).element_count
    assert len(lines) == 3
    assert re.fullmatch(stats_line(files["a"], len(DOCS["a"]), 3), lines[0])
    assert re.fullmatch(stats_line(str(CATALOG), catalog_size, catalog_elements), lines[1])
    assert re.fullmatch(stats_line("total (2 files)", len(DOCS["a"]) + catalog_size, 3 + catalog_elements), lines[2])


def test_stats_of_standard_input():
    result = run(["stats"], DOCS["b"])
    assert (result.returncode, result.stderr) == (0, b"")
    assert re.fullmatch(stats_line("(standard input)", len(DOCS["b"]), 2) + "\n", result.stdout.decode())


# args, standard input, expected standard output, pattern of the one line on
# standard error, exit status.
ERROR_CASES = [
    (["query", "//i", "{missing}"], None, "", r"vantrove: {missing}: No such file or directory", 2),
    (["query", "//i", "{dir}"], None, "", r"vantrove: {dir}: Is a directory", 2),
    (["query", "--text", "//i", "{bad}"], None, "", r"vantrove: {bad}: text is not valid UTF-8 \(byte 0xff: .*\)", 2),
    (["query", "//i", "{bad}"], None, "", r"vantrove: {bad}: text is not valid UTF-8 \(byte 0xff: .*\)", 2),
    (["query", "--string", "//i", "{bad}"], None, "", r"vantrove: {bad}: text is not valid UTF-8 .*", 2),
    (["format", "{bad}"], None, "", r"vantrove: {bad}: text is not valid UTF-8 .*", 2),
    (["format", "{missing}"], None, "", r"vantrove: {missing}: No such file or directory", 2),
    (["validate", "{dir}"], None, "", r"vantrove: {dir}: Is a directory", 2),
    (["stats", "{missing}"], None, "", r"vantrove: {missing}: No such file or directory", 2),
    # An error outweighs results found in other files, as with grep.
    (["query", "--text", "//i", "{a}", "{missing}"], None, "{a}:one\n{a}:two\n", r"vantrove: {missing}: .*", 2),
    (
        ["validate", "--nesting-only", "{open}", "{missing}"],
        None,
        "{open}: Unclosed tag: <i>\n{open}: Unclosed tag: <r>\n",
        r"vantrove: {missing}: .*",
        2,
    ),
    # An over-nested or invalid query is an error, not an empty result. It
    # is found before any file is read, so the line names no file.
    (
        ["query", "//i[" + "(" * 300 + "1" + ")" * 300 + "]", "{a}"],
        None,
        "",
        r"vantrove: XPath query is nested too deeply \(limit: 256 levels\)",
        2,
    ),
    (
        ["query", "--count", "//i[" + "(" * 300 + "1" + ")" * 300 + "]", "-"],
        "a",
        "",
        r"vantrove: XPath query is nested too deeply \(limit: 256 levels\)",
        2,
    ),
    (
        ["query", "//i[", "{a}"],
        None,
        "",
        r"vantrove: XPath syntax error at column 5: expected an expression, found end of query",
        2,
    ),
    (
        ["query", "//i[", "{missing}"],
        None,
        "",
        r"vantrove: XPath syntax error at column 5: expected an expression, found end of query",
        2,
    ),
    (
        ["query", "--count", "//i]", "{a}", "{b}"],
        None,
        "",
        r"vantrove: XPath syntax error at column 4: unexpected '\]'",
        2,
    ),
    (
        ["query", "--text", "//i[@n='1", "{a}"],
        None,
        "",
        r"vantrove: XPath syntax error at column 8: unterminated string literal",
        2,
    ),
    (["query", "--string", "count(//i", "-"], "a", "", r"vantrove: XPath syntax error at column 10: expected '\)'", 2),
    (
        ["query", "foo(//i)", "{a}"],
        None,
        "",
        r"vantrove: XPath syntax error at column 1: unknown function 'foo\(\)'",
        2,
    ),
    (
        ["query", "//i |", "{a}"],
        None,
        "",
        r"vantrove: XPath syntax error at column 6: expected an expression, found end of query",
        2,
    ),
]


@pytest.mark.parametrize("args, stdin, expected, error, status", ERROR_CASES)
def test_errors_are_one_line(files, args, stdin, expected, error, status):
    result = run([fill(a, files) for a in args], read_doc(stdin))
    pattern = fill(error, {k: re.escape(v) for k, v in files.items()})
    assert result.stdout.decode() == fill(expected, files)
    assert re.fullmatch(pattern + "\n", result.stderr.decode())
    assert result.returncode == status


@pytest.mark.skipif(not Path("/proc/self/mem").exists(), reason="needs /proc")
def test_unreadable_file():
    # Reading a process's memory from offset 0 fails even for root.
    result = run(["query", "//i", "/proc/self/mem"])
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr.decode() == "vantrove: /proc/self/mem: Input/output error\n"


@pytest.mark.skipif(os.geteuid() == 0, reason="root may read any file")
def test_file_without_read_permission(tmp_path):
    path = tmp_path / "secret.xml"
    path.write_bytes(b"<r/>")
    path.chmod(0)
    result = run(["validate", str(path)])
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr.decode() == f"vantrove: {path}: Permission denied\n"


@pytest.mark.parametrize(
    "args",
    [
        [],
        ["nonsense"],
        ["query"],
        ["query", "--text", "--count", "//i"],
        ["query", "--jobs", "0", "//i"],
        ["query", "--jobs", "many", "//i"],
        ["format", "--pretty"],
        ["format", "a.xml", "b.xml"],
        ["query", "//i", "a.xml", "--bogus"],
        ["--bogus", "query", "//i", "a.xml", "--count"],
        ["validate", "--jobs"],
    ],
)
def test_usage_errors(args):
    result = run(args)
    stderr = result.stderr.decode()
    assert result.returncode == 2
    assert result.stdout == b""
    assert stderr.startswith("usage: vantrove")
    assert "Traceback" not in stderr
    assert re.search(r"^vantrove.*: error: ", stderr, re.MULTILINE)


@pytest.mark.parametrize("launcher", LAUNCHERS)
@pytest.mark.parametrize(
    "args, usage",
    [
        ([], "usage: vantrove [-h]"),
        (["query"], "usage: vantrove query [-h]"),
        (["validate"], "usage: vantrove validate [-h]"),
        (["format"], "usage: vantrove format [-h]"),
        (["stats"], "usage: vantrove stats [-h]"),
    ],
)
def test_help(launcher, args, usage):
    result = run(args + ["--help"], launcher=launcher)
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout.decode().startswith(usage)
    assert "exit status" in result.stdout.decode()


def test_version():
    result = run(["--version"])
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout.decode() == f"vantrove {vantrove.__version__}\n"


def normalise_timings(text):
    return re.sub(rb"parsed in \S+ ms, \S+ MB/s", b"parsed in T ms, R MB/s", text)


@pytest.mark.parametrize(
    "args",
    [
        ["query", "//i"],
        ["query", "--text", "//i"],
        ["query", "--string", "//i"],
        ["query", "--count", "//i"],
        ["query", "count(//i)"],
        ["validate"],
        ["stats"],
    ],
)
def test_jobs_keep_the_output_of_one_process(files, args):
    names = ["a", "open", "missing", "b", "bad", "dir", "empty", "indented"] * 3
    paths = [files[n] for n in names] + ["-"]
    one = run(args + ["--jobs", "1"] + paths, DOCS["a"])
    two = run(args + ["--jobs", "2"] + paths, DOCS["a"])
    assert one.returncode == two.returncode == 2
    assert normalise_timings(one.stdout) == normalise_timings(two.stdout)
    assert one.stderr == two.stderr
    # Every file shows up, in the order given.
    assert one.stderr.decode().count(files["missing"]) == 3
    assert one.stdout != b""


def test_no_progress_bar_outside_a_terminal(files):
    paths = [files["a"], files["b"]] * 20
    env = {k: v for k, v in os.environ.items() if k != "CI"}
    result = run(["stats", "--jobs", "2"] + paths, env=env)
    assert result.returncode == 0
    assert result.stderr == b""
    assert len(result.stdout.splitlines()) == len(paths) + 1


class FakeStream(io.StringIO):
    def __init__(self, tty):
        super().__init__()
        self.tty = tty

    def isatty(self):
        return self.tty


@pytest.mark.parametrize(
    "tty, count, environ, wanted",
    [
        (True, 5, {}, True),
        (True, 2, {"TERM": "xterm"}, True),
        (False, 5, {}, False),
        (True, 1, {}, False),
        (True, 5, {"CI": "true"}, False),
        (True, 5, {"TERM": "dumb"}, False),
    ],
)
def test_progress_bar_only_on_a_terminal(tty, count, environ, wanted):
    assert cli.progress_wanted(FakeStream(tty), count, environ) is wanted


def test_progress_bar_needs_tqdm(monkeypatch):
    monkeypatch.setattr(cli, "progress_wanted", lambda *args: True)
    monkeypatch.setitem(sys.modules, "tqdm", None)  # makes the import fail
    assert cli.Progress(5).bar is None


@pytest.mark.parametrize("jobs", ["1", "2"])
@pytest.mark.parametrize("launcher", LAUNCHERS)
def test_broken_pipe(tmp_path, launcher, jobs):
    # Far more output than a pipe holds, so the writer meets the closed end.
    big = tmp_path / "big.xml"
    big.write_bytes(b"<r>" + b"<i>item</i>" * 50_000 + b"</r>")
    process = subprocess.Popen(
        LAUNCHERS[launcher] + ["query", "--jobs", jobs, "//i", str(big), str(big)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    first = process.stdout.readline()
    process.stdout.close()
    stderr = process.stderr.read().decode()
    process.wait(timeout=120)
    assert first == f"{big}:<i>item</i>\n".encode()
    assert stderr == "vantrove: output closed before everything was written (broken pipe)\n"
    assert process.returncode == 2


@pytest.mark.parametrize("jobs", [1, 2])
def test_interrupt(tmp_path, jobs):
    # Named pipes hold the command in the middle of reading; once our end is
    # open, it is past start-up and waiting for data.
    fifos = [tmp_path / f"in{i}.xml" for i in range(jobs)]
    for fifo in fifos:
        os.mkfifo(fifo)
    process = subprocess.Popen(
        LAUNCHERS["module"] + ["query", "--jobs", str(jobs), "//i"] + [str(f) for f in fifos],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        start_new_session=True,
    )
    writers = [open(fifo, "wb") for fifo in fifos]
    # Ctrl-C on a terminal reaches every process of the group, workers too.
    os.killpg(process.pid, signal.SIGINT)
    for writer in writers:
        writer.close()
    stdout, stderr = process.communicate(timeout=120)
    assert stderr.decode() == "vantrove: interrupted\n"
    assert stdout == b""
    assert process.returncode == 130


@pytest.mark.parametrize("doc", ["prolog", "indented", "refs", "a"])
@pytest.mark.parametrize("options", [[], ["--raw"]])
def test_format_twice_is_format_once(doc, options):
    once = run(["format", *options], DOCS[doc])
    twice = run(["format", *options], once.stdout)
    assert (once.returncode, twice.returncode) == (0, 0)
    assert twice.stdout == once.stdout
