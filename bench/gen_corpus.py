"""Writes the benchmark corpus: three kinds of XML document at given sizes.

    data   data-oriented records, pretty-printed with two-space indentation
    text   prose paragraphs with inline markup
    attr   elements with 5 to 10 attributes each and little text

Output is deterministic (a fixed seed per kind), so every machine benchmarks
the same bytes. Files are named KIND_SIZEmb.xml; a size is in MiB. A file is
written again only when missing or made by another version of this script;
corpus/manifest.json records what each file holds (for example the number of
items, from which the XPath benchmark picks an id near the middle).

    python bench/gen_corpus.py [--sizes 1,10,100] [--out bench/corpus]
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import random
import sys
from pathlib import Path

KINDS = ("data", "text", "attr")
MIB = 1 << 20
HERE = Path(__file__).resolve().parent

WORDS = (
    "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho "
    "sigma tau upsilon phi chi psi omega river stone cloud garden lantern copper meadow harbor "
    "signal window ladder orbit violet amber cedar falcon granite hollow island jasmine kettle "
    "lumen marble nectar oyster pepper quartz raven saddle timber umber velvet willow yarrow zephyr "
    "quick brown fox jumps over the lazy dog while seven wizards hum and boxing kings vex "
    "a an of to in on at by for with from into under over between through during before after"
).split()
TAGS = (
    "red green blue small large new used sale rare classic modern vintage eco bulk gift outdoor indoor kids pro home"
).split()
CATEGORIES = 40


def generator_version() -> str:
    return hashlib.sha1(Path(__file__).read_bytes()).hexdigest()[:12]


def words(rng: random.Random, n: int) -> str:
    return " ".join(rng.choices(WORDS, k=n))


def gen_data(rng: random.Random, target: int, stats: dict):
    """Yields chunks of a catalog of <item> records until about `target` bytes."""
    yield '<?xml version="1.0" encoding="UTF-8"?>\n<catalog>\n'
    size = 0
    n = 0
    while size < target:
        n += 1
        ntags = rng.randint(1, 5)
        tags = "".join(f"      <tag>{t}</tag>\n" for t in rng.sample(TAGS, ntags))
        price = rng.randint(100, 10000) / 100
        chunk = (
            f'  <item id="i{n}" cat="c{rng.randrange(CATEGORIES)}">\n'
            f"    <name>{words(rng, 2).title()}</name>\n"
            f"    <price>{price:.2f}</price>\n"
            f"    <tags>\n{tags}    </tags>\n"
            f"    <desc>{words(rng, rng.randint(8, 30))}</desc>\n"
            "  </item>\n"
        )
        size += len(chunk)
        yield chunk
    yield "</catalog>\n"
    stats["items"] = n


INLINE = ("b", "i", "em", "code")


def paragraph(rng: random.Random) -> str:
    parts = []
    for _ in range(rng.randint(3, 9)):
        parts.append(words(rng, rng.randint(4, 14)))
        r = rng.random()
        if r < 0.35:
            tag = rng.choice(INLINE)
            parts.append(f"<{tag}>{words(rng, rng.randint(1, 3))}</{tag}>")
        elif r < 0.55:
            parts.append(
                f'<a href="https://example.org/doc/{rng.randrange(100000)}.html">{words(rng, rng.randint(1, 4))}</a>'
            )
        elif r < 0.58:
            parts.append("&amp;")
    return "<p>" + " ".join(parts) + ".</p>"


def gen_text(rng: random.Random, target: int, stats: dict):
    """Yields chunks of chapters of prose paragraphs until about `target` bytes."""
    yield '<?xml version="1.0" encoding="UTF-8"?>\n<book>\n'
    size = 0
    chapter = 0
    while size < target:
        chapter += 1
        body = [f'<chapter n="{chapter}">\n<title>{words(rng, 4).title()}</title>\n']
        for _ in range(rng.randint(10, 30)):
            body.append(paragraph(rng) + "\n")
        body.append("</chapter>\n")
        chunk = "".join(body)
        size += len(chunk)
        yield chunk
    yield "</book>\n"
    stats["items"] = chapter


ATTR_NAMES = ("kind", "x", "y", "w", "h", "ts", "owner", "flag", "ref", "lang", "score", "unit")


def gen_attr(rng: random.Random, target: int, stats: dict):
    """Yields chunks of groups of attribute-laden <rec> elements."""
    yield '<?xml version="1.0" encoding="UTF-8"?>\n<records>\n'
    size = 0
    n = 0
    group = 0
    while size < target:
        group += 1
        rows = [f'  <group g="{group}">\n']
        for _ in range(20):
            n += 1
            attrs = [f'id="r{n}"']
            for name in rng.sample(ATTR_NAMES, rng.randint(4, 9)):
                if name in ("x", "y", "w", "h", "score"):
                    value = str(rng.randint(-5000, 5000))
                elif name == "ts":
                    value = f"2024-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}T{rng.randint(0, 23):02d}:00:00Z"
                elif name == "flag":
                    value = rng.choice(("true", "false"))
                else:
                    value = rng.choice(WORDS)
                attrs.append(f'{name}="{value}"')
            if rng.random() < 0.2:
                rows.append(f"    <rec {' '.join(attrs)}>{rng.choice(WORDS)}</rec>\n")
            else:
                rows.append(f"    <rec {' '.join(attrs)}/>\n")
        rows.append("  </group>\n")
        chunk = "".join(rows)
        size += len(chunk)
        yield chunk
    yield "</records>\n"
    stats["items"] = n


GENERATORS = {"data": gen_data, "text": gen_text, "attr": gen_attr}


def corpus_path(out: Path, kind: str, size_mb: int) -> Path:
    return out / f"{kind}_{size_mb}mb.xml"


def ensure_corpus(sizes, out: Path = HERE / "corpus", quiet: bool = False) -> dict:
    """Makes sure every KIND at every size exists; returns the manifest."""
    out.mkdir(parents=True, exist_ok=True)
    manifest_path = out / "manifest.json"
    version = generator_version()
    try:
        manifest = json.loads(manifest_path.read_text())
    except (OSError, ValueError):
        manifest = {}
    if manifest.get("version") != version:
        manifest = {"version": version, "files": {}}
    for size_mb in sizes:
        for kind in KINDS:
            path = corpus_path(out, kind, size_mb)
            entry = manifest["files"].get(path.name)
            if entry and path.exists() and path.stat().st_size == entry["bytes"]:
                continue
            if not quiet:
                print(f"gen_corpus: writing {path.name}", file=sys.stderr, flush=True)
            gen = GENERATORS[kind]
            # The seed depends on kind and size only, so each file is reproducible.
            rng = random.Random(f"{kind}-{size_mb}")
            # A name of this process's own: two runs filling the corpus at the
            # same time write identical bytes and must not collide.
            tmp = path.with_suffix(f".{os.getpid()}.tmp")
            stats: dict = {}
            with open(tmp, "w", encoding="utf-8", newline="\n") as f:
                for chunk in gen(rng, size_mb * MIB, stats):
                    f.write(chunk)
            os.replace(tmp, path)
            manifest["files"][path.name] = {
                "kind": kind,
                "size_mb": size_mb,
                "bytes": path.stat().st_size,
                "items": stats["items"],
            }
            tmp_manifest = manifest_path.with_suffix(f".{os.getpid()}.tmp")
            tmp_manifest.write_text(json.dumps(manifest, indent=1))
            os.replace(tmp_manifest, manifest_path)
    return manifest


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", default="1,10,100", help="comma-separated sizes in MiB")
    ap.add_argument("--out", type=Path, default=HERE / "corpus")
    args = ap.parse_args()
    ensure_corpus([int(s) for s in args.sizes.split(",") if s], args.out)


if __name__ == "__main__":
    main()
