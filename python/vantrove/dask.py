"""XML files to a Dask DataFrame, one partition per file, parsed where the task runs.

Needs ``pip install 'vantrove[dask]'`` (dask[dataframe], distributed, pandas).
"""

from __future__ import annotations

import glob
import os
from collections.abc import Callable, Mapping, Sequence
from typing import Any

try:
    import dask.dataframe as dd
    import pandas as pd
except ImportError as err:  # pragma: no cover - depends on the environment
    raise ImportError("vantrove.dask needs dask and pandas: pip install 'vantrove[dask]'") from err

from .tables import _read_frame

__all__ = ["read_xml"]


def read_xml(
    paths: str | os.PathLike[str] | Sequence[str | os.PathLike[str]],
    xpath: str = "./*",
    *,
    columns: Sequence[str] | None = None,
    fields: Mapping[str, str] | None = None,
    dtype: Mapping[str, Any] | None = None,
    converters: Mapping[str, Callable[[str], Any]] | None = None,
    parse_dates: Any = None,
    encoding: str | None = None,
) -> dd.DataFrame:
    """Reads XML files into a Dask DataFrame with one partition per file.

    ``paths`` is a glob pattern (``"data/*.xml"``), one path, or a list of
    paths; a pattern's matches are taken in sorted order. Each file is read by
    its own task with :func:`vantrove.read_xml`, and the other arguments mean
    what they mean there. Tasks return plain pandas frames, so the work runs on
    any scheduler, a ``distributed`` cluster included; there every worker must
    be able to open the files under the same (absolute) paths.

    Column names and types (Dask's ``meta``) are fixed before anything is
    computed:

    - when ``dtype`` gives a type for every column, and the columns are known
      from ``columns``, from ``fields`` or else from ``dtype``'s own keys,
      no file is read up front (nor does the client need to see the files);
    - otherwise the first file that has rows is read here, on the client, and
      its columns and inferred types stand for all files.

    Every file is then converted to those types. A file whose values do not fit
    (``"2.5"`` in a column read as ``int64``, a missing value in an ``int64``
    or ``bool`` column) or that has columns the others lack raises
    ``ValueError`` naming the file; give ``dtype`` (or ``columns``) to settle
    it. A file without rows gives an empty partition. Each partition has its
    own index starting at 0, as with ``dask.dataframe.read_csv``.
    """
    files = _expand(paths)
    known = list(columns) if columns is not None else list(fields) if fields is not None else None
    options = {
        "xpath": xpath,
        "fields": dict(fields) if fields is not None else None,
        "converters": dict(converters) if converters is not None else None,
        "parse_dates": parse_dates,
        "encoding": encoding,
        "user_columns": known is not None,
    }
    meta = _meta_from_dtype(known, dtype, converters, parse_dates)
    if meta is None:
        meta = _meta_from_files(files, columns, dtype, options)
    else:
        options["user_columns"] = True  # the columns dtype names are the ones chosen
    options["meta"] = meta
    frame: dd.DataFrame = dd.from_map(_read_partition, files, options=options, meta=meta, label="vantrove-read-xml")
    return frame


def _expand(paths: Any) -> list[str]:
    if isinstance(paths, (str, os.PathLike)):
        pattern = os.path.expanduser(os.fspath(paths))
        files = sorted(glob.glob(pattern)) if glob.has_magic(pattern) else [pattern]
    else:
        files = [os.fspath(path) for path in paths]
    if not files:
        raise FileNotFoundError(f"no file matches {os.fspath(paths)!r}" if isinstance(paths, (str, os.PathLike)) else "no paths given")
    # Workers may run elsewhere with another working directory.
    return [os.path.abspath(path) for path in files]


def _meta_from_dtype(
    known: list[str] | None, dtype: Any, converters: Any, parse_dates: Any
) -> pd.DataFrame | None:
    if not isinstance(dtype, Mapping) or converters or parse_dates:
        return None
    names = known if known is not None else list(dtype)
    if not all(name in dtype for name in names):
        return None
    return pd.DataFrame({name: pd.Series(dtype=dtype[name]) for name in names})


def _meta_from_files(files: list[str], columns: Any, dtype: Any, options: dict[str, Any]) -> pd.DataFrame:
    frame = None
    for path in files:
        frame = _read_frame(
            path,
            options["xpath"],
            columns,
            options["fields"],
            dtype,
            options["converters"],
            options["parse_dates"],
            options["encoding"],
            allow_empty=True,
        )
        if len(frame):
            break
    assert frame is not None
    if not len(frame.columns):
        raise ValueError(f"no file has rows for xpath {options['xpath']!r}; give dtype for every column")
    return frame.iloc[:0]


def _read_partition(path: str, options: dict[str, Any], columns: list[str] | None = None) -> pd.DataFrame:
    """One file as a frame shaped like ``meta``; `columns` is Dask's projection."""
    meta: pd.DataFrame = options["meta"]
    names = list(meta.columns) if columns is None else list(columns)
    converters = options["converters"] or {}
    parse_dates = options["parse_dates"]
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
        frame = _read_frame(
            path,
            options["xpath"],
            None if check_extra or options["fields"] is not None else names,
            options["fields"],
            types,
            converters or None,
            parse_dates,
            options["encoding"],
            allow_empty=True,
        )
    except UnicodeError:
        raise
    except (ValueError, TypeError) as err:
        raise ValueError(f"{path}: {err}; pass dtype= for the columns that differ between files") from err
    if check_extra:
        extra = [name for name in frame.columns if name not in meta.columns]
        if extra:
            raise ValueError(
                f"{path}: columns {extra} are not in the first file; pass columns= to choose the columns"
            )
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
