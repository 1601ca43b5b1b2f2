"""Sources named by URL (``s3://``, ``gs://``, ``https://``, ``memory://``, ...), read through fsspec.

fsspec is optional (``pip install 'vantrove[remote]'``) and imported only
when a URL is read, so plain paths cost nothing more. ``storage_options``
go to fsspec as they are: credentials, endpoints, HTTP headers and the like,
as each file system documents them.
"""

from __future__ import annotations

import re
from collections.abc import Mapping, Sequence
from typing import IO, Any, TypeGuard, cast

__all__ = ["check_storage_options", "is_url", "open_url", "url_files"]

# A scheme of two characters or more, then "://" (one letter is a drive, as in C://).
_URL = re.compile(r"[A-Za-z][A-Za-z0-9+.-]+://")
_INSTALL_HINT = "pip install 'vantrove[remote]'"


def is_url(source: object) -> TypeGuard[str]:
    """Whether `source` is a URL to read through fsspec rather than a local path."""
    return isinstance(source, str) and _URL.match(source) is not None


def check_storage_options(source: object, storage_options: Mapping[str, Any] | None) -> None:
    """Rejects ``storage_options`` for anything but a URL: they would be ignored silently."""
    if storage_options is None:
        return
    if not isinstance(storage_options, Mapping):
        raise TypeError(f"storage_options must be a dict, not {type(storage_options).__name__}")
    if storage_options and not is_url(source):
        raise ValueError("storage_options passed with file object or non-fsspec file path")


def _fsspec() -> Any:
    try:
        import fsspec
    except ImportError as err:
        raise ImportError(f"reading URLs such as 's3://bucket/data.xml' needs fsspec: {_INSTALL_HINT}") from err
    return fsspec


def open_url(url: str, storage_options: Mapping[str, Any] | None = None) -> IO[bytes]:
    """The bytes at `url` as a binary file; the caller closes it."""
    fs, path = _fsspec().core.url_to_fs(url, **(storage_options or {}))
    return cast(IO[bytes], fs.open(path, "rb"))


def url_files(urls: str | Sequence[str], storage_options: Mapping[str, Any] | None = None) -> tuple[Any, list[str]]:
    """The file system of `urls` and the paths on it they name, a pattern with ``*`` expanded in sorted order.

    A list must use one protocol throughout.
    """
    fs, _, paths = _fsspec().core.get_fs_token_paths(
        urls if isinstance(urls, str) else list(urls), mode="rb", storage_options=dict(storage_options or {})
    )
    return fs, list(paths)
