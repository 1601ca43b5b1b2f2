"""One Python measurement in its own process; prints one JSON object.

bench/run.py starts this script once per measurement so that each one begins
from a fresh interpreter, and in fresh mode once per parse.

    worker.py parse     LIB FILE WARMUP RUNS          LIB: vantrove | lxml | etree | pugixml_py | pygixml | rapidxml
                                                       | vantrove_unescape | vantrove_utf16
    worker.py xpath     LIB FILE WARMUP RUNS BUDGET QUERY
    worker.py validate  LIB FILE WARMUP RUNS          LIB: vantrove | vantrove_strict | lxml
    worker.py serialize LIB FILE WARMUP RUNS          LIB: vantrove | vantrove_pretty | lxml
    worker.py heap      LIB FILE WARMUP RUNS STATE    STATE: quiet | after_lxml | warm
    worker.py threads   LIB FILE THREADS TASKS WHAT   WHAT: parse | xpath (QUERY follows)

The Python peers are used in their fastest mode that still builds a whole
tree: pugixml's load_buffer with parse_minimal, pygixml's parse_string with
ParseFlags.MINIMAL (it takes str only, so the bytes are decoded before the
clock starts), rapidxml's Document with its default flags.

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
    peer = peer_parser(lib)
    if peer is not None:
        return peer
    raise SystemExit(f"worker: unknown library {lib}")


def peer_parser(lib: str):
    """The parse of a Python binding of pugixml or RapidXml, bytes in."""
    if lib == "pugixml_py":
        from pugixml import pugi

        def load(data):
            doc = pugi.XMLDocument()
            result = doc.load_buffer(data, len(data), pugi.PARSE_MINIMAL)
            if result.status != pugi.STATUS_OK:
                raise SystemExit(f"worker: pugixml: {result.description()}")
            return doc

        return load
    if lib == "pygixml":
        import pygixml

        texts: dict[int, str] = {}

        def load(data):
            # Decoded once per input, outside the timed call.
            text = texts.get(id(data))
            return pygixml.parse_string(text, pygixml.ParseFlags.MINIMAL)

        def prepare(data):
            texts[id(data)] = data.decode("utf-8")

        load.prepare = prepare
        return load
    if lib == "rapidxml":
        import rapidxml.c_ext

        return rapidxml.c_ext.Document
    return None


def prepared(parse, data):
    """Lets a parser that needs another input form convert `data` untimed."""
    if hasattr(parse, "prepare"):
        parse.prepare(data)
    return data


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
    data = prepared(parse, decoding_input(lib, read(path)))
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


def walk_children(root, children) -> list:
    """Every element below root, reached through child lists only."""
    found, pending = [], [root]
    while pending:
        kids = children(pending.pop())
        found += kids
        pending += kids
    return found


# Reads of elements rather than queries: the root's children, and every
# element through child lists (ElementTree and lxml: list(el)).
ELEMENT_READS = ("=children", "=walk")


def run_element_read(lib: str, data: bytes, warmup: int, runs: int, budget: float, what: str) -> dict:
    if lib == "vantrove":
        import vantrove

        doc = vantrove.parse(data)
        if what == "=children":
            return timed(lambda: doc.root.children, warmup, runs, budget)
        return timed(lambda: walk_children(doc.root, lambda e: e.children), warmup, runs, budget)
    if lib in ("lxml", "etree"):
        if lib == "lxml":
            from lxml import etree

            root = etree.fromstring(data, lxml_parser())
        else:
            import xml.etree.ElementTree as ET

            root = ET.fromstring(data)
        if what == "=children":
            return timed(lambda: list(root), warmup, runs, budget)
        return timed(lambda: walk_children(root, list), warmup, runs, budget)
    return {"na": "not measured for this library"}


def run_xpath(lib: str, path: str, warmup: int, runs: int, budget: float, query: str) -> dict:
    data = read(path)
    if query in ELEMENT_READS:
        return run_element_read(lib, data, warmup, runs, budget, query)
    if lib == "pugixml_py":
        from pugixml import pugi

        doc = peer_parser(lib)(data)
        compiled = pugi.XPathQuery(query)
        # A list of the binding's node objects, like the other libraries'.
        return timed(lambda: list(compiled.evaluate_node_set(doc)), warmup, runs, budget)
    if lib == "pygixml":
        import pygixml

        parse = peer_parser(lib)
        doc = parse(prepared(parse, data))
        compiled = pygixml.XPathQuery(query)
        return timed(lambda: list(compiled.evaluate_node_set(doc.root)), warmup, runs, budget)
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
    if lib in ("vantrove", "vantrove_strict"):
        import vantrove

        strict = lib == "vantrove_strict"
        return timed(lambda: vantrove.validate(data, strict=strict), warmup, runs)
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


def heap_state(state: str, lib: str, path: str) -> None:
    """Puts the heap in the state named (default glibc settings throughout).

    quiet: nothing before. after_lxml: lxml parsed the same document and
    freed it just before each timed parse (see run_heap). warm: the process
    has parsed and freed the other kinds of document of this size with
    lxml, ElementTree and the library measured, as a long-running program
    has.
    """
    if state != "warm":
        return
    import glob
    import os
    import xml.etree.ElementTree as ET

    from lxml import etree

    size_tag = os.path.basename(path).split("_", 1)[1]
    parse = parser_for(lib)
    for other in sorted(glob.glob(os.path.join(os.path.dirname(path), "*_" + size_tag))):
        if other == path:
            continue
        data = read(other)
        for fn in (lambda d: etree.fromstring(d, lxml_parser()), ET.fromstring, parse):
            result = fn(prepared(parse, data) if fn is parse else data)
            del result
        gc.collect()


def run_heap(lib: str, path: str, warmup: int, runs: int, state: str) -> dict:
    parse = parser_for(lib)
    data = prepared(parse, read(path))
    heap_state(state, lib, path)
    if state != "after_lxml":
        return timed(lambda: parse(data), warmup, runs)
    from lxml import etree

    out: dict = {"times": []}
    for i in range(warmup + runs):
        tree = etree.fromstring(data, lxml_parser())
        del tree
        gc.collect()
        t0 = time.perf_counter()
        result = parse(data)
        dt = time.perf_counter() - t0
        out["count"] = _count(result)
        del result
        if i >= warmup:
            out["times"].append(dt)
    return out


def run_threads(lib: str, path: str, threads: int, tasks: int, what: str, query: str) -> dict:
    """Wall time of `tasks` parses (or queries of one shared document),
    spread over `threads` threads."""
    import threading
    from concurrent.futures import ThreadPoolExecutor

    data = read(path)
    if what == "parse":
        parse = parser_for(lib)
        data = prepared(parse, data)
        task = lambda: parse(data)  # noqa: E731
    elif lib == "vantrove":
        import vantrove

        doc = vantrove.parse(data)
        task = lambda: doc.xpath(query)  # noqa: E731
    elif lib == "lxml":
        from lxml import etree

        root = etree.fromstring(data, lxml_parser())
        # An XPath object is not shared between threads; one per thread.
        local = threading.local()

        def task():
            if not hasattr(local, "xpath"):
                local.xpath = etree.XPath(query)
            return local.xpath(root)
    else:
        raise SystemExit(f"worker: unknown library {lib}")
    count = _count(task())
    times = []
    with ThreadPoolExecutor(max_workers=threads) as pool:
        for _ in range(3):
            gc.collect()
            t0 = time.perf_counter()
            for result in pool.map(lambda _: _count(task()), range(tasks)):
                assert result == count
            times.append(time.perf_counter() - t0)
    return {"times": times, "count": count}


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
    elif mode == "heap":
        out = run_heap(lib, path, warmup, runs, argv[6])
    elif mode == "threads":
        out = run_threads(lib, path, warmup, runs, argv[6], argv[7] if len(argv) > 7 else "")
    else:
        raise SystemExit(__doc__)
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv)
