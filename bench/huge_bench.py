"""Files bigger than memory: streaming a dump-like file into a DataFrame, on one core and on two.

On one generated dump (bench/gen_dump.py, at least 2 GiB: pages with titles,
ids, a revision and long text) and on its gzip version, each in a fresh
process:

- vantrove.read_xml(record="page", fields=...) against
  pandas.read_xml(iterparse={"page": [...]}) on the same file and columns:
  time and peak memory (VmHWM reset just before the call, minus the resident
  size before it);
- the same read of the gzip file;
- vantrove.dask.read_xml(record="page", blocksize=...) on a LocalCluster of two
  single-threaded worker processes, against the one-process read above (the
  cluster is started, and its workers have imported the readers' libraries,
  before the clock starts): once with a default Client, whose results come
  through the scheduler, and once with Client(direct_to_workers=True), which
  fetches them from the workers.

Each reader runs --runs times (3 by default), each time in a new process (and
a new cluster); the tables give medians.

Writes the section "Files bigger than memory" of bench/RESULTS.md (and prints it).

    .venv/bin/python bench/huge_bench.py [--size 2GiB] [--blocksize 256MiB] [--runs 3]
"""

from __future__ import annotations

import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

from gen_dump import write_dump  # noqa: E402

SECTION = "## Files bigger than memory"
# Names that occur once per page, so that pandas' iterparse (which takes the
# first element or attribute of each name anywhere in the row) reads the same
# values: `title` would also match the redirect's attribute, `id` three elements.
FIELDS = {
    "ns": "ns",
    "timestamp": "revision/timestamp",
    "username": "revision/contributor/username",
    "comment": "revision/comment",
    "sha1": "revision/sha1",
    "bytes": "revision/text/@bytes",
}

PRELUDE = """
import json, sys, time
# Every reader's process imports the same libraries before the clock starts.
import lxml.etree, pandas, pandas.io.parsers, vantrove, vantrove.tables, vantrove.records

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

def measure(read):
    before = status("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    start, cpu = time.perf_counter(), time.process_time()
    frame = read()
    seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
    peak = status("VmHWM") - before
    first = frame.iloc[0].astype(str).to_dict() if len(frame) else {}
    print(json.dumps({"seconds": seconds, "cpu": cpu, "peak": peak, "rows": len(frame), "first": first,
                      "check": int(frame["sha1"].astype(str).str.len().sum() + frame["bytes"].astype(int).sum())}))
"""

READERS = {
    "vantrove": PRELUDE
    + """
import vantrove
fields = json.loads(sys.argv[2])
measure(lambda: vantrove.read_xml(sys.argv[1], record="page", fields=fields, chunk_size=sys.argv[3]))
""",
    "pandas": PRELUDE
    + """
import pandas
fields = json.loads(sys.argv[2])
measure(lambda: pandas.read_xml(sys.argv[1], parser="lxml", iterparse={"page": list(fields)}))
""",
    "dask": PRELUDE
    + """
import dask, distributed, vantrove.dask as vd
fields = json.loads(sys.argv[2])

def warm():
    import pandas.io.parsers, vantrove.dask, vantrove.records, vantrove.tables

if __name__ == "__main__":
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, memory_limit=0) as cluster, \\
            distributed.Client(cluster, direct_to_workers=sys.argv[4] == "direct") as client:
        # The workers import what the reader needs before the clock starts,
        # as the one-process readers do.
        client.run(warm)
        frame = vd.read_xml(sys.argv[1], record="page", fields=fields, blocksize=sys.argv[3])
        measure(lambda: client.compute(frame).result())
        print(json.dumps({"partitions": frame.npartitions}))
""",
}


def run(reader: str, path: Path, *extra: str) -> dict:
    code = READERS[reader]
    out = subprocess.run(
        [sys.executable, "-c", code, str(path), json.dumps(FIELDS), *extra],
        check=True,
        capture_output=True,
        text=True,
        cwd=ROOT,
    )
    result: dict = {}
    for line in out.stdout.splitlines():
        if line.startswith("{"):
            result.update(json.loads(line))
    return result


def ensure_dump(size: int) -> tuple[Path, Path]:
    folder = HERE / "corpus"
    folder.mkdir(exist_ok=True)
    plain = folder / f"dump-{size >> 20}MiB.xml"
    packed = plain.with_name(plain.name + ".gz")
    if not plain.exists():
        print(f"writing {plain.name}", file=sys.stderr)
        write_dump(plain.with_suffix(".tmp"), size)
        plain.with_suffix(".tmp").rename(plain)
    if not packed.exists():
        print(f"writing {packed.name}", file=sys.stderr)
        try:
            from isal import igzip as gzip_writer
        except ImportError:
            import gzip as gzip_writer  # type: ignore[no-redef]
        with open(plain, "rb") as src, gzip_writer.open(packed.with_suffix(".tmp"), "wb", compresslevel=1) as dst:
            while block := src.read(16 << 20):
                dst.write(block)
        packed.with_suffix(".tmp").rename(packed)
    return plain, packed


def mib(n: float) -> str:
    return f"{n / 2**20:.0f} MiB"


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--size", default="2GiB", help="size of the generated dump (at least this many bytes)")
    ap.add_argument("--blocksize", default="256MiB", help="Dask byte-range size")
    ap.add_argument("--runs", type=int, default=3, help="fresh-process runs of each reader (medians are reported)")
    args = ap.parse_args()
    sys.path.insert(0, str(ROOT / "python"))
    from vantrove.records import parse_size

    plain, packed = ensure_dump(parse_size(args.size))
    size = plain.stat().st_size
    results = {}
    readers = [
        ("vantrove", "vantrove", plain, ("1 MiB",)),
        ("vantrove-64MiB", "vantrove", plain, ("64 MiB",)),
        ("vantrove-gzip", "vantrove", packed, ("1 MiB",)),
        ("dask-2-workers", "dask", plain, (args.blocksize, "scheduler")),
        ("dask-direct", "dask", plain, (args.blocksize, "direct")),
        ("pandas", "pandas", plain, ()),
    ]
    # Rounds over all readers rather than runs of one reader in a row, so that
    # a stretch of other work on the shared cores touches every reader alike.
    runs: dict[str, list[dict]] = {name: [] for name, *_ in readers}
    for round_ in range(args.runs):
        for name, reader, path, extra in readers:
            print(f"measuring {name}, run {round_ + 1} of {args.runs}", file=sys.stderr, flush=True)
            load = os.getloadavg()[0]
            r = run(reader, path, *extra)
            # Other work on the shared cores, before and after the reader ran (1-minute averages).
            r["load"] = (load, os.getloadavg()[0])
            runs[name].append(r)
            print(json.dumps({name: r}), file=sys.stderr, flush=True)
    for name, rs in runs.items():
        results[name] = {
            **rs[0],
            "seconds": statistics.median(r["seconds"] for r in rs),
            "cpu": statistics.median(r["cpu"] for r in rs),
            "peak": statistics.median(r["peak"] for r in rs),
            "all": [r["seconds"] for r in rs],
            "load": (min(r["load"][0] for r in rs), max(r["load"][1] for r in rs)),
            "same": all(r["rows"] == rs[0]["rows"] and r["check"] == rs[0]["check"] for r in rs),
        }

    v, p, g, d, s = (results[k] for k in ("vantrove", "pandas", "vantrove-gzip", "dask-2-workers", "vantrove-64MiB"))
    dd = results["dask-direct"]
    same = all(r["same"] and r["rows"] == p["rows"] and r["check"] == p["check"] for r in results.values())
    import pandas

    import vantrove

    now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    commit = subprocess.run(
        ["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True, cwd=ROOT
    ).stdout.strip()
    lines = [
        SECTION,
        "",
        f"Reproduce with `make bench-huge` (generates the dump once into bench/corpus). {now}, commit {commit}, "
        f"{platform.processor() or platform.machine()} ({os.cpu_count()} cores, shared), Python {platform.python_version()}, "
        f"vantrove {vantrove.__version__}, pandas {pandas.__version__}.",
        "",
        f"File: `{plain.name}`, {size / 2**30:.2f} GiB, {v['rows']} pages (bench/gen_dump.py); gzip level 1: "
        f"{packed.stat().st_size / 2**30:.2f} GiB. Columns: {', '.join(FIELDS)} (vantrove `fields=`, pandas "
        f"`iterparse={{'page': [...]}}`). Each reader ran {args.runs} times, each time in a new process (the Dask "
        "readers in a new cluster), in rounds over all readers; times and peak memory are medians, with every "
        "run's time beside them. All runs of all readers gave "
        f"{'the same rows (count, sha1 and bytes columns)' if same else 'DIFFERENT results: ' + json.dumps(results)}.",
        "",
        "| reader | time (median) | runs | CPU time | MB/s | peak memory | vs pandas: time | vs pandas: memory | load min/max |",
        "|---|---:|---|---:|---:|---:|---:|---:|---:|",
    ]
    cluster = f'vantrove.dask.read_xml(record="page", blocksize="{args.blocksize}"), LocalCluster 2×1 ({d.get("partitions")} partitions)'
    for label, r in [
        ("pandas.read_xml(iterparse=...), lxml", p),
        ('vantrove.read_xml(record="page"), chunk_size 1 MiB (default)', v),
        ('vantrove.read_xml(record="page", chunk_size="64 MiB")', s),
        ('vantrove.read_xml(record="page"), .xml.gz', g),
        (cluster + ", default Client", d),
        (cluster + ", Client(direct_to_workers=True)", dd),
    ]:
        on_cluster = r is d or r is dd
        memory = mib(r["peak"]) if not on_cluster else "client only"
        lines.append(
            f"| {label} | {r['seconds']:.2f} s | {', '.join(f'{t:.2f}' for t in r['all'])} | "
            f"{f'{r["cpu"]:.1f} s' if not on_cluster else 'workers'} | "
            f"{size / r['seconds'] / 1e6:.0f} | {memory} | "
            f"{p['seconds'] / r['seconds']:.1f}× | {(f'{r["peak"] / p["peak"]:.2f}' if not on_cluster else '–')} | "
            f"{r['load'][0]:.1f} / {r['load'][1]:.1f} |"
        )
    lines += [
        "",
        "| goal | figure | met |",
        "|---|---:|---|",
        f"| read_xml(record=) ≥ 10× faster than pandas iterparse | {p['seconds'] / v['seconds']:.1f}× | "
        f"{'yes' if p['seconds'] / v['seconds'] >= 10 else '**no**'} |",
        f"| read_xml(record=) ≤ 1/4 of pandas' peak memory | {v['peak'] / p['peak']:.2f} (64 MiB chunks: "
        f"{s['peak'] / p['peak']:.2f}) | {'yes' if v['peak'] <= p['peak'] / 4 else '**no**'} |",
        f"| Dask, 2 workers ≥ 1.6× one process (results fetched from the workers; through the scheduler) | "
        f"{v['seconds'] / dd['seconds']:.2f}×; {v['seconds'] / d['seconds']:.2f}× | "
        f"{'yes' if v['seconds'] / dd['seconds'] >= 1.6 else '**no**'} |",
        "",
    ]
    section = "\n".join(lines)
    print(section)
    summary = HERE / "RESULTS.md"
    text = summary.read_text() if summary.exists() else "# Vantrove benchmarks\n"
    kept = text.split(SECTION)[0].rstrip("\n")
    summary.write_text(kept + "\n\n" + section)


if __name__ == "__main__":
    main()
