"""How the cost of hostile queries grows with the document.

    .venv/bin/python bench/hostile_growth.py [--base 1000] [--repeat 3]

Each trap runs over documents of base, 2 x base and 4 x base elements; the
table gives the median time of --repeat runs and the exponent k of the fitted
growth (time ~ size^k between the smallest and the largest size): about 1 is
linear, about 2 quadratic. The queries go through Document.xpath_string, so
the figures measure the engine rather than building Python lists.
"""

from __future__ import annotations

import argparse
import math
import statistics
import time

from _vantrove import parse


def wide(n: int) -> str:
    """A root with n children `a`, each holding one `b` with a short number;
    every `z` attribute is the same, every `k` differs from every `b`."""
    return "<r>" + "".join(f'<a i="{i}" k="k{i}" z="1"><b>{i % 97}</b></a>' for i in range(n)) + "</r>"


def combs(n: int) -> str:
    """n elements as chains 200 deep (below the parser's depth limit)."""
    chain = "<a>" * 200 + "</a>" * 200
    return "<r>" + chain * max(1, n // 200) + "</r>"


TRAPS = [
    # (label, document maker, query)
    ("ancestor walk, any element", combs, "//*[ancestor::*]"),
    ("ancestor walk, by name", combs, "//a[ancestor::r]"),
    ("preceding-sibling walk", wide, "//a[preceding-sibling::a[@i = '0']]"),
    ("path per candidate", wide, "//a[//b = 'none']"),
    ("union of large sets", wide, "//a | //b | //* | //a/b"),
    ("node-set = node-set, no pair equal", wide, "/r[//a/@k = //b]"),
    ("node-set != node-set, all equal", wide, "/r[//a/@z != //a/@z]"),
    ("element = node-set", wide, "//a[b = //a/@i]"),
    ("duplicates kept along a path", wide, "//a/../a"),
]


def run(base: int, repeat: int) -> None:
    sizes = [base, 2 * base, 4 * base]
    print(f"| trap | query | {' | '.join(f'n={n}' for n in sizes)} | growth exponent |")
    print("|---|---|" + "---|" * len(sizes) + "---|")
    for label, make, query in TRAPS:
        times = []
        for n in sizes:
            document = parse(make(n))
            document.xpath_string(query)  # warm-up
            runs = []
            for _ in range(repeat):
                start = time.perf_counter()
                document.xpath_string(query)
                runs.append(time.perf_counter() - start)
            times.append(statistics.median(runs))
        exponent = math.log(times[-1] / times[0]) / math.log(sizes[-1] / sizes[0]) if times[0] > 0 else float("nan")
        cells = " | ".join(f"{t * 1000:.1f} ms" for t in times)
        print(f"| {label} | `{query}` | {cells} | {exponent:.2f} |", flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--base", type=int, default=1000, help="elements in the smallest document")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs per size (median)")
    args = parser.parse_args()
    run(args.base, args.repeat)


if __name__ == "__main__":
    main()
