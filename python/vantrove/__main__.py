"""Command line entry point (grows into the full command line)."""

import sys
import time

import _vantrove


def main(argv=None):
    args = sys.argv[1:] if argv is None else argv
    if len(args) != 2 or args[0] != "stats":
        print("usage: vantrove stats FILE", file=sys.stderr)
        return 2
    with open(args[1], "rb") as f:
        data = f.read()
    start = time.perf_counter()
    doc = _vantrove.parse(data)
    elapsed = time.perf_counter() - start
    print(f"{args[1]}: {len(data)} bytes, {doc.element_count} elements, parsed in {elapsed * 1e3:.3f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
