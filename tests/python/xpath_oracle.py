"""Evaluates one XPath query with Vantrove and with lxml and puts both answers in one form.

Rows of the XPath 1.0 tables hold the answer in that form: a list of node
keys for a node-set (in document order), a `str`, a `float` or a `bool`.
Every row is checked against lxml when the test runs, so a table cannot drift
from what XPath 1.0 says; a row where Vantrove and lxml part on purpose
names lxml's answer and says why.
"""

import collections
import functools
import math

from lxml import etree

from _vantrove import parse

SAME = object()  # lxml gives the row's expected answer


def vantrove_key(e):
    """Node key of a Vantrove result: "name" or "name#id", "@name=value", the text in quotes,
    "comment:text", "pi:target", "/"."""
    xml = e.to_xml(False)
    if xml.startswith("<!--"):
        return "comment:" + e.text
    if xml.startswith("<![CDATA["):
        return repr(e.text)
    if xml.startswith("<?"):
        return "pi:" + e.name
    if xml.startswith("<"):
        ident = e.attr("id")
        return e.name + ("#" + ident if ident else "")
    if e.name:
        return "@" + e.name + "=" + e.text
    if xml:
        return repr(e.text)
    return "/"


def lxml_key(node):
    """The same key for an lxml result."""
    if isinstance(node, etree._Comment):
        return "comment:" + node.text
    if isinstance(node, etree._ProcessingInstruction):
        return "pi:" + node.target
    if isinstance(node, etree._Element):
        ident = node.get("id")
        return node.tag + ("#" + ident if ident else "")
    if getattr(node, "is_attribute", False):
        return "@" + node.attrname + "=" + str(node)
    if getattr(node, "is_text", False) or getattr(node, "is_tail", False):
        return repr(str(node))
    raise AssertionError(f"lxml result of unexpected kind: {node!r}")


@functools.cache
def lxml_tree(xml):
    return etree.fromstring(xml)


@functools.cache
def key_counts(xml):
    return collections.Counter(lxml_key(n) for n in lxml_tree(xml).xpath("//node() | //@*"))


def normal(value, key):
    """One comparable form: ("nodes", [keys]), ("str", s), ("num", x) or ("bool", b)."""
    if isinstance(value, list):
        return ("nodes", [key(n) for n in value])
    if isinstance(value, bool):
        return ("bool", value)
    if isinstance(value, (int, float)):
        return ("num", float(value))
    if isinstance(value, str):
        return ("str", str(value))
    raise AssertionError(f"not an XPath value: {value!r}")


def expected_form(value):
    if isinstance(value, list):
        return ("nodes", list(value))
    return normal(value, None)


def same(a, b):
    """Equal forms; numbers NaN-aware and with the sign of zero (round(-0.1) is -0)."""
    if a[0] != b[0]:
        return False
    if a[0] == "num":
        x, y = a[1], b[1]
        if math.isnan(x) or math.isnan(y):
            return math.isnan(x) and math.isnan(y)
        return x == y and math.copysign(1, x) == math.copysign(1, y)
    return a[1] == b[1]


def lxml_value(xml, query, context=None):
    root = lxml_tree(xml)
    node = root
    if context is not None:
        (node,) = root.xpath(context)
    return normal(etree.XPath(query)(node), lxml_key)


def vantrove_target(xml, context=None, options=None):
    doc = parse(xml, **(options or {}))
    if context is None:
        return doc
    (node,) = doc.xpath(context)
    return node


def vantrove_value(xml, query, context=None, options=None):
    return normal(vantrove_target(xml, context, options).evaluate(query), vantrove_key)


def check(xml, query, expected, context=None, lxml_gives=SAME, options=None):
    """The row's answer from lxml (or the documented lxml answer), then from Vantrove.

    A node-set answer must also come back from xpath(), the same nodes in the
    same order. `options` are keywords for parse().
    """
    want = expected_form(expected)
    want_lxml = want if lxml_gives is SAME else expected_form(lxml_gives)
    if want[0] == "nodes":
        # An expected key that names one node only: then equal keys are equal nodes.
        counts = key_counts(xml)
        shared = [k for k in want[1] if counts[k] > 1]
        assert not shared, f"fixture has more than one node with the key {shared}"
    got_lxml = lxml_value(xml, query, context)
    assert same(got_lxml, want_lxml), f"lxml: {query!r} gives {got_lxml}, the table says {want_lxml}"
    if lxml_gives is not SAME:
        assert not same(want, want_lxml), "a documented difference from lxml must differ"
    got = vantrove_value(xml, query, context, options)
    assert same(got, want), f"{query!r} gives {got}, expected {want} (context {context or 'root'})"
    if want[0] == "nodes":
        listed = [vantrove_key(e) for e in vantrove_target(xml, context, options).xpath(query)]
        assert listed == want[1], f"xpath({query!r}) gives {listed}, expected {want[1]}"
