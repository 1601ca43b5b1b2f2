"""Compares the strict well-formedness check with lxml's parser on mutants.

    .venv/bin/python tools/strict_mutations.py [--mutants 100000] [--seed 1]

Well-formed documents (generated ones, and the XML files installed under
/usr/share that lxml accepts) are mutated by changing one byte or deleting
one span, and each mutant gets two verdicts: well-formed or not for
`validate(strict=True)`, and for lxml's `fromstring` with
XMLParser(resolve_entities=False, load_dtd=False, no_network=True).
Every disagreement is put in a class (CLASSES below says why each exists);
a disagreement no class explains is printed in full, and makes the exit
status 1. The quick test in tests/python runs a few thousand of these.
"""

from __future__ import annotations

import argparse
import collections
import os
import random
import re
import sys
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field

from lxml import etree

import _vantrove

PARSER = etree.XMLParser(resolve_entities=False, load_dtd=False, no_network=True, huge_tree=True)
# Real documents larger than this are left out: every mutant is checked twice.
MAX_REAL_BYTES = 64 * 1024
# Bytes a mutation writes: markup, quotes, name and reference characters,
# controls, and the bytes of broken and valid UTF-8.
MUTATION_BYTES = b"<>&;\"'/=!?-[]#x: \t\n\r\x00\x01\x1f\x7f\x80\xbf\xc3\xa9\xe9\xef\xff.a1%"


@dataclass
class Verdict:
    ok: bool
    message: str = ""
    namespace_only: bool = False  # lxml: every error is a namespace error


def lxml_verdict(data: bytes) -> Verdict:
    try:
        etree.fromstring(data, PARSER)
        return Verdict(True)
    except etree.XMLSyntaxError as e:
        errors = [x for x in e.error_log if x.level_name in ("ERROR", "FATAL")] or list(e.error_log)
        namespace = bool(errors) and all(x.domain_name == "NAMESPACE" for x in errors)
        return Verdict(False, str(e), namespace)
    except ValueError as e:  # for example an unknown encoding declared
        return Verdict(False, str(e))


def strict_verdict(data: bytes) -> Verdict:
    messages = _vantrove.validate(data, strict=True)
    return Verdict(not messages, messages[0] if messages else "")


# ---------------------------------------------------------------- documents

WORDS = ["alpha", "beta", "gamma", "d\u00e9j\u00e0", "\u4e2d\u6587", "x"]


def generated_document(rng: random.Random) -> bytes:
    """A well-formed document using most of the grammar."""
    parts = []
    if rng.random() < 0.7:
        parts.append(
            rng.choice(
                [
                    '<?xml version="1.0"?>',
                    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>",
                    '<?xml version="1.0" encoding="utf-8"?>',
                ]
            )
            + "\n"
        )
    entities = []
    if rng.random() < 0.5:
        decls = [
            "<!ELEMENT r ANY>",
            "<!ATTLIST r id ID #IMPLIED note CDATA 'a&amp;b'>",
            "<!-- subset ] > -->",
            "<?subset pi?>",
            "<!NOTATION n SYSTEM 'n.bin'>",
        ]
        for i in range(rng.randint(1, 3)):
            name = f"e{i}"
            entities.append(name)
            decls.append(f'<!ENTITY {name} "{rng.choice(["text", "<b>bold</b>", "&#60;i/>", "a &amp; b", "&#x41;"])}">')
        rng.shuffle(decls)
        parts.append("<!DOCTYPE r [\n  " + "\n  ".join(decls) + "\n]>\n")
    parts.append("<!-- head -->\n")

    def element(depth: int) -> str:
        name = rng.choice(["item", "n\u00e9", "a-b.c", "_x", "p:q", "v1"]) if depth else "r"
        attrs = "".join(
            f' {a}="{rng.choice(WORDS)}{rng.choice(["", "&amp;", "&#233;", "&lt;"])}"'
            for a in rng.sample(["id", "k", "lang", "b.c", "d-e"], rng.randint(0, 3))
        )
        if not depth:
            attrs += ' xmlns:p="urn:p"'
        if rng.random() < 0.25:
            return f"<{name}{attrs}/>"
        body = []
        for _ in range(rng.randint(0, 4)):
            r = rng.random()
            if r < 0.35:
                body.append(rng.choice(WORDS) + rng.choice([" ", "\n  ", "&amp;", "&#x263A;", ""]))
            elif r < 0.45 and entities:
                body.append(f"&{rng.choice(entities)};")
            elif r < 0.55:
                body.append("<![CDATA[<raw> & ]]]>")
            elif r < 0.62:
                body.append("<!-- c - d -->")
            elif r < 0.68:
                body.append("<?pi data?>")
            elif depth < 4:
                body.append(element(depth + 1))
        return f"<{name}{attrs}>{''.join(body)}</{name}>"

    parts.append(element(0))
    parts.append("\n<!-- tail -->\n")
    return "".join(parts).encode()


def real_documents(max_bytes: int = MAX_REAL_BYTES) -> list[tuple[str, bytes]]:
    """XML files installed by Debian packages that lxml accepts as they are."""
    found = []
    for top, _, names in os.walk("/usr/share"):
        for name in names:
            if not name.endswith(".xml"):
                continue
            path = os.path.join(top, name)
            try:
                if not 0 < os.path.getsize(path) <= max_bytes:
                    continue
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if lxml_verdict(data).ok:
                found.append((path, data))
    found.sort()
    return found


def mutants(data: bytes, rng: random.Random) -> Iterator[tuple[str, bytes]]:
    """One byte changed or one span deleted, forever."""
    while True:
        at = rng.randrange(len(data))
        if rng.random() < 0.6:
            byte = rng.choice(MUTATION_BYTES)
            if byte == data[at]:
                continue
            yield f"byte {at} -> {bytes([byte])!r}", data[:at] + bytes([byte]) + data[at + 1 :]
        else:
            length = rng.randint(1, 12)
            yield f"delete {at}+{length}", data[:at] + data[at + length :]


# ---------------------------------------------------------------- classes

# Each class: a name, its explanation, and a test on (mutant, ours, lxml's).
CLASSES: list[tuple[str, str, Callable[[bytes, Verdict, Verdict], bool]]] = [
    (
        "namespaces",
        "lxml also applies the Namespaces in XML rules (undeclared prefixes, QNames, xmlns "
        "bindings, no colon in the names of processing instructions and entities); namespaces are "
        "out of the checker's scope",
        lambda d, ours, lx: (
            ours.ok
            and not lx.ok
            and (
                lx.namespace_only
                or re.search(
                    r"Namespace prefix|QName|xmlns|not a valid URI|[Nn]amespace|colons are forbidden", lx.message
                )
                is not None
            )
        ),
    ),
    (
        "undecoded encoding",
        "the checker's own limit: a declared encoding other than UTF-8, UTF-16, UTF-32 "
        "and ISO-8859-1 is read byte for byte, so it neither knows whether the name is an "
        "encoding at all (libxml2 refuses a name it cannot decode) nor whether the bytes are "
        "valid in it (a broken Shift_JIS sequence)",
        lambda d, ours, lx: (
            ours.ok
            and not lx.ok
            and re.search(rb"encoding\s*=", d[:200]) is not None
            and re.search(r"Unsupported encoding|Invalid bytes in character encoding|encoding", lx.message) is not None
        ),
    ),
    (
        "libxml2: version",
        "libxml2 leniency: it accepts any version number of the form digits.digits, where XML 1.0 requires 1.N",
        lambda d, ours, lx: not ours.ok and lx.ok and "XML version" in ours.message,
    ),
]


def classify(data: bytes, ours: Verdict, theirs: Verdict) -> str | None:
    for name, _, test in CLASSES:
        if test(data, ours, theirs):
            return name
    return None


@dataclass
class Report:
    mutants: int = 0
    agreements: int = 0
    classes: collections.Counter = field(default_factory=collections.Counter)
    examples: dict = field(default_factory=dict)  # class -> (seed, mutation, our message, lxml's)
    unexplained: list = field(default_factory=list)  # (seed, mutation, our verdict, lxml's, mutant)


def compare(seeds: list[tuple[str, bytes]], count: int, seed: int) -> Report:
    """Checks `count` mutants, spread evenly over the seed documents."""
    rng = random.Random(seed)
    report = Report()
    streams = [(name, mutants(data, rng)) for name, data in seeds]
    for i in range(count):
        name, stream = streams[i % len(streams)]
        how, data = next(stream)
        ours, theirs = strict_verdict(data), lxml_verdict(data)
        report.mutants += 1
        if ours.ok == theirs.ok:
            report.agreements += 1
            continue
        kind = classify(data, ours, theirs)
        if kind is None:
            report.unexplained.append((name, how, ours, theirs, data))
        else:
            report.classes[kind] += 1
            report.examples.setdefault(kind, (name, how, ours.message or "(accepted)", theirs.message or "(accepted)"))
    return report


def seed_documents(generated: int, seed: int, real: bool = True) -> list[tuple[str, bytes]]:
    rng = random.Random(seed)
    seeds = [(f"generated {i}", generated_document(rng)) for i in range(generated)]
    for name, data in seeds:
        assert strict_verdict(data).ok and lxml_verdict(data).ok, (name, data)
    return seeds + (real_documents() if real else [])


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--mutants", type=int, default=100_000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--generated", type=int, default=200, help="generated seed documents")
    args = ap.parse_args()
    seeds = seed_documents(args.generated, args.seed)
    real = sum(1 for name, _ in seeds if name.startswith("/"))
    rejected = [name for name, data in seeds if not strict_verdict(data).ok]
    print(
        f"{len(seeds)} seed documents ({args.generated} generated, {real} real files of at most "
        f"{MAX_REAL_BYTES // 1024} KiB that lxml accepts)"
    )
    for name in rejected:
        print(f"  seed rejected by the checker: {name}: {strict_verdict(dict(seeds)[name]).message}")
    report = compare(seeds, args.mutants, args.seed)
    print(
        f"{report.mutants} mutants, {report.agreements} agreements, {report.mutants - report.agreements} disagreements"
    )
    explanations = {name: why for name, why, _ in CLASSES}
    for kind, n in report.classes.most_common():
        name, how, ours, theirs = report.examples[kind]
        print(
            f"\n{kind}: {n}\n  {explanations[kind]}\n  e.g. {name}, {how}\n    checker: {ours}\n    lxml:    {theirs}"
        )
    for name, how, ours, theirs, data in report.unexplained[:50]:
        print(
            f"\nUNEXPLAINED {name}, {how}\n  checker: {ours.message or '(accepted)'}\n"
            f"  lxml:    {theirs.message or '(accepted)'}\n  {data[:300]!r}"
        )
    print(f"\nunexplained: {len(report.unexplained)}")
    return 1 if report.unexplained or rejected else 0


if __name__ == "__main__":
    sys.exit(main())
