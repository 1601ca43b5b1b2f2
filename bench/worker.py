"""One Python measurement in its own process; prints one JSON object.

bench/run.py starts this script once per measurement so that each one begins
from a fresh interpreter, and in fresh mode once per parse.

    worker.py parse     LIB FILE WARMUP RUNS          LIB: vantrove | lxml | etree
                                                       | vantrove_unescape | vantrove_utf16
    worker.py xpath     LIB FILE WARMUP RUNS BUDGET QUERY
    worker.py validate  LIB FILE WARMUP RUNS          LIB: vantrove | lxml
    worker.py serialize LIB FILE WARMUP RUNS          LIB: vantrove | vantrove_pretty | lxml

Output: {"times": [seconds...], "count": N, ...}, or {"na": reason} for a
query that ElementTree cannot express. The parse of a fresh process (WARMUP 0, RUNS 1)
also reports its memory: resident size before the parse and peak after it,
in KiB, from /proc/self/status; the peak is reset through
/proc/self/clear_refs first when the kernel allows it.
"""

from __future__ import annotations

import codecs
import gc
import json
import sys
import time


def status_kib(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def reset_peak() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def lxml_parser():
    from lxml import etree
    # huge_tree lifts libxml2's safety limits, which the large corpus files
    # would otherwise hit; it costs nothing per node.
    return etree.XMLParser(huge_tree=True)


def decoding_parser(lib: str):
    """parse(unescape=True), or parse of the document given in UTF-16."""
    import vantrove
    if lib == "vantrove_unescape":
        return lambda data: vantrove.parse(data, unescape=True)
    if lib == "vantrove_utf16":
        return vantrove.parse
    return None


def decoding_input(lib: str, data: bytes) -> bytes:
    if lib == "vantrove_utf16":
        return codecs.BOM_UTF16_LE + data.decode("utf-8").encode("utf-16-le")
    return data


def parser_for(lib: str):
    if lib.startswith("vantrove_"):
        parser = decoding_parser(lib)
        if parser is not None:
            return parser
    if lib == "vantrove":
        import vantrove
        return vantrove.parse
    if lib == "lxml":
        from lxml import etree
        parser = lxml_parser()
        return lambda data: etree.fromstring(data, parser)
    if lib == "etree":
        import xml.etree.ElementTree as ET
        return ET.fromstring
    raise SystemExit(f"worker: unknown library {lib}")


def timed(fn, warmup: int, runs: int, budget: float = 0.0, fresh_memory: bool = False) -> dict:
    """Runs fn WARMUP times untimed, then RUNS times timed.

    Each call's result is dropped before the next one starts so that repeated
    parses can reuse the memory of the previous one. With a budget, a warm-up
    slower than the budget becomes the only sample.
    """
    out: dict = {"times": []}
    for _ in range(warmup):
        gc.collect()
        t0 = time.perf_counter()
        result = fn()
        dt = time.perf_counter() - t0
        out["count"] = _count(result)
        del result
        if budget and dt > budget:
            out["times"].append(dt)
            out["note"] = "single run: warm-up exceeded the time budget"
            return out
    for _ in range(runs):
        gc.collect()
        if fresh_memory:
            out["peak_reset"] = reset_peak()
            out["rss_before_kib"] = status_kib("VmRSS")
        t0 = time.perf_counter()
        result = fn()
        dt = time.perf_counter() - t0
        if fresh_memory:
            out["peak_kib"] = status_kib("VmHWM")
            fresh_memory = False
        out["times"].append(dt)
        out["count"] = _count(result)
        del result
    return out


def _count(result) -> int:
    if isinstance(result, (list, str, bytes)):
        return len(result)
    if hasattr(result, "element_count"):
        return result.element_count
    return -1


def read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def run_parse(lib: str, path: str, warmup: int, runs: int) -> dict:
    parse = parser_for(lib)
    data = decoding_input(lib, read(path))
    return timed(lambda: parse(data), warmup, runs, fresh_memory=(warmup == 0))


# ElementTree's ElementPath has no comparisons and no unions: the queries it
# can express, rewritten relative to the root element.
ETREE_QUERIES = {
    "//tag": ".//tag",
    "//tag/..": ".//tag/..",
}


def etree_query(query: str):
    if query in ETREE_QUERIES:
        return ETREE_QUERIES[query]
    if query.startswith("//item[@id=") and "|" not in query:
        return "." + query
    return None


def run_xpath(lib: str, path: str, warmup: int, runs: int, budget: float, query: str) -> dict:
    data = read(path)
    if lib == "vantrove":
        import vantrove
        doc = vantrove.parse(data)
        return timed(lambda: doc.xpath(query), warmup, runs, budget)
    if lib == "lxml":
        from lxml import etree
        root = etree.fromstring(data, lxml_parser())
        compiled = etree.XPath(query)
        return timed(lambda: compiled(root), warmup, runs, budget)
    if lib == "etree":
        import xml.etree.ElementTree as ET
        path_expr = etree_query(query)
        if path_expr is None:
            return {"na": "not expressible in ElementPath"}
        root = ET.fromstring(data)
        return timed(lambda: list(root.iterfind(path_expr)), warmup, runs, budget)
    raise SystemExit(f"worker: unknown library {lib}")


def run_validate(lib: str, path: str, warmup: int, runs: int) -> dict:
    data = read(path)
    if lib == "vantrove":
        import vantrove
        return timed(lambda: vantrove.validate(data), warmup, runs)
    if lib == "lxml":
        from lxml import etree
        parser = lxml_parser()

        def well_formed() -> list:
            try:
                etree.fromstring(data, parser)
                return []
            except etree.XMLSyntaxError as e:
                return [str(e)]
        return timed(well_formed, warmup, runs)
    raise SystemExit(f"worker: unknown library {lib}")


def run_serialize(lib: str, path: str, warmup: int, runs: int) -> dict:
    data = read(path)
    if lib in ("vantrove", "vantrove_pretty"):
        import vantrove
        doc = vantrove.parse(data)
        pretty = lib == "vantrove_pretty"
        return timed(lambda: doc.to_xml(pretty=pretty), warmup, runs)
    if lib == "lxml":
        from lxml import etree
        root = etree.fromstring(data, lxml_parser())
        return timed(lambda: etree.tostring(root, encoding="unicode"), warmup, runs)
    raise SystemExit(f"worker: unknown library {lib}")


def main(argv: list[str]) -> None:
    if len(argv) < 6:
        raise SystemExit(__doc__)
    mode, lib, path, warmup, runs = argv[1], argv[2], argv[3], int(argv[4]), int(argv[5])
    if mode == "parse":
        out = run_parse(lib, path, warmup, runs)
    elif mode == "xpath":
        out = run_xpath(lib, path, warmup, runs, float(argv[6]), argv[7])
    elif mode == "validate":
        out = run_validate(lib, path, warmup, runs)
    elif mode == "serialize":
        out = run_serialize(lib, path, warmup, runs)
    else:
        raise SystemExit(__doc__)
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv)
