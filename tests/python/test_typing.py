"""The type stub against the built module, and the package under mypy."""

import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def mypy(tmp_path, *args):
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"), *args],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=300,
    )


def test_stub_matches_the_module(tmp_path):
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "_vantrove"],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success" in result.stdout


def test_package_type_checks_strictly(tmp_path):
    # With the project's settings: strict, and Dask's untyped functions allowed.
    result = mypy(tmp_path, "--config-file", str(ROOT / "pyproject.toml"), str(ROOT / "python" / "vantrove"))
    assert result.returncode == 0, result.stdout + result.stderr


# Code that uses the package, and whether a type checker must accept it: the
# stub has to describe the module closely enough to tell them apart.
USES = [
    ("d = vantrove.parse('<a/>'); n: int = d.element_count", True),
    ("d = vantrove.parse(b'<a/>'); t: str = d.root.attrs['x'] + d.root.text", True),
    ("d = vantrove.Document(bytearray(b'<a/>')); e: list[vantrove.Element] = d.xpath('a')", True),
    ("s: str = vantrove.parse('<a/>').to_xml(pretty=False)", True),
    ("m: list[str] = vantrove.validate('<a>')", True),
    ("vantrove.parse(1)", False),
    ("import pathlib; vantrove.parse_file(pathlib.Path('a.xml'))", True),
    ("vantrove.parse(memoryview(b'<a/>'))", True),
    ("import io; vantrove.parse(io.BytesIO(b'<a/>')); vantrove.Document(io.StringIO('<a/>'))", True),
    ("e: vantrove.Element | None = vantrove.parse('<a/>').root.find('b')", True),
    ("e: vantrove.Element = vantrove.parse('<a/>').root.find('b')", False),
    ("e: vantrove.Element = vantrove.parse('<a/>').root[-1]; n: int = len(e)", True),
    ("es: list[vantrove.Element] = vantrove.parse('<a/>').root[0:1]", True),
    ("for e in vantrove.parse('<a/>').root.iter('b'): s: str = e.tag", True),
    ("s: str = vantrove.parse('<a/>').root.get('x')", False),
    ("s: str = vantrove.parse('<a/>').root.get('x', '')", True),
    ("s: str = vantrove.parse('<a/>').root.findtext('b', '', namespaces={'p': 'u'})", True),
    ("vantrove.parse('<a/>').root.attrib['x'] = 'y'", False),
    ("n: int = vantrove.parse('<a/>').root.sourceline", False),
    ("vantrove.parse('<a/>').xpath(query='a')", False),
    ("e: list[vantrove.Element] = vantrove.parse('<a/>').root.xpath('p:a', namespaces={'p': 'urn:p'})", True),
    ("s: str = vantrove.parse('<a/>').xpath_string('p:a', namespaces=None)", True),
    ("vantrove.parse('<a/>').evaluate('p:a', namespaces={'p': 1})", False),
    ("vantrove.parse('<a/>').xpath('p:a', {'p': 'urn:p'})", False),
    ("vantrove.parse('<a/>').root.attr(name='x')", False),
    ("vantrove.Element()", False),
    ("n: str = vantrove.parse('<a/>').element_count", False),
    ("vantrove.parse('<a/>').root.name = 'b'", False),
    # read_xml is loaded on first use, yet its signature is seen.
    (
        "import pandas; f: pandas.DataFrame = vantrove.read_xml("
        "'<r/>', './/p:row', namespaces={'p': 'urn:x'}, names=['a'], dtype_backend='pyarrow')",
        True,
    ),
    ("vantrove.read_xml('<r/>', elems_only=True, attrs_only=False, record='row', chunk_size=1)", True),
    ("n: int = vantrove.read_xml('<r/>')", False),
    ("vantrove.read_xml('<r/>', parser='lxml')", False),
    ("vantrove.read_xml('<r/>', dtype_backend='numpy')", False),
    ("vantrove.read_xml('<r/>', elems_only='yes')", False),
]


def test_stub_accepts_and_refuses_what_the_module_does(tmp_path):
    for number, (code, _) in enumerate(USES):
        (tmp_path / f"use_{number}.py").write_text(f"import vantrove\n{code}\n")
    result = mypy(tmp_path, "--strict", *(f"use_{n}.py" for n in range(len(USES))))
    refused = {int(n) for n in re.findall(r"^use_(\d+)\.py:\d+: error", result.stdout, re.MULTILINE)}
    verdicts = {code: number not in refused for number, (code, _) in enumerate(USES)}
    assert verdicts == {code: accepted for code, accepted in USES}, result.stdout
