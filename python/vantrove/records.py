"""Records from XML of any size: the ``tag`` elements of a file, a chunk at a time.

A dump of pages, a list of nodes: such files hold one long run of record
elements. :func:`iter_records` finds where each record starts and ends with a
byte scan, gathers whole records into chunks of about ``chunk_size`` bytes and
parses each chunk as a document of its own, so memory stays in proportion to
the chunk, not to the file, and the 4 GiB limit of one document applies to a
chunk only.
"""

from __future__ import annotations

import codecs
import contextlib
import io
import os
import re
import warnings
from collections.abc import Callable, Iterator, Mapping
from typing import IO, Any, cast

from _vantrove import Document, Element, RecordScan, parse, parse_span

from .compression import open_binary
from .remote import check_storage_options

__all__ = ["iter_records", "parse_size"]

_TAG_NAME = re.compile(r"[^\s<>/=\"'!?]+")
_SIZE = re.compile(r"\s*(\d+(?:\.\d*)?)\s*([KMGT]?i?B?)\s*", re.IGNORECASE)
_UNITS = {"": 1, "B": 1, "K": 10**3, "M": 10**6, "G": 10**9, "T": 10**12}
_DECLARED_ENCODING = re.compile(rb"<\?xml[^>]*?\sencoding\s*=\s*[\"']([A-Za-z][A-Za-z0-9._-]*)[\"']")


def parse_size(size: int | str) -> int:
    """Bytes from an int or a text such as ``"64 MiB"``, ``"1.5GB"`` or ``"4096"``."""
    if isinstance(size, bool):
        raise TypeError("a size must be an int or a str such as '64 MiB'")
    if isinstance(size, int):
        value = size
    elif isinstance(size, str):
        match = _SIZE.fullmatch(size)
        if not match:
            raise ValueError(f"not a size: {size!r} (try '64 MiB' or a number of bytes)")
        unit = match.group(2).upper()
        scale = _UNITS[unit[:1] if unit[:1] != "B" else ""]
        if "I" in unit:
            scale = 1 << (10 * "KMGT".index(unit[0]) + 10)
        value = int(float(match.group(1)) * scale)
    else:
        raise TypeError(f"a size must be an int or a str such as '64 MiB', not {type(size).__name__}")
    if value < 1:
        raise ValueError(f"a size must be at least one byte, not {size!r}")
    return value


class RecordScanner:
    """Finds the byte spans of top-level ``tag`` elements in a growing buffer.

    The scan follows what the parser does with the markup that can hide a
    start tag: comments, CDATA sections, processing instructions, DOCTYPE
    declarations and quoted attribute values are skipped whole, so a
    ``<tag`` inside them starts nothing. Records may contain ``tag`` elements;
    depth is counted, so only the outermost ones are records.

    The caller appends bytes to ``buffer`` and calls :meth:`scan`; everything
    before :meth:`keep_from` may then be dropped (tell the scanner with
    :meth:`dropped`). Offsets are absolute: ``base`` is the file offset of the
    buffer's first byte. With ``limit``, the scan ends at the first record
    that starts at or after that offset and records its offset in ``next``.

    The scan itself is the extension's (``_vantrove.RecordScan``), which reads
    the buffer without holding the interpreter lock.
    """

    def __init__(self, tag: str, *, base: int = 0, limit: int | None = None) -> None:
        if not isinstance(tag, str) or not _TAG_NAME.fullmatch(tag):
            raise ValueError(f"tag must be an element name such as 'page', not {tag!r}")
        self.tag = tag
        self._scan = RecordScan(tag, base=base, limit=limit)

    @property
    def base(self) -> int:
        return self._scan.base

    @property
    def limit(self) -> int | None:
        return self._scan.limit

    @property
    def done(self) -> bool:
        return self._scan.done

    @property
    def next(self) -> int | None:
        """With a limit, once done: where the first record past it starts (or the end of the input)."""
        return self._scan.next

    @property
    def truncated_at(self) -> int | None:
        """The file offset of a record cut off by the end of the input."""
        return self._scan.truncated_at

    @property
    def depth_open(self) -> bool:
        """Whether a record is open at the end of what was scanned."""
        return self._scan.depth > 0

    def keep_from(self) -> int:
        """Buffer bytes before this offset are no longer needed."""
        return self._scan.keep_from()

    def dropped(self, count: int) -> None:
        self._scan.dropped(count)

    def scan(self, buf: bytes | bytearray | memoryview, final: bool) -> list[tuple[int, int]]:
        """The buffer spans of the records completed in `buf`, in order."""
        return self._scan.scan(buf, final)


class _ByteReader(io.RawIOBase):
    """A raw binary reader over a function giving bytes, so that it can be buffered."""

    text = False  # whether the bytes are text encoded here (then UTF-8 whatever was declared)

    def __init__(self, read: Callable[[int], bytes]) -> None:
        self._read = read
        self._pending = b""

    def readable(self) -> bool:
        return True

    def readinto(self, target: Any) -> int:
        while not self._pending:
            self._pending = self._read(len(target))
            if not self._pending:
                return 0
        size = min(len(target), len(self._pending))
        target[:size] = self._pending[:size]
        self._pending = self._pending[size:]
        return size


def _buffered(stream: Any) -> io.BufferedReader:
    """`stream` as a buffered binary reader; text read from it is encoded as UTF-8."""

    def read(size: int) -> bytes:
        data = stream.read(size)
        if isinstance(data, str):
            reader.text = True
            return data.encode("utf-8", "surrogatepass")
        return bytes(data)

    reader = _ByteReader(read)
    return io.BufferedReader(reader, buffer_size=1 << 20)


def _transcoded(stream: IO[bytes], encoding: str) -> io.BufferedReader:
    """The UTF-8 bytes of `stream`, which is in `encoding`."""
    decoder = codecs.getincrementaldecoder(encoding)()

    def read(size: int) -> bytes:
        while True:
            data = stream.read(1 << 20)
            text = decoder.decode(data, final=not data)
            if text or not data:
                return text.encode("utf-8", "surrogatepass")

    return io.BufferedReader(_ByteReader(read), buffer_size=1 << 20)


def encoding_of(head: bytes, encoding: str | None) -> str:
    """The codec name for a file that starts with `head`: given, from a byte order mark or declared."""
    if encoding is None:
        if head.startswith((codecs.BOM_UTF32_LE, codecs.BOM_UTF32_BE)):
            encoding = "utf-32"
        elif head.startswith((codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE)):
            encoding = "utf-16"
        elif head.startswith(b"\x00<\x00?"):
            encoding = "utf-16-be"  # a declaration in UTF-16 without a byte order mark
        elif head.startswith(b"<\x00?\x00"):
            encoding = "utf-16-le"
        else:
            declared = _DECLARED_ENCODING.match(head.removeprefix(codecs.BOM_UTF8))
            encoding = declared.group(1).decode("ascii") if declared else "utf-8"
    return codecs.lookup(encoding).name


def byte_safe(encoding: str) -> bool:
    """Whether record tags of a file in `encoding` can be found in its raw bytes.

    True for UTF-8 and for single-byte encodings that keep ASCII as it is
    (Latin-1, Windows-1252, ...): there a '<' byte is always a '<'.
    """
    if encoding == "utf-8":
        return True
    try:
        text = bytes(range(256)).decode(encoding)
    except (UnicodeDecodeError, LookupError):
        return False
    return len(text) == 256 and text[:128] == bytes(range(128)).decode("ascii")


# The markup of a file's head that matters for the elements open at its end:
# end tags (group 1) and start tags (group 2), with what can hide them
# (comments, CDATA sections, processing instructions, the DOCTYPE) skipped whole.
_HEAD_TOKENS = re.compile(
    rb"<!--.*?-->|<!\[CDATA\[.*?\]\]>|<\?.*?\?>|<!DOCTYPE(?:[^\[>]|\[.*?\])*>"
    rb"|</([^\s>]+)\s*>"
    rb"|<([^\s/>!?]+)(?:\"[^\"]*\"|'[^']*'|[^'\">])*>",
    re.S,
)

# How much of a file's start is kept to find the elements around its records.
_MOST_HEAD = 1 << 20

# The start and end tags of the elements that enclose the records.
Scope = tuple[bytes, bytes]


def record_scope(head: bytes) -> Scope | None:
    """The elements open at the end of `head` (the bytes before the first record) as
    their start tags and their end tags, when one of them declares a namespace.

    A chunk of records is parsed inside these, so that namespace-aware queries
    see the declarations of the records' ancestors. Without a declaration
    there is nothing to see, and None leaves chunks as they are.
    """
    open_tags: list[tuple[bytes, bytes]] = []
    for token in _HEAD_TOKENS.finditer(head):
        closing, opening = token.group(1), token.group(2)
        if closing is not None:
            # Leniently, as the parser: an end tag closes up to its element.
            for k in range(len(open_tags) - 1, -1, -1):
                if open_tags[k][0] == closing:
                    del open_tags[k:]
                    break
        elif opening is not None and not token.group(0).endswith(b"/>"):
            open_tags.append((opening, token.group(0)))
    if not any(b"xmlns" in start for _, start in open_tags):
        return None
    return b"".join(start for _, start in open_tags), b"".join(b"</" + name + b">" for name, _ in reversed(open_tags))


def _parse_chunk(
    data: bytes | memoryview, first: int, last: int, encoding: str, unescape: bool, scope: Scope | None = None
) -> Document:
    if scope is not None:
        wrapped = scope[0] + data[first:last] + scope[1]
        return parse(wrapped if encoding == "utf-8" else wrapped.decode(encoding), unescape=unescape)
    if encoding == "utf-8":
        # The span is parsed in place (a read-only view is too): a copy of
        # each chunk would cost as much again in fresh pages as reading it did.
        if isinstance(data, memoryview):
            return parse(data[first:last], unescape=unescape)
        return parse_span(data, first, last, unescape=unescape)
    # Chunks of single-byte files are decoded here; the parser reads UTF-8.
    return parse(str(data[first:last], encoding), unescape=unescape)


class _ReadBuffer:
    """The memory that a plain file's chunks are read into, used again once nothing holds it.

    A document parsed from a chunk borrows the chunk's memory (through a
    read-only view), so the buffer is filled again only when no view of it
    is left: a bytearray with views cannot change size, which is the test.
    Otherwise the next chunk goes into a new buffer and the old one stays
    with the documents. Reading every chunk into new memory costs a page
    fault per page where the allocator hands large blocks straight back to
    the system (as in Dask's worker processes).
    """

    def __init__(self) -> None:
        self._buffer: bytearray | None = None
        self._view: memoryview | None = None

    def _unshared(self) -> bool:
        buffer = self._buffer
        if buffer is None:
            return False
        if self._view is not None:
            try:
                self._view.release()
            except BufferError:  # a document's view of it
                return False
            self._view = None
        try:
            buffer.append(0)
        except BufferError:
            return False
        del buffer[-1]
        return True

    def read(self, stream: io.BufferedReader, size: int) -> memoryview:
        """Up to `size` bytes from `stream` (fewer only at its end), as a read-only view."""
        if not self._unshared():
            self._buffer = bytearray(size)
        buffer = self._buffer
        assert buffer is not None
        if len(buffer) < size:
            buffer.extend(bytes(size - len(buffer)))
        got = 0
        with memoryview(buffer) as target:
            while got < size:
                count = stream.readinto(target[got:size])
                if not count:
                    break
                got += count
        self._view = memoryview(buffer)[:got].toreadonly()
        return self._view


def _rereadable(stream: Any) -> bool:
    """Whether `stream` is a plain file, where going back costs less than keeping a copy."""
    return isinstance(stream, io.BufferedReader) and isinstance(stream.raw, io.FileIO) and stream.seekable()


def record_runs(
    stream: IO[bytes],
    scanner: RecordScanner,
    *,
    chunk_size: int,
    progress: Callable[[], None] | None = None,
    head: bytearray | None = None,
) -> Iterator[tuple[bytes | memoryview, list[tuple[int, int]]]]:
    """Runs of whole records from `stream` (read from where it stands): the bytes read and the records' spans.

    The bytes begin where the unread part of the previous run began, so they
    may also hold what lies around the records: markup before them and a
    record that the next run completes. `head` collects the bytes dropped
    before the first run (up to a mebibyte; past that it is cleared).
    """
    collecting = head is not None
    rewind = _rereadable(stream)
    buffer = _ReadBuffer() if rewind else None
    carry = b""  # the unread tail of the last run, when the stream cannot go back
    carried = 0
    want = chunk_size
    while not scanner.done:
        data: bytes | memoryview
        if buffer is not None:
            data = buffer.read(cast(io.BufferedReader, stream), carried + want)
            final = len(data) <= carried
        else:
            fresh = stream.read(want)
            if isinstance(fresh, str):  # a file object opened in text mode
                fresh = fresh.encode("utf-8", "surrogatepass")
            final = not fresh
            data = carry + fresh if carry else bytes(fresh)
        spans = scanner.scan(data, final)
        if progress is not None:
            progress()
        if spans:
            collecting = False
            yield data, spans
        keep = scanner.keep_from()
        if collecting and head is not None:
            if len(head) + keep <= _MOST_HEAD:
                head += data[:keep]
            else:
                head.clear()
                collecting = False
        carried = len(data) - keep
        if rewind:
            if carried and not final:
                stream.seek(-carried, io.SEEK_CUR)
        else:
            carry = bytes(data[keep:])
        scanner.dropped(keep)
        # A record longer than a chunk: reading at least as much again as is
        # carried keeps the copying in proportion to the record.
        want = max(chunk_size, carried)
        del data
    if scanner.truncated_at is not None:
        warnings.warn(
            f"the input ends inside the <{scanner.tag}> record that starts at byte {scanner.truncated_at} "
            "(a cut-off file?); it was read as far as it goes",
            stacklevel=4,
        )


def record_chunks(
    stream: IO[bytes],
    tag: str,
    *,
    chunk_size: int,
    encoding: str,
    unescape: bool,
    scanner: RecordScanner | None = None,
    progress: Callable[[], None] | None = None,
    head: bytes | None = None,
    scoped: bool = True,
) -> Iterator[tuple[Document, list[Element]]]:
    """One parsed run of records of `stream` at a time: its document and the records in it.

    With `scoped`, chunks are parsed inside the elements around the records
    when those declare namespaces (see record_scope), at the cost of a copy
    of each chunk. `head` is the start of the file up to the first record,
    for a stream that does not start there; from the start, it is what comes
    before the first record.
    """
    # A run is parsed from the start of its first record to the end of its
    # last, what lies between them included. The records are then the
    # top-level `tag` elements, unless something between them holds records
    # (an element left open, say): then they are the outermost ones.
    top_level = f"/{tag}"
    outermost = f"//{tag}[not(ancestor::{tag})]"
    scanner = scanner or RecordScanner(tag)
    scope = record_scope(head) if head is not None else None
    # From the start of the file, its head is what comes before the first
    # record: the bytes the scan drops before the first run, and the first
    # run's own before its first record.
    if not scoped:
        head = b""
    dropped = bytearray() if head is None and scanner.base == 0 else None
    for data, spans in record_runs(stream, scanner, chunk_size=chunk_size, progress=progress, head=dropped):
        first, last = spans[0][0], spans[-1][1]
        if head is None:
            head = bytes(dropped) + data[:first] if dropped is not None and (dropped or scanner.base == 0) else b""
            scope = record_scope(head)
        document = _parse_chunk(data, first, last, encoding, unescape, scope)
        del data
        records = document.xpath(top_level) if scope is None else []
        if len(records) != len(spans):
            records = document.xpath(outermost)
        yield document, records
        # The next run may go into this one's memory once nothing holds it.
        del document, records


def _file_head(f: Any, tag: str, start: int, most: int = _MOST_HEAD) -> bytes:
    """The bytes of `f` before its first record, when they lie in its first `most` bytes and before `start`; else b""."""
    f.seek(0)
    data = f.read(min(start, most))
    scanner = RecordScanner(tag)
    spans = scanner.scan(data, False)
    if spans:
        return bytes(data[: spans[0][0]])
    return bytes(data[: scanner.keep_from()]) if scanner.depth_open else b""


class RecordSplitError(ValueError):
    """Byte ranges of a file cannot be read apart: a record tag is hidden across their boundary."""


def range_chunks(
    path: str | os.PathLike[str],
    tag: str,
    start: int,
    stop: int,
    *,
    chunk_size: int | str = "64 MiB",
    encoding: str = "utf-8",
    unescape: bool = True,
    check: bool = True,
    fs: Any = None,
    scoped: bool = True,
) -> Iterator[tuple[Document, list[Element]]]:
    """The chunks of the records that start in bytes [start, stop) of an uncompressed file.

    The file is opened from `fs`, an fsspec file system whose files can seek,
    when given, else from the local file system.

    The scan begins at `start` as if nothing were open there and reads
    through the last record starting before `stop`. Ranges that meet end to
    end then give every record exactly once, provided each range starts where
    the scan of the range before it says the next record starts; that is
    checked at the end, and a ValueError names the offset otherwise (a record
    tag inside a comment, CDATA section or record that spans the boundary).
    """
    size = parse_size(chunk_size)
    with open(path, "rb") if fs is None else fs.open(path, "rb") as f:
        head = (_file_head(f, tag, start) if start > 0 else None) if scoped else b""
        f.seek(start)
        scanner = RecordScanner(tag, base=start, limit=stop)
        yield from record_chunks(
            f, tag, chunk_size=size, encoding=encoding, unescape=unescape, scanner=scanner, head=head, scoped=scoped
        )
        if not check:
            return
        # Where the next range will begin: the first record start its own scan finds.
        f.seek(stop)
        probe = RecordScanner(tag, base=stop, limit=stop)
        for _ in record_chunks(
            f, tag, chunk_size=min(size, 1 << 20), encoding=encoding, unescape=unescape, scanner=probe, scoped=False
        ):
            pass
    if probe.next != scanner.next:
        raise RecordSplitError(
            f"{os.fsdecode(path) if fs is None else fs.unstrip_protocol(path)}: records cannot be split at byte {stop}: the scan from there finds a <{tag}> "
            f"start tag at byte {probe.next}, but the record before it ends elsewhere (a record tag inside a "
            "comment, CDATA section or record that crosses the boundary); choose another blocksize, or None"
        )


def _text_stream(source: Any) -> IO[bytes] | None:
    """A reader for XML given as text or bytes rather than as a path or file."""
    if isinstance(source, (bytes, bytearray)):
        return io.BytesIO(bytes(source))
    if isinstance(source, str) and source.lstrip().startswith("<"):
        return io.BytesIO(source.encode("utf-8", "surrogatepass"))
    return None


@contextlib.contextmanager
def open_xml(
    source: Any,
    compression: str | None = "infer",
    encoding: str | None = None,
    storage_options: Mapping[str, Any] | None = None,
) -> Iterator[tuple[IO[bytes], IO[bytes] | None, str]]:
    """(reader, raw file, encoding) for streaming `source`.

    The reader gives the file's bytes, decompressed, in UTF-8 or in the
    single-byte `encoding` it names (other encodings are converted to UTF-8
    as they are read). The raw file is the file opened from a path, whose
    position tells how much of it has been read; None for other sources.
    A URL is read through fsspec with `storage_options`.
    """
    check_storage_options(source, storage_options)
    text = _text_stream(source)
    with open_binary(
        text if text is not None else source, None if text is not None else compression, storage_options
    ) as (stream, raw):
        if not hasattr(stream, "peek"):
            stream = _buffered(stream)
        head = stream.peek(4096)[:4096]
        if getattr(getattr(stream, "raw", None), "text", False):
            codec = "utf-8"  # already decoded by the file object
        else:
            codec = encoding_of(head, encoding)
        if not byte_safe(codec):
            stream = _transcoded(stream, codec)
            codec = "utf-8"
        yield stream, raw, codec


def open_records(
    source: Any,
    tag: str,
    *,
    chunk_size: int | str = "64 MiB",
    compression: str | None = "infer",
    encoding: str | None = None,
    unescape: bool = True,
    storage_options: Mapping[str, Any] | None = None,
    scoped: bool = True,
) -> Iterator[tuple[Document, list[Element]]]:
    """Each parsed chunk of `source`, as its document and the records in it; see iter_records.

    `scoped` False spares the copy that parsing records inside their
    ancestors' namespace declarations costs, for readers that never query by
    namespace.
    """
    size = parse_size(chunk_size)
    RecordScanner(tag)  # checks the tag before anything is opened
    with open_xml(source, compression, encoding, storage_options) as (stream, _, codec):
        yield from record_chunks(stream, tag, chunk_size=size, encoding=codec, unescape=unescape, scoped=scoped)


def iter_records(
    source: str | os.PathLike[str] | bytes | bytearray | IO[bytes] | IO[str],
    tag: str,
    *,
    chunk_size: int | str = "64 MiB",
    compression: str | None = "infer",
    encoding: str | None = None,
    unescape: bool = True,
    storage_options: Mapping[str, Any] | None = None,
) -> Iterator[Element]:
    """Yields each ``tag`` element of an XML file in document order, in bounded memory.

    For files too large to parse whole (4 GiB and more, or more than memory):
    the file is read ``chunk_size`` bytes at a time, the records found so far
    are parsed together as one small document, and their elements are yielded
    before the next chunk is read. Memory stays about a few times
    ``chunk_size`` (a record larger than that is held whole).

    Parameters
    ----------
    source:
        A path (``str`` or ``os.PathLike``); a URL read through fsspec
        (``"s3://bucket/dump.xml.gz"``, ``"https://..."``, ``"memory://..."``,
        ``"file://..."``: any ``str`` starting with ``protocol://``); a file
        object (binary or text); or the XML itself as ``bytes``/``bytearray``
        or as a ``str`` starting with ``<``.
    tag:
        The record element's name, such as ``"page"``, prefix included when
        the file writes one (``"osm:node"``). Records are the outermost
        ``tag`` elements, wherever they are; a ``tag`` element inside a
        record is part of that record.
    chunk_size:
        Bytes read and parsed at a time: an int or a text such as
        ``"64 MiB"`` or ``"1 GB"``.
    compression:
        ``"infer"`` (the default) decompresses a path or URL ending in
        ``.gz``, ``.bz2``, ``.xz`` or ``.zst``; ``"gzip"``, ``"bz2"``, ``"xz"`` or
        ``"zstd"`` name the format (also for file objects); None reads the
        bytes as they are.
    encoding:
        The file's encoding; by default from a byte order mark or the XML
        declaration, else UTF-8.
    unescape:
        Whether character and entity references in text and attribute values
        are decoded (``&amp;`` gives ``&``), as by the parser's option of
        the same name.
    storage_options:
        For a URL: options of its fsspec file system (credentials, endpoint,
        HTTP headers, ...), as in pandas. Reading URLs needs fsspec
        (``pip install 'vantrove[remote]'``), and each protocol may need its
        own package (``s3fs`` for ``s3://``, ``gcsfs`` for ``gs://``,
        ``aiohttp`` for ``http(s)://``). Given with anything but a URL, they
        raise ``ValueError``.

    Each yielded ``Element`` belongs to the document of its chunk, parsed
    from the first record of the chunk to the end of its last, what lies
    between records included.
    Relative queries (``rec.xpath("revision/text")``, ``".//link"``) stay
    inside the record; an absolute one (``"//link"``) reaches the whole chunk.
    When the elements around the records declare namespaces (``<feed
    xmlns="...">``), the chunk is parsed inside copies of their start tags,
    so ``rec.xpath("a:title", namespaces=...)`` sees those declarations and
    ``rec.getparent()`` is the enclosing element; otherwise records have no
    parent.

    How records are found
    ---------------------
    A record starts at ``<tag`` followed by whitespace, ``>`` or ``/>`` and
    ends at its matching end tag; other elements between records are left
    out. The scan skips comments, CDATA sections, processing instructions and
    the DOCTYPE declaration, so a record tag written inside them starts
    nothing, as in the parser. A ``<tag`` inside a quoted attribute value
    (which XML does not allow) is skipped too. The tag name in text is
    always escaped (``&lt;page&gt;``) and is not a tag. A file that ends
    inside a record gives that record as far as it goes, with a warning.
    """
    for _, records in open_records(
        source,
        tag,
        chunk_size=chunk_size,
        compression=compression,
        encoding=encoding,
        unescape=unescape,
        storage_options=storage_options,
    ):
        yield from records
