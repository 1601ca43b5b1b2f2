"""``vantrove query --record TAG``: a query over each record of files of any size.

Each file is read as a stream of ``TAG`` records (:mod:`vantrove.records`), and
each record is queried as a document of its own, exactly as ``vantrove query``
would query a file holding that record alone: ``//title`` and ``/page/title``
and ``title`` all find a page's title. Output is written as it is found, so
memory stays bounded whatever the file's size. Compressed files are read by
their suffix.
"""

from __future__ import annotations

import argparse
import os
import sys
import warnings
from typing import Any

import _vantrove

from .cli import (
    EXIT_ERROR,
    EXIT_FOUND,
    EXIT_NOT_FOUND,
    PROG,
    PROGRESS_DELAY_SECONDS,
    PROGRESS_MIN_FILES,
    STDIN_LABEL,
    error_line,
    progress_wanted,
    with_prefix,
)
from .records import RecordScanner, open_xml, record_runs

# Bytes read and scanned at a time.
CHUNK_BYTES = 16 << 20


class ByteProgress:
    """A bar of the bytes read of one file, on an interactive terminal only."""

    def __init__(self, label: str, total: int | None) -> None:
        self.bar: Any = None
        # Any file, even a single one, may take long when it is large.
        if total is None or not progress_wanted(sys.stderr, PROGRESS_MIN_FILES, os.environ):
            return
        try:
            from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]
        except ImportError:
            return
        self.bar = tqdm(
            total=total,
            desc=label,
            file=sys.stderr,
            unit="B",
            unit_scale=True,
            leave=False,
            delay=PROGRESS_DELAY_SECONDS,
        )

    def update(self, position: int) -> None:
        # The position may step back a little: a record cut at the end of a
        # read is read again with the next one.
        if self.bar is not None and position > self.bar.n:
            self.bar.update(position - self.bar.n)

    def write(self, data: bytes) -> None:
        if self.bar is None or self.bar.format_dict["elapsed"] < PROGRESS_DELAY_SECONDS:
            sys.stdout.buffer.write(data)
        else:
            with self.bar.external_write_mode(file=sys.stderr):
                sys.stdout.buffer.write(data)
                sys.stdout.flush()

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def record_output(doc: _vantrove.Document, query: bytes, mode: str, prefix: str | None) -> tuple[str, int]:
    """What one record prints, and how many nodes (or values) it gave."""
    if mode == "string":
        value = doc.xpath_string(query)
        return (with_prefix(value, prefix), 1) if value else ("", 0)
    nodes = doc.xpath(query)
    if mode == "count" or not nodes:
        return "", len(nodes)
    if mode == "text":
        return "".join(with_prefix(node.text, prefix) for node in nodes), len(nodes)
    return "".join(with_prefix(node.to_xml(mode == "pretty"), prefix) for node in nodes), len(nodes)


def query_file(
    name: str, tag: str, query: bytes, mode: str, label: str | None, raw: bool = False
) -> tuple[int, str | None]:
    """Queries the records of one file; returns the number of hits and an error line or None."""
    shown = STDIN_LABEL if name == "-" else name
    source: Any = sys.stdin.buffer if name == "-" else name
    hits = 0
    progress = ByteProgress(shown, None)
    try:
        with open_xml(source) as (stream, raw_file, encoding), warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            # A bar only where the position in the file is known.
            progress = ByteProgress(shown, None if raw_file is None or name == "-" else _size(name))
            runs = record_runs(stream, RecordScanner(tag), chunk_size=CHUNK_BYTES)
            for data, spans in runs:
                out = []
                for start, end in spans:
                    record = data[start:end]
                    text, found = record_output(
                        _vantrove.parse(record if encoding == "utf-8" else str(record, encoding), unescape=not raw),
                        query,
                        mode,
                        label,
                    )
                    hits += found
                    if text:
                        out.append(text)
                if out:
                    progress.write("".join(out).encode("utf-8", "surrogateescape"))
                if raw_file is not None:
                    progress.update(raw_file.tell())
        for warning in caught:
            print(f"{PROG}: {shown}: {warning.message}", file=sys.stderr)
    except (OSError, ValueError, MemoryError, RuntimeError, EOFError, ImportError) as exc:
        return hits, error_line(shown, exc)
    finally:
        progress.close()
    return hits, None


def _size(path: str) -> int | None:
    try:
        return os.path.getsize(path)
    except OSError:
        return None


def run_record_query(args: argparse.Namespace) -> int:
    if args.jobs > 1:
        print(f"{PROG}: --record reads files one at a time; leave out --jobs", file=sys.stderr)
        return EXIT_ERROR
    try:
        RecordScanner(args.record)
    except ValueError as exc:
        print(f"{PROG}: --record: {exc}", file=sys.stderr)
        return EXIT_ERROR
    names = args.files or ["-"]
    query = os.fsencode(args.xpath)
    found = failed = False
    for name in names:
        label = (STDIN_LABEL if name == "-" else name) if len(names) > 1 else None
        hits, error = query_file(name, args.record, query, args.mode, label, args.raw)
        if args.mode == "count" and error is None:
            sys.stdout.buffer.write(with_prefix(str(hits), label).encode("utf-8", "surrogateescape"))
        sys.stdout.flush()
        if error is not None:
            print(f"{PROG}: {error}", file=sys.stderr, flush=True)
            failed = True
        found = found or hits > 0
    if failed:
        return EXIT_ERROR
    return EXIT_FOUND if found else EXIT_NOT_FOUND
