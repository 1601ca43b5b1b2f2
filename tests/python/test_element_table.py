"""The element protocol against lxml and ElementTree, member by member, on the same documents.

Where the libraries differ the test says so:
- ``text``: ours is all text below the element (XPath's string-value), as is
  ``findtext``'s; ElementTree's and lxml's ``.text`` is only the text before
  the first child, so ours is compared with ``"".join(e.itertext())``.
- ``..`` in a path climbs to the real parent, as in lxml; ElementTree only
  knows parents inside the element ``find`` was called on.
- ``getparent()`` and ``sourceline`` are lxml's; ElementTree has neither.
- Comments and processing instructions are never children here, so lxml
  parses without them (ElementTree drops them by default).
- lxml's paths lack ElementTree's ``!=``, refuse the empty path, give a
  parent once per child with ``..`` and accept ``[last()-0]``: those are
  compared with ElementTree (or without lxml's repeats).
- ``bool(element)`` is always true here (ElementTree is moving there; both
  peers still answer ``len(element) != 0``), so it is not compared.
"""

import xml.etree.ElementTree as ET

import pytest
from lxml import etree

from _vantrove import parse

DOCUMENTS = {
    "mixed": "<r>a<b>x<c/>y</b>z<b k='1'>w<c>v</c></b>tail<d/></r>",
    "attributes": (
        '<lib><book id="1" lang="en"><title>A</title></book>'
        '<book id="2"><title>B</title><title>C</title><note/></book>'
        '<book id="3" lang="fr"><title>C</title></book><mag id="4"/></lib>'
    ),
    "nested": "<a><a k='x'><a><a/></a><b/></a><b k='y'><a/></b>\n  <a/></a>",
    "comments": "<r>\n<!-- c -->\n<x n='1'>t<?pi d?>u</x>\n<!-- d --><x/>\n<y><x>&amp;&lt;</x></y>\n</r>",
}

PATHS = [
    "*",
    ".",
    "b",
    "x",
    "a",
    "book",
    "title",
    "c",
    "b/c",
    "*/*",
    ".//c",
    ".//a",
    ".//x",
    "a//a",
    ".//*",
    "./b/.",
    "b/",
    "b[@k]",
    "b[@k='1']",
    "b[@k!='1']",
    "book[@lang='en']",
    "book[title]",
    "book[title='C']",
    "book[title!='C']",
    ".//title[.='C']",
    ".//title[.!='C']",
    "b[c]",
    "b[1]",
    "a[2]",
    "book[2]",
    "book[last()]",
    "book[last()-1]",
    "book/title[2]",
    ".//title[last()]",
    ".//a[1]",
    "book[@lang][2]",
    "book[@lang][last()]",
    "{*}title",
    ".//{*}a",
    "nothing",
    "",
]

# Paths that climb above the element: compared with lxml only.
CLIMBING = ["..", "../*", "*/..", "b/..", ".//a/.."]


def _ours(xml):
    return parse(xml, unescape=True).root


def _lxml(xml):
    return etree.fromstring(xml, etree.XMLParser(remove_comments=True, remove_pis=True))


def _etree(xml):
    return ET.fromstring(xml)


def _place(everything, found):
    """Each found element as its position in document order (equality for ours and lxml, identity for ET)."""
    return [next(i for i, e in enumerate(everything) if e is f or e == f) for f in found]


def _all_text(e):
    return "".join(e.itertext())


@pytest.fixture(params=sorted(DOCUMENTS), name="trees")
def _trees(request):
    xml = DOCUMENTS[request.param]
    return _ours(xml), _lxml(xml), _etree(xml)


def test_members_agree(trees):
    ours, lx, et = trees
    mine, theirs, its = list(ours.iter()), list(lx.iter()), list(et.iter())
    assert [e.tag for e in mine] == [e.tag for e in theirs] == [e.tag for e in its]
    for m, x, t in zip(mine, theirs, its, strict=True):
        assert len(m) == len(x) == len(t)
        assert [c.tag for c in m] == [c.tag for c in x] == [c.tag for c in t]
        assert dict(m.attrib) == dict(x.attrib) == dict(t.attrib)
        for name in ["k", "id", "n", "missing"]:
            assert m.get(name) == x.get(name) == t.get(name)
            assert m.get(name, "-") == x.get(name, "-") == t.get(name, "-")
        assert m.text == _all_text(x) == _all_text(t)
        assert m.sourceline == x.sourceline
        parent = m.getparent()
        assert _place(mine, [parent] if parent is not None else []) == _place(
            theirs, [x.getparent()] if x.getparent() is not None else []
        )
        for i in range(-len(m), len(m)):
            assert m[i].tag == x[i].tag == t[i].tag
        for s in [slice(None), slice(1, None), slice(None, None, -1), slice(0, 5, 2), slice(-2, None)]:
            assert [c.tag for c in m[s]] == [c.tag for c in x[s]] == [c.tag for c in t[s]]
        for exceptional in [len(m), -len(m) - 1]:
            for element in (m, x, t):
                with pytest.raises(IndexError):
                    element[exceptional]


def test_iter_agrees(trees):
    ours, lx, et = trees
    mine, theirs, its = list(ours.iter()), list(lx.iter()), list(et.iter())
    for m, x, t in zip(mine, theirs, its, strict=True):
        for tag in [None, "*", "a", "b", "x", "title", "nothing"]:
            assert _place(mine, m.iter(tag)) == _place(theirs, x.iter(tag)) == _place(its, t.iter(tag))


@pytest.mark.parametrize("path", PATHS)
def test_paths_agree(trees, path):
    ours, lx, et = trees
    mine, theirs, its = list(ours.iter()), list(lx.iter()), list(et.iter())
    for m, x, t in zip(mine, theirs, its, strict=True):
        expected = _place(its, t.findall(path))
        if "!=" not in path and path:
            assert _place(theirs, x.findall(path)) == expected, "lxml and ElementTree disagree"
        assert _place(mine, m.findall(path)) == expected
        assert _place(mine, m.iterfind(path)) == expected
        first = m.find(path)
        assert _place(mine, [first] if first is not None else []) == expected[:1]
        match = t.find(path)
        assert m.findtext(path) == (None if match is None else _all_text(match))
        assert m.findtext(path, "none") == (t.findtext(path, "none") if match is None else _all_text(match))


@pytest.mark.parametrize("path", CLIMBING)
def test_climbing_paths_agree_with_lxml(trees, path):
    ours, lx, _ = trees
    mine, theirs = list(ours.iter()), list(lx.iter())
    for m, x in zip(mine, theirs, strict=True):
        assert _place(mine, m.findall(path)) == sorted(set(_place(theirs, x.findall(path))))


@pytest.mark.parametrize(
    "path",
    ["/a", "//a", "a///b", ".//.", "a[0]", "a[-1]", "a[first()]", "a[last()-0]", "a[last()-x]", "a[@b=c]", "a[b/c]"],
)
def test_invalid_paths_raise_syntax_error_like_elementtree(path):
    root = _ours(DOCUMENTS["nested"])
    for element in (_etree(DOCUMENTS["nested"]), root):
        with pytest.raises(SyntaxError):
            element.findall(path)


def test_star_position_counts_every_child_element():
    # ElementTree and lxml count *[n] among the siblings of the candidate's
    # own tag (both mark it as a known gap); here it is the n-th child
    # element, as in XPath.
    xml = "<r><a/><b/><a/><b/></r>"
    assert [e.tag for e in _ours(xml).findall("*[2]")] == ["b"]
    assert [e.tag for e in _etree(xml).findall("*[2]")] == ["a", "b"]
