"""Benchmarks Vantrove against lxml, ElementTree, pugixml and its Python
bindings, and RapidXml's Python binding.

    .venv/bin/python bench/run.py [--sizes 1,10,100] [--sections parse,xpath,...]

(`make bench SIZES=1,10` does the same after building the module and
installing the peers.) Steps:

1. Writes the corpus (bench/gen_corpus.py) for the sizes asked for.
2. Builds the C++ harness (bench/CMakeLists.txt) into build/bench.
3. Runs every measurement in a process of its own (bench/worker.py for
   Python, build/bench/vtbench* for C++) and collects the times.
4. Prints Markdown tables, writes every figure to bench/results/results.json
   and the chart of speed ratios to docs/bench.png.

Each figure is the median of several timed runs after one warm-up, with the
minimum and maximum. Ratios are peer time / Vantrove time (or peer memory /
Vantrove memory) from the same run, so above 1 means Vantrove is faster or
smaller. A query that ElementTree's ElementPath cannot express is reported
as n/a.

Modes of parsing:
  fresh   a new process for every parse, so the parser pays for fresh pages
          from the kernel; these runs also give the parse's peak memory
  reused  repeated parses in one process, with glibc told to keep freed
          memory (GLIBC_TUNABLES below), so later parses reuse warm pages

The heap section parses in processes with default glibc settings: quiet
(repeated parses, nothing else), after lxml parsed and freed the same
document, and warm (other documents parsed and freed with several libraries
first). The threads section times the same work in one and in two threads.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import platform
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
BUILD = ROOT / "build" / "bench"
RESULTS = HERE / "results" / "results.json"
# The tables of the latest full run, kept in the repository.
SUMMARY = HERE / "RESULTS.md"
FULL_SIZES = [1, 10, 100]
CHART = ROOT / "docs" / "bench.png"
sys.path.insert(0, str(HERE))

import gen_corpus  # noqa: E402

REUSE_ENV = {"GLIBC_TUNABLES": "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=4000000000"}
SECTIONS = ("parse", "xpath", "validate", "serialize", "heap", "threads", "decoding")
# Python bindings of pugixml and RapidXml, in their fastest mode that still
# builds a whole tree (bench/worker.py).
PY_PEERS = ("pugixml_py", "pygixml", "rapidxml")
PY_XPATH_PEERS = ("pugixml_py", "pygixml")
HEAP_STATES = ("quiet", "after_lxml", "warm")
# Thread scaling is measured on this size only, with these tasks per run.
THREAD_SIZE_MB = 10
THREAD_TASKS = 20
# Timed runs per size (after one warm-up); fresh mode starts that many processes.
RUNS = {1: 7, 10: 5, 100: 3}
# A run slower than this is not repeated (its warm-up becomes the only sample).
RUN_BUDGET_S = 5.0
# A measurement expected to take longer than this per run is skipped.
SKIP_ESTIMATE_S = 20.0
PROCESS_TIMEOUT_S = 180

QUERIES = (
    ("by id", "//item[@id='{mid}']"),
    ("predicate", "//item[price > 50]/name"),
    ("descendant", "//tag"),
    ("parent", "//tag/.."),
    ("union", "//item[@cat='c3']/name | //item[@cat='c7']/price"),
)

# How each implementation is shown; the first ones of each table are Vantrove's.
LABELS = {
    "vantrove": "Vantrove",
    "vantrove_pretty": "Vantrove (pretty)",
    "vantrove_strict": "Vantrove strict",
    "lxml": "lxml",
    "etree": "ElementTree",
    "pugi_buffer": "pugixml load_buffer",
    "pugi_inplace": "pugixml load_buffer_inplace",
    "pugixml": "pugixml",
    "pugixml_pretty": "pugixml (indent)",
    "pugixml_py": "pugixml (Python)",
    "pygixml": "pygixml",
    "rapidxml": "rapidxml",
    "vantrove_unescape": "Vantrove (unescape=True)",
    "vantrove_utf16": "Vantrove (UTF-16 input)",
}


KEY_TITLES = {"kind": "document", "size_mb": "MiB", "mode": "mode", "query_name": "query"}


def log(msg: str) -> None:
    print(msg, file=sys.stderr, flush=True)


def runs_for(size_mb: int) -> int:
    return RUNS.get(size_mb, 3 if size_mb >= 50 else 5)


# ---------------------------------------------------------------- processes


def call(argv: list[str], reuse: bool, timeout: float = PROCESS_TIMEOUT_S) -> dict:
    """Runs one measuring process and returns its JSON object."""
    env = dict(os.environ)
    env.pop("GLIBC_TUNABLES", None)
    if reuse:
        env.update(REUSE_ENV)
    try:
        proc = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"skipped": f"timed out after {timeout:.0f} s"}
    if proc.returncode != 0:
        tail = (proc.stderr.strip().splitlines() or ["exit status %d" % proc.returncode])[-1]
        return {"error": tail[:300]}
    try:
        return json.loads(proc.stdout.strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {"error": "no result printed"}


def merge_fresh(samples: list[dict]) -> dict:
    """Combines the one-run results of several fresh processes."""
    for s in samples:
        if "times" not in s:
            return s
    out = {"times": [s["times"][0] for s in samples], "count": samples[-1].get("count")}
    mems = [(s["peak_kib"] - s["rss_before_kib"]) * 1024 for s in samples if "peak_kib" in s]
    if mems:
        out["mem_bytes"] = mems
        out["peak_reset"] = all(s.get("peak_reset") for s in samples)
    return out


# ---------------------------------------------------------------- harness


def build_harness() -> Path | None:
    """Configures and builds build/bench; returns the harness binary."""
    cmake = ROOT / ".venv" / "bin" / "cmake"
    ninja = ROOT / ".venv" / "bin" / "ninja"
    configure = [
        str(cmake),
        "-S",
        str(HERE),
        "-B",
        str(BUILD),
        "-G",
        "Ninja",
        f"-DCMAKE_MAKE_PROGRAM={ninja}",
        "-DCMAKE_BUILD_TYPE=Release",
        # Lets a partial tree be measured: a regex of core sources to leave out.
        f"-DVANTROVE_EXCLUDE={os.environ.get('VANTROVE_EXCLUDE', '')}",
    ]
    log("bench: building the C++ harness")
    binary = BUILD / "vtbench"
    for step in (configure, [str(cmake), "--build", str(BUILD), "-j", "2"]):
        proc = subprocess.run(step, capture_output=True, text=True)
        if proc.returncode != 0:
            log(proc.stdout[-2000:] + proc.stderr[-2000:])
            log("bench: the C++ harness did not build; C++ figures are errors")
            # A binary left from an older build must not pass for a fresh one.
            binary.unlink(missing_ok=True)
            return None
    return binary


# ---------------------------------------------------------------- statistics


def summarize(record: dict) -> dict:
    times = record.get("times")
    if times:
        record["median_s"] = statistics.median(times)
        record["min_s"] = min(times)
        record["max_s"] = max(times)
        record["mb_per_s"] = record["bytes"] / record["median_s"] / 1e6
    mems = record.get("mem_bytes")
    if mems:
        record["mem_median_bytes"] = statistics.median(mems)
        record["mem_x_input"] = record["mem_median_bytes"] / record["bytes"]
    return record


def status_text(record: dict) -> str:
    for key in ("na", "skipped", "error"):
        if key in record:
            return {"na": "n/a", "skipped": "skipped", "error": "error"}[key]
    return ""


class Suite:
    def __init__(self, sizes: list[int], sections: list[str], manifest: dict, harness: Path | None):
        self.sizes = sizes
        self.sections = sections
        self.manifest = manifest
        self.harness = harness
        self.records: list[dict] = []

    # ----- bookkeeping

    def corpus(self, kind: str, size_mb: int) -> tuple[Path, dict]:
        path = gen_corpus.corpus_path(HERE / "corpus", kind, size_mb)
        return path, self.manifest["files"][path.name]

    def add(self, result: dict, **fields) -> dict:
        record = dict(fields)
        record.update(result)
        summarize(record)
        self.records.append(record)
        if "median_s" in record:
            extra = f"  n={len(record['times'])}"
            if "mem_x_input" in record:
                extra += f"  mem {record['mem_x_input']:.2f}x input"
            log(f"  {fields['group']:<44} {fields['impl']:<16} {record['median_s'] * 1e3:10.2f} ms{extra}")
        else:
            reason = record.get("na") or record.get("skipped") or record.get("error")
            log(f"  {fields['group']:<44} {fields['impl']:<16} {status_text(record)}: {reason}")
        return record

    def find(self, **fields) -> list[dict]:
        return [r for r in self.records if all(r.get(k) == v for k, v in fields.items())]

    def cpp(self, args: list[str], reuse: bool) -> dict:
        if self.harness is None:
            return {"error": "the C++ harness did not build"}
        return call([str(self.harness)] + args, reuse)

    @staticmethod
    def py(args: list[str], reuse: bool) -> dict:
        return call([sys.executable, str(HERE / "worker.py")] + args, reuse)

    # ----- sections

    def run_parse(self) -> None:
        impls = {"cpp": ("vantrove", "pugi_buffer", "pugi_inplace"), "py": ("vantrove", "lxml", "etree") + PY_PEERS}
        for size in self.sizes:
            runs = runs_for(size)
            for kind in gen_corpus.KINDS:
                path, info = self.corpus(kind, size)
                for lang, names in impls.items():
                    for mode in ("fresh", "reused"):
                        group = f"parse/{lang}/{kind}/{size}MB/{mode}"
                        for impl in names:
                            if mode == "fresh":
                                samples = []
                                for _ in range(runs):
                                    samples.append(self.measure_parse(lang, impl, path, 0, 1, False))
                                    if "times" not in samples[-1]:
                                        break
                                result = merge_fresh(samples)
                            else:
                                result = self.measure_parse(lang, impl, path, 1, runs, True)
                            self.add(
                                result,
                                section="parse",
                                group=group,
                                lang=lang,
                                kind=kind,
                                size_mb=size,
                                bytes=info["bytes"],
                                mode=mode,
                                impl=impl,
                            )

    def measure_parse(self, lang, impl, path, warmup, runs, reuse) -> dict:
        args = ["parse", impl, str(path), str(warmup), str(runs)]
        return self.cpp(args, reuse) if lang == "cpp" else self.py(args, reuse)

    def estimate_next(self, base: dict, size: int) -> tuple[float, str] | None:
        """Expected seconds per run at `size`, from the smaller sizes measured.

        With two smaller sizes the growth exponent is measured; with one it is
        taken as 2, since the queries that can run long (parent lookups,
        unions) are the quadratic ones.
        """
        prior = sorted((r["size_mb"], r["median_s"]) for r in self.find(**base) if "median_s" in r)
        if not prior:
            return None
        s1, t1 = prior[-1]
        if len(prior) >= 2 and prior[-2][1] > 0.005:
            s0, t0 = prior[-2]
            exponent = min(2.5, max(1.0, math.log(t1 / t0) / math.log(s1 / s0)))
            how = f"growth exponent {exponent:.1f} measured"
        else:
            exponent, how = 2.0, "assuming quadratic growth"
        return t1 * (size / s1) ** exponent, how

    def run_xpath(self) -> None:
        impls = {"cpp": ("vantrove", "pugixml"), "py": ("vantrove", "lxml", "etree") + PY_XPATH_PEERS}
        for size in self.sizes:
            runs = runs_for(size)
            path, info = self.corpus("data", size)
            mid = f"i{info['items'] // 2}"
            for name, template in QUERIES:
                query = template.format(mid=mid)
                for lang, names in impls.items():
                    group = f"xpath/{lang}/{name}/{size}MB"
                    for impl in names:
                        base = dict(section="xpath", lang=lang, query_name=name, impl=impl)
                        estimate = self.estimate_next(base, size)
                        if estimate is not None and estimate[0] > SKIP_ESTIMATE_S:
                            result = {
                                "skipped": f"about {estimate[0]:.0f} s per run expected from the smaller "
                                f"sizes ({estimate[1]})",
                                "estimate_s": estimate[0],
                            }
                        else:
                            args = ["xpath", impl, str(path), "1", str(runs), str(RUN_BUDGET_S), query]
                            result = self.cpp(args, True) if lang == "cpp" else self.py(args, True)
                        self.add(
                            result, group=group, kind="data", size_mb=size, bytes=info["bytes"], query=query, **base
                        )
        self.run_element_reads()

    def run_element_reads(self) -> None:
        """Elements read through child lists: the root's children, and every
        element of the document (ElementTree and lxml: list(el))."""
        for size in self.sizes:
            runs = runs_for(size)
            path, info = self.corpus("data", size)
            for name, what in (("children", "=children"), ("walk", "=walk")):
                group = f"xpath/py/{name}/{size}MB"
                for impl in ("vantrove", "lxml", "etree"):
                    args = ["xpath", impl, str(path), "1", str(runs), str(RUN_BUDGET_S), what]
                    self.add(
                        self.py(args, True),
                        group=group,
                        kind="data",
                        size_mb=size,
                        bytes=info["bytes"],
                        query=what,
                        section="xpath",
                        lang="py",
                        query_name=name,
                        impl=impl,
                    )

    def run_heap(self) -> None:
        """Python parses with default glibc settings, in three heap states."""
        for size in self.sizes:
            runs = runs_for(size)
            for kind in gen_corpus.KINDS:
                path, info = self.corpus(kind, size)
                for state in HEAP_STATES:
                    group = f"heap/py/{kind}/{size}MB/{state}"
                    for impl in ("vantrove",) + PY_PEERS:
                        result = self.py(["heap", impl, str(path), "1", str(runs), state], False)
                        self.add(
                            result,
                            section="heap",
                            group=group,
                            lang="py",
                            kind=kind,
                            size_mb=size,
                            bytes=info["bytes"],
                            mode=state,
                            impl=impl,
                        )

    def run_threads(self) -> None:
        """THREAD_TASKS parses or queries of a data document in one thread and
        in two (Python; lxml releases the lock in both too)."""
        if THREAD_SIZE_MB not in self.sizes:
            return
        path, info = self.corpus("data", THREAD_SIZE_MB)
        mid = f"i{info['items'] // 2}"
        tasks = [("parse", "")] + [
            (name, template.format(mid=mid)) for name, template in QUERIES if name in ("by id", "predicate")
        ]
        for what, query in tasks:
            for impl in ("vantrove", "lxml"):
                for threads in (1, 2):
                    args = [
                        "threads",
                        impl,
                        str(path),
                        str(threads),
                        str(THREAD_TASKS),
                        "parse" if what == "parse" else "xpath",
                        query,
                    ]
                    self.add(
                        self.py(args, False),
                        section="threads",
                        group=f"threads/py/{what}/{threads}",
                        lang="py",
                        kind="data",
                        size_mb=THREAD_SIZE_MB,
                        bytes=info["bytes"] * THREAD_TASKS,
                        mode=f"{threads} thread{'s' if threads > 1 else ''}",
                        query_name=what,
                        impl=impl,
                        threads=threads,
                    )

    def run_validate(self) -> None:
        for size in self.sizes:
            runs = runs_for(size)
            for kind in gen_corpus.KINDS:
                path, info = self.corpus(kind, size)
                common = dict(section="validate", kind=kind, size_mb=size, bytes=info["bytes"])
                group = f"validate/cpp/{kind}/{size}MB"
                result = self.cpp(["validate", str(path), "1", str(runs)], True)
                self.add(result, group=group, lang="cpp", impl="vantrove", **common)
                self.measure_strict_validate("cpp", group, path, runs, common)
                # pugixml's parse stops at the first malformed tag: the closest
                # C++ peer of a well-formedness check.
                result = self.cpp(["parse", "pugi_buffer", str(path), "1", str(runs)], True)
                self.add(result, group=group, lang="cpp", impl="pugi_buffer", **common)
                group = f"validate/py/{kind}/{size}MB"
                for impl in ("vantrove", "lxml"):
                    result = self.py(["validate", impl, str(path), "1", str(runs)], True)
                    self.add(result, group=group, lang="py", impl=impl, **common)
                self.measure_strict_validate("py", group, path, runs, common)

    def measure_strict_validate(self, lang: str, group: str, path: Path, runs: int, common: dict) -> None:
        """The strict check (XML 1.0 rules) beside the nesting check."""
        if lang == "cpp":
            result = self.cpp(["validate_strict", str(path), "1", str(runs)], True)
        else:
            result = self.py(["validate", "vantrove_strict", str(path), "1", str(runs)], True)
        self.add(result, group=group, lang=lang, impl="vantrove_strict", **common)

    def run_serialize(self) -> None:
        for size in self.sizes:
            runs = runs_for(size)
            for kind in gen_corpus.KINDS:
                path, info = self.corpus(kind, size)
                common = dict(section="serialize", kind=kind, size_mb=size, bytes=info["bytes"])
                group = f"serialize/cpp/{kind}/{size}MB"
                for impl, mode, pretty in (
                    ("vantrove", "write", "0"),
                    ("vantrove_pretty", "write", "1"),
                    ("pugixml", "write_pugixml", "0"),
                    ("pugixml_pretty", "write_pugixml", "1"),
                ):
                    result = self.cpp([mode, str(path), "1", str(runs), pretty], True)
                    self.add(result, group=group, lang="cpp", impl=impl, **common)
                group = f"serialize/py/{kind}/{size}MB"
                for impl in ("vantrove", "vantrove_pretty", "lxml"):
                    result = self.py(["serialize", impl, str(path), "1", str(runs)], True)
                    self.add(result, group=group, lang="py", impl=impl, **common)

    def run_decoding(self) -> None:
        """The default parse, parse(unescape=True) and the parse of the same
        document in UTF-16, in alternating rounds so that their ratios come
        from the same stretch of time on a shared machine."""
        for size in self.sizes:
            runs = runs_for(size)
            for kind in DECODING_KINDS:
                path, info = self.corpus(kind, size)
                for lang in ("cpp", "py"):
                    samples: dict[str, list[dict]] = {impl: [] for impl in DECODING_IMPLS}
                    for _ in range(DECODING_ROUNDS):
                        for impl in DECODING_IMPLS:
                            samples[impl].append(self.measure_parse(lang, impl, path, 1, runs, True))
                    for impl, results in samples.items():
                        failed = [r for r in results if "times" not in r]
                        result = (
                            failed[0]
                            if failed
                            else {"times": [t for r in results for t in r["times"]], "count": results[-1].get("count")}
                        )
                        self.add(
                            result,
                            section="decoding",
                            group=f"decoding/{lang}/{kind}/{size}MB",
                            lang=lang,
                            kind=kind,
                            size_mb=size,
                            bytes=info["bytes"],
                            mode="reused",
                            impl=impl,
                        )

    def run(self) -> None:
        for section in SECTIONS:
            if section in self.sections:
                log(f"bench: {section}")
                getattr(self, f"run_{section}")()

    # ----- ratios

    def ratios(self) -> list[dict]:
        """Peer time / Vantrove time within each group (same run, same input).

        A pretty-printing Vantrove figure is compared with the peers' pretty
        figures when there are some, else with every peer.
        """
        out = []
        groups: dict[str, list[dict]] = {}
        for r in self.records:
            groups.setdefault(r["group"], []).append(r)
        for group, members in groups.items():
            subjects = [r for r in members if r["impl"].startswith("vantrove")]
            peers = [r for r in members if not r["impl"].startswith("vantrove")]
            for s in subjects:
                pretty = s["impl"].endswith("_pretty")
                matching = [p for p in peers if p["impl"].endswith("_pretty") == pretty]
                if any(p["impl"].endswith("_pretty") for p in peers):
                    chosen = matching
                else:
                    chosen = peers
                for p in chosen:
                    entry = {
                        "group": group,
                        "section": s["section"],
                        "lang": s["lang"],
                        "kind": s["kind"],
                        "size_mb": s["size_mb"],
                        "mode": s.get("mode"),
                        "query_name": s.get("query_name"),
                        "subject": s["impl"],
                        "peer": p["impl"],
                    }
                    if "median_s" in s and "median_s" in p:
                        entry["speed_ratio"] = p["median_s"] / s["median_s"]
                    if "mem_median_bytes" in s and "mem_median_bytes" in p and s["mem_median_bytes"] > 0:
                        entry["memory_ratio"] = p["mem_median_bytes"] / s["mem_median_bytes"]
                    out.append(entry)
        return out


# ---------------------------------------------------------------- report


def fmt_time(seconds: float, unit: str | None = None) -> str:
    """Seconds as text in s or ms with three significant digits; a given
    unit ("s" or "ms") is used without its suffix."""
    if unit is None:
        unit = "s" if seconds >= 1 else "ms"
        suffix = " " + unit
    else:
        suffix = ""
    value = seconds if unit == "s" else seconds * 1e3
    digits = 0 if value >= 100 else 1 if value >= 10 else 2
    return f"{value:.{digits}f}{suffix}"


def cell(record: dict | None) -> str:
    if record is None:
        return ""
    if "median_s" not in record:
        if "estimate_s" in record:
            return f"skipped (~{fmt_time(record['estimate_s'])} expected)"
        if "timed out" in record.get("skipped", ""):
            return f"timeout (> {PROCESS_TIMEOUT_S} s)"
        return status_text(record) or "?"
    median = fmt_time(record["median_s"])
    if len(record["times"]) == 1:
        return f"{median} (1 run)"
    unit = median.split()[-1]
    return f"{median} ({fmt_time(record['min_s'], unit)}–{fmt_time(record['max_s'], unit)})"


def fmt_ratio(value: float | None) -> str:
    if value is None:
        return "n/a"
    return f"{value:.2f}×" if value < 10 else f"{value:.0f}×"


def md_table(header: list[str], rows: list[list[str]]) -> str:
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def section_table(suite: Suite, ratios: list[dict], section: str, lang: str, key_fields: list[str]) -> str:
    records = [r for r in suite.records if r["section"] == section and r["lang"] == lang]
    if not records:
        return ""
    impls: list[str] = []
    for r in records:
        if r["impl"] not in impls:
            impls.append(r["impl"])
    pairs: list[tuple[str, str]] = []
    for e in ratios:
        if e["section"] == section and e["lang"] == lang and (e["subject"], e["peer"]) not in pairs:
            pairs.append((e["subject"], e["peer"]))
    header = [KEY_TITLES[f] for f in key_fields] + [LABELS[i] for i in impls]
    header += ["Vantrove MB/s"] if section != "xpath" else []
    header += [f"{LABELS[p]} ÷ {LABELS[s]}" for s, p in pairs]
    header += ["nodes found"] if section == "xpath" else []
    rows = []
    groups: list[str] = []
    for r in records:
        if r["group"] not in groups:
            groups.append(r["group"])
    for group in groups:
        members = {r["impl"]: r for r in records if r["group"] == group}
        first = next(iter(members.values()))
        row = [str(first.get(f, "")) for f in key_fields]
        row += [cell(members.get(i)) for i in impls]
        if section != "xpath":
            v = members.get("vantrove")
            row.append(f"{v['mb_per_s']:.0f}" if v and "mb_per_s" in v else "n/a")
        by_pair = {(e["subject"], e["peer"]): e.get("speed_ratio") for e in ratios if e["group"] == group}
        row += [fmt_ratio(by_pair.get(p)) if p in by_pair else "" for p in pairs]
        if section == "xpath":
            counts = [f"{LABELS[i]} {members[i]['count']}" for i in impls if i in members and "median_s" in members[i]]
            row.append(", ".join(counts))
        rows.append(row)
    return md_table(header, rows)


def memory_table(suite: Suite, ratios: list[dict]) -> str:
    records = [r for r in suite.records if r["section"] == "parse" and r.get("mode") == "fresh"]
    if not records:
        return ""
    top = max(r["size_mb"] for r in records)
    rows = []
    for lang in ("py", "cpp"):
        for kind in gen_corpus.KINDS:
            members = [r for r in records if r["lang"] == lang and r["kind"] == kind and r["size_mb"] == top]
            if not members:
                continue
            parts = []
            for r in members:
                if "mem_x_input" in r:
                    parts.append(
                        f"{LABELS[r['impl']]} {r['mem_median_bytes'] / 2**20:.0f} MiB ({r['mem_x_input']:.2f}× input)"
                    )
                else:
                    parts.append(f"{LABELS[r['impl']]} {status_text(r) or 'n/a'}")
            rel = [
                f"{LABELS[e['peer']]} {fmt_ratio(e['memory_ratio'])}"
                for e in ratios
                if e["section"] == "parse"
                and e["lang"] == lang
                and e["kind"] == kind
                and e["size_mb"] == top
                and e["mode"] == "fresh"
                and "memory_ratio" in e
            ]
            rows.append(
                [{"py": "Python", "cpp": "C++"}[lang], kind, f"{top} MiB", "; ".join(parts), "; ".join(rel) or "n/a"]
            )
    return md_table(
        ["lang", "document", "size", "peak minus baseline (× input size)", "peer memory ÷ Vantrove memory"], rows
    )


def median_of(suite: Suite, **fields) -> dict | None:
    found = [r for r in suite.find(**fields) if "median_s" in r]
    return found[0] if found else None


def targets_table(suite: Suite) -> str:
    """The speed and memory targets, each checked on this run's figures.

    Ratio targets compare medians from the same run; parse targets are read
    at the largest size measured (and at 1 MiB for repeated small parses).
    """
    sizes = sorted({r["size_mb"] for r in suite.records})
    if not sizes:
        return ""
    top = sizes[-1]
    rows = []

    def row(target: str, where: str, value: float | None, goal: float, text: str, at_most: bool = False):
        if value is None:
            return  # not measured in this run
        met = value <= goal if at_most else value >= goal
        rows.append([target, where, text, "yes" if met else "**no**"])

    def ratio(peer: dict | None, subject: dict | None) -> float | None:
        return peer["median_s"] / subject["median_s"] if peer and subject else None

    for mode in ("reused", "fresh"):
        for kind in gen_corpus.KINDS:
            base = dict(section="parse", lang="cpp", kind=kind, size_mb=top, mode=mode)
            value = ratio(median_of(suite, impl="pugi_buffer", **base), median_of(suite, impl="vantrove", **base))
            row(f"C++ parse, {mode}: ≥ 1.5× pugixml load_buffer", f"{kind} {top} MiB", value, 1.5, fmt_ratio(value))
    python_parse = [(top, "reused", 10.0), (top, "fresh", 3.0)]
    if top != 1:
        python_parse.append((1, "reused", 10.0))
    for size, mode, goal in python_parse:
        if size not in sizes:
            continue
        for kind in gen_corpus.KINDS:
            base = dict(section="parse", lang="py", kind=kind, size_mb=size, mode=mode)
            value = ratio(median_of(suite, impl="lxml", **base), median_of(suite, impl="vantrove", **base))
            row(f"Python parse, {mode}: ≥ {goal:g}× lxml", f"{kind} {size} MiB", value, goal, fmt_ratio(value))
    for lang in ("py", "cpp"):
        for kind in gen_corpus.KINDS:
            r = median_of(suite, section="parse", lang=lang, kind=kind, size_mb=top, mode="fresh", impl="vantrove")
            value = r.get("mem_x_input") if r else None
            row(
                "peak memory of one parse ≤ 3.5× input",
                f"{'Python' if lang == 'py' else 'C++'} {kind} {top} MiB",
                value,
                3.5,
                f"{value:.2f}×" if value is not None else "",
                at_most=True,
            )
    for name, _ in QUERIES:
        # Every size at which lxml was measured (it is skipped where its
        # quadratic queries would run for minutes).
        for size in sizes:
            base = dict(section="xpath", query_name=name, size_mb=size)
            subject = median_of(suite, lang="py", impl="vantrove", **base)
            value = ratio(median_of(suite, lang="py", impl="lxml", **base), subject)
            row("XPath from Python: ≥ 5× lxml", f"{name} {size} MiB", value, 5.0, fmt_ratio(value))
        if name in ("by id", "parent"):
            base = dict(section="xpath", query_name=name, size_mb=top)
            subject = median_of(suite, lang="py", impl="vantrove", **base)
            value = ratio(median_of(suite, lang="cpp", impl="pugixml", **base), subject)
            row("XPath from Python: ≥ 1× pugixml (C++)", f"{name} {top} MiB", value, 1.0, fmt_ratio(value))
        for small, large in zip(sizes, sizes[1:]):
            a = median_of(suite, section="xpath", lang="py", impl="vantrove", query_name=name, size_mb=small)
            b = median_of(suite, section="xpath", lang="py", impl="vantrove", query_name=name, size_mb=large)
            value = b["median_s"] / a["median_s"] if a and b else None
            row(
                "XPath growth: ≤ 12× time per 10× size",
                f"{name} {small}→{large} MiB",
                value,
                12.0 * large / small / 10,
                f"{value:.1f}×" if value is not None else "",
                at_most=True,
            )
    for kind in gen_corpus.KINDS:
        r = median_of(suite, section="validate", lang="py", impl="vantrove", kind=kind, size_mb=top)
        value = r["mb_per_s"] if r else None
        row("validate, reused: ≥ 1 GB/s", f"{kind} {top} MiB", value, 1000.0, f"{value:.0f} MB/s" if value else "")
    for target, where, value, goal, text, at_most in peer_target_rows(suite, sizes):
        row(target, where, value, goal, text, at_most)
    for target in strict_validate_targets(suite, top):
        row(*target)
    return md_table(["target", "where", "figure", "met"], rows) if rows else ""


def fastest_peer(suite: Suite, impls: tuple, **fields) -> dict | None:
    """The peer record with the smallest median among `impls`, or None."""
    found = [r for r in (median_of(suite, impl=i, **fields) for i in impls) if r]
    return min(found, key=lambda r: r["median_s"]) if found else None


def peer_target_rows(suite: Suite, sizes: list[int]) -> list[tuple]:
    """Targets against the Python peers, across threads, heap states and
    fresh processes: (target, where, value, goal, text, at_most) each."""
    out = []

    def against(target, where, peer, subject, goal):
        if peer and subject:
            value = peer["median_s"] / subject["median_s"]
            out.append((target, f"{where} (vs {LABELS[peer['impl']]})", value, goal, fmt_ratio(value), False))

    for size in sizes:
        for kind in gen_corpus.KINDS:
            base = dict(section="parse", lang="py", kind=kind, size_mb=size, mode="fresh")
            against(
                "Python parse, new process: ≥ 2× the fastest Python peer",
                f"{kind} {size} MiB",
                fastest_peer(suite, PY_PEERS, **base),
                median_of(suite, impl="vantrove", **base),
                2.0,
            )
            base = dict(section="heap", lang="py", kind=kind, size_mb=size, mode="warm")
            against(
                "Python parse, warm process: ≥ 2× the fastest Python peer",
                f"{kind} {size} MiB",
                fastest_peer(suite, PY_PEERS, **base),
                median_of(suite, impl="vantrove", **base),
                2.0,
            )
            base = dict(section="heap", lang="py", kind=kind, size_mb=size, impl="vantrove")
            quiet = median_of(suite, mode="quiet", **base)
            after = median_of(suite, mode="after_lxml", **base)
            if quiet and after:
                value = after["median_s"] / quiet["median_s"]
                out.append(
                    (
                        "Python parse after lxml freed the same document: ≤ 1.15× a quiet process",
                        f"{kind} {size} MiB",
                        value,
                        1.15,
                        f"{value:.2f}×",
                        True,
                    )
                )
    for name in [n for n, _ in QUERIES] + ["children", "walk"]:
        for size in sizes:
            base = dict(section="xpath", lang="py", query_name=name, size_mb=size)
            subject = median_of(suite, impl="vantrove", **base)
            for peer in PY_XPATH_PEERS:
                against(
                    "XPath from Python: ≥ 2× the pugixml bindings",
                    f"{name} {size} MiB",
                    median_of(suite, impl=peer, **base),
                    subject,
                    2.0,
                )
            against(
                "Results from Python: ≥ 2× ElementTree",
                f"{name} {size} MiB",
                median_of(suite, impl="etree", **base),
                subject,
                2.0,
            )
            if name in ("children", "walk"):
                against(
                    "Results from Python: ≥ 5× lxml",
                    f"{name} {size} MiB",
                    median_of(suite, impl="lxml", **base),
                    subject,
                    5.0,
                )
    for what in sorted({r["query_name"] for r in suite.records if r["section"] == "threads"}):
        one = median_of(suite, section="threads", query_name=what, impl="vantrove", threads=1)
        two = median_of(suite, section="threads", query_name=what, impl="vantrove", threads=2)
        if one and two:
            value = one["median_s"] / two["median_s"]
            out.append(
                (
                    "2 threads: ≥ 1.7× the throughput of 1",
                    f"{what} {THREAD_SIZE_MB} MiB",
                    value,
                    1.7,
                    f"{value:.2f}×",
                    False,
                )
            )
    for lang in ("py", "cpp"):
        for size in [s for s in sizes if s >= 10]:
            for kind in gen_corpus.KINDS:
                r = median_of(suite, section="parse", lang=lang, kind=kind, size_mb=size, mode="fresh", impl="vantrove")
                if r and len(r["times"]) > 1:
                    value = r["max_s"] / r["min_s"]
                    out.append(
                        (
                            "new process: slowest parse ≤ 1.5× the fastest",
                            f"{'Python' if lang == 'py' else 'C++'} {kind} {size} MiB",
                            value,
                            1.5,
                            f"{value:.2f}×",
                            True,
                        )
                    )
                if lang == "cpp":
                    base = dict(section="parse", lang="cpp", kind=kind, size_mb=size, mode="fresh")
                    against(
                        "C++ parse, new process: ≥ 1.5× pugixml load_buffer",
                        f"{kind} {size} MiB",
                        median_of(suite, impl="pugi_buffer", **base),
                        r,
                        1.5,
                    )
    return out


def threads_table(suite: Suite) -> str:
    records = [r for r in suite.records if r["section"] == "threads"]
    if not records:
        return ""
    rows = []
    for what in dict.fromkeys(r["query_name"] for r in records):
        for impl in dict.fromkeys(r["impl"] for r in records):
            one = median_of(suite, section="threads", query_name=what, impl=impl, threads=1)
            two = median_of(suite, section="threads", query_name=what, impl=impl, threads=2)
            if not (one or two):
                continue
            gain = fmt_ratio(one["median_s"] / two["median_s"]) if one and two else "n/a"
            rows.append([what, LABELS[impl], cell(one), cell(two), gain])
    return md_table(["work", "library", "1 thread", "2 threads", "throughput gain"], rows)


DECODING_KINDS = ("data", "text")
DECODING_IMPLS = ("vantrove", "vantrove_unescape", "vantrove_utf16")
DECODING_ROUNDS = 3
# Cost of decoding against the default parse of the same document.
DECODING_TARGETS = {"vantrove_unescape": 1.3, "vantrove_utf16": 2.0}


def decoding_table(suite: Suite) -> str:
    """Default parse against unescape=True and UTF-16 input, with the targets."""
    rows = []
    for r in suite.records:
        if r["section"] != "decoding" or r["impl"] != "vantrove":
            continue
        base = dict(section="decoding", lang=r["lang"], kind=r["kind"], size_mb=r["size_mb"])
        row = [{"py": "Python", "cpp": "C++"}[r["lang"]], r["kind"], str(r["size_mb"]), cell(r)]
        for impl, goal in DECODING_TARGETS.items():
            other = median_of(suite, impl=impl, **base)
            value = other["median_s"] / r["median_s"] if other and "median_s" in r else None
            met = "" if value is None else "yes" if value <= goal else "no"
            row.append(f"{cell(other)}, {fmt_ratio(value)} (≤ {goal:g}×: {met})")
        rows.append(row)
    header = ["lang", "document", "MiB", "default", "unescape=True, ratio", "UTF-16 input, ratio"]
    return md_table(header, rows) if rows else ""


def strict_validate_targets(suite: Suite, top: int) -> list[tuple]:
    """Targets of validate(strict=True) from Python at the largest size:
    at least 1 GB/s on the data and text documents, within 2 times the nesting
    check on the attribute document, at least 5 times faster than lxml's
    fromstring."""
    rows = []
    for kind in gen_corpus.KINDS:
        base = dict(section="validate", lang="py", kind=kind, size_mb=top)
        strict = median_of(suite, impl="vantrove_strict", **base)
        nesting = median_of(suite, impl="vantrove", **base)
        lxml = median_of(suite, impl="lxml", **base)
        where = f"{kind} {top} MiB"
        if kind != "attr":
            value = strict["mb_per_s"] if strict else None
            rows.append(("validate strict: ≥ 1 GB/s", where, value, 1000.0, f"{value:.0f} MB/s" if value else ""))
        else:
            value = strict["median_s"] / nesting["median_s"] if strict and nesting else None
            rows.append(
                (
                    "validate strict: ≤ 2× the nesting check's time",
                    where,
                    value,
                    2.0,
                    f"{value:.2f}×" if value else "",
                    True,
                )
            )
        value = lxml["median_s"] / strict["median_s"] if strict and lxml else None
        rows.append(("validate strict: ≥ 5× lxml fromstring", where, value, 5.0, fmt_ratio(value)))
    return rows


def growth_table(suite: Suite) -> str:
    sizes = sorted({r["size_mb"] for r in suite.records})
    if len(sizes) < 2:
        return ""
    keys: list[tuple] = []
    for r in suite.records:
        if r["impl"].startswith("vantrove") and r["section"] != "threads":
            key = (r["section"], r["lang"], r["kind"], r.get("mode") or r.get("query_name") or "", r["impl"])
            if key not in keys:
                keys.append(key)
    rows = []
    for section, lang, kind, what, impl in keys:
        by_size = {}
        for r in suite.records:
            if (r["section"], r["lang"], r["kind"], r.get("mode") or r.get("query_name") or "", r["impl"]) == (
                section,
                lang,
                kind,
                what,
                impl,
            ) and "median_s" in r:
                by_size[r["size_mb"]] = r
        if not by_size:
            continue
        row = [section, {"py": "Python", "cpp": "C++"}[lang], kind, what, LABELS[impl]]
        row += [f"{by_size[s]['mb_per_s']:.0f}" if s in by_size else "–" for s in sizes]
        growth = []
        for a, b in zip(sizes, sizes[1:]):
            if a in by_size and b in by_size:
                growth.append(f"{by_size[b]['median_s'] / by_size[a]['median_s']:.1f}× for {b // a}×")
        row.append(", ".join(growth) or "–")
        rows.append(row)
    header = ["section", "lang", "document", "what", "impl"] + [f"MB/s at {s} MiB" for s in sizes] + ["time growth"]
    return md_table(header, rows)


def report(suite: Suite, ratios: list[dict], meta: dict) -> str:
    out = [
        "# Vantrove benchmarks",
        "",
        f"{meta['date']}, commit {meta['commit']}, {meta['cpu']} ({meta['cores']} cores), "
        f"Python {meta['python']}, lxml {meta['lxml']} (libxml2 {meta['libxml2']}), pugixml {meta['pugixml']}"
        + "".join(f", {name} {version}" for name, version in meta.get("python_peers", {}).items())
        + ".",
        "",
        "Times: median (min–max) of the timed runs after one warm-up. Ratios: peer median ÷ Vantrove median "
        "from the same run; above 1 means Vantrove is faster. `fresh`: one parse per new process; "
        "`reused`: repeated parses in one process with glibc keeping freed memory. n/a: the peer cannot "
        "express the query; skipped: expected to run too long.",
        "",
    ]
    parts = [
        (
            "Parse, Python (bytes in, document out)",
            section_table(suite, ratios, "parse", "py", ["kind", "size_mb", "mode"]),
        ),
        (
            "Parse, C++ core (pugixml with parse_minimal)",
            section_table(suite, ratios, "parse", "cpp", ["kind", "size_mb", "mode"]),
        ),
        ("Peak memory of one parse in a fresh process", memory_table(suite, ratios)),
        ("XPath on the data documents, Python", section_table(suite, ratios, "xpath", "py", ["query_name", "size_mb"])),
        (
            "XPath on the data documents, C++ core",
            section_table(suite, ratios, "xpath", "cpp", ["query_name", "size_mb"]),
        ),
        (
            "Well-formedness check, Python (lxml: fromstring as the check)",
            section_table(suite, ratios, "validate", "py", ["kind", "size_mb"]),
        ),
        (
            "Well-formedness check, C++ core (pugixml: load_buffer as the check)",
            section_table(suite, ratios, "validate", "cpp", ["kind", "size_mb"]),
        ),
        (
            "Serialization, Python (to_xml vs lxml.etree.tostring)",
            section_table(suite, ratios, "serialize", "py", ["kind", "size_mb"]),
        ),
        (
            "Serialization, C++ core (pugixml: save to a string)",
            section_table(suite, ratios, "serialize", "cpp", ["kind", "size_mb"]),
        ),
        (
            "Parse in a used process, Python, default glibc settings (quiet; after lxml parsed and freed the same "
            "document; warm: other documents parsed and freed with several libraries first)",
            section_table(suite, ratios, "heap", "py", ["kind", "size_mb", "mode"]),
        ),
        (f"Threads: {THREAD_TASKS} tasks on the {THREAD_SIZE_MB} MiB data document, wall time", threads_table(suite)),
        ("Decoding: references and UTF-16 input against the default parse (reused memory)", decoding_table(suite)),
        ("Growth with input size (Vantrove)", growth_table(suite)),
        ("Targets", targets_table(suite)),
    ]
    for title, table in parts:
        if table:
            out += [f"## {title}", "", table, ""]
    queries = sorted(
        {
            (r["query_name"], r["query"].split("'i")[0] + ("'…']" if "@id" in r["query"] else ""))
            for r in suite.records
            if r["section"] == "xpath" and not r["query"].startswith("=")
        },
        key=lambda q: [n for n, _ in QUERIES].index(q[0]),
    )
    if queries:
        out += [
            "XPath queries: " + "; ".join(f"{n}: `{q}`" for n, q in queries) + ". Result sizes differ where "
            "XPath 1.0 engines remove duplicates (`//tag/..`) and Vantrove keeps them. Element reads: children: "
            "`root.children` (lxml, ElementTree: `list(root)`); walk: every element through child lists.",
            "",
        ]
    return "\n".join(out)


def chart(ratios: list[dict], path: Path) -> bool:
    """Horizontal bars of speed ratios at the largest size, one panel per
    section and language, on one shared log scale centred on 1."""
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib.ticker import FixedLocator, FuncFormatter, NullLocator
    except ImportError:
        log("bench: matplotlib missing; no chart")
        return False
    usable = [e for e in ratios if "speed_ratio" in e]
    if not usable:
        return False
    top = max(e["size_mb"] for e in usable)
    usable = [e for e in usable if e["size_mb"] == top]
    panels = [
        ("parse", "py", "Parse (Python)"),
        ("heap", "py", "Parse in a used process (Python)"),
        ("parse", "cpp", "Parse (C++ core)"),
        ("xpath", "py", "XPath (Python)"),
        ("xpath", "cpp", "XPath (C++ core)"),
        ("validate", "py", "Well-formedness check (Python)"),
        ("validate", "cpp", "Well-formedness check (C++ core)"),
        ("serialize", "py", "Serialization (Python)"),
        ("serialize", "cpp", "Serialization (C++ core)"),
    ]
    panels = [p for p in panels if any(e["section"] == p[0] and e["lang"] == p[1] for e in usable)]
    values = [e["speed_ratio"] for e in usable]
    lo = min(0.5, min(values) / 1.6)
    hi = max(2.0, max(values) * 1.6)
    ticks = [t for t in (0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000) if lo <= t <= hi]
    row_count = sum(
        len(
            {
                (e["kind"], e["mode"], e["query_name"], e["subject"])
                for e in usable
                if e["section"] == p[0] and e["lang"] == p[1]
            }
        )
        for p in panels
    )
    fig, axes = plt.subplots(
        len(panels),
        1,
        figsize=(10, 1.6 + 0.34 * row_count + 0.6 * len(panels)),
        squeeze=False,
        sharex=True,
        gridspec_kw={
            "height_ratios": [
                max(
                    1,
                    len(
                        {
                            (e["kind"], e["mode"], e["query_name"], e["subject"])
                            for e in usable
                            if e["section"] == p[0] and e["lang"] == p[1]
                        }
                    ),
                )
                for p in panels
            ]
        },
    )
    colors: dict[str, tuple] = {}
    palette = plt.get_cmap("tab10").colors
    for ax, (section, lang, title) in zip(axes[:, 0], panels):
        entries = [e for e in usable if e["section"] == section and e["lang"] == lang]
        rows: dict[str, list[dict]] = {}
        for e in entries:
            what = e["query_name"] if section == "xpath" else f"{e['kind']} {e['mode'] or ''}".strip()
            if e["subject"].endswith("_pretty"):
                what += " (pretty)"
            rows.setdefault(what, []).append(e)
        for y, (label, members) in enumerate(rows.items()):
            height = 0.8 / len(members)
            for j, e in enumerate(members):
                name = LABELS[e["peer"]]
                color = colors.setdefault(name, palette[len(colors) % len(palette)])
                offset = (j - (len(members) - 1) / 2) * height
                x = e["speed_ratio"]
                ax.barh(y + offset, x - 1, left=1, height=height * 0.95, color=color)
                ax.text(
                    x * (1.04 if x >= 1 else 0.96),
                    y + offset,
                    fmt_ratio(x),
                    va="center",
                    ha="left" if x >= 1 else "right",
                    fontsize=7,
                )
        ax.set_yticks(range(len(rows)), list(rows), fontsize=8)
        ax.set_ylim(len(rows) - 0.5, -0.5)
        ax.set_xscale("log")
        ax.set_xlim(lo, hi)
        ax.xaxis.set_major_locator(FixedLocator(ticks))
        ax.xaxis.set_minor_locator(NullLocator())
        ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}×"))
        ax.axvline(1.0, color="black", linewidth=0.8)
        ax.set_title(title, fontsize=10, loc="left")
        ax.grid(axis="x", alpha=0.3)
    height = fig.get_figheight()
    handles = [plt.Rectangle((0, 0), 1, 1, color=c) for c in colors.values()]
    fig.legend(
        handles,
        [f"vs {n}" for n in colors],
        loc="upper left",
        bbox_to_anchor=(0.01, 1 - 0.45 / height),
        fontsize=8,
        ncol=min(4, len(colors)),
        frameon=False,
    )
    axes[-1, 0].set_xlabel("peer time ÷ Vantrove time (log scale; right of 1× = Vantrove faster)")
    fig.suptitle(
        f"Vantrove against its peers, {top} MiB documents (medians)",
        fontsize=12,
        x=0.02,
        y=1 - 0.12 / height,
        ha="left",
        va="top",
    )
    fig.tight_layout(rect=(0, 0, 1, 1 - 0.7 / height))
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return True


def metadata() -> dict:
    def run(argv):
        try:
            return subprocess.run(argv, capture_output=True, text=True, cwd=ROOT).stdout.strip()
        except OSError:
            return ""

    cpu = ""
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    try:
        from lxml import etree

        lxml_version = ".".join(map(str, etree.LXML_VERSION))
        libxml2 = ".".join(map(str, etree.LIBXML_VERSION))
    except ImportError:
        lxml_version = libxml2 = "missing"
    commit = run(["git", "rev-parse", "--short", "HEAD"])
    if run(["git", "status", "--porcelain", "--untracked-files=no"]):
        commit += " (with uncommitted changes)"
    return {
        "date": time.strftime("%Y-%m-%d %H:%M"),
        "commit": commit,
        "cpu": cpu or platform.processor(),
        "cores": os.cpu_count(),
        "python": platform.python_version(),
        "lxml": lxml_version,
        "libxml2": libxml2,
        "pugixml": run(["dpkg-query", "-W", "-f=${Version}", "libpugixml-dev"]) or "?",
        "glibc_tunables_reused": REUSE_ENV["GLIBC_TUNABLES"],
        "python_peers": python_peer_versions(),
    }


def python_peer_versions() -> dict:
    from importlib import metadata

    versions = {}
    for name in ("pugixml", "pygixml", "rapidxml"):
        try:
            versions[f"{name} (PyPI)"] = metadata.version(name)
        except metadata.PackageNotFoundError:
            versions[f"{name} (PyPI)"] = "missing"
    return versions


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", default="", help="comma-separated sizes in MiB (default 1,10,100)")
    ap.add_argument("--sections", default=",".join(SECTIONS), help="comma-separated subset of " + ",".join(SECTIONS))
    ap.add_argument("--no-chart", action="store_true", help="leave docs/bench.png alone")
    ap.add_argument(
        "--report-only",
        action="store_true",
        help="measure nothing: write the tables and the chart again from bench/results/results.json",
    )
    args = ap.parse_args()
    sizes = sorted({int(s) for s in (args.sizes or "1,10,100").split(",") if s.strip()})
    sections = [s for s in args.sections.split(",") if s]
    unknown = set(sections) - set(SECTIONS)
    if unknown:
        ap.error(f"unknown sections: {', '.join(sorted(unknown))}")

    if args.report_only:
        saved = json.loads(RESULTS.read_text())
        meta = saved["meta"]
        sizes, sections = meta["sizes_mb"], meta.get("sections", list(SECTIONS))
        suite = Suite(sizes, sections, {}, None)
        suite.records = saved["records"]
        ratios = suite.ratios()
    else:
        started = time.monotonic()
        manifest = gen_corpus.ensure_corpus(sizes)
        suite = Suite(sizes, sections, manifest, build_harness())
        suite.run()
        ratios = suite.ratios()
        meta = metadata()
        meta["sizes_mb"] = sizes
        meta["sections"] = sections
        meta["wall_s"] = round(time.monotonic() - started, 1)
        meta["runs_per_size"] = {s: runs_for(s) for s in sizes}
        RESULTS.parent.mkdir(parents=True, exist_ok=True)
        RESULTS.write_text(json.dumps({"meta": meta, "records": suite.records, "ratios": ratios}, indent=1))
    text = report(suite, ratios, meta)
    (RESULTS.parent / "results.md").write_text(text + "\n")
    if sizes == FULL_SIZES and sections == list(SECTIONS):
        # The section that bench/huge_bench.py writes stays.
        huge = SUMMARY.read_text().partition("\n## Files bigger than memory")
        SUMMARY.write_text(
            text.replace(
                "# Vantrove benchmarks\n",
                "# Vantrove benchmarks\n\nReproduce with `make bench` (all sizes and sections).\n",
                1,
            )
            + "\n"
            + "".join(huge[1:])
        )
        log(f"bench: full run; summary written to {SUMMARY.relative_to(ROOT)}")
    print(text)
    if not args.no_chart and chart(ratios, CHART):
        log(f"bench: chart written to {CHART.relative_to(ROOT)}")
    log(f"bench: figures in {RESULTS.relative_to(ROOT)}; {meta['wall_s']} s of measuring")


if __name__ == "__main__":
    main()
