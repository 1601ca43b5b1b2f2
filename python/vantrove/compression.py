"""Reading compressed XML: gzip, bzip2, xz and Zstandard, chosen by name or file suffix.

Each format is read with the fastest decompressor installed (the
``vantrove[compression]`` extra): ``isal`` for gzip and ``zstandard`` for
Zstandard; otherwise, and for bzip2 and xz, the standard library's ``gzip``,
``bz2`` and ``lzma`` modules. Zstandard has no standard-library module before
Python 3.14, so it needs ``zstandard``.
"""

from __future__ import annotations

import contextlib
import io
import os
import urllib.parse
from collections.abc import Iterator, Mapping
from typing import IO, Any, cast

import _vantrove

from .remote import check_storage_options, is_url, open_url

__all__ = ["COMPRESSIONS", "compression_of", "open_binary", "parse_file"]

# Names as pandas spells them, with the suffix "infer" recognises.
COMPRESSIONS = {"gzip": ".gz", "bz2": ".bz2", "xz": ".xz", "zstd": ".zst"}
_BY_SUFFIX = {suffix: name for name, suffix in COMPRESSIONS.items()}
_INSTALL_HINT = "pip install 'vantrove[compression]'"


def compression_of(source: Any, compression: str | None) -> str | None:
    """The compression to read `source` with: a name of COMPRESSIONS, or None.

    ``"infer"`` looks at the suffix of a path (``str``, ``bytes`` or
    ``os.PathLike``) or of a URL's path (an HTTP query string aside); a file
    object is read as it is unless a name is given.
    """
    if compression is None:
        return None
    if not isinstance(compression, str):
        raise TypeError(f"compression must be a str or None, not {type(compression).__name__}")
    if compression == "infer":
        if isinstance(source, (str, bytes, os.PathLike)):
            name = os.fsdecode(os.fspath(source))
            if is_url(name) and name[:8].lower().startswith(("http://", "https://")):
                name = urllib.parse.urlsplit(name).path
            return _BY_SUFFIX.get(os.path.splitext(name)[1].lower())
        return None
    if compression not in COMPRESSIONS:
        known = ", ".join(repr(n) for n in ["infer", *COMPRESSIONS, None])
        raise ValueError(f"Unrecognized compression type: {compression!r}; use one of {known}")
    return compression


def _decompressing(raw: IO[bytes], kind: str) -> IO[bytes]:
    """A binary reader of the decompressed bytes of `raw`."""
    if kind == "gzip":
        try:
            from isal import igzip_threaded
        except ImportError:
            import gzip

            return cast(IO[bytes], gzip.GzipFile(fileobj=raw, mode="rb"))
        # One thread decompresses ahead while the caller parses.
        return cast(IO[bytes], cast(Any, igzip_threaded).open(raw, "rb", threads=1))
    if kind == "bz2":
        import bz2

        return bz2.BZ2File(raw, "rb")
    if kind == "xz":
        import lzma

        return lzma.LZMAFile(raw, "rb")
    try:
        import zstandard
    except ImportError as err:
        raise ImportError(f"reading Zstandard files needs zstandard: {_INSTALL_HINT}") from err
    # Files made of several frames (as written by parallel compressors) are read whole.
    reader = zstandard.ZstdDecompressor().stream_reader(raw, read_across_frames=True, closefd=False)
    return io.BufferedReader(cast(Any, reader), buffer_size=1 << 20)


@contextlib.contextmanager
def open_binary(
    source: Any, compression: str | None = "infer", storage_options: Mapping[str, Any] | None = None
) -> Iterator[tuple[IO[bytes], IO[bytes] | None]]:
    """Opens a path or URL or wraps a file object; yields (decompressed reader, raw file).

    The raw file is the one opened here from a path or URL (its position tells
    how far the file has been read), or None for a file object given by the
    caller, which is left open. A URL is opened through fsspec with
    `storage_options`, which are an error for anything else.
    """
    check_storage_options(source, storage_options)
    kind = compression_of(source, compression)
    if isinstance(source, (str, bytes, os.PathLike)):
        with open_url(source, storage_options) if is_url(source) else open(source, "rb") as raw:
            if kind is None:
                yield raw, raw
                return
            with contextlib.closing(_decompressing(raw, kind)) as stream:
                yield stream, raw
        return
    if kind is None:
        yield source, None
        return
    with contextlib.closing(_decompressing(source, kind)) as stream:
        yield stream, None


def parse_file(
    path: str | bytes | bytearray | os.PathLike[str] | os.PathLike[bytes],
    *,
    compression: str | None = "infer",
    **options: Any,
) -> _vantrove.Document:
    """Parse an XML file into a Document.

    A file whose name ends in ``.gz``, ``.bz2``, ``.xz`` or ``.zst`` is
    decompressed first (``compression="infer"``); give ``compression`` by name
    (``"gzip"``, ``"bz2"``, ``"xz"``, ``"zstd"``) for other names, or None to
    read the bytes as they are. The whole document is held in memory, and its
    decompressed size is limited to 4 GiB as for any document; for larger
    files use :func:`vantrove.iter_records` or ``read_xml(record=...)``.
    Other keywords go to the parser.
    """
    name = bytes(path) if isinstance(path, bytearray) else os.fspath(path)
    kind = compression_of(name, compression) if isinstance(name, (str, bytes)) else None
    if kind is None:
        return _vantrove.parse_file(path, **options)
    try:
        with open_binary(name, kind) as (stream, _):
            data = stream.read()
    except OSError as err:
        # The same error as for a file read as it is.
        if err.filename is not None:
            raise RuntimeError(f"Cannot open file: {os.fsdecode(name)}") from err
        raise
    return _vantrove.parse(data, **options)
