"""XML files to a Dask DataFrame, parsed where the tasks run: one partition per
file, or, for files of records, one per byte range of a file.

Needs ``pip install 'vantrove[dask]'`` (dask[dataframe], distributed, pandas).
"""

from __future__ import annotations

import contextlib
import glob
import os
from collections.abc import Callable, Iterator, Mapping, Sequence
from typing import Any, NamedTuple

try:
    import dask.dataframe as dd
    import pandas as pd
except ImportError as err:  # pragma: no cover - depends on the environment
    raise ImportError("vantrove.dask needs dask and pandas: pip install 'vantrove[dask]'") from err

from _vantrove import Document, Element

from .compression import compression_of
from .records import RecordSplitError, byte_safe, encoding_of, open_records, parse_size, range_chunks
from .remote import check_storage_options, is_url, url_files
from .tables import _read_frame, _record_frame

__all__ = ["read_xml"]


def read_xml(
    paths: str | os.PathLike[str] | Sequence[str | os.PathLike[str]],
    xpath: str | None = None,
    *,
    columns: Sequence[str] | None = None,
    fields: Mapping[str, str] | None = None,
    dtype: Mapping[str, Any] | None = None,
    converters: Mapping[str, Callable[[str], Any]] | None = None,
    parse_dates: Any = None,
    encoding: str | None = None,
    record: str | None = None,
    blocksize: int | str | None = "256 MiB",
    chunk_size: int | str = "1 MiB",
    compression: str | None = "infer",
    unescape: bool = True,
    storage_options: Mapping[str, Any] | None = None,
) -> dd.DataFrame:
    """Reads XML files into a Dask DataFrame: one partition per file, or per byte range with ``record``.

    ``paths`` is a glob pattern (``"data/*.xml"``), one path, or a list of
    paths; a pattern's matches are taken in sorted order. Each file is read by
    its own task with :func:`vantrove.read_xml`, and the other arguments mean
    what they mean there. Tasks return plain pandas frames, so the work runs on
    any scheduler, a ``distributed`` cluster included; there every worker must
    be able to open the files under the same (absolute) paths. Compressed
    files (``compression``, as in :func:`vantrove.read_xml`) are decompressed
    by the task that reads them.

    Object stores and other remote files
    ------------------------------------
    ``paths`` may instead be URLs read through fsspec, as with
    ``dask.dataframe.read_csv``: one URL (``"s3://bucket/dump.xml"``,
    ``"https://example.org/data.xml.gz"``, ``"gs://..."``, ``"memory://..."``,
    ``"file://..."``), a pattern with ``*`` (``"s3://bucket/2024/*.xml"``,
    expanded once on the client, in sorted order) or a list of URLs of one
    protocol. ``storage_options`` (credentials, endpoint, HTTP headers, ...)
    go to fsspec's file system, which the tasks carry to the workers, so
    each worker reads its files straight from the store. This needs fsspec
    (``pip install 'vantrove[remote]'``) and the protocol's own package
    (``s3fs``, ``gcsfs``; ``aiohttp`` for ``http(s)://``). URLs and local
    paths cannot be mixed in one call, and ``storage_options`` with local
    paths raise ``ValueError``.

    One huge file
    -------------
    With ``record="page"`` the files are read as runs of ``page`` records
    (``xpath`` and ``fields`` then apply to each record, as in
    ``vantrove.read_xml(record=...)``) and each uncompressed file is split into
    byte ranges of ``blocksize`` bytes, one partition each: a task opens the
    file, seeks to its range's first byte, starts at the first record start
    tag at or after it and reads through the last record that starts before
    the range's end, so every record is read exactly once and no task holds
    more than its range (plus one record) of the file. The boundary is checked
    against the scan of the range before it: should a record tag inside a
    comment, a CDATA section or a nested record span a boundary, that task
    raises ``ValueError`` rather than read a record twice or miss one.

    A remote file is split the same way, by its size as the file system
    reports it and by seeking in it (ranged reads: an HTTP server must
    answer ``Range`` requests); a file whose size is unknown or that cannot
    seek is one partition.

    A frame computed whole into one process travels from the workers to the
    client; on one machine, ``Client(cluster, direct_to_workers=True)`` has
    the client fetch it from the workers rather than through the scheduler,
    which is several times faster for frames of tens of megabytes.

    A compressed file cannot be entered in the middle, so it is one partition,
    read as a stream by one task (as with ``dask.dataframe.read_csv``); so is
    every file when ``blocksize`` is None, and a file in an encoding other
    than UTF-8 or a single-byte one (UTF-16, for instance). Records are
    parsed ``chunk_size`` bytes at a time in every case.

    Column names and types (Dask's ``meta``) are fixed before anything is
    computed:

    - when ``dtype`` gives a type for every column, and the columns are known
      from ``columns``, from ``fields`` or else from ``dtype``'s own keys,
      no file is read up front (nor does the client need to see the files);
    - otherwise the first file that has rows is read here, on the client, and
      its columns and inferred types stand for all files; with ``record``,
      only the records in the first 16 MiB of the first file with rows are.

    Every file is then converted to those types. A file whose values do not fit
    (``"2.5"`` in a column read as ``int64``, a missing value in an ``int64``
    or ``bool`` column) or that has columns the others lack raises
    ``ValueError`` naming the file; give ``dtype`` (or ``columns``) to settle
    it. A file or range without rows gives an empty partition. Each partition
    has its own index starting at 0, as with ``dask.dataframe.read_csv``.
    """
    fs, files = _expand(paths, storage_options)
    known = list(columns) if columns is not None else list(fields) if fields is not None else None
    if xpath is None and record is None:
        xpath = "./*"
    options = {
        "xpath": xpath,
        "record": record,
        "chunk_size": parse_size(chunk_size),
        "compression": compression,
        "unescape": unescape,
        "fields": dict(fields) if fields is not None else None,
        "converters": dict(converters) if converters is not None else None,
        "parse_dates": parse_dates,
        "encoding": encoding,
        "user_columns": known is not None,
    }
    if record is None:
        parts = [_Part(path, fs=fs) for path in files]
    else:
        parts = _record_parts(fs, files, blocksize, options)
    meta = _meta_from_dtype(known, dtype, converters, parse_dates)
    if meta is None:
        meta = _meta_from_files(parts, columns, dtype, options)
    else:
        options["user_columns"] = True  # the columns dtype names are the ones chosen
    options["meta"] = meta
    frame: dd.DataFrame = dd.from_map(_read_partition, parts, options=options, meta=meta, label="vantrove-read-xml")
    return frame


class _Part(NamedTuple):
    """What one task reads: a whole file, or the records starting in bytes [start, stop).

    `fs` is the fsspec file system of a remote file (`path` is then its path
    there), None for a local one.
    """

    path: str
    start: int | None = None
    stop: int | None = None
    encoding: str = "utf-8"
    fs: Any = None

    def name(self) -> str:
        """The file as the user named it, and the range read, for messages."""
        name = self.path if self.fs is None else self.fs.unstrip_protocol(self.path)
        return name if self.start is None else f"{name} (bytes {self.start}-{self.stop})"


# With record=, the client infers column types from the records this far into the first file.
_SAMPLE_BYTES = 16 << 20


def _record_parts(fs: Any, files: list[str], blocksize: int | str | None, options: dict[str, Any]) -> list[_Part]:
    block = None if blocksize is None else parse_size(blocksize)
    parts = []
    for path in files:
        if block is None or compression_of(path, options["compression"]) is not None:
            parts.append(_Part(path, fs=fs))
            continue
        if fs is not None:
            parts.extend(_remote_ranges(fs, path, block, options["encoding"]))
            continue
        with open(path, "rb") as f:
            codec = encoding_of(f.read(4096), options["encoding"])
            size = f.seek(0, os.SEEK_END)
        if not byte_safe(codec):
            parts.append(_Part(path))
            continue
        parts.extend(_Part(path, start, min(start + block, size), codec) for start in range(0, max(size, 1), block))
    return parts


def _remote_ranges(fs: Any, path: str, block: int, encoding: str | None) -> list[_Part]:
    """The parts of a remote file: byte ranges when its size is known and it can seek, else the whole file."""
    whole = [_Part(path, fs=fs)]
    size = fs.size(path)
    if size is None or size <= block:
        return whole
    # Without a cache only the head and one byte are read here, not a block
    # of megabytes each; the file is opened as the tasks will open it.
    with fs.open(path, "rb", cache_type="none") as f:
        codec = encoding_of(f.read(4096), encoding)
        if not byte_safe(codec) or not _can_seek(f, size):
            return whole
    return [_Part(path, start, min(start + block, size), codec, fs) for start in range(0, size, block)]


def _can_seek(f: Any, size: int) -> bool:
    """Whether reading `f` can start anywhere: streams refuse to seek, and some
    HTTP servers ignore ranges (fsspec then refuses the read)."""
    try:
        f.seek(size - 1)
        return len(f.read(1)) == 1
    except (OSError, ValueError, NotImplementedError):
        return False


@contextlib.contextmanager
def _source(part: _Part, compression: str | None) -> Iterator[tuple[Any, str | None]]:
    """(source, compression) for reading a whole file: a local path as it is, a remote file opened."""
    if part.fs is None:
        yield part.path, compression
        return
    with part.fs.open(part.path, "rb") as f:
        # The file object has no name to infer from.
        yield f, compression_of(part.path, compression)


def _whole_records(part: _Part, options: dict[str, Any], chunk_size: int) -> Iterator[tuple[Document, list[Element]]]:
    """The chunks of records of a whole file, read as a stream; the file is closed with the iterator."""
    with _source(part, options["compression"]) as (source, compression):
        yield from open_records(
            source,
            options["record"],
            chunk_size=chunk_size,
            compression=compression,
            encoding=options["encoding"],
            unescape=options["unescape"],
            scoped=False,  # rows and fields are read without namespaces
        )


def _chunks(
    part: _Part, options: dict[str, Any], sample: bool = False
) -> Iterator[tuple[Document, list[Element]]] | None:
    """The chunks of records a record-reading task parses; None without record=."""
    record = options["record"]
    if record is None:
        return None
    if part.start is None:
        chunks = _whole_records(part, options, _SAMPLE_BYTES if sample else options["chunk_size"])
        return _first(chunks) if sample else chunks
    # A part with a start always has a stop.
    if sample or part.stop is None:
        start, stop, check = part.start, part.start + _SAMPLE_BYTES, False
    else:
        start, stop, check = part.start, part.stop, True
    return range_chunks(
        part.path,
        record,
        start,
        stop,
        chunk_size=options["chunk_size"],
        encoding=part.encoding,
        unescape=options["unescape"],
        check=check,
        fs=part.fs,
        scoped=False,
    )


def _first(chunks: Iterator[tuple[Document, list[Element]]]) -> Iterator[tuple[Document, list[Element]]]:
    """The first chunk only; the file is closed right after."""
    try:
        yield from (chunk for chunk, _ in zip(chunks, range(1)))
    finally:
        chunks.close()  # type: ignore[attr-defined]


def _frame(
    part: _Part, options: dict[str, Any], columns: Any, dtype: Any, converters: Any, sample: bool = False
) -> pd.DataFrame:
    """The frame of one part, all rows kept as read."""
    args = (
        options["xpath"],
        columns,
        options["fields"],
        dtype,
        converters,
        options["parse_dates"],
        options["encoding"],
    )
    chunks = _chunks(part, options, sample)
    if chunks is not None:
        return _record_frame(part.path, *args, record=options["record"], allow_empty=True, chunks=chunks)
    with _source(part, options["compression"]) as (source, compression):
        return _read_frame(source, *args, allow_empty=True, compression=compression, unescape=options["unescape"])


def _expand(paths: Any, storage_options: Mapping[str, Any] | None) -> tuple[Any, list[str]]:
    """The file system (None for local files) and the files that `paths` names."""
    given = [paths] if isinstance(paths, (str, os.PathLike)) else list(paths)
    urls = [path for path in given if is_url(path)]
    if urls:
        if len(urls) != len(given):
            raise ValueError("paths mixes URLs and local paths; read them with one call each")
        check_storage_options(urls[0], storage_options)
        fs, files = url_files(paths if isinstance(paths, str) else urls, storage_options)
        if not files:
            raise FileNotFoundError(f"no file matches {paths!r}")
        return fs, files
    check_storage_options(paths, storage_options)
    if isinstance(paths, (str, os.PathLike)):
        pattern = os.path.expanduser(os.fspath(paths))
        files = sorted(glob.glob(pattern)) if glob.has_magic(pattern) else [pattern]
    else:
        files = [os.fspath(path) for path in paths]
    if not files:
        raise FileNotFoundError(
            f"no file matches {os.fspath(paths)!r}" if isinstance(paths, (str, os.PathLike)) else "no paths given"
        )
    # Workers may run elsewhere with another working directory.
    return None, [os.path.abspath(path) for path in files]


def _meta_from_dtype(known: list[str] | None, dtype: Any, converters: Any, parse_dates: Any) -> pd.DataFrame | None:
    if not isinstance(dtype, Mapping) or converters or parse_dates:
        return None
    names = known if known is not None else list(dtype)
    if not all(name in dtype for name in names):
        return None
    return pd.DataFrame({name: pd.Series(dtype=dtype[name]) for name in names})


def _meta_from_files(parts: list[_Part], columns: Any, dtype: Any, options: dict[str, Any]) -> pd.DataFrame:
    frame = None
    for part in parts:
        frame = _frame(part, options, columns, dtype, options["converters"], sample=True)
        if len(frame):
            break
    assert frame is not None
    if not len(frame.columns):
        raise ValueError(f"no file has rows for xpath {options['xpath']!r}; give dtype for every column")
    return frame.iloc[:0]


def _read_partition(part: _Part, options: dict[str, Any], columns: list[str] | None = None) -> pd.DataFrame:
    """One part as a frame shaped like ``meta``; `columns` is Dask's projection."""
    path = part.name()
    meta: pd.DataFrame = options["meta"]
    names = list(meta.columns) if columns is None else list(columns)
    converters = options["converters"] or {}
    # Converting each file straight to the agreed types keeps text as it was
    # written (for instance "007" in a text column), which converting an
    # inferred number back to text would not.
    types = {
        name: meta.dtypes[name]
        for name in names
        if name not in converters and not pd.api.types.is_datetime64_any_dtype(meta.dtypes[name])
    }
    check_extra = columns is None and not options["user_columns"]
    try:
        frame = _frame(
            part, options, None if check_extra or options["fields"] is not None else names, types, converters or None
        )
    except (UnicodeError, RecordSplitError):
        raise
    except (ValueError, TypeError) as err:
        raise ValueError(f"{path}: {err}; pass dtype= for the columns that differ between files") from err
    if check_extra:
        extra = [name for name in frame.columns if name not in meta.columns]
        if extra:
            raise ValueError(f"{path}: columns {extra} are not in the first file; pass columns= to choose the columns")
    return _conform(frame, meta[names], path)


def _conform(frame: pd.DataFrame, meta: pd.DataFrame, path: str) -> pd.DataFrame:
    """Adds the columns a file lacks, as missing values, and orders them as in meta."""
    for name, kind in meta.dtypes.items():
        if name not in frame.columns:
            if len(frame) and kind.kind in "iub":
                raise ValueError(
                    f"{path}: column {name!r} is missing, which {kind} cannot hold; pass dtype={{{name!r}: ...}}"
                )
            frame[name] = pd.Series(index=frame.index, dtype=kind)
        elif frame[name].dtype != kind:
            # Columns of a file without rows come out as object, and dates may
            # come out in another unit.
            try:
                frame[name] = frame[name].astype(kind)
            except (ValueError, TypeError) as err:
                raise ValueError(f"{path}: column {name!r} does not convert to {kind}: {err}") from err
    return frame[list(meta.columns)]
