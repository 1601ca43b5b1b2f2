"""Old engine against new engine against lxml, over generated queries on generated and real documents.

    .venv/bin/python tools/xpath_differential.py [--queries 100000] [--seed 1]

The old engine is the XPath engine of commit 7cf7aed (the last one before the
rewrite). Its source is taken with `git archive`, built once into
build/xpath-differential/old and loaded in a worker process of its own (the
module has the same name as the installed one). The new engine is the
installed `_vantrove`.

Every query is a location path or a union of them, valid XPath 1.0, so all
three engines can answer it through xpath(). Each answer is a list of node
keys; each query falls into one class:

    same   old = new = lxml
    mend   old != new = lxml       the rewrite now gives the XPath 1.0 answer
    fault  new != lxml, old != new  the rewrite changed the answer, not to lxml's
    kept   old = new != lxml       a difference the rewrite left as it was
    lxml-deviates                  new != lxml where libxml2 itself parts from
                                   XPath 1.0 (LXML_DEVIATIONS says where and why)
    open   lxml cannot answer; old against new only

The extras ends-with() and abs() reach lxml spelled in XPath 1.0. lxml never
returns the document node, so it is left out of the new engine's answer when
the two are compared; the old engine's attribute nodes carry no text, so old
and new are compared on attribute names.

With --values N (40 by default), N expressions of every value type per
document also go through the new engine's evaluate() and lxml: value-same,
value-fault, value-lxml-deviates.

The exit status is 1 when there is a fault of either kind, else 0.

Faults and kept differences are grouped by what is wrong (nodes missing or
extra, order, duplicates, an exception) and by the shape of the smallest
query that still shows it, shrunk step by step on its document.

Documents: random small trees, and the XML files that Debian packages install
under /usr/share, copied into memory at run time and put into the common
ground of the three engines: no namespaces (local names), no comments,
processing instructions or CDATA, no characters that need a reference. Every
element gets an attribute vtk="N" so that results can be matched node for
node; the queries never name it.
"""

import argparse
import collections
import json
import random
import re
import subprocess
import sys
import time
from pathlib import Path

OLD_COMMIT = "7cf7aed"
ROOT = Path(__file__).resolve().parent.parent
WORK = ROOT / "build" / "xpath-differential"
XML_NS = "{http://www.w3.org/XML/1998/namespace}"


# --- Node keys ------------------------------------------------------------------


def vantrove_key(e):
    k = e.attr("vtk")
    if k:
        return e.name + "#" + k
    if e.name:
        return "@" + e.name + "=" + e.text
    if e.children:
        return "/"
    return "t:" + e.text


def context_path(ctx):
    return f"//*[@vtk='{ctx}']"


def vantrove_answer(doc, query, ctx=None):
    """The keys of xpath(query) on the document, or on the element vtk=ctx."""
    try:
        target = doc if ctx is None else doc.xpath(context_path(ctx))[0]
        return [vantrove_key(e) for e in target.xpath(query)]
    except Exception as exc:  # an answer like any other: the classes tell them apart
        return {"error": f"{type(exc).__name__}: {exc}"}


def without_values(answer):
    """Attribute keys without their values: the old engine's attribute nodes carry no text."""
    if isinstance(answer, dict):
        return answer
    return [k.split("=", 1)[0] if k.startswith("@") else k for k in answer]


# --- The old engine -------------------------------------------------------------


def build_old(python):
    out = WORK / "old"
    stamp = out / "built-from"
    if stamp.exists() and stamp.read_text() == OLD_COMMIT and list(out.glob("_vantrove*.so")):
        return out
    src = WORK / "old-src"
    src.mkdir(parents=True, exist_ok=True)
    archive = subprocess.run(["git", "-C", str(ROOT), "archive", OLD_COMMIT], check=True, capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", str(src)], input=archive, check=True)
    venv_bin = Path(python).parent
    pybind = subprocess.run([python, "-m", "pybind11", "--cmakedir"], check=True, capture_output=True, text=True)
    cmake = str(venv_bin / "cmake")
    subprocess.run(
        [
            cmake,
            "-S",
            str(src),
            "-B",
            str(out),
            "-G",
            "Ninja",
            f"-DCMAKE_MAKE_PROGRAM={venv_bin / 'ninja'}",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVANTROVE_BUILD_PYTHON=ON",
            "-DVANTROVE_BUILD_TESTS=OFF",
            f"-DPython_EXECUTABLE={python}",
            f"-Dpybind11_DIR={pybind.stdout.strip()}",
        ],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    subprocess.run(
        [cmake, "--build", str(out), "--target", "_vantrove", "-j", "2"], check=True, stdout=subprocess.DEVNULL
    )
    stamp.write_text(OLD_COMMIT)
    return out


def worker(old_dir):
    """Answers batches with the old engine: one JSON line in, one out."""
    sys.path.insert(0, old_dir)
    import _vantrove

    assert _vantrove.__file__.startswith(old_dir), _vantrove.__file__
    for line in sys.stdin:
        batch = json.loads(line)
        doc = _vantrove.parse(batch["xml"])
        answers = [without_values(vantrove_answer(doc, q, ctx)) for ctx, q in batch["queries"]]
        sys.stdout.write(json.dumps(answers) + "\n")
        sys.stdout.flush()


# --- Documents ------------------------------------------------------------------

GEN_NAMES = ["a", "b", "c", "item", "x.y", "é", "d-e", "p_q"]
GEN_ATTRS = ["id", "n", "k", "kind"]
# No exponent forms ("1e3"): libxml2 reads them as numbers where XPath 1.0
# does not, which would pass for a fault.
GEN_TEXTS = [
    "1",
    "2",
    "10",
    "2.5",
    "-3",
    " 7 ",
    "abc",
    "x",
    "tout",
    "1976-01-01",
    "0x10",
    "1.",
    ".5",
    "naïve",
    "日本",
    "😀",
    "a b",
    "",
    "nan",
    "true",
    "\n  ",
]


def generated_document(r, serial):
    """A random tree of 8 to 60 elements; text and attribute values are numbers, words, blanks."""
    count = [0]

    def element(depth):
        count[0] += 1
        name = r.choice(GEN_NAMES)
        attrs = []
        for a in r.sample(GEN_ATTRS, r.randint(0, 3)):
            attrs.append(f'{a}="{r.choice(GEN_TEXTS[:-1])}"')
        if r.random() < 0.08:
            attrs.append(f'xml:lang="{r.choice(["en", "en-US", "fr", ""])}"')
        attrs.append(f'vtk="{count[0]}"')
        parts = []
        if depth < 5:
            for _ in range(r.choice([0, 0, 1, 2, 3, 4])):
                if count[0] >= 60:
                    break
                if r.random() < 0.4:
                    parts.append(r.choice(GEN_TEXTS))
                parts.append(element(depth + 1))
        if r.random() < 0.5:
            parts.append(r.choice(GEN_TEXTS))
        body = "".join(parts)
        return f"<{name} {' '.join(attrs)}>{body}</{name}>" if body else f"<{name} {' '.join(attrs)}/>"

    return f"generated-{serial}", element(0)


def common_ground(path):
    """The file as all three engines read it alike, or None when it cannot be made so."""
    from lxml import etree

    parser = etree.XMLParser(
        resolve_entities=False, no_network=True, remove_comments=True, remove_pis=True, strip_cdata=True, load_dtd=False
    )
    try:
        root = etree.parse(str(path), parser).getroot()
    except (etree.XMLSyntaxError, OSError):
        return None
    if root is None or not isinstance(root.tag, str):
        return None
    serial = [0]

    def clean(text):
        return (text or "").replace("&", "+").replace("<", "+").replace(">", "+").replace("\r", "\n")

    def rebuild(src, depth):
        if depth > 200:
            raise ValueError("too deep")
        serial[0] += 1
        el = etree.Element(etree.QName(src).localname)
        for name, value in src.attrib.items():
            if name.startswith(XML_NS):
                el.set(name, clean(value).replace('"', "'"))
                continue
            local = etree.QName(name).localname
            if local != "vtk" and local not in el.attrib:
                el.set(local, re.sub(r"[\t\n\r]", " ", clean(value)).replace('"', "'"))
        el.set("vtk", str(serial[0]))
        el.text = clean(src.text) or None
        for child in src:
            if not isinstance(child.tag, str):
                continue
            copy = rebuild(child, depth + 1)
            copy.tail = clean(child.tail) or None
            el.append(copy)
        return el

    try:
        return etree.tostring(rebuild(root, 0), encoding="unicode")
    except ValueError:
        return None


def real_documents(limit, max_bytes):
    """Up to `limit` files, a few from each folder so that one kind does not crowd out the rest."""
    by_folder = collections.defaultdict(list)
    for path in sorted(Path("/usr/share").rglob("*.xml")):
        try:
            if path.is_file() and 200 <= path.stat().st_size <= max_bytes:
                by_folder[path.parent].append(path)
        except OSError:
            continue
    picked = []
    rounds = 0
    while len(picked) < limit and any(len(v) > rounds for v in by_folder.values()):
        for folder in sorted(by_folder):
            if rounds < len(by_folder[folder]) and len(picked) < limit:
                picked.append(by_folder[folder][rounds])
        rounds += 1
    for path in picked:
        xml = common_ground(path)
        if xml:
            yield str(path), xml


# --- Queries --------------------------------------------------------------------

AXES = [
    "child",
    "descendant",
    "descendant-or-self",
    "parent",
    "self",
    "attribute",
    "ancestor",
    "ancestor-or-self",
    "following-sibling",
    "preceding-sibling",
    "following",
    "preceding",
]


class Vocabulary:
    def __init__(self, root):
        names = collections.Counter(e.tag for e in root.iter() if isinstance(e.tag, str))
        self.names = [n for n, _ in names.most_common(12)]
        attrs = collections.Counter(a for e in root.iter() for a in e.attrib if a != "vtk" and "{" not in a)
        self.attrs = [a for a, _ in attrs.most_common(8)] or ["id"]
        values = set()
        for e in root.iter():
            values.update(v for a, v in e.attrib.items() if a != "vtk")
            if e.text:
                values.add(e.text)
        self.values = sorted(v for v in values if 0 < len(v) <= 24 and "'" not in v)[:200] or ["x"]
        self.numbers = sorted({v.strip() for v in self.values if re.fullmatch(r"\s*-?\d+(\.\d+)?\s*", v)})[:20]


def query_generator(r, vocab, nested_absolute, expressions=False, relative=False):
    """Location paths (unions now and then), or with `expressions` XPath 1.0 expressions of
    every value type over such paths, for evaluate(). With `relative`, no path starts
    with "/" (queries from an element context, where such a start is the element)."""

    def name():
        return r.choice(vocab.names)

    def attr():
        return r.choice(vocab.attrs)

    def value():
        v = r.choice(vocab.values)
        return "'" + (v[: r.randint(1, len(v))] if r.random() < 0.2 else v) + "'"

    def number():
        if vocab.numbers and r.random() < 0.5:
            return r.choice(vocab.numbers)
        return r.choice(["0", "1", "2", "3", "1.5", "-1", "10"])

    def step(depth):
        kind = r.random()
        if kind < 0.35:
            s = name()
        elif kind < 0.45:
            s = "*"
        elif kind < 0.5:
            s = r.choice(["text()", "node()", ".", ".."])
        elif kind < 0.6:
            s = "@" + r.choice([attr(), attr(), "*"])
        else:
            axis = r.choice(AXES)
            s = axis + "::" + r.choice([name(), name(), "*", "node()", "text()"])
        if s not in (".", "..") and r.random() < 0.45:
            s += "[" + predicate(depth + 1) + "]"
            if r.random() < 0.15:
                s += "[" + predicate(depth + 1) + "]"
        return s

    def path(depth, top):
        absolute = (top or nested_absolute) and not relative
        starts = ["", "", "", "/", "//"] if absolute else ["", "", "", ".//"]
        steps = [step(depth) for _ in range(r.randint(1, 3 if depth < 2 else 2))]
        text = steps[0]
        for s in steps[1:]:
            text += r.choice(["/", "/", "//"]) + s
        start = r.choice(starts)
        return start + text

    def predicate(depth):
        if depth > 2:
            return r.choice(["1", "last()", "@" + attr(), name(), "text()"])
        forms = [
            lambda: r.choice(["1", "2", "3", "last()", "last() - 1", "position() < 3", "position() = last()", "1.5"]),
            lambda: "@" + attr(),
            lambda: f"@{attr()} = {value()}",
            lambda: f"@{attr()} != {value()}",
            lambda: f"@{attr()} {r.choice(['<', '<=', '>', '>='])} {number()}",
            lambda: f"@{attr()} = {number()}",
            lambda: path(depth, False),
            lambda: f"{path(depth, False)} = {value()}",
            lambda: f"count({path(depth, False)}) {r.choice(['=', '>', '<'])} {r.randint(0, 3)}",
            lambda: f"not({path(depth, False)})",
            lambda: f". = {value()}",
            lambda: f"text() = {value()}",
            lambda: f"contains(., {value()})",
            lambda: f"starts-with(@{attr()}, {value()})",
            lambda: f"string-length(.) {r.choice(['>', '<', '='])} {r.randint(0, 8)}",
            lambda: f"normalize-space(.) = {value()}",
            lambda: f"substring(@{attr()}, {r.randint(0, 3)}, {r.randint(1, 3)}) = {value()}",
            lambda: f"translate(., 'abcé', 'ABCE') = {value()}",
            lambda: f"{r.choice(['floor', 'round', 'ceiling', 'number'])}(@{attr()}) = {number()}",
            lambda: f"sum({path(depth, False)}) > {number()}",
            lambda: f"name() = '{name()}'",
            lambda: f"local-name() = '{name()}'",
            lambda: f"lang('{r.choice(['en', 'fr', 'EN'])}')",
            lambda: f"{predicate(depth + 1)} and {predicate(depth + 1)}",
            lambda: f"{predicate(depth + 1)} or {predicate(depth + 1)}",
            lambda: f"@{attr()} = ../@{attr()}",
            lambda: f"concat(@{attr()}, 'x') = {value()[:-1]}x'",
            lambda: f"{path(depth, False)} = {number()}",
            lambda: f"{path(depth, False)} {r.choice(['<', '>'])} {path(depth, False)}",
            lambda: f"string(@{attr()}) = {value()}",
            lambda: f"substring-before(@{attr()}, {value()}) = ''",
            lambda: f"boolean({path(depth, False)}) = {r.choice(['true()', 'false()'])}",
            lambda: f"ends-with(., {value()})",
            lambda: f"abs(@{attr()}) > {number()}",
        ]
        return r.choice(forms)()

    def expression():
        def p():
            # Mostly short paths that select something, so that values are not
            # all empty strings, NaN and false.
            if r.random() < 0.2:
                return path(1, True)
            return r.choice(
                [
                    f"//{name()}",
                    f"//{name()}/@{attr()}",
                    name(),
                    f"*/{name()}",
                    f"//@{attr()}",
                    f"//{name()}[{r.randint(1, 3)}]",
                    f"//{name()}/text()",
                    ".//*",
                    f"//*[@{attr()}]/@{attr()}",
                    f"(//{name()})[last()]",
                    f"//{name()}[@{attr()} = {value()}]",
                    f"//text()[. = {value()}]",
                ]
            )

        forms = [
            lambda: f"count({p()})",
            lambda: f"sum({p()})",
            lambda: f"string({p()})",
            lambda: f"number({p()})",
            lambda: f"boolean({p()})",
            lambda: f"{p()} {r.choice(['=', '!='])} {value()}",
            lambda: f"{p()} {r.choice(['<', '<=', '>', '>=', '=', '!='])} {number()}",
            lambda: f"{p()} {r.choice(['<', '>=', '=', '!='])} {p()}",
            lambda: f"{p()} = {r.choice(['true()', 'false()'])}",
            lambda: f"string-length({p()})",
            lambda: f"normalize-space({p()})",
            lambda: f"substring({p()}, {number()}, {number()})",
            lambda: f"substring({p()}, {r.choice(['0 div 0', '-1 div 0', '1.5', '-2'])})",
            lambda: f"substring-before({p()}, {value()})",
            lambda: f"substring-after({p()}, {value()})",
            lambda: f"translate({p()}, 'abcéè ', 'ABCÉ')",
            lambda: f"contains({p()}, {value()})",
            lambda: f"starts-with({p()}, {value()})",
            lambda: f"concat({p()}, '|', {p()})",
            lambda: f"{r.choice(['floor', 'ceiling', 'round'])}({p()}) {r.choice(['+', '-', '*'])} {number()}",
            lambda: f"{p()} {r.choice(['*', 'div', 'mod', '+', '-'])} {r.choice([number(), p()])}",
            lambda: f"-{p()}",
            lambda: f"{r.choice(['name', 'local-name', 'namespace-uri'])}({p()})",
            lambda: f"count(id({value()}))",
            lambda: f"lang('{r.choice(['en', 'fr', 'de'])}')",
            lambda: f"sum({p()}) div count({p()})",
            lambda: f"not({p()}) or {p()} = {value()}",
            lambda: f"count({p()} | {p()})",
        ]
        return r.choice(forms)()

    while True:
        if expressions:
            yield expression()
            continue
        q = path(0, True)
        if r.random() < 0.15:
            q += " | " + path(0, True)
        yield q


# --- Comparing ------------------------------------------------------------------

# The two extra functions spelled in XPath 1.0, so that lxml can judge the
# queries that use them (the generator writes them only in these forms).
EXTRA_SPELLINGS = [
    (
        re.compile(r"ends-with\((\.|@[^\s,()]+), ('[^']*')\)"),
        r"(substring(\1, string-length(\1) - string-length(\2) + 1) = \2)",
    ),
    (re.compile(r"abs\((\.|@[^\s,()]+)\)"), r"(number(\1) * ((number(\1) > 0) - (number(\1) < 0)))"),
]

# Where libxml2 itself parts from XPath 1.0: a difference there is no fault.
LXML_DEVIATIONS = [
    (
        re.compile(
            r"^(?!.*\[).*(@|attribute::)[^/|]*/(/|\./|descendant-or-self::node\(\)/|self::node\(\)/)*following::"
        ),
        "following:: from an attribute node: XPath 1.0 puts an element's attributes before its children, "
        "so the children follow them; libxml2 starts after the element's end",
    ),
    # The same, from a predicate on an attribute step: a relative path there
    # starts at the attribute.
    (
        re.compile(r"(@|attribute::)[^/|\[\]]*(\[[^\]]*\])*\[([^\]]*[\[(,\s=<>!])?(\.//?)?following::"),
        "following:: from an attribute node: XPath 1.0 puts an element's attributes before its children, "
        "so the children follow them; libxml2 starts after the element's end",
    ),
]


def lxml_spelling(query):
    for pattern, spelling in EXTRA_SPELLINGS:
        query = pattern.sub(spelling, query)
    return query


def lxml_deviation(query):
    """Why lxml's answer is not XPath 1.0's here, when a path of the query (predicates set
    aside, then each predicate in turn) takes a step that libxml2 evaluates otherwise."""
    parts, bare, last = [], "", 0
    for s, e in spans(query, "[", "]"):
        bare += query[last:s]
        parts.append(query[s + 1 : e - 1])
        last = e
    bare += query[last:]
    for pattern, why in LXML_DEVIATIONS:
        if pattern.search(bare) or pattern.search(query):
            return why
    return next((why for why in map(lxml_deviation, parts) if why), None)


def lxml_answer(root, query, ctx=None):
    from lxml import etree

    try:
        target = root if ctx is None else root.xpath(context_path(ctx))[0]
        found = etree.XPath(lxml_spelling(query))(target)
    except (etree.XPathEvalError, etree.XPathSyntaxError) as exc:
        return {"lxml": str(exc)}
    keys = []
    for n in found:
        if isinstance(n, etree._Element):
            keys.append(n.tag + "#" + n.get("vtk"))
        elif getattr(n, "is_attribute", False):
            name = n.attrname.replace(XML_NS, "xml:")
            keys.append("@" + name + "=" + str(n))
        else:
            keys.append("t:" + str(n))
    return keys


def value_form(value):
    if isinstance(value, bool):
        return ["bool", value]
    if isinstance(value, float):
        return ["num", "NaN" if value != value else repr(value)]
    if isinstance(value, str):
        return ["str", str(value)]
    return ["nodes", len(value)]


def new_value(doc, query):
    try:
        return value_form(doc.evaluate(query))
    except Exception as exc:  # an answer like any other
        return {"error": f"{type(exc).__name__}: {exc}"}


def lxml_value(root, query):
    from lxml import etree

    try:
        return value_form(etree.XPath(lxml_spelling(query))(root))
    except (etree.XPathEvalError, etree.XPathSyntaxError) as exc:
        return {"lxml": str(exc)}


def comparable_with_lxml(answer):
    # lxml never returns the document node; it is left out on our side too.
    return answer if isinstance(answer, dict) else [k for k in answer if k != "/"]


def mismatch(got, want):
    if isinstance(got, dict):
        return "raises " + re.sub(r"column \d+.*", "column N", got["error"])[:80]
    if isinstance(want, dict):
        return "lxml raises"
    if got == want:
        return None
    if sorted(got) == sorted(want):
        return "order"
    if set(got) == set(want):
        return "duplicates" if len(got) > len(want) else "fewer duplicates"
    missing, extra = set(want) - set(got), set(got) - set(want)

    def kinds(keys):
        return "/".join(
            sorted({("attribute" if k[0] == "@" else "text" if k[:2] == "t:" else "element") for k in keys})
        )

    if missing and extra:
        return f"wrong nodes ({kinds(missing)} missing, {kinds(extra)} extra)"
    return f"{kinds(missing)} missing" if missing else f"{kinds(extra)} extra"


def shape(query):
    """The query with names, literals and numbers abstracted: the class of a shrunk example."""
    q = re.sub(r"'[^']*'", "'…'", query)
    q = re.sub(r"(?<![\w.-])\d+(\.\d+)?", "#", q)

    def name(m):
        word, after = m.group(1), q[m.end() :].lstrip()
        if word in ("and", "or", "div", "mod") or after.startswith(("::", "(")):
            return word
        return "N"

    return re.sub(r"(?<![\w.-])([^\W\d][\w.\-]*)", name, q)


def spans(query, open_char, close_char):
    """(start, end) of each outermost bracketed group, quotes honoured."""
    out, depth, start, quote = [], 0, 0, None
    for i, c in enumerate(query):
        if quote:
            quote = None if c == quote else quote
        elif c in "'\"":
            quote = c
        elif c == open_char:
            if depth == 0:
                start = i
            depth += 1
        elif c == close_char and depth:
            depth -= 1
            if depth == 0:
                out.append((start, i + 1))
    return out


def candidates(query):
    """Smaller queries: a union branch, a predicate or a step dropped, a predicate's inside hoisted."""
    out = []
    top = [i for i, c in enumerate(query) if c == "|" and not any(s < i < e for s, e in spans(query, "[", "]"))]
    for i in top:
        out += [query[:i].strip(), query[i + 1 :].strip()]
    for s, e in spans(query, "[", "]"):
        out.append(query[:s] + query[e:])
        inner = query[s + 1 : e - 1]
        for s2, e2 in spans(inner, "[", "]"):
            out.append(query[: s + 1] + inner[:s2] + inner[e2:] + query[e - 1 :])
        for op in (" and ", " or "):
            if op in inner:
                left, right = inner.split(op, 1)
                out += [query[: s + 1] + left + query[e - 1 :], query[: s + 1] + right + query[e - 1 :]]
    depth, quote, cuts = 0, None, []
    for i, c in enumerate(query):
        if quote:
            quote = None if c == quote else quote
        elif c in "'\"":
            quote = c
        elif c in "[(":
            depth += 1
        elif c in "])":
            depth -= 1
        elif c == "/" and depth == 0 and 0 < i and query[i - 1] != "/":
            cuts.append(i)
    for i in cuts:
        out.append(query[:i].rstrip("/"))
        rest = query[i:].lstrip("/")
        out.append(rest)
        out.append("//" + rest)
    return [c for c in dict.fromkeys(out) if c and c != query]


def shrink(query, doc, root, kind, ctx):
    from lxml import etree

    for _ in range(40):
        for smaller in candidates(query):
            try:
                etree.XPath(smaller)
            except etree.XPathSyntaxError:
                continue
            got = comparable_with_lxml(vantrove_answer(doc, smaller, ctx))
            if mismatch(got, lxml_answer(root, smaller, ctx)) == kind:
                query = smaller
                break
        else:
            return query
    return query


# --- Run ------------------------------------------------------------------------


def run(args):
    from lxml import etree

    import _vantrove

    old_dir = build_old(sys.executable)
    print(f"old engine: {OLD_COMMIT}, built in {old_dir}", flush=True)
    proc = subprocess.Popen(
        [sys.executable, __file__, "--worker", str(old_dir)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
    )
    r = random.Random(args.seed)
    docs = []
    real = list(real_documents(args.real_files, args.max_bytes))
    # Half the queries on generated documents, half on real ones (all on
    # generated ones when no real file is found). A few per cent more are
    # asked for: small documents give fewer distinct queries than asked.
    wanted = args.queries * 21 // 20
    per_generated = max(1, (wanted if not real else wanted // 2) // args.generated)
    per_real = max(1, (wanted - per_generated * args.generated) // max(1, len(real)))
    for i in range(args.generated):
        docs.append((*generated_document(r, i), per_generated))
    docs += [(name, xml, per_real) for name, xml in real]

    counts = collections.Counter()
    groups = collections.defaultdict(list)  # (class, kind) -> [(query, source)]
    opened = collections.Counter()
    mended = collections.Counter()  # what the old engine got wrong, for each mend
    skipped_docs = []
    started = time.time()
    for source, xml, n in docs:
        root = etree.fromstring(xml)
        doc = _vantrove.parse(xml)
        if len(doc.xpath("//*")) != sum(1 for e in root.iter() if isinstance(e.tag, str)):
            skipped_docs.append(source)  # the parsers do not agree on the tree
            continue
        vocab = Vocabulary(root)
        gen = query_generator(r, vocab, nested_absolute=source.startswith("generated"))
        # A fifth of the queries run from an element: Element.xpath.
        from_element = query_generator(r, vocab, nested_absolute=False, relative=True)
        elements = [e.get("vtk") for e in root.iter() if isinstance(e.tag, str)]
        queries = {}
        for _ in range(4 * n):
            if r.random() < 0.2:
                queries[(r.choice(elements), next(from_element))] = None
            else:
                queries[(None, next(gen))] = None
            if len(queries) == n:
                break
        queries = list(queries)
        proc.stdin.write(json.dumps({"xml": xml, "queries": queries}) + "\n")
        proc.stdin.flush()
        news = [vantrove_answer(doc, q, ctx) for ctx, q in queries]
        lxmls = [lxml_answer(root, q, ctx) for ctx, q in queries]
        if args.values:
            values = query_generator(r, vocab, nested_absolute=source.startswith("generated"), expressions=True)
            exprs = list(dict.fromkeys(next(values) for _ in range(args.values)))
            for q in exprs:
                got, want = new_value(doc, q), lxml_value(root, q)
                if isinstance(want, dict):
                    counts["value-open"] += 1
                elif got == want:
                    counts["value-same"] += 1
                elif lxml_deviation(q):
                    counts["value-lxml-deviates"] += 1
                else:
                    counts["value-fault"] += 1
                    kind = "raises" if isinstance(got, dict) else f"{want[0]} differs"
                    groups[("value-fault", kind)].append((q, source, xml, None, got, want, None))
        olds = json.loads(proc.stdout.readline())
        for (ctx, q), new, old, lx in zip(queries, news, olds, lxmls):
            same_old = without_values(new) == old
            if isinstance(lx, dict):
                cls = "open" if same_old else "open-changed"
                counts[cls] += 1
                if not same_old:
                    opened[q.split("(")[0][-20:]] += 1
                    groups[(cls, "old and new differ; lxml cannot answer")].append((q, source, xml, old, new, lx, ctx))
                continue
            kind = mismatch(comparable_with_lxml(new), lx)
            cls = ("same" if kind is None else "kept") if same_old else ("mend" if kind is None else "fault")
            if kind is not None and lxml_deviation(q):
                cls, kind = "lxml-deviates", lxml_deviation(q)
            counts[cls] += 1
            if cls == "mend":
                # None: the old answer differs in the document node alone (lxml never lists it)
                mended[mismatch(comparable_with_lxml(old), without_values(lx)) or "document node"] += 1
            if cls in ("fault", "kept", "lxml-deviates"):
                groups[(cls, kind)].append((q, source, xml, old, new, lx, ctx))
    proc.stdin.close()
    proc.wait()
    elapsed = time.time() - started

    total = sum(v for k, v in counts.items() if not k.startswith("value-"))
    print(
        f"{total} queries on {len(docs) - len(skipped_docs)} documents "
        f"({args.generated} generated, {len(real) - len(skipped_docs)} real) in {elapsed:.0f} s"
    )
    for cls in ("same", "mend", "fault", "kept", "lxml-deviates", "open", "open-changed"):
        print(f"  {cls:19} {counts[cls]}")
    if mended:
        print("  mends, by what the old engine gave: " + "; ".join(f"{kind} {n}" for kind, n in mended.most_common()))
    if args.values:
        print(
            f"and {sum(v for k, v in counts.items() if k.startswith('value-'))} expressions through "
            "evaluate(), new engine against lxml only"
        )
        for cls in ("value-same", "value-fault", "value-lxml-deviates", "value-open"):
            print(f"  {cls:19} {counts[cls]}")
    if total < args.queries:
        print(f"  fewer queries than the {args.queries} asked for: add documents (--generated)")
    if skipped_docs:
        print(f"  documents left out (parsers disagree on the tree): {len(skipped_docs)}")

    report = {"counts": dict(counts), "classes": []}
    for (cls, kind), rows in sorted(groups.items(), key=lambda kv: (kv[0][0], -len(kv[1]))):
        by_shape = collections.defaultdict(list)
        rows.sort(key=lambda row: (len(row[2]), len(row[0])))
        for row in rows[: args.shrink_per_kind]:
            q, source, xml, ctx = row[0], row[1], row[2], row[6]
            if cls in ("fault", "kept"):
                small = shrink(q, _vantrove.parse(xml), etree.fromstring(xml), kind, ctx)
            else:
                small = q
            by_shape[shape(small)].append((small, row))
        for sh, examples in sorted(by_shape.items(), key=lambda kv: -len(kv[1])):
            small, row = min(examples, key=lambda ex: (len(ex[0]), len(ex[1][2])))
            doc = _vantrove.parse(row[2])
            answer = new_value if cls == "value-fault" else vantrove_answer
            judge = lxml_value if cls == "value-fault" else lxml_answer
            entry = {
                "class": cls,
                "kind": kind,
                "shape": sh,
                "queries_in_kind": len(rows),
                "examples_of_shape": len(examples),
                "query": small,
                "original": row[0],
                "document": row[1],
                "xml": row[2] if len(row[2]) < 2000 else row[2][:2000] + "...",
                "context": "the document" if row[6] is None else context_path(row[6]),
                "new": answer(doc, small, row[6]) if row[6] is not None else answer(doc, small),
            }
            if cls != "open-changed":
                root = etree.fromstring(row[2])
                entry["lxml"] = judge(root, small, row[6]) if row[6] is not None else judge(root, small)
            report["classes"].append(entry)
    WORK.mkdir(parents=True, exist_ok=True)
    out = WORK / "report.json"
    out.write_text(json.dumps(report, indent=1, ensure_ascii=False))
    shown = collections.Counter()
    for entry in report["classes"]:
        if entry["class"] not in ("fault", "value-fault", "kept", "lxml-deviates"):
            continue
        key = (entry["class"], entry["kind"])
        if not shown[key]:
            print(f"\n[{entry['class']}] {entry['kind']}: {entry['queries_in_kind']} queries")
        shown[key] += 1
        # Every shape of a fault; the three commonest of the other classes.
        if entry["class"] not in ("fault", "value-fault") and shown[key] > 3:
            continue
        print(f"  shape {entry['shape']}  ({entry['examples_of_shape']} of the shrunk examples)")
        print(f"    query    {entry['query']}")
        print(f"    document {entry['document']}" + (f"  {entry['xml']}" if len(entry["xml"]) < 300 else ""))
        print(f"    context  {entry['context']}")
        print(f"    new      {str(entry['new'])[:300]}")
        print(f"    lxml     {str(entry['lxml'])[:300]}")
    if counts["open-changed"]:
        print(f"\n[open-changed] functions lxml lacks, old and new differ: {dict(opened.most_common(8))}")
    print(f"\nfull report: {out}")
    return 1 if counts["fault"] or counts["value-fault"] else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--queries", type=int, default=100_000, help="about this many queries in all")
    ap.add_argument("--generated", type=int, default=400, help="generated documents")
    ap.add_argument("--real-files", type=int, default=250, help="real documents at most")
    ap.add_argument("--max-bytes", type=int, default=48_000, help="largest real file taken")
    ap.add_argument(
        "--values",
        type=int,
        default=40,
        help="also this many expressions per document through evaluate(), against lxml only",
    )
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--shrink-per-kind", type=int, default=40, help="examples shrunk in each kind of difference")
    ap.add_argument("--worker", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker:
        worker(args.worker)
        return 0
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
