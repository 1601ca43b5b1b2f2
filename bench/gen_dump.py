"""A dump-like XML file: a site header, then pages with titles, ids, one revision and long text.

Shaped like an encyclopedia export: every `<page>` holds `title`, `ns`, `id`,
sometimes `redirect`, and a `revision` with ids, timestamp, contributor,
comment, model, format, a `text` of a few hundred to several thousand bytes
(escaped markup and references included) and `sha1`. The same size and seed
give the same bytes.

    .venv/bin/python bench/gen_dump.py OUT.xml --size 2GiB [--gzip]
"""

from __future__ import annotations

import argparse
import gzip
import hashlib
import random
import sys
from pathlib import Path

HEADER = """<mediawiki xmlns="http://www.mediawiki.org/xml/export-0.11/" version="0.11" xml:lang="en">
  <siteinfo>
    <sitename>Benchpedia</sitename>
    <dbname>benchwiki</dbname>
    <generator>gen_dump.py</generator>
    <case>first-letter</case>
    <namespaces>
      <namespace key="0" case="first-letter" />
      <namespace key="1" case="first-letter">Talk</namespace>
    </namespaces>
  </siteinfo>
"""
FOOTER = "</mediawiki>\n"
WORDS = (
    "the of and in to a was is for on as by with he at from that his it an were are which this be or "
    "first also new after had has one two their its not but they who been city river county village "
    "population born school album film season station district village church world war national state"
).split()
MARKUP = [
    "&lt;ref&gt;{{cite web |url=https://example.org/a?b=1&amp;c=2 |title=Source}}&lt;/ref&gt;",
    "[[Category:Examples]]",
    "'''bold''' and ''italic''",
    "{{Infobox settlement | name = Place | population = 1234}}",
    "== Section ==",
    "&quot;quoted&quot; &amp; more",
]


def paragraph(rng: random.Random) -> str:
    words = rng.choices(WORDS, k=rng.randint(20, 120))
    if rng.random() < 0.5:
        words.insert(rng.randrange(len(words)), rng.choice(MARKUP))
    return " ".join(words).capitalize() + ".\n"


def pages(rng: random.Random):
    # A pool of paragraphs keeps generation fast; texts are drawn from it.
    pool = [paragraph(rng) for _ in range(4000)]
    page_id = 0
    while True:
        page_id += 1
        title = " ".join(rng.choices(WORDS, k=rng.randint(1, 4))).title() + f" {page_id}"
        text = "".join(rng.choices(pool, k=rng.randint(1, 40)))
        redirect = f'    <redirect title="{title} (disambiguation)" />\n' if rng.random() < 0.1 else ""
        user = rng.randint(1, 50000)
        yield (
            f"  <page>\n    <title>{title}</title>\n    <ns>{0 if rng.random() < 0.8 else 1}</ns>\n"
            f"    <id>{page_id}</id>\n{redirect}    <revision>\n      <id>{page_id * 7 + 3}</id>\n"
            f"      <parentid>{page_id * 7}</parentid>\n"
            f"      <timestamp>20{rng.randint(10, 24):02d}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}"
            f"T{rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}:00Z</timestamp>\n"
            f"      <contributor>\n        <username>User {user}</username>\n        <id>{user}</id>\n"
            f"      </contributor>\n      <comment>edit {page_id}</comment>\n      <model>wikitext</model>\n"
            f"      <format>text/x-wiki</format>\n"
            f'      <text bytes="{len(text)}" xml:space="preserve">{text}</text>\n'
            f"      <sha1>{hashlib.sha1(title.encode()).hexdigest()}</sha1>\n    </revision>\n  </page>\n"
        )


def write_dump(path: Path, size: int, seed: int = 18) -> int:
    """Writes pages until the file holds at least `size` bytes; returns the page count."""
    rng = random.Random(seed)
    count = 0
    written = 0
    opener = gzip.open if path.suffix == ".gz" else open
    with opener(path, "wb") as out:  # type: ignore[operator]
        block: list[str] = [HEADER]
        for page in pages(rng):
            block.append(page)
            count += 1
            if len(block) >= 2000:
                data = "".join(block).encode()
                out.write(data)
                written += len(data)
                block = []
                if written >= size:
                    break
        out.write(("".join(block) + FOOTER).encode())
    return count


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out", type=Path)
    ap.add_argument("--size", default="2GiB", help="at least this many bytes, e.g. 2GiB or 300MB")
    args = ap.parse_args()
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
    from vantrove.records import parse_size

    print(write_dump(args.out, parse_size(args.size)), "pages")


if __name__ == "__main__":
    main()
