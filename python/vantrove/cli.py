"""The ``vantrove`` command line: query, validate, format and stats.

Exit status follows grep: 0 when something was found (or every file is
valid), 1 when nothing was found (or a file has problems), 2 on any error.
Errors are one line on standard error, never a traceback.

Files are read as bytes in the encoding their byte order mark or XML
declaration names, and references in them are decoded (--raw keeps them as
written); a file whose bytes do not decode fails only where its text has to be
printed. Output is written as UTF-8 whatever the locale, since it is XML or
text taken from XML.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import decimal
import errno
import math
import os
import signal
import sys
import time
from collections.abc import Callable, Iterator, Mapping, Sequence
from dataclasses import dataclass
from typing import IO, Any, Literal

import _vantrove
from vantrove import __version__
from vantrove.compression import open_binary

PROG = "vantrove"
STDIN_LABEL = "(standard input)"
EXIT_FOUND = 0
EXIT_NOT_FOUND = 1
EXIT_ERROR = 2
EXIT_INTERRUPTED = 130  # 128 + SIGINT, what a shell reports for a command stopped by Ctrl-C
# A progress bar is worth drawing only for several files, and only once the
# run has lasted this long; quick runs never show one.
PROGRESS_MIN_FILES = 2
PROGRESS_DELAY_SECONDS = 1.0


@dataclass(frozen=True)
class Source:
    """One input: a named file, or standard input already read by the main process."""

    label: str
    path: str | None
    data: bytes = b""


@dataclass
class Outcome:
    """What one input gave, as plain values so that it crosses process boundaries."""

    output: str = ""
    # Something was selected (query) or a problem was reported (validate).
    hit: bool = False
    # One line for standard error, already prefixed with the input's label.
    error: str | None = None
    # stats: size in bytes, element count, parse time in seconds.
    numbers: tuple[int, int, float] | None = None


@dataclass(frozen=True)
class QueryTask:
    query: bytes
    mode: Literal["xml", "pretty", "text", "string", "count"]
    with_label: bool
    raw: bool = False


@dataclass(frozen=True)
class ValidateTask:
    # The XML 1.0 well-formedness rules, or (nesting_only) tag nesting alone.
    nesting_only: bool = False


@dataclass(frozen=True)
class StatsTask:
    pass


@dataclass(frozen=True)
class FormatTask:
    pretty: bool
    raw: bool = False


Task = QueryTask | ValidateTask | StatsTask | FormatTask


def read_source(source: Source) -> bytes:
    if source.path is None:
        return source.data
    # A file named .gz, .bz2, .xz or .zst is decompressed.
    with open_binary(source.path) as (f, _):
        return f.read()


def error_line(label: str, exc: BaseException) -> str:
    if isinstance(exc, UnicodeDecodeError):
        bad = exc.object[exc.start : exc.start + 1]
        shown = f"byte 0x{bad[0]:02x}: " if bad else ""
        return f"{label}: text is not valid UTF-8 ({shown}{exc.reason})"
    if isinstance(exc, OSError) and exc.strerror:
        return f"{label}: {exc.strerror}"
    if isinstance(exc, MemoryError):
        return f"{label}: out of memory"
    return f"{label}: {exc}"


def with_prefix(text: str, label: str | None) -> str:
    """Ends `text` with exactly one line feed and, given a label, starts every line with it."""
    if not text.endswith("\n"):
        text += "\n"
    if label is None:
        return text
    # Split at line feeds only: str.splitlines would also break at a carriage
    # return or U+2028 inside a value and put a label in the middle of it.
    return "".join(f"{label}:{line}\n" for line in text[:-1].split("\n"))


def xpath_number(value: float) -> str:
    """A number as XPath's string() writes it: no exponent, no trailing .0."""
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "Infinity" if value > 0 else "-Infinity"
    if value.is_integer():
        return str(int(value))
    return format(decimal.Decimal(repr(value)), "f")


def run_query(data: bytes, task: QueryTask, outcome: Outcome, label: str) -> None:
    doc = _vantrove.parse(data, unescape=not task.raw)
    prefix = label if task.with_label else None
    if task.mode == "string":
        text = doc.xpath_string(task.query)
        outcome.hit = text != ""
        if outcome.hit:
            outcome.output = with_prefix(text, prefix)
        return
    value = doc.evaluate(task.query)
    if not isinstance(value, list):
        # A number, string or boolean prints as its string, whatever the
        # mode, as xmllint --xpath does; it counts as found when true.
        shown = (
            xpath_number(value)
            if isinstance(value, float)
            else str(value).lower()
            if isinstance(value, bool)
            else value
        )
        outcome.hit = bool(value) and not (isinstance(value, float) and math.isnan(value))
        outcome.output = with_prefix(shown, prefix)
        return
    results = value
    outcome.hit = bool(results)
    if task.mode == "count":
        outcome.output = with_prefix(str(len(results)), prefix)
        return
    parts = []
    try:
        for node in results:
            if task.mode == "text":
                parts.append(with_prefix(node.text, prefix))
            else:
                parts.append(with_prefix(node.to_xml(task.mode == "pretty"), prefix))
    finally:
        # What could be printed before a failing result still is, as grep does.
        outcome.output = "".join(parts)


def run_validate(data: bytes, task: ValidateTask, outcome: Outcome, label: str) -> None:
    problems = _vantrove.validate(data, strict=not task.nesting_only)
    outcome.hit = bool(problems)
    outcome.output = "".join(f"{label}: {message}\n" for message in problems)


def run_stats(data: bytes, outcome: Outcome, label: str) -> None:
    start = time.perf_counter()
    doc = _vantrove.parse(data)
    seconds = time.perf_counter() - start
    outcome.numbers = (len(data), doc.element_count, seconds)
    outcome.output = f"{label}: {stats_summary(*outcome.numbers)}\n"


def run_format(data: bytes, task: FormatTask, outcome: Outcome) -> None:
    doc = _vantrove.parse(data, unescape=not task.raw, comments=True)
    outcome.output = with_prefix(doc.to_xml(task.pretty), None)


def stats_summary(size: int, elements: int, seconds: float) -> str:
    rate = f"{size / seconds / 1e6:.1f} MB/s" if seconds > 0 else "- MB/s"
    return f"{size} bytes, {elements} elements, parsed in {seconds * 1e3:.3f} ms, {rate}"


def process(source: Source, task: Task) -> Outcome:
    """Reads and handles one input; runs in a worker process when --jobs is above 1."""
    outcome = Outcome()
    try:
        data = read_source(source)
        match task:
            case QueryTask():
                run_query(data, task, outcome, source.label)
            case ValidateTask():
                run_validate(data, task, outcome, source.label)
            case StatsTask():
                run_stats(data, outcome, source.label)
            case FormatTask():
                run_format(data, task, outcome)
    except (OSError, ValueError, MemoryError, RuntimeError) as exc:
        # ValueError covers an over-nested query and UnicodeDecodeError.
        outcome.error = error_line(source.label, exc)
    return outcome


def ignore_interrupts() -> None:
    # Ctrl-C reaches the whole process group; only the main process reports it.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def progress_wanted(stream: IO[str], count: int, environ: Mapping[str, str]) -> bool:
    """A bar only on an interactive terminal, never in a pipe, a file or a CI log."""
    if count < PROGRESS_MIN_FILES or environ.get("CI") or environ.get("TERM") == "dumb":
        return False
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


class Progress:
    """A tqdm bar on standard error, or nothing when tqdm is missing or a bar is not wanted."""

    def __init__(self, count: int) -> None:
        self.bar: Any = None
        if not progress_wanted(sys.stderr, count, os.environ):
            return
        try:
            # Whether tqdm ships type information depends on its version.
            from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]
        except ImportError:
            return
        self.bar = tqdm(total=count, file=sys.stderr, unit="file", leave=False, delay=PROGRESS_DELAY_SECONDS)

    def write(self, emit: Callable[[], None]) -> None:
        # Until its delay has passed the bar is not drawn, and tqdm's write
        # mode would draw it; afterwards the bar is cleared while results go
        # to what may be the same terminal.
        if self.bar is None or self.bar.format_dict["elapsed"] < PROGRESS_DELAY_SECONDS:
            emit()
        else:
            with self.bar.external_write_mode(file=sys.stderr):
                emit()

    def advance(self) -> None:
        if self.bar is not None:
            self.bar.update(1)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def outcomes(sources: Sequence[Source], task: Task, jobs: int) -> Iterator[Outcome]:
    """One outcome per source, in the order of the sources."""
    workers = min(jobs, len(sources))
    if workers <= 1:
        for source in sources:
            yield process(source, task)
        return
    pool = concurrent.futures.ProcessPoolExecutor(max_workers=workers, initializer=ignore_interrupts)
    try:
        # Everything is submitted before anything else starts a thread, so the
        # workers are forked from a single-threaded process.
        futures = [pool.submit(process, source, task) for source in sources]
        for future in futures:
            yield future.result()
    finally:
        pool.shutdown(wait=True, cancel_futures=True)


def emit_outcome(outcome: Outcome) -> None:
    if outcome.output:
        # surrogateescape gives undecodable file names back their own bytes.
        sys.stdout.buffer.write(outcome.output.encode("utf-8", "surrogateescape"))
    if outcome.error is not None:
        sys.stdout.flush()
        print(f"{PROG}: {outcome.error}", file=sys.stderr, flush=True)


def run(sources: Sequence[Source], task: Task, jobs: int) -> list[Outcome]:
    progress = Progress(len(sources))
    done: list[Outcome] = []
    try:
        for outcome in outcomes(sources, task, jobs):
            progress.write(lambda: emit_outcome(outcome))
            progress.advance()
            outcome.output = ""  # written; only the verdict is kept
            done.append(outcome)
        sys.stdout.flush()
    finally:
        progress.close()
    return done


def gather_sources(names: Sequence[str]) -> list[Source]:
    sources = []
    for name in names or ["-"]:
        if name == "-":
            if sys.stdin is None:
                raise OSError(errno.EBADF, "standard input is closed")
            # Read here, once: workers cannot share the main process's stdin.
            sources.append(Source(STDIN_LABEL, None, sys.stdin.buffer.read()))
        else:
            sources.append(Source(name, name))
    return sources


def cmd_query(args: argparse.Namespace) -> int:
    # os.fsencode returns the query's own bytes even when the command line was
    # not valid UTF-8, which a str could not carry into the module.
    query = os.fsencode(args.xpath)
    try:
        # An invalid query is an error before any file is read.
        _vantrove.parse(b"").evaluate(query)
    except ValueError as exc:
        print(f"{PROG}: {exc}", file=sys.stderr)
        return EXIT_ERROR
    if args.record is not None:
        from vantrove.record_query import run_record_query

        return run_record_query(args)
    sources = gather_sources(args.files)
    task = QueryTask(query, args.mode, with_label=len(sources) > 1, raw=args.raw)
    done = run(sources, task, args.jobs)
    if any(o.error for o in done):
        return EXIT_ERROR
    return EXIT_FOUND if any(o.hit for o in done) else EXIT_NOT_FOUND


def cmd_validate(args: argparse.Namespace) -> int:
    done = run(gather_sources(args.files), ValidateTask(args.nesting_only), args.jobs)
    if any(o.error for o in done):
        return EXIT_ERROR
    return EXIT_NOT_FOUND if any(o.hit for o in done) else EXIT_FOUND


def cmd_stats(args: argparse.Namespace) -> int:
    done = run(gather_sources(args.files), StatsTask(), args.jobs)
    measured = [o.numbers for o in done if o.numbers is not None]
    if len(done) > 1 and measured:
        size, elements, seconds = (sum(column) for column in zip(*measured))
        total = f"total ({len(measured)} files): {stats_summary(int(size), int(elements), seconds)}\n"
        emit_outcome(Outcome(output=total))
        sys.stdout.flush()
    return EXIT_ERROR if any(o.error for o in done) else EXIT_FOUND


def cmd_format(args: argparse.Namespace) -> int:
    done = run(gather_sources([args.file]), FormatTask(pretty=not args.compact, raw=args.raw), 1)
    return EXIT_ERROR if any(o.error for o in done) else EXIT_FOUND


def positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {text!r}")
    return value


EXIT_STATUS_HELP = "exit status: 0 found or valid, 1 nothing found or invalid, 2 error"


def build_parser() -> tuple[argparse.ArgumentParser, dict[str, argparse.ArgumentParser]]:
    formatter = argparse.RawDescriptionHelpFormatter
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Query, check, format and measure XML files with Vantrove.",
        epilog="examples:\n"
        "  vantrove query --text \"//book[@lang='en']/title\" catalog.xml\n"
        "  vantrove query --count //book *.xml\n"
        "  vantrove validate --jobs 4 *.xml\n"
        "  curl -s URL | vantrove format\n\n"
        f"{EXIT_STATUS_HELP}\n"
        "'vantrove COMMAND --help' describes each command.",
        formatter_class=formatter,
    )
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    files_help = "XML files to read; '-' or none reads standard input"
    raw_help = "keep character and entity references as written instead of decoding them"
    jobs_help = "spread the files over N worker processes (default 1); output keeps the order of the files"

    query = commands.add_parser(
        "query",
        help="print the nodes an XPath query selects, or its value",
        description="Print the nodes that XPATH selects in each file, one after another.\n"
        "A query whose value is a number, string or boolean (count(//book)) prints it.\n\n"
        "By default each node is written as compact XML, which keeps the layout of\n"
        "the source; --pretty indents it instead (best for files written on one line).\n"
        "Every result ends with one line feed. With several files each output line\n"
        "starts with the file name and a colon, as with grep -H.\n\n"
        "Attribute nodes print as empty lines in the XML form; --text prints their\n"
        "values, --string the value of the first one. An invalid query is an error\n"
        "(exit status 2).",
        epilog=f"{EXIT_STATUS_HELP}\n(found: at least one node selected, or a non-empty string with --string)",
        formatter_class=formatter,
    )
    query.add_argument("xpath", metavar="XPATH", help="the query, e.g. \"//book[@lang='en']/title\"")
    query.add_argument("files", metavar="FILE", nargs="*", help=files_help)
    mode = query.add_mutually_exclusive_group()
    mode.add_argument(
        "--pretty", dest="mode", action="store_const", const="pretty", help="print each node as indented XML"
    )
    mode.add_argument("--text", dest="mode", action="store_const", const="text", help="print the text inside each node")
    mode.add_argument(
        "--string",
        dest="mode",
        action="store_const",
        const="string",
        help="print the string value of the first node, once per file (nothing when it is empty)",
    )
    mode.add_argument(
        "--count", dest="mode", action="store_const", const="count", help="print the number of nodes per file"
    )
    query.set_defaults(mode="xml")
    query.add_argument("-j", "--jobs", type=positive_int, default=1, metavar="N", help=jobs_help)
    query.add_argument("--raw", action="store_true", help=raw_help)
    query.add_argument(
        "--record",
        metavar="TAG",
        help="stream each file as TAG records (files of any size) and query each record as a document "
        "of its own; --count gives the total per file",
    )
    query.set_defaults(handler=cmd_query)

    validate = commands.add_parser(
        "validate",
        help="check that files are well-formed XML",
        description="Check each file against the well-formedness rules of XML 1.0 and print\n"
        "'FILE: line L, column C: message' for every problem (at most 100 per file, then\n"
        "a count). Files without problems print nothing. Not checked: validity against a\n"
        "DTD or schema, external entities, namespaces.",
        epilog=f"{EXIT_STATUS_HELP}",
        formatter_class=formatter,
    )
    validate.add_argument("files", metavar="FILE", nargs="*", help=files_help)
    validate.add_argument(
        "--nesting-only",
        action="store_true",
        help="only check that start and end tags nest (faster, finds far less)",
    )
    validate.add_argument("-j", "--jobs", type=positive_int, default=1, metavar="N", help=jobs_help)
    validate.set_defaults(handler=cmd_validate)

    fmt = commands.add_parser(
        "format",
        help="write a document back as XML",
        description="Parse FILE and write it back with an XML declaration, indented by two\n"
        "spaces per level. Whitespace between elements is replaced by the new\n"
        "indentation; text mixed with elements is written as it stands, so\n"
        "formatting twice gives what formatting once gives. Comments, processing\n"
        "instructions and the document type declaration are kept. --compact adds\n"
        "no layout and keeps the file's own; with --raw too, text and attribute\n"
        "values come back as written.",
        epilog="exit status: 0 written, 2 error",
        formatter_class=formatter,
    )
    fmt.add_argument(
        "file", metavar="FILE", nargs="?", default="-", help="XML file to read; '-' or none reads standard input"
    )
    fmt.add_argument("--compact", action="store_true", help="add no line feeds or indentation of its own")
    fmt.add_argument("--raw", action="store_true", help=raw_help)
    fmt.set_defaults(handler=cmd_format)

    stats = commands.add_parser(
        "stats",
        help="print size, element count, parse time and throughput",
        description="Parse each file and print its size, its number of elements, the time the\n"
        "parse took and the throughput (MB/s, 10^6 bytes per second). Several files\n"
        "also get a total line. Reading the file is not part of the time.",
        epilog="exit status: 0 measured, 2 error",
        formatter_class=formatter,
    )
    stats.add_argument("files", metavar="FILE", nargs="*", help=files_help)
    stats.add_argument("-j", "--jobs", type=positive_int, default=1, metavar="N", help=jobs_help)
    stats.set_defaults(handler=cmd_stats)
    return parser, {"query": query, "validate": validate, "format": fmt, "stats": stats}


def parse_arguments(argv: Sequence[str] | None) -> argparse.Namespace:
    parser, commands = build_parser()
    arguments = sys.argv[1:] if argv is None else list(argv)
    args, extras = parser.parse_known_args(arguments)
    if not extras:
        return args
    if arguments[0] != args.command:
        parser.error(f"unrecognized arguments: {' '.join(extras)}")
    # Options after the files, as grep takes them: `vantrove query //a *.xml --count`.
    return commands[args.command].parse_intermixed_args(arguments[1:])


def silence_stdout() -> None:
    # The interpreter flushes stdout once more at exit; pointing it at
    # /dev/null keeps that flush from failing on the closed pipe again.
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, ValueError):
        pass


def main(argv: Sequence[str] | None = None) -> int:
    try:
        args = parse_arguments(argv)
        handler: Callable[[argparse.Namespace], int] = args.handler
        return handler(args)
    except BrokenPipeError:
        silence_stdout()
        print(f"{PROG}: output closed before everything was written (broken pipe)", file=sys.stderr)
        return EXIT_ERROR
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except concurrent.futures.BrokenExecutor:
        print(f"{PROG}: a worker process ended unexpectedly", file=sys.stderr)
        return EXIT_ERROR
    except OSError as exc:
        # Standard input or output failing as a whole (a closed descriptor, a full disk).
        print(f"{PROG}: {exc.strerror or exc}", file=sys.stderr)
        return EXIT_ERROR
