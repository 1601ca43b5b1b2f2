"""Seeds for the fuzz targets from the XML files that this machine's Debian
packages installed, written into OUT/<target>/ in each target's input form.

    python fuzz/gather_seeds.py OUT

The files are read where dpkg recorded them; nothing of them is committed.
Directories take turns, so that a package with hundreds of similar files does
not crowd out the others.
"""

import glob
import hashlib
import os
import sys
from collections import defaultdict

MAX_FILES = 300
MAX_BYTES = 16 * 1024  # libFuzzer mutates up to the largest seed's length
QUERIES = [b"//*", b"//@*", b"/*/*[1]", b"//text()", b"//*[@*][last()]", b"//*[not(*)]/..", b"*/*/@*"]


def installed_xml_files():
    paths = set()
    for listing in glob.glob("/var/lib/dpkg/info/*.list"):
        with open(listing, encoding="utf-8", errors="surrogateescape") as names:
            paths.update(line.rstrip("\n") for line in names if line.rstrip("\n").endswith(".xml"))
    by_folder = defaultdict(list)
    for path in sorted(paths):
        try:
            if os.path.isfile(path) and 0 < os.path.getsize(path) <= MAX_BYTES:
                by_folder[os.path.dirname(path)].append(path)
        except OSError:
            continue
    chosen = []
    queues = list(by_folder.values())
    while queues and len(chosen) < MAX_FILES:
        queues = [queue for queue in queues if queue]
        for queue in queues:
            if len(chosen) < MAX_FILES:
                chosen.append(queue.pop(0))
    return chosen


def seeds_for(target, number, xml):
    query = QUERIES[number % len(QUERIES)]
    if target == "query":
        return xml + b"\0" + query
    if target == "python_api":
        # The first byte holds the target's switches: each seed gets other ones.
        return bytes([number % 256]) + xml + b"\0" + query
    return xml


def main():
    out = sys.argv[1]
    targets = ["parser", "wellformed", "writer", "query", "python_api"]
    files = installed_xml_files()
    for target in targets:
        os.makedirs(os.path.join(out, target), exist_ok=True)
    written = 0
    for number, path in enumerate(files):
        try:
            with open(path, "rb") as source:
                xml = source.read()
        except OSError:
            continue
        for target in targets:
            seed = seeds_for(target, number, xml)
            name = hashlib.sha1(seed).hexdigest()
            with open(os.path.join(out, target, name), "wb") as sink:
                sink.write(seed)
        written += 1
    print(f"fuzz seeds: {written} XML files from Debian packages in {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
