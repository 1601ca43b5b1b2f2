"""The module as Python sees it: import, registration, conversions, errors."""

import glob
import os
import pathlib
import shutil
import subprocess

import pytest

import _vantrove
from _vantrove import Document, parse


def test_docstring():
    assert _vantrove.__doc__ == "Vantrove: High-performance XML parser for Python"


def test_registration_order():
    module_names = [n for n in vars(_vantrove) if n in {"Document", "Element", "parse", "parse_file", "validate"}]
    expected = ["Document", "Element", "parse", "parse_file", "validate"]
    assert module_names == [n for n in expected if n in module_names]
    doc_members = [n for n in vars(Document) if not n.startswith("_") or n == "__init__"]
    assert doc_members == [
        n
        for n in ["__init__", "root", "xpath", "xpath_string", "evaluate", "to_xml", "element_count"]
        if n in doc_members
    ]
    elem_members = [n for n in vars(_vantrove.Element) if not n.startswith("_") or n == "__repr__"]
    assert elem_members == [
        # The properties the class is made with, then the methods.
        *["name", "tag", "text", "attrs", "attrib", "children", "sourceline"],
        *["attr", "get", "getparent", "iter", "find", "findall", "findtext", "iterfind"],
        *["xpath", "evaluate", "to_xml", "__repr__"],
    ]


def test_function_docstrings_carry_authored_text_after_signature():
    assert parse.__doc__.splitlines()[0].startswith(
        "parse(xml: str, *, unescape: bool = False, comments: bool = False)"
    )
    assert parse.__doc__.split("\n\n", 1)[1].startswith("Parse an XML string into a Document.")


@pytest.mark.parametrize(
    "xml",
    ["<a><b/></a>", b"<a><b/></a>", bytearray(b"<a><b/></a>")],
    ids=["str", "bytes", "bytearray"],
)
def test_accepted_argument_types(xml):
    assert parse(xml).element_count == 2
    assert Document(xml).element_count == 2


def test_subclasses_are_accepted():
    class S(str):
        pass

    class B(bytes):
        pass

    class BA(bytearray):
        pass

    for xml in (S("<a/>"), B(b"<a/>"), BA(b"<a/>")):
        assert parse(xml).element_count == 1


@pytest.mark.parametrize(
    "bad",
    [123, "\ud800", pathlib.Path("x.xml"), None, 1.5],
    ids=["int", "lone-surrogate", "path", "none", "float"],
)
def test_unconvertible_arguments_raise_type_error(bad):
    with pytest.raises(TypeError):
        parse(bad)
    with pytest.raises(TypeError):
        Document(bad)


def test_keyword_forms():
    assert parse(xml="<a/>").element_count == 1
    assert Document(xml="<a/>").root.name == "a"


@pytest.mark.parametrize(
    "xml, count",
    [("", 0), ("<a/><b/>", 2), ("<a><b/></a>", 2), ("text only", 0), ("<a><b><c/></b></a><d/>", 4)],
)
def test_element_count(xml, count):
    assert parse(xml).element_count == count


def test_embedded_nul_is_kept():
    doc = parse("<a>x\x00y</a>")
    assert doc.root.text == "x\x00y"


def test_str_is_encoded_as_utf8():
    doc = parse("<é a='ü'>ß</é>")
    assert doc.root.name == "é"
    assert doc.root.attrs == {"a": "ü"}
    assert doc.root.text == "ß"


def test_invalid_utf8_raises_on_read_not_on_parse():
    doc = parse(b"<a>\xff</a>")
    assert doc.element_count == 1
    with pytest.raises(UnicodeDecodeError):
        doc.root.text


def test_document_has_no_dynamic_attributes():
    doc = parse("<a/>")
    with pytest.raises(AttributeError):
        doc.extra = 1


def test_input_of_4_gib_is_refused(tmp_path):
    # 4 GiB of input would need 4 GiB of memory; a sparse file would too once
    # read. Build the bytes lazily only when the machine clearly has room.
    pytest.importorskip("resource")
    try:
        with open("/proc/meminfo") as f:
            avail_kb = next(int(line.split()[1]) for line in f if line.startswith("MemAvailable"))
    except (OSError, StopIteration):
        pytest.skip("cannot tell available memory")
    if avail_kb < 14 * 1024 * 1024:
        pytest.skip("needs about 13 GiB of free memory")
    data = bytearray(4 * 1024**3)
    with pytest.raises(ValueError, match="4 GiB"):
        parse(data)


def _other_python():
    for candidate in ["python3.12", *sorted(glob.glob(os.path.expanduser("~/.pyenv/versions/3.12*/bin/python3.12")))]:
        path = shutil.which(candidate) if os.sep not in candidate else candidate
        if path and subprocess.run([path, "-c", "pass"], capture_output=True).returncode == 0:
            return path
    return None


def test_version_mismatch_raises_import_error():
    other = _other_python()
    if other is None:
        pytest.skip("no Python 3.12 interpreter to import the module with")
    code = (
        "import importlib.machinery, importlib.util, os, sys\n"
        # Lazy binding lets the entry point run (and refuse) before any
        # 3.13-only symbol is needed.
        "sys.setdlopenflags(os.RTLD_LAZY)\n"
        f"loader = importlib.machinery.ExtensionFileLoader('_vantrove', {_vantrove.__file__!r})\n"
        "spec = importlib.util.spec_from_loader('_vantrove', loader)\n"
        "try:\n"
        "    importlib.util.module_from_spec(spec)\n"
        "except ImportError as e:\n"
        "    print(e)\n"
    )
    out = subprocess.run([other, "-c", code], capture_output=True, text=True).stdout.strip()
    version = subprocess.run(
        [other, "-c", "import sys; print(sys.version)"], capture_output=True, text=True
    ).stdout.strip()
    assert out == (
        "Python version mismatch: module was compiled for Python 3.13, "
        f"but the interpreter version is incompatible: {version}."
    )


def test_subinterpreters_are_refused():
    interpreters = pytest.importorskip("_interpreters")
    interp = interpreters.create()
    try:
        result = interpreters.run_string(interp, "import _vantrove")
    finally:
        interpreters.destroy(interp)
    assert result is not None and "ImportError" in str(result.type)
