"""Every XML document that this machine's Debian packages install, read with
unescape=True and compared with lxml element by element: name, attributes
(namespace declarations aside) and the element's own text (its text and
CDATA children, joined).

The documents are read where the packages put them, never copied into the
repository. Besides what the base system brings (xkb-data, shared-mime-info,
iso-codes, fontconfig, ...), tools/bootstrap.sh installs three small,
document-heavy packages for this test: osinfo-db (about a thousand
operating-system descriptions), mobile-broadband-provider-info and
docbook-xml. Files that lxml rejects are skipped: they are not well-formed
XML or use entities that only an external DTD defines.

Documents in encodings that Vantrove decodes through Python's codecs
(Shift_JIS, windows-1255, ...) are compared with lxml's reading of Python's
decoding of them: the codec tables of Python and of libxml2 disagree on a
few characters (libxml2 reads Shift_JIS 0x7E as U+203E, Python as `~`; it
composes Hebrew points that Python keeps apart).
"""

import codecs
import glob
import os
import re

import pytest

etree = pytest.importorskip("lxml.etree")

from _vantrove import parse  # noqa: E402

EXTENSIONS = (".xml", ".xsl", ".xslt", ".xsd", ".svg", ".rng", ".xhtml")
XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace"
# Encodings that Vantrove transcodes itself, by Python's name for them.
OWN_ENCODINGS = {
    "utf-8",
    "ascii",
    "iso8859-1",
    "cp1252",
    "utf-16",
    "utf-16-le",
    "utf-16-be",
    "utf-32",
    "utf-32-le",
    "utf-32-be",
}


def installed_documents():
    """Paths of the XML files that dpkg lists as installed, in sorted order."""
    paths = set()
    for listing in glob.glob("/var/lib/dpkg/info/*.list"):
        with open(listing, encoding="utf-8", errors="surrogateescape") as f:
            for line in f:
                path = line.rstrip("\n")
                if path.endswith(EXTENSIONS) and os.path.isfile(path) and not os.path.islink(path):
                    paths.add(path)
    return sorted(paths)


def lxml_tree(data):
    """lxml's root element, or None when lxml rejects the document."""
    parser = etree.XMLParser(resolve_entities=False, huge_tree=True, no_network=True, load_dtd=False)
    try:
        return etree.fromstring(data, parser)
    except (etree.XMLSyntaxError, ValueError):
        return None


def expanded(name, nsmap, default=True):
    """A prefixed name as lxml spells it: {uri}local."""
    prefix, colon, local = name.rpartition(":")
    if colon:
        uri = XML_NAMESPACE if prefix == "xml" else nsmap.get(prefix)
        return f"{{{uri}}}{local}" if uri else name
    uri = nsmap.get(None) if default else None
    return f"{{{uri}}}{name}" if uri else name


def lxml_own_text(element):
    """The text directly inside an element: its text, the tails of its
    children, and references lxml keeps as entity nodes."""
    parts = [element.text or ""]
    for child in element:
        if isinstance(child, etree._Entity):
            parts.append(child.text)
        parts.append(child.tail or "")
    return "".join(parts)


def own_text(element):
    """The text and CDATA children of a Vantrove element, joined."""
    parts = []
    for node in element.xpath("node()"):
        if node.name:
            continue
        written = node.to_xml(False)
        if written.startswith("<![CDATA["):
            parts.append(written[len("<![CDATA[") : -len("]]>")])
        elif not written.startswith("<"):
            parts.append(node.text)
    return "".join(parts)


DECLARED_ENCODING = re.compile(rb"""(<\?xml[^>]*?encoding\s*=\s*)(["'])[^"']*\2""")


def python_decoding(root, data):
    """The document as Python's codec for its declared encoding reads it, in
    UTF-8, for an encoding that Vantrove does not transcode itself; else None."""
    declared = root.getroottree().docinfo.encoding or "utf-8"
    try:
        codec = codecs.lookup(declared)
    except LookupError:
        return None
    if codec.name in OWN_ENCODINGS:
        return None
    return DECLARED_ENCODING.sub(rb'\1"UTF-8"', data.decode(codec.name, "replace").encode(), count=1)


def differences(data):
    """What differs between the two readings, or None when lxml rejects the bytes."""
    root = lxml_tree(data)
    if root is None:
        return None
    decoded = python_decoding(root, data)
    if decoded is not None:
        root = lxml_tree(decoded)
        if root is None:
            return ["lxml rejects Python's decoding of the document"]
    theirs = [e for e in root.iter() if isinstance(e.tag, str)]
    ours = parse(data, unescape=True).xpath("/descendant::*")
    if len(ours) != len(theirs):
        return [f"{len(ours)} elements, lxml {len(theirs)}"]
    found = []
    for mine, other in zip(ours, theirs):
        nsmap = other.nsmap
        attrs = {
            expanded(k, nsmap, default=False): v
            for k, v in mine.attrs.items()
            if k != "xmlns" and not k.startswith("xmlns:")
        }
        if expanded(mine.name, nsmap) != other.tag:
            found.append(f"name {mine.name!r}, lxml {other.tag!r}")
        elif attrs != dict(other.attrib):
            found.append(f"attributes of {mine.name}: {attrs!r}, lxml {dict(other.attrib)!r}")
        elif len(mine.children) != len([c for c in other if isinstance(c.tag, str)]):
            found.append(f"children of {mine.name}")
        elif own_text(mine) != lxml_own_text(other):
            found.append(f"text of {mine.name}: {own_text(mine)[:60]!r}, lxml {lxml_own_text(other)[:60]!r}")
        if len(found) >= 3:
            break
    return found


DOCUMENTS = installed_documents()


@pytest.mark.skipif(len(DOCUMENTS) < 100, reason="fewer than 100 installed XML documents on this machine")
def test_installed_documents_read_as_lxml_reads_them():
    compared = 0
    report = {}
    for path in DOCUMENTS:
        with open(path, "rb") as f:
            data = f.read()
        found = differences(data)
        if found is None:
            continue
        compared += 1
        if found:
            report[path] = found
    print(f"\n{compared} of {len(DOCUMENTS)} installed XML documents compared with lxml, {len(report)} differ")
    assert compared >= len(DOCUMENTS) // 2
    assert report == {}
