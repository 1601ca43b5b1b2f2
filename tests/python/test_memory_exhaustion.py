"""Running out of memory. Every call that builds something large raises
MemoryError, keeps nothing of what it built, and leaves the process working.

Each case runs in a child process (this file, run as a script) under an
address-space limit a fixed headroom above what the child already uses, so a
failure costs at most the headroom and never the machine. Inside the limit the
child first does something too large for it, then the same kind of work at a
fraction of the size (which only fits if the failed attempt gave its memory
back), then small work that must give exact answers.
"""

import functools
import gc
import os
import resource
import subprocess
import sys

import pytest

import _vantrove

MIB = 1 << 20


def available_memory():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def under_address_sanitizer():
    return "asan" in os.environ.get("LD_PRELOAD", "")


# Large enough that the cases dwarf the interpreter's own needs, small enough
# to run beside other work: the child's real use stays below twice this.
HEADROOM = min(128 * MIB, available_memory() // 8)

pytestmark = [
    pytest.mark.skipif(
        under_address_sanitizer(),
        reason="ASan reserves terabytes of address space up front, so no address-space limit can be set",
    ),
    pytest.mark.skipif(HEADROOM < 32 * MIB, reason="not enough free memory for the headroom"),
]


# --- the child's side ----------------------------------------------------------


def address_space():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")


class Limited:
    """Caps the address space at its current size plus `headroom` while inside."""

    def __init__(self, headroom):
        self.headroom = headroom
        self.soft, self.hard = resource.getrlimit(resource.RLIMIT_AS)

    def __enter__(self):
        gc.collect()
        resource.setrlimit(resource.RLIMIT_AS, (address_space() + self.headroom, self.hard))
        return self

    def __exit__(self, *raised):
        resource.setrlimit(resource.RLIMIT_AS, (self.soft, self.hard))


def out_of_memory(call, *args):
    try:
        call(*args)
    except MemoryError:
        return
    raise AssertionError(f"{call.__qualname__} did not run out of memory")


def small_work_still_right():
    document = _vantrove.parse('<r><a id="1">x</a><a id="2">y<b/></a></r>')
    assert [a.text for a in document.xpath("//a")] == ["x", "y"]
    assert document.xpath_string("//a[@id='2']") == "y"
    assert document.root.children[1].attrs == {"id": "2"}
    assert document.root.to_xml(False) == '<r><a id="1">x</a><a id="2">y<b/></a></r>'
    assert _vantrove.validate("<r><a></r>") != [] and _vantrove.validate("<r/>") == []


def case_parse(headroom, scratch):
    # Eight times the text in 32-byte records: twice the headroom.
    xml = "<a/>" * (headroom // 16)
    path = os.path.join(scratch, "large.xml")
    with open(path, "w") as out:
        out.write(xml)
    forms = [xml, xml.encode(), bytearray(xml.encode())]
    with Limited(headroom):
        for form in forms:
            out_of_memory(_vantrove.parse, form)
            out_of_memory(_vantrove.Document, form)
            # A table of about half the headroom (the record array grows by doubling).
            assert _vantrove.parse(form[: len(form) // 8]).element_count == len(xml) // 32
        out_of_memory(_vantrove.parse_file, path)
        small_work_still_right()
    # A str whose UTF-8 form does not fit is out of memory, not a wrong argument.
    wide = "é" * headroom
    with Limited(headroom):
        out_of_memory(_vantrove.parse, wide)
        part = wide[: headroom // 16]
        assert _vantrove.parse("<r>" + part + "</r>").root.text == part
        small_work_still_right()


def case_query(headroom, scratch):
    # One 32-byte record per element, and about 100 bytes per Element object.
    count = headroom // 32
    document = _vantrove.parse("<r>" + "<a>x</a>" * count + "</r>")
    with Limited(headroom):
        out_of_memory(document.xpath, "//a")
        out_of_memory(lambda: document.root.children)
        assert len(document.xpath(f"/r/a[position() <= {count // 8}]")) == count // 8
        # Each step keeps every path that reaches a node, so a few steps ask
        # for billions of entries; an engine that merges them answers instead.
        hostile = _vantrove.parse("<r>" + "<a>x</a>" * 2000 + "</r>")
        query = "//a/ancestor::*/a/ancestor::*/a/ancestor::*/a"
        for run in (lambda: len(hostile.xpath(query)), lambda: hostile.xpath_string(query)):
            try:
                assert run() in (2000, "x")
            except MemoryError:
                pass
        small_work_still_right()


def case_to_xml(headroom, scratch):
    # Each '&' is written as '&amp;': the output is five times the values,
    # twice the headroom in all.
    value = "&" * 200
    count = headroom // 500
    document = _vantrove.parse("<r>" + f'<a v="{value}"/>' * count + "</r>")
    with Limited(headroom):
        out_of_memory(document.to_xml, False)
        out_of_memory(document.to_xml, True)
        out_of_memory(document.root.to_xml, True)
        part = _vantrove.parse(f"<r>{f'<a v="{value}"/>' * (count // 16)}</r>")
        assert len(part.to_xml(True)) > (count // 16) * len(value) * 5
        small_work_still_right()


def case_validate(headroom, scratch):
    # One message of about 150 bytes for every three bytes of input.
    count = headroom // 64
    with Limited(headroom):
        out_of_memory(_vantrove.validate, "<a>" * count)
        assert _vantrove.validate("<a>" * (count // 8)) == ["Unclosed tag: <a>"] * (count // 8)
        small_work_still_right()


def case_read_xml(headroom, scratch):
    import pandas  # noqa: F401  (imported before the limit, as a program would)

    import vantrove

    # About 350 bytes per row, from the document to the finished table.
    rows = headroom // 64
    row = "<a x='1'><b>2</b></a>"
    xml = "<r>" + row * rows + "</r>"
    vantrove.read_xml("<r><a x='1'/></r>")
    with Limited(headroom):
        out_of_memory(vantrove.read_xml, xml)
        part = vantrove.read_xml("<r>" + row * (rows // 16) + "</r>")
        assert len(part) == rows // 16 and part["b"].sum() == 2 * (rows // 16)
        frame = vantrove.read_xml("<r><a x='1'><b>2</b></a><a x='3'><b>4</b></a></r>")
        assert frame.to_dict("list") == {"x": [1, 3], "b": [2, 4]}
        small_work_still_right()


class Subjects:
    """What the members below are called on."""

    def __init__(self, scratch):
        self.wide = _vantrove.parse("<r>" + "".join(f'<a i="{i}" j="x">t{i}</a>' for i in range(2000)) + "</r>")
        self.root = self.wide.root
        self.last = self.root.children[-1]
        self.path = os.path.join(scratch, "small.xml")
        with open(self.path, "w") as out:
            out.write("<r><a/></r>")
        self.body = "é" * 1000

    def fresh_text(self):
        # A str keeps its UTF-8 form once made: each call gets a new one.
        return "".join(["<r>", self.body, "</r>"])


def root_name(document):
    return document.root.name


# Member: a call whose results are kept, a reading of one result, what it
# reads (None: what it reads without a limit), and how many calls make about
# two mebibytes of results.
MEMBERS = {
    "parse str": (lambda s: _vantrove.parse("<r><a/></r>"), root_name, "r", 1000),
    "parse non-ASCII str": (lambda s: _vantrove.parse(s.fresh_text()), root_name, "r", 500),
    "parse bytes": (lambda s: _vantrove.parse(b"<r><a/></r>"), root_name, "r", 1000),
    "parse bytearray": (lambda s: _vantrove.parse(bytearray(b"<r><a/></r>")), root_name, "r", 1000),
    "Document": (lambda s: _vantrove.Document(s.fresh_text()), root_name, "r", 500),
    "parse_file": (lambda s: _vantrove.parse_file(s.path), root_name, "r", 500),
    "root": (lambda s: s.wide.root, repr, "<Element 'r'>", 20_000),
    "xpath": (lambda s: s.wide.xpath("//a[@i < 20]"), len, 20, 1000),
    "element xpath": (lambda s: s.root.xpath("a[@i < 20]"), len, 20, 1000),
    "xpath_string": (lambda s: s.wide.xpath_string("//a[@i = 7]"), str, "t7", 5000),
    "children": (lambda s: s.root.children, len, 2000, 10),
    "attrs": (lambda s: s.last.attrs, dict, {"i": "1999", "j": "x"}, 5000),
    "attr": (lambda s: s.last.attr("i"), str, "1999", 20_000),
    "text": (lambda s: s.last.text, str, "t1999", 20_000),
    "repr": (lambda s: repr(s.last), str, "<Element 'a'>", 20_000),
    "element_count": (lambda s: s.wide.element_count, int, 2001, 20_000),
    "to_xml": (lambda s: s.wide.to_xml(True), len, None, 30),
    "element to_xml": (lambda s: s.last.to_xml(False), str, '<a i="1999" j="x">t1999</a>', 20_000),
    "validate": (lambda s: _vantrove.validate("<a>" * 20), len, 20, 1000),
}


# One member called over and over under a ladder of limits, its results kept,
# so that memory runs out at each point of a call in turn: converting the
# arguments, building, making the result's objects. At each step it either
# gives every right answer or raises MemoryError; never another error, a crash
# or a report printed on the way.
def case_ladder(headroom, scratch, member):
    call, read, expected, count = MEMBERS[member]
    subjects = Subjects(scratch)
    if expected is None:
        expected = read(call(subjects))
    step = 64 * 1024
    answered = 0
    for limit in range(step, 64 * MIB, step):
        with Limited(limit):
            try:
                results = [call(subjects) for _ in range(count)]
                assert all(read(result) == expected for result in results), member
                answered += 1
            except MemoryError:
                answered = 0
            results = None
        if answered == 3:
            break
    assert answered == 3, f"{member} never answered below 64 MiB"
    small_work_still_right()


CASES = {
    "parse": case_parse,
    "query": case_query,
    "to_xml": case_to_xml,
    "validate": case_validate,
    "read_xml": case_read_xml,
    **{f"ladder {member}": functools.partial(case_ladder, member=member) for member in MEMBERS},
}


# --- the test's side -------------------------------------------------------------


@pytest.mark.parametrize("case", list(CASES))
def test_running_out_of_memory(case, tmp_path):
    result = subprocess.run(
        [sys.executable, __file__, case, str(HEADROOM), str(tmp_path)],
        capture_output=True,
        text=True,
        timeout=600,
    )
    # A crash shows as a signal; an error report printed while the process
    # carried on (an ignored exception, a C++ terminate message) shows on stderr.
    assert (result.returncode, result.stderr) == (0, ""), result.stderr[-3000:]
    assert result.stdout == f"{case}: done\n"


def grow_stack(depth=2_000):
    """Touches stack pages now: under the address-space limit a stack that has
    to grow later cannot, and the process ends in SIGSEGV."""
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(depth + 1_000)
    nested: list = []
    for _ in range(depth):
        nested = [nested]
    repr(nested)  # the C recursion of list.__repr__
    sys.setrecursionlimit(limit)


if __name__ == "__main__":
    name, headroom, scratch = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    grow_stack()
    CASES[name](headroom, scratch)
    print(f"{name}: done")
