"""vantrove.read_xml against pandas.read_xml (lxml parser): time and peak memory.

Each measurement runs in a fresh process that imports both libraries, then
reads one data-oriented document (bench/gen_corpus.py, `<item>` records) into
a DataFrame with xpath "//item". The time covers that call only; memory is the
process's peak resident size during the call (VmHWM, reset just before it
through /proc/self/clear_refs) minus its resident size before it. Prints a
Markdown table of medians and ratios (pandas ÷ vantrove).

    .venv/bin/python bench/read_xml_bench.py [--sizes 10,100] [--runs 3]
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from gen_corpus import corpus_path, ensure_corpus  # noqa: E402

READERS = {
    "vantrove": "import vantrove; read = lambda p: vantrove.read_xml(p, xpath='//item')",
    "pandas": "import pandas; read = lambda p: pandas.read_xml(p, xpath='//item', parser='lxml')",
}

WORKER = """
import json, sys, time
import pandas, lxml.etree, vantrove, vantrove.tables
{setup}

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
start = time.perf_counter()
frame = read(sys.argv[1])
elapsed = time.perf_counter() - start
print(json.dumps({{"seconds": elapsed, "peak": status("VmHWM") - before, "shape": list(frame.shape)}}))
"""


def measure(reader: str, path: Path) -> dict:
    code = WORKER.format(setup=READERS[reader])
    out = subprocess.run([sys.executable, "-c", code, str(path)], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", default="10,100", help="comma-separated document sizes in MiB")
    ap.add_argument("--runs", type=int, default=3, help="fresh processes per reader and size")
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",") if s]
    ensure_corpus(sizes)

    print(
        "| document | rows | vantrove.read_xml | pandas.read_xml (lxml) | speed-up | vantrove peak | pandas peak | memory ratio |"
    )
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for size in sizes:
        path = corpus_path(HERE / "corpus", "data", size)
        results = {reader: [measure(reader, path) for _ in range(args.runs)] for reader in READERS}
        shapes = {reader: runs[0]["shape"] for reader, runs in results.items()}
        if shapes["vantrove"] != shapes["pandas"]:
            raise SystemExit(f"the readers disagree on the shape of {path.name}: {shapes}")
        seconds = {r: statistics.median(m["seconds"] for m in runs) for r, runs in results.items()}
        peak = {r: statistics.median(m["peak"] for m in runs) for r, runs in results.items()}
        print(
            f"| {path.name} | {shapes['vantrove'][0]} | {seconds['vantrove']:.3f} s | {seconds['pandas']:.3f} s"
            f" | {seconds['pandas'] / seconds['vantrove']:.1f}x | {peak['vantrove'] / 2**20:.0f} MiB"
            f" | {peak['pandas'] / 2**20:.0f} MiB | {peak['pandas'] / peak['vantrove']:.1f}x |",
            flush=True,
        )


if __name__ == "__main__":
    main()
