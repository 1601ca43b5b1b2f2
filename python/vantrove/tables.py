"""XML to tables: ``read_xml`` builds a pandas DataFrame from repeated elements.

pandas is optional (``pip install 'vantrove[tables]'``); it is imported on the
first call, so ``import vantrove`` stays light.
"""

from __future__ import annotations

import codecs
import gc
import os
import re
import sys
import warnings
from collections.abc import Callable, Iterator, Mapping, Sequence
from dataclasses import dataclass
from types import ModuleType
from typing import TYPE_CHECKING, Any, Literal

from _vantrove import Document, Element, parse, read_field_columns

from .compression import compression_of, open_binary
from .remote import check_storage_options

if TYPE_CHECKING:
    import pandas

__all__ = ["read_xml"]

# A name the XPath dialect reads whole both as a location step and inside a
# predicate ("." ends a name inside predicates), so it can be embedded in a query.
_EMBEDDABLE_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_-]*(?::[A-Za-z_][A-Za-z0-9_-]*)?")
# `//name` as a whole query: the one row selection rewritten to keep document order.
_DESCENDANT_QUERY = re.compile(r"//\s*([A-Za-z_][A-Za-z0-9_:.-]*|\*)")
# The encoding named by an XML declaration at the very start of the bytes.
_DECLARED_ENCODING = re.compile(rb"<\?xml[^>]*?\sencoding\s*=\s*[\"']([A-Za-z][A-Za-z0-9._-]*)[\"']")
# The last step of a field expression when it reads an attribute.
_ATTRIBUTE_STEP = re.compile(r"(?:@|attribute::)")

# pandas' words, so that code written against pandas.read_xml matches them.
_NO_ROWS = (
    "xpath does not return any nodes or attributes. Be sure to specify in `xpath` "
    "the parent nodes of children and attributes to parse. If document uses "
    "namespaces denoted with xmlns, be sure to define namespaces and use them in xpath."
)
_DTYPE_BACKENDS = ("numpy_nullable", "pyarrow")
# Warnings from pandas' parser are raised again from the caller's line.
_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__)) + os.sep


class XPathError(SyntaxError, ValueError):
    """An `xpath` or `fields` expression that cannot be evaluated.

    A SyntaxError, as pandas (and lxml) raise for a malformed expression, and
    a ValueError, as Vantrove's queries raise.
    """


@dataclass(frozen=True)
class _RowOptions:
    """How rows become columns: pandas' namespaces, elems_only, attrs_only and names."""

    namespaces: Mapping[str, str] | None = None
    elems_only: bool = False
    attrs_only: bool = False
    names: tuple[str, ...] | None = None


_DEFAULT_ROWS = _RowOptions()


def _pandas() -> ModuleType:
    try:
        import pandas
    except ImportError as err:
        raise ImportError("vantrove.read_xml needs pandas: pip install 'vantrove[tables]'") from err
    return pandas


def _row_options(
    namespaces: Mapping[str, str] | None, elems_only: bool, attrs_only: bool, names: Sequence[str] | None
) -> _RowOptions:
    """The options checked as pandas checks them, with its exception types and messages."""
    if elems_only and attrs_only:
        raise ValueError("Either element or attributes can be parsed not both.")
    if namespaces is not None:
        if not isinstance(namespaces, Mapping):
            raise TypeError(f"namespaces must be a mapping of prefixes to URIs, not {type(namespaces).__name__}")
        for prefix, uri in namespaces.items():
            if prefix is None or prefix == "":
                # XPath 1.0 has no default namespace for name tests: pandas'
                # idiom is any prefix bound to the default namespace's URI.
                raise TypeError("empty namespace prefix is not supported in XPath")
            if not isinstance(prefix, str) or not isinstance(uri, str):
                raise TypeError("namespaces must map prefixes (str) to URIs (str)")
        namespaces = dict(namespaces)
    names_tuple = None
    if names is not None:
        # Any ordered collection (a list, a tuple, a pandas Index); text and
        # unordered collections are refused.
        if isinstance(names, (str, bytes, Mapping, set, frozenset)) or not hasattr(names, "__iter__"):
            raise TypeError(f"{type(names).__name__} is not a valid type for names")
        names_tuple = tuple(names)
        if not all(isinstance(name, str) for name in names_tuple):
            raise TypeError("names must be strings")
        if len(set(names_tuple)) != len(names_tuple):
            raise ValueError("Duplicate names are not allowed.")
    return _RowOptions(namespaces, bool(elems_only), bool(attrs_only), names_tuple or None)


def _check_dtype_backend(dtype_backend: str | None) -> None:
    if dtype_backend is not None and dtype_backend not in _DTYPE_BACKENDS:
        raise ValueError(f"dtype_backend {dtype_backend} is invalid, only 'numpy_nullable' and 'pyarrow' are allowed.")


def _select(context: Document | Element, query: str, namespaces: Mapping[str, str] | None) -> list[Element]:
    """`context.xpath(query)`, a malformed query raised as XPathError."""
    try:
        return context.xpath(query, namespaces=namespaces)
    except ValueError as err:
        raise XPathError(f"Invalid expression {query!r}: {err}") from err


class _Renamer:
    """pandas' `names`: the columns, in the order they are first met, renamed by position.

    Columns only ever join at the end, so chunks of records renamed one after
    another give the names that the whole file gives.
    """

    def __init__(self, names: tuple[str, ...]) -> None:
        self.names = names
        self.given: dict[str, str] = {}

    def rename(self, keys: list[str]) -> list[str]:
        for key in keys:
            if key not in self.given:
                if len(self.given) == len(self.names):
                    self._mismatch(len(dict.fromkeys([*self.given, *keys])))
                self.given[key] = self.names[len(self.given)]
        return [self.given[key] for key in keys]

    def check(self) -> None:
        """Raises unless every name went to a column."""
        if len(self.given) != len(self.names):
            self._mismatch(len(self.given))

    def _mismatch(self, columns: int) -> None:
        raise ValueError(
            f"names does not match length of child elements in xpath: {len(self.names)} names "
            f"for {columns} columns (the attributes, text and child elements of the rows)"
        )


def _missing_columns(columns: Sequence[str], found: set[str]) -> None:
    missing = [name for name in columns if name not in found]
    if missing:
        raise ValueError(f"columns expected but not found in the rows: {missing}")


def read_xml(
    source: str | bytes | bytearray | os.PathLike[str] | os.PathLike[bytes] | Any,
    xpath: str | None = None,
    *,
    namespaces: Mapping[str, str] | None = None,
    elems_only: bool = False,
    attrs_only: bool = False,
    names: Sequence[str] | None = None,
    columns: Sequence[str] | None = None,
    fields: Mapping[str, str] | None = None,
    dtype: Any = None,
    converters: Mapping[str, Callable[[str], Any]] | None = None,
    parse_dates: Any = None,
    encoding: str | None = None,
    dtype_backend: Literal["numpy_nullable", "pyarrow"] | None = None,
    record: str | None = None,
    chunk_size: int | str = "1 MiB",
    compression: str | None = "infer",
    unescape: bool = True,
    storage_options: Mapping[str, Any] | None = None,
) -> pandas.DataFrame:
    """Reads repeated XML elements into a pandas DataFrame, one row per element.

    Behaves like ``pandas.read_xml`` for record-like XML and is several times
    faster; see "Differences from pandas.read_xml" below.

    Parameters
    ----------
    source:
        Where the XML comes from:

        - a path, as ``str`` or ``os.PathLike``;
        - a URL read through fsspec: any ``str`` starting with
          ``protocol://``, such as ``"s3://bucket/data.xml"``,
          ``"https://example.org/data.xml.gz"``, ``"memory://data.xml"`` or
          ``"file:///data/data.xml"`` (see ``storage_options``);
        - the document itself, as ``bytes``/``bytearray``, or as a ``str``
          whose first character after leading whitespace is ``<`` (any other
          ``str`` is taken as a path);
        - a file object opened in text or binary mode (its ``read()`` is used).
    xpath:
        Selects the rows, in Vantrove's XPath dialect, evaluated from the root
        element: ``"./*"`` (the default) takes the root's children, ``"//item"``
        every ``item`` element. Rows come in the order the query yields them;
        ``//name`` yields document order, like pandas. With ``record``, it is
        evaluated from each record instead and defaults to ``"."``, the
        record itself.
    namespaces:
        ``{prefix: URI}`` for the prefixes used in ``xpath`` (and ``fields``),
        as in pandas: a prefixed name matches elements and attributes in that
        namespace, whatever prefix the document writes, and an unprefixed
        name only those in no namespace. For a document's default namespace,
        bind any prefix to its URI: ``namespaces={"doc":
        "https://example.com"}`` with ``xpath="//doc:row"``. Without it,
        names match as written, prefix included. With ``record``, the
        declarations on the elements around the records count too.
    elems_only, attrs_only:
        Columns from the rows' child elements only, or from their attributes
        only (not both).
    names:
        The column names, in place of the XML names, by position: the
        attributes, the row's own text, then the child elements in the order
        they come (so two children of the same name, or a child and an
        attribute of the same name, each keep a column). Raises
        ``ValueError`` when there are more or fewer columns than names, or
        duplicate names. ``columns``, ``dtype``, ``converters`` and
        ``parse_dates`` use the new names.
    columns:
        Names of the columns to keep, in this order. Raises ``ValueError``
        for a name that no row has.
    fields:
        ``{column: expression}``: build exactly these columns, each from an
        XPath expression evaluated from the row element, for example
        ``{"title": "title", "id": "@id", "city": "address/city",
        "lang": "title/@lang"}``. A column holds the first node the expression
        selects: an element gives its text content (the text of everything
        below it), a text node its text and an attribute its value; nothing
        selected gives a missing value. The expression is one location path
        (a ``|`` ends it) and a leading ``/`` stays inside the row.
    dtype, converters, parse_dates:
        As in ``pandas.read_xml``: column types, per-column functions applied
        to the text, and columns to parse as dates. Without them, types are
        inferred the way pandas infers them: whole numbers give ``int64``,
        other numbers ``float64`` (or ``int64`` turns into ``float64`` when a
        value is missing), ``True``/``False`` give ``bool``, and ``""``,
        ``"NA"``, ``"null"``, ``"NaN"`` and pandas' other default missing-value
        markers become missing values.
        Nullable types (``"Int64"``, ``"UInt8"``, ``"boolean"``,
        ``"Float64"``, ``"string"``, ``"int64[pyarrow]"``...) are read as
        pandas reads them. pandas' warnings (a converter and a dtype for one
        column, an ambiguous date format) point at the caller's line.
    encoding:
        The encoding of a document given as bytes, as a path or as a binary
        file. By default the encoding named in the XML declaration, else UTF-8.
        Vantrove reads UTF-8 natively; other encodings are decoded first.
    dtype_backend:
        ``"numpy_nullable"`` (nullable pandas types) or ``"pyarrow"`` (pyarrow
        types) for the inferred columns, as in pandas; None keeps numpy's.
    record:
        For files larger than memory (or 4 GiB and more): the name of the
        record element, such as ``"page"``. The file is then read in chunks
        of whole records with :func:`vantrove.iter_records` and the frame is
        built chunk by chunk, so only the DataFrame has to fit in memory.
        ``xpath`` and ``fields`` are evaluated from each record (a relative
        path stays inside it); the rows, columns and types are those that
        ``xpath="//page"`` gives on the whole file, records nested in a
        record aside.
    chunk_size:
        With ``record``: the bytes read and parsed at a time (``"1 MiB"``;
        texts are converted in larger batches, so smaller chunks lower the
        peak memory without slowing the read).
    compression:
        ``"infer"`` (the default) decompresses a path or URL ending in
        ``.gz``, ``.bz2``, ``.xz`` or ``.zst``; ``"gzip"``, ``"bz2"``, ``"xz"`` or
        ``"zstd"`` name the format, also for a file object; None reads the
        bytes as they are.
    unescape:
        Decode character and entity references (``a &amp; b`` gives
        ``a & b``) and normalise line ends, as pandas does. ``False`` keeps
        references as written in the document.
    storage_options:
        For a URL: options of its fsspec file system (credentials, endpoint,
        HTTP headers, ...), as in ``pandas.read_xml``. Reading URLs needs
        fsspec (``pip install 'vantrove[remote]'``), and each protocol may
        need its own package (``s3fs`` for ``s3://``, ``gcsfs`` for
        ``gs://``, ``aiohttp`` for ``http(s)://``). Given with anything but
        a URL, they raise ``ValueError``. HTTP headers go in
        ``{"headers": {...}}``, as fsspec takes them (pandas takes them at
        the top level).

    Columns
    -------
    Without ``fields``, each row gives: its attributes; its own text, in a
    column named after the row element, when the text before its first child
    element is not just whitespace; and one column per child element holding
    the child's text. A missing attribute or child, an empty child and an empty
    attribute give missing values. When a name occurs twice in a row (two
    children, or an attribute and a child) the later value wins, and columns
    appear in the order their names are first met. Namespace prefixes are
    dropped from column names (``p:id`` becomes ``id``) and namespace
    declarations (``xmlns``, ``xmlns:p``) are not columns.

    Differences from pandas.read_xml
    --------------------------------
    - Entities declared in the document's DTD are not expanded: ``&nbsp;``
      stays as written.
    - A child element that itself contains elements gives its whole text
      content (the text of every element below it); pandas gives only the
      text before its first sub-element, usually whitespace.
    - ``xpath`` uses Vantrove's dialect. Without ``namespaces``, names match
      as written, prefix included (``p:item``), so an undeclared prefix is
      no error. A malformed expression raises :class:`XPathError`, both a
      SyntaxError and a ValueError.
    - No ``parser``, ``stylesheet`` or ``iterparse``: Vantrove has its own
      parser, runs no XSLT, and reads large files with ``record``. The
      parser is lenient: a malformed document is read as far as it goes.
    - A ``str`` starting with ``<`` is the document itself.
    - A table of one column keeps rows whose value is empty or whitespace;
      pandas drops them.
    - Rows whose elements have text but neither attributes nor children give a
      table of that text; pandas raises ``ValueError``.

    - Numpy integer and boolean ``dtype`` refuse values that do not fit
      (``"2.5"`` for ``int64``, a missing value, any text for ``bool``);
      pandas casts them.

    Raises ``ValueError`` (with pandas' message) when ``xpath`` selects no row
    or no row has anything to become a column, and ``ImportError`` when
    pandas is not installed.
    """
    _pandas()
    check_storage_options(source, storage_options)
    options = _row_options(namespaces, elems_only, attrs_only, names)
    _check_dtype_backend(dtype_backend)
    if record is not None:
        return _record_frame(
            source, xpath, columns, fields, dtype, converters, parse_dates, encoding,
            record=record, chunk_size=chunk_size, compression=compression, unescape=unescape,
            storage_options=storage_options, row_options=options, dtype_backend=dtype_backend, check_columns=True,
        )  # fmt: skip
    return _read_frame(
        source, xpath or "./*", columns, fields, dtype, converters, parse_dates, encoding,
        compression=compression, unescape=unescape, storage_options=storage_options, row_options=options,
        dtype_backend=dtype_backend, check_columns=True,
    )  # fmt: skip


def _read_frame(
    source: Any,
    xpath: str,
    columns: Sequence[str] | None,
    fields: Mapping[str, str] | None,
    dtype: Any,
    converters: Any,
    parse_dates: Any,
    encoding: str | None,
    allow_empty: bool = False,
    compression: str | None = "infer",
    unescape: bool = True,
    storage_options: Mapping[str, Any] | None = None,
    row_options: _RowOptions = _DEFAULT_ROWS,
    dtype_backend: str | None = None,
    check_columns: bool = False,
) -> pandas.DataFrame:
    """read_xml without the import check; `allow_empty` accepts a file without rows.

    `check_columns` raises for names in `columns` that no row has (the Dask
    reader fills them in instead).
    """
    import pandas as pd

    # Building the table makes millions of small containers and no cycles; the
    # cyclic collector would rescan them over and over (a fifth of the time on
    # large files), so it pauses meanwhile, unless the caller had it off.
    collecting = gc.isenabled()
    gc.disable()
    found: set[str] = set()
    try:
        # The document and the per-row dicts are gone once the table exists,
        # so they do not add to the peak that conversion reaches.
        names, table = _text_table(
            source,
            xpath,
            columns,
            fields,
            encoding,
            allow_empty,
            compression,
            unescape,
            storage_options,
            row_options,
            found,
        )
    finally:
        if collecting:
            gc.enable()
    if check_columns and columns is not None:
        _missing_columns(columns, found)
    if not names:
        return pd.DataFrame(index=pd.RangeIndex(len(table)))
    parsed_types, checked_types = _split_types(dtype, names)
    frame = _convert(names, table, parsed_types, converters, parse_dates, dtype_backend)
    for name, kind in checked_types.items():
        frame[name] = _checked_cast(frame[name], kind, name)
    return frame


def _convert(
    names: list[str],
    table: list[list[str | None]],
    types: Any,
    converters: Any,
    parse_dates: Any,
    dtype_backend: str | None = None,
) -> pandas.DataFrame:
    from pandas.io.parsers import TextParser  # type: ignore[attr-defined]  # public, but not in pandas-stubs

    # pandas.read_xml converts its text cells with this same parser, so types,
    # missing-value markers, dtype, converters and parse_dates mean the same.
    # Keeping blank lines stops it from dropping one-column rows of whitespace.
    options: dict[str, Any] = {"dtype_backend": dtype_backend} if dtype_backend is not None else {}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with TextParser(
            table,
            names=names,
            dtype=types,
            converters=converters,
            parse_dates=parse_dates,
            skip_blank_lines=False,
            **options,
        ) as parser:
            frame: pandas.DataFrame = parser.read()
    _warn_from_caller(caught)
    return frame


def _warn_from_caller(caught: list[warnings.WarningMessage]) -> None:
    """Raises the warnings again, from the caller's line.

    pandas attributes its warnings to the first frame outside pandas, which
    would be this module; the caller is the first frame outside the package.
    """
    for warning in caught:
        warnings.warn(warning.message, warning.category, skip_file_prefixes=(_PACKAGE_DIR,))


def _text_table(
    source: Any,
    xpath: str,
    columns: Sequence[str] | None,
    fields: Mapping[str, str] | None,
    encoding: str | None,
    allow_empty: bool,
    compression: str | None = "infer",
    unescape: bool = True,
    storage_options: Mapping[str, Any] | None = None,
    options: _RowOptions = _DEFAULT_ROWS,
    found: set[str] | None = None,
) -> tuple[list[str], list[list[str | None]]]:
    """The column names and one list of texts (or None) per row."""
    doc = _load(source, encoding, compression, unescape, storage_options)
    query, row_name = _row_query(xpath)
    if options.namespaces is not None:
        row_name = None  # the query's prefix need not be the document's
    rows = _select(doc, query, options.namespaces)
    if not rows and not allow_empty:
        raise ValueError(_NO_ROWS)
    renamer = _Renamer(options.names) if options.names is not None else None
    names, table = _rows_table(doc, rows, row_name, columns, fields, options, renamer, found)
    if not names and not allow_empty:
        raise ValueError(_NO_ROWS)
    if renamer is not None and (rows or not allow_empty):
        renamer.check()
    return names, table


def _rows_table(
    doc: Document,
    rows: list[Element],
    row_name: str | None,
    columns: Sequence[str] | None,
    fields: Mapping[str, str] | None,
    options: _RowOptions = _DEFAULT_ROWS,
    renamer: _Renamer | None = None,
    found: set[str] | None = None,
) -> tuple[list[str], list[list[str | None]]]:
    """The column names and the texts of `rows`, elements of `doc`.

    The names of the columns found, before `columns` chooses, are added to `found`.
    """
    if fields is not None:
        names = list(fields)
        table = _field_table(rows, fields, options.namespaces)
        if renamer is not None:
            names = renamer.rename(names)
    else:
        wanted = set(columns) if columns is not None and renamer is None else None
        records = _child_records(doc, rows, row_name, wanted, options)
        keys = _column_names(records)
        if renamer is None:
            if found is not None:
                found.update(keys)
            names = list(columns) if columns is not None else keys
            return names, _table(records, names)
        table = _table(records, keys)
        names = renamer.rename(keys)
    if found is not None:
        found.update(names)
    if columns is not None and list(columns) != names:
        at = {name: j for j, name in enumerate(names)}
        picks = [at.get(name) for name in columns]
        table = [[None if j is None else row[j] for j in picks] for row in table]
        names = list(columns)
    return names, table


def _record_frame(
    source: Any,
    xpath: str | None,
    columns: Sequence[str] | None,
    fields: Mapping[str, str] | None,
    dtype: Any,
    converters: Any,
    parse_dates: Any,
    encoding: str | None,
    *,
    record: str,
    chunk_size: int | str = "1 MiB",
    compression: str | None = "infer",
    unescape: bool = True,
    allow_empty: bool = False,
    chunks: Iterator[tuple[Document, list[Element]]] | None = None,
    storage_options: Mapping[str, Any] | None = None,
    row_options: _RowOptions = _DEFAULT_ROWS,
    dtype_backend: str | None = None,
    check_columns: bool = False,
) -> pandas.DataFrame:
    """read_xml(record=...): rows from each chunk of records, the frame built chunk by chunk.

    `chunks` replaces reading `source` (the Dask reader passes a byte range's chunks).
    """
    options = row_options
    from .records import open_records

    if chunks is None:
        chunks = open_records(
            source,
            record,
            chunk_size=chunk_size,
            compression=compression,
            encoding=encoding,
            unescape=unescape,
            storage_options=storage_options,
            scoped=options.namespaces is not None,
        )
    xpath = "." if xpath is None else xpath
    whole = xpath.strip() in (".", "self::node()")
    builder = _ChunkedFrame(dtype, converters, parse_dates, dtype_backend)
    renamer = _Renamer(options.names) if options.names is not None else None
    found: set[str] = set()
    any_rows = False
    collecting = gc.isenabled()
    for doc, records in chunks:
        rows = records if whole else [row for rec in records for row in _select(rec, xpath, options.namespaces)]
        if rows:
            any_rows = True
            # The collector pauses while a chunk's texts are gathered (as for a
            # whole document), and runs while they are converted: pandas'
            # parser leaves cycles behind that would otherwise keep each
            # batch of texts alive to the end.
            gc.disable()
            try:
                names, table = _rows_table(
                    doc, rows, record if whole else None, columns, fields, options, renamer, found
                )
            finally:
                if collecting:
                    gc.enable()
            builder.add(names, table)
            del names, table
        del doc, records, rows
    if renamer is not None and (any_rows or not allow_empty):
        renamer.check()
    if check_columns and columns is not None and (any_rows or not allow_empty):
        _missing_columns(columns, found)
    return builder.frame(allow_empty)


class _ChunkedFrame:
    """A frame built from the text tables of successive chunks, typed as if read at once.

    Texts are converted a batch of chunks at a time (conversion has a cost per
    call, parsing a cost per byte), so the texts of a batch are gone once its
    columns exist. Where batches disagree on a column's type in a way
    concatenation cannot settle exactly (numbers, then words), the column is
    converted once more from its texts, which are kept compactly for every
    column that did not stay text.
    """

    # Text cells gathered before they are converted: several MB as Python
    # strings (which the allocator does not all give back), and still few
    # conversions for a large file.
    BATCH_CELLS = 100_000

    def __init__(self, dtype: Any, converters: Any, parse_dates: Any, dtype_backend: str | None = None) -> None:
        self.dtype = dtype
        self.converters = converters or {}
        self.parse_dates = parse_dates
        self.dtype_backend = dtype_backend
        self.names: dict[str, None] = {}
        # (rows, {name: column}, {name: texts}) per converted batch
        self.pieces: list[tuple[int, dict[str, Any], dict[str, Any]]] = []
        self.pending: list[tuple[list[str], list[list[str | None]]]] = []
        self.pending_cells = 0

    def add(self, names: list[str], table: list[list[str | None]]) -> None:
        self.pending.append((names, table))
        self.pending_cells += len(table) * max(1, len(names))
        if self.pending_cells >= self.BATCH_CELLS:
            self._convert_pending()

    def _convert_pending(self) -> None:
        import numpy as np
        import pandas as pd

        pending, self.pending, self.pending_cells = self.pending, [], 0
        names = list(dict.fromkeys(name for batch_names, _ in pending for name in batch_names))
        table: list[list[str | None]] = []
        for batch_names, batch in pending:
            if batch_names == names:
                table.extend(batch)
            else:
                at = [batch_names.index(name) if name in batch_names else None for name in names]
                table.extend([None if j is None else row[j] for j in at] for row in batch)
        del pending
        if not names:
            self.pieces.append((len(table), {}, {}))
            return
        parsed_types, _ = _split_types(self.dtype, names)
        frame = _convert(names, table, parsed_types, self.converters or None, self.parse_dates, self.dtype_backend)
        texts = {}
        for j, name in enumerate(names):
            if name in self.converters or not (
                frame[name].dtype == object or pd.api.types.is_string_dtype(frame[name].dtype)
            ):
                column = [row[j] for row in table]
                # Whole numbers written plainly ("12", not "012" or "+12")
                # are their own texts again; only other texts are kept.
                plain = name not in self.converters and frame[name].dtype == np.int64
                texts[name] = (
                    None if plain and list(map(str, frame[name].tolist())) == column else _compact_texts(column)
                )
        self.names.update(dict.fromkeys(frame.columns))
        self.pieces.append((len(table), {name: frame[name] for name in frame.columns}, texts))
        del frame, table
        _release_arrow_memory()

    def frame(self, allow_empty: bool) -> pandas.DataFrame:
        import pandas as pd

        if self.pending:
            self._convert_pending()
        rows = sum(piece[0] for piece in self.pieces)
        names = list(self.names)
        if not names:
            if not allow_empty:
                raise ValueError(_NO_ROWS)
            return pd.DataFrame(index=pd.RangeIndex(rows))
        # Each column's pieces go as soon as the column is whole, so the
        # pieces and the frame are not held in full at once.
        built = {}
        for name in names:
            built[name] = self._column(name)
            for _, columns, kept in self.pieces:
                columns.pop(name, None)
                kept.pop(name, None)
        self.pieces = []
        frame = pd.DataFrame(built, index=pd.RangeIndex(rows))
        del built
        _, checked_types = _split_types(self.dtype, names)
        for name, kind in checked_types.items():
            frame[name] = _checked_cast(frame[name], kind, name)
        return frame

    def _column(self, name: str) -> pandas.Series:
        import numpy as np
        import pandas as pd

        present = [piece[1][name] for piece in self.pieces if name in piece[1]]
        kinds = {column.dtype for column in present}
        some_missing = len(present) < len(self.pieces)
        numbers = {np.dtype("int64"), np.dtype("float64")}
        holds_missing = len(kinds) == 1 and (
            next(iter(kinds)).kind in "fOM" or isinstance(next(iter(kinds)), pd.api.extensions.ExtensionDtype)
        )
        if len(kinds) == 1 and (not some_missing or holds_missing):
            kind = next(iter(kinds))
        elif kinds <= numbers:
            kind = np.dtype("float64")  # as a column of integers with gaps reads
        else:
            return self._reconverted(name)
        parts = [
            piece[1][name].reset_index(drop=True)
            if name in piece[1]
            else pd.Series(np.full(piece[0], np.nan, dtype=object)).astype(kind)
            for piece in self.pieces
        ]
        column = pd.concat(parts, ignore_index=True) if len(parts) > 1 else parts[0]
        return column.astype(kind) if column.dtype != kind else column

    def _reconverted(self, name: str) -> pandas.Series:
        """The column converted from the texts of every chunk at once."""

        texts: list[str | None] = []
        for rows, columns, kept in self.pieces:
            if name in kept:
                texts.extend(kept[name].tolist() if kept[name] is not None else map(str, columns[name].tolist()))
            elif name in columns:
                texts.extend(None if value is None or value != value else value for value in columns[name])
            else:
                texts.extend([None] * rows)
        parsed_types, _ = _split_types(self.dtype, [name])
        dates = self.parse_dates
        if isinstance(dates, (list, tuple)):
            dates = [name] if name in dates else None
        return _convert(
            [name], [[text] for text in texts], parsed_types, self.converters or None, dates, self.dtype_backend
        )[name]


def _release_arrow_memory() -> None:
    """Lets Arrow's allocator give back what the conversions freed.

    Text columns are Arrow arrays, and each conversion frees the
    intermediate ones; Arrow's default allocator (mimalloc) keeps such
    memory for later, so a long read would hold about as much again as its
    columns. Only memory already free is released.
    """
    arrow = sys.modules.get("pyarrow")
    if arrow is not None:
        arrow.default_memory_pool().release_unused()


def _compact_texts(texts: list[str | None]) -> Any:
    """Texts held in one numpy array of variable-width strings (a list on numpy 1)."""
    import numpy as np

    string_type = getattr(np.dtypes, "StringDType", None)
    if string_type is None:
        return np.array(texts, dtype=object)
    return np.array(texts, dtype=string_type(na_object=None))


def _split_types(dtype: Any, names: list[str]) -> tuple[Any, dict[str, Any]]:
    """Separates numpy's integer and boolean types, which the parser would force."""
    # The parser casts text to these types without a check: "2.5" becomes the
    # integer 2, and any text, a missing value included, becomes True. They are
    # applied after inference instead, by _checked_cast. The nullable types
    # (Int64, UInt8, boolean, int8[pyarrow]...) check each text themselves.
    import numpy as np
    import pandas as pd

    if dtype is None:
        return None, {}
    per_column = dtype if isinstance(dtype, Mapping) else dict.fromkeys(names, dtype)
    checked = {}
    parsed = {}
    for name, kind in per_column.items():
        kind = pd.api.types.pandas_dtype(kind)
        if name in names and isinstance(kind, np.dtype) and kind.kind in "iub":
            checked[name] = kind
        else:
            parsed[name] = kind
    return parsed or None, checked


def _checked_cast(column: pandas.Series, kind: Any, name: str) -> pandas.Series:
    """The column as `kind`, a numpy type, or ValueError when a value does not fit it."""
    import numpy as np

    inferred = column.dtype
    if not isinstance(inferred, np.dtype):
        # A nullable type (with dtype_backend): numbers as numpy holds them,
        # unless a value is missing, which integers and booleans cannot hold.
        if column.isna().any():
            raise ValueError(
                f"column {name!r} holds missing values, which {kind} cannot hold (they read as {inferred})"
            )
        values = column.to_numpy()
        inferred = values.dtype
    else:
        values = column.to_numpy()
    fits = False
    if inferred.kind in "iub" and (kind.kind != "b" or inferred.kind == "b" or np.isin(values, (0, 1)).all()):
        fits = inferred.kind != "b" or kind.kind == "b"
        if fits and kind.kind in "iu":
            info = np.iinfo(kind)
            fits = len(values) == 0 or (values.min() >= info.min and values.max() <= info.max)
    elif inferred.kind == "f" and kind.kind in "iu" and len(values):
        info = np.iinfo(kind)
        fits = bool(
            np.isfinite(values).all()
            and (values == np.floor(values)).all()
            and values.min() >= info.min
            and values.max() <= info.max
        )
    elif len(values) == 0:
        fits = True
    if not fits:
        raise ValueError(f"column {name!r} holds values that are not {kind} (they read as {inferred})")
    return column.astype(kind)


def _load(
    source: Any,
    encoding: str | None,
    compression: str | None = "infer",
    unescape: bool = True,
    storage_options: Mapping[str, Any] | None = None,
) -> Document:
    if isinstance(source, str):
        if source.lstrip().startswith("<"):
            return parse(source, unescape=unescape)
        return _load_path(source, encoding, compression, unescape, storage_options)
    if isinstance(source, (bytes, bytearray)):
        return parse(_as_utf8(bytes(source), encoding), unescape=unescape)
    if isinstance(source, os.PathLike):
        return _load_path(source, encoding, compression, unescape)
    read = getattr(source, "read", None)
    if callable(read) and compression_of(source, compression) is not None:
        with open_binary(source, compression) as (stream, _):
            return parse(_as_utf8(stream.read(), encoding), unescape=unescape)
    if callable(read):
        data = read()
        if isinstance(data, str):
            return parse(data, unescape=unescape)
        if isinstance(data, (bytes, bytearray)):
            return parse(_as_utf8(bytes(data), encoding), unescape=unescape)
        raise TypeError(f"read() of the source gave {type(data).__name__}, expected str or bytes")
    raise TypeError(f"source must be a path, str, bytes or file object, not {type(source).__name__}")


def _load_path(
    path: str | os.PathLike[Any],
    encoding: str | None,
    compression: str | None,
    unescape: bool,
    storage_options: Mapping[str, Any] | None = None,
) -> Document:
    with open_binary(path, compression, storage_options) as (stream, _):
        return parse(_as_utf8(stream.read(), encoding), unescape=unescape)


def _as_utf8(data: bytes, encoding: str | None) -> bytes | str:
    # The parser reads bytes as they are and results are decoded as UTF-8, so
    # only other encodings need decoding first (an unknown name raises here).
    if encoding is None:
        declared = _DECLARED_ENCODING.match(data)
        encoding = declared.group(1).decode("ascii") if declared else "utf-8"
    if codecs.lookup(encoding).name == "utf-8":
        return data
    return data.decode(encoding)


def _row_query(xpath: str) -> tuple[str, str | None]:
    """The query that selects the rows, and their name when the query fixes it."""
    # `//name` in this dialect lists matches parent by parent, which differs
    # from document order when rows sit at different depths; the descendant
    # axis walks in document order and selects the same elements.
    match = _DESCENDANT_QUERY.fullmatch(xpath.strip())
    if not match:
        return xpath, None
    name = match.group(1)
    return f"/descendant::{name}", None if name == "*" else name


def _child_records(
    doc: Document,
    rows: list[Element],
    row_name: str | None,
    wanted: set[str] | None,
    options: _RowOptions = _DEFAULT_ROWS,
) -> list[dict[str, str | None]]:
    """One dict per row: attributes, the row's own text, then child texts.

    With `names`, the children are keyed by their position (after the
    attributes and the text, as in pandas), and the names name the columns.
    """
    if options.attrs_only:
        return _local_names([row.attrs for row in rows])  # type: ignore[misc]  # new dicts, ours to widen
    if options.elems_only:
        if options.names is not None:
            return [_positional(options.names, row.children) for row in rows]
        return _local_names([{child.name: child.text or None for child in row.children} for row in rows])
    by_name = options.names is None
    records = []
    parents = []  # rows with child elements, whose own text needs a closer look
    child_lists = []
    for row in rows:
        record: dict[str, str | None] = row.attrs  # type: ignore[assignment]  # a new dict, ours to widen
        children = row.children
        if children:
            parents.append((record, row))
            if by_name:
                for child in children:
                    name = child.name
                    if wanted is None or name in wanted or ":" in name:
                        record[name] = child.text or None
        else:
            # Without child elements, the text content is the row's own text.
            text = row.text
            if text and not text.isspace() and row.name:
                record[row.name] = text
        records.append(record)
        if not by_name:
            child_lists.append(children)
    if parents:
        _add_leading_text(doc, parents, row_name)
    records = _local_names(records)
    if options.names is not None:
        for record, children in zip(records, child_lists):
            record.update(_positional(options.names, children))
    return records


def _positional(names: tuple[str, ...], children: list[Element]) -> dict[str, str | None]:
    """The texts of `children` keyed by their position, for `names` to name.

    The keys cannot be XML names, so no child takes the place of an attribute.
    """
    if len(children) > len(names):
        raise ValueError(
            f"names does not match length of child elements in xpath: {len(names)} names "
            f"for a row of {len(children)} child elements"
        )
    return {f"\0{position}": child.text or None for position, child in enumerate(children)}


def _add_leading_text(
    doc: Document, parents: list[tuple[dict[str, str | None], Element]], row_name: str | None
) -> None:
    """Adds the text before the first child element of rows that have some."""
    # The column is rare in record-like XML, so one query per row name first
    # asks the whole document whether such an element has any direct text that
    # is not whitespace; only then is each row looked at.
    row_names = {row_name} if row_name else {row.name for _, row in parents}
    if all(
        _EMBEDDABLE_NAME.fullmatch(name)
        and not doc.evaluate(f"count(/descendant::{name}/text()[normalize-space(.)]) > 0")
        for name in row_names
    ):
        return
    for record, row in parents:
        first = row.xpath("node()[1]")[0]
        if not first.name:  # a text node; elements always have a name
            text = first.text
            if not text.isspace():
                # pandas puts it after the attributes, before the children.
                items = list(record.items())
                n_attrs = len(row.attrs)
                record.clear()
                record.update(items[:n_attrs])
                record[row.name] = text
                record.update(items[n_attrs:])


def _column_names(records: list[dict[str, str | None]]) -> list[str]:
    """Every key, in the order rows first show it."""
    # Record-like XML has few distinct key sequences; walking those instead of
    # every row gives the same order.
    layouts = dict.fromkeys(map(tuple, records))
    return list(dict.fromkeys(name for layout in layouts for name in layout))


def _table(records: list[dict[str, str | None]], names: list[str]) -> list[list[str | None]]:
    full = tuple(names)
    return [list(record.values()) if tuple(record) == full else list(map(record.get, names)) for record in records]


def _local_names(records: list[dict[str, str | None]]) -> list[dict[str, str | None]]:
    """Renames keys the way pandas names columns, when any key needs it."""
    renamed = {name: _local_name(name) for name in _column_names(records)}
    if all(name == local for name, local in renamed.items()):
        return records
    return [
        {local: value for name, value in record.items() if (local := renamed[name]) is not None} for record in records
    ]


def _local_name(name: str) -> str | None:
    """The column name pandas gives an XML name: no prefix, no declarations."""
    if name == "xmlns" or name.startswith("xmlns:"):
        return None
    return name.rpartition(":")[2] if ":" in name else name


def _field_table(
    rows: list[Element], fields: Mapping[str, str], namespaces: Mapping[str, str] | None = None
) -> list[list[str | None]]:
    if namespaces is not None:
        return _namespaced_field_table(rows, fields, namespaces)
    specs = []
    for column, expression in fields.items():
        if not isinstance(column, str) or not isinstance(expression, str):
            raise TypeError("fields must map column names (str) to XPath expressions (str)")
        specs.append(_field_spec(expression.strip()))
    if not specs:
        return [[] for _ in rows]
    # Every cell of every column in one call, the queries compiled once.
    try:
        columns = read_field_columns(rows, specs)
    except ValueError:
        # Name the expression that failed, as a row at a time would.
        for kind, query, step in specs:
            for part in (query, step) if kind != "own_attribute" else ():
                if part:
                    _select(rows[0], part, None)
        raise
    return list(map(list, zip(*columns)))


def _field_spec(expression: str) -> tuple[Literal["text", "own_attribute", "attribute"], str, str]:
    """How a field is read: the value of the first node `expression` selects."""
    prefix, step = _split_last_step(expression)
    if not _ATTRIBUTE_STEP.match(step):
        return "text", expression, ""
    # An attribute is read from the element that owns it: a row's own by
    # name, others through the owners the path before it selects.
    name = step[1:] if step.startswith("@") else step[len("attribute::") :]
    if _EMBEDDABLE_NAME.fullmatch(name) and not prefix:
        return "own_attribute", name, ""
    return "attribute", prefix, step


def _namespaced_field_table(
    rows: list[Element], fields: Mapping[str, str], namespaces: Mapping[str, str]
) -> list[list[str | None]]:
    """_field_table for namespace-aware fields, read a row at a time."""
    readers = []
    for column, expression in fields.items():
        if not isinstance(column, str) or not isinstance(expression, str):
            raise TypeError("fields must map column names (str) to XPath expressions (str)")
        readers.append(_field_reader(expression.strip(), namespaces))
    return [[read(row) for read in readers] for row in rows]


def _field_reader(expression: str, namespaces: Mapping[str, str] | None = None) -> Callable[[Element], str | None]:
    """A function giving the value of the first node `expression` selects."""
    prefix, step = _split_last_step(expression)
    if not _ATTRIBUTE_STEP.match(step):

        def read_node(row: Element) -> str | None:
            nodes = _select(row, expression, namespaces)
            return nodes[0].text if nodes else None

        return read_node

    # An Element naming an attribute node carries its name but not its value,
    # so attributes are read from the element that owns them.
    name = step[1:] if step.startswith("@") else step[len("attribute::") :]
    if _EMBEDDABLE_NAME.fullmatch(name) and not prefix and (namespaces is None or ":" not in name):

        def read_own_attribute(row: Element) -> str | None:
            return row.attr(name) or None

        return read_own_attribute

    def read_attribute(row: Element) -> str | None:
        for owner in _select(row, prefix, namespaces) if prefix else (row,):
            selected = _select(owner, step, namespaces)
            if selected:
                # The selected node's name is the one written in the document.
                return owner.attr(selected[0].name)
        return None

    return read_attribute


def _split_last_step(expression: str) -> tuple[str, str]:
    """Splits a path at its last top-level `/`: ("a/b", "@c") for "a/b/@c"."""
    depth = 0
    quote = ""
    split = -1
    for i, char in enumerate(expression):
        if quote:
            if char == quote:
                quote = ""
        elif char in "'\"":
            quote = char
        elif char == "[":
            depth += 1
        elif char == "]":
            depth -= 1
        elif char == "/" and depth == 0:
            split = i
    if split < 0:
        return "", expression
    step = expression[split + 1 :].strip()
    if split > 0 and expression[split - 1] == "/":
        # `a//@x`: the owners are `a` and every node below it.
        return expression[: split + 1] + ".", step
    return expression[:split].strip(), step
