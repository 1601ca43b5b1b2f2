"""Vantrove: High-performance XML parser for Python"""

import os
from collections.abc import Buffer, Iterator, Mapping, Sequence
from types import MappingProxyType
from typing import (
    Any,
    Literal,
    Never,
    Protocol,
    Self,
    SupportsIndex,
    TypeAlias,
    TypeVar,
    overload,
    type_check_only,
)

from typing_extensions import disjoint_base

_T = TypeVar("_T")

# Text is taken as given: a str as its UTF-8 encoding, bytes and bytearray
# byte for byte.
_Text: TypeAlias = str | bytes | bytearray

# Prefixes a query may use and the namespace URIs they stand for; None (the
# default) matches names as written, prefix included.
_Namespaces: TypeAlias = Mapping[str, str] | None

@type_check_only
class _Readable(Protocol):
    def read(self) -> bytes | str: ...

# A document's text: also any buffer (memoryview, array, mmap, numpy array)
# and a file object, read whole.
_Source: TypeAlias = str | Buffer | _Readable
_Path: TypeAlias = str | bytes | bytearray | os.PathLike[str] | os.PathLike[bytes]

__version__: str

# The classes are made by pybind11, whose metaclass has no public name.
@type_check_only
class _pybind11_type(type): ...

class Document(metaclass=_pybind11_type):
    def __init__(self, xml: _Source, *, unescape: bool = False, comments: bool = False) -> None: ...
    @property
    def root(self) -> Element: ...
    def xpath(self, query: _Text, /, *, namespaces: _Namespaces = None) -> list[Element]:
        """The nodes an XPath 1.0 query selects, in document order.

        namespaces: None (the default) or a mapping of prefixes to namespace URIs.
        Without it, names are matched as written, prefix included. With it, the
        query is namespace-aware: `p:name` and `p:*` match the elements and
        attributes whose namespace, resolved through the xmlns declarations in
        scope in the document, is the URI mapped to `p`, whatever prefix the
        document uses (the default namespace included); an unprefixed name matches
        nodes in no namespace only; `xml` is always bound; local-name() and
        namespace-uri() follow the declarations, and the declarations themselves
        are not attributes. A prefix that the mapping lacks raises ValueError.
        """

    def xpath_string(self, query: _Text, /, *, namespaces: _Namespaces = None) -> str:
        """The string-value of an XPath 1.0 query's result (of its first node for a node-set).

        namespaces: a mapping of prefixes to namespace URIs, as for xpath().
        """

    def evaluate(self, expr: _Text, /, *, namespaces: _Namespaces = None) -> float | str | bool | list[Element]:
        """Evaluate an XPath 1.0 expression: float, str, bool, or a list of Elements for a node-set.

        namespaces: a mapping of prefixes to namespace URIs, as for xpath().
        """

    def to_xml(self, pretty: bool = True) -> str: ...
    @property
    def element_count(self) -> int: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: Any) -> Self: ...
    def __getstate__(self) -> tuple[bytes, bool, bool]: ...
    def __setstate__(self, state: tuple[bytes, bool, bool]) -> None: ...

# A plain extension type with its fields in the object (so no other such
# type can be mixed into a subclass).
@disjoint_base
class Element:
    # No public constructor: elements come from a Document (root, children,
    # xpath results) and Element() raises TypeError. The parameter typed Never
    # makes every call of it a type error too.
    def __new__(cls, _: Never, /, *args: Never, **kwargs: Never) -> Element: ...
    @property
    def name(self) -> str: ...
    @property
    def tag(self) -> str: ...
    @property
    def text(self) -> str: ...
    @property
    def attrs(self) -> dict[str, str]: ...
    @property
    def attrib(self) -> MappingProxyType[str, str]: ...
    @property
    def children(self) -> list[Element]: ...
    @property
    def sourceline(self) -> int | None: ...
    def attr(self, name: _Text, /) -> str: ...
    def xpath(self, query: _Text, /, *, namespaces: _Namespaces = None) -> list[Element]:
        """The nodes an XPath 1.0 query selects from this element, in document order.

        namespaces: a mapping of prefixes to namespace URIs, as for Document.xpath().
        """

    def evaluate(self, expr: _Text, /, *, namespaces: _Namespaces = None) -> float | str | bool | list[Element]:
        """Evaluate an XPath 1.0 expression from this element: float, str, bool, or a list of Elements.

        namespaces: a mapping of prefixes to namespace URIs, as for Document.xpath().
        """

    @overload
    def get(self, name: _Text, /) -> str | None: ...
    @overload
    def get(self, name: _Text, /, default: _T) -> str | _T: ...
    def getparent(self) -> Element | None: ...
    def iter(self, tag: str | bytes | None = None) -> Iterator[Element]: ...
    def find(self, path: _Text, namespaces: Mapping[str, str] | None = None) -> Element | None: ...
    def findall(self, path: _Text, namespaces: Mapping[str, str] | None = None) -> list[Element]: ...
    @overload
    def findtext(
        self, path: _Text, default: None = None, namespaces: Mapping[str, str] | None = None
    ) -> str | None: ...
    @overload
    def findtext(self, path: _Text, default: _T, namespaces: Mapping[str, str] | None = None) -> str | _T: ...
    def iterfind(self, path: _Text, namespaces: Mapping[str, str] | None = None) -> Iterator[Element]: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, key: SupportsIndex, /) -> Element: ...
    @overload
    def __getitem__(self, key: slice, /) -> list[Element]: ...
    def __iter__(self) -> Iterator[Element]: ...
    def __bool__(self) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __hash__(self) -> int: ...
    def __reduce__(self) -> tuple[Any, tuple[Document, int]]: ...
    def to_xml(self, pretty: bool = True) -> str: ...
    def __repr__(self) -> str: ...

def parse(xml: _Source, *, unescape: bool = False, comments: bool = False) -> Document:
    """Parse an XML string into a Document.

    xml is a str, bytes, bytearray, any object with the buffer protocol
    (memoryview, array.array, mmap, a numpy array: its bytes in C order) or a
    file object, whose read() is called once and must return bytes or str.
    bytes, str and read-only buffers are used in place, not copied: a read-only
    buffer stays exported (a read-only mmap cannot be closed) while the document
    lives; writable buffers and bytearray are copied.
    """

class RecordScan(metaclass=_pybind11_type):
    """The byte spans of the outermost `tag` elements of input read a buffer at a time."""

    def __init__(self, tag: str, *, base: int = 0, limit: int | None = None) -> None: ...
    def scan(self, buffer: Buffer, final: bool) -> list[tuple[int, int]]:
        """The (start, end) buffer offsets of the records completed in `buffer`, in order."""
    def keep_from(self) -> int: ...
    def dropped(self, count: int) -> None: ...
    @property
    def tag(self) -> str: ...
    @property
    def base(self) -> int: ...
    @property
    def limit(self) -> int | None: ...
    @property
    def depth(self) -> int: ...
    @property
    def done(self) -> bool: ...
    @property
    def next(self) -> int | None: ...
    @property
    def truncated_at(self) -> int | None: ...

def read_field_columns(
    rows: Sequence[Element], fields: Sequence[tuple[Literal["text", "own_attribute", "attribute"], str, str]]
) -> list[list[str | None]]:
    """One list per field of (kind, query, step) over `rows`: the text each field reads from each row, or None."""

def parse_span(data: bytes, start: int, stop: int, *, unescape: bool = False, comments: bool = False) -> Document:
    """Parse bytes [start, stop) of `data` into a Document, without a copy."""

def parse_file(path: _Path, *, unescape: bool = False, comments: bool = False) -> Document:
    """Parse an XML file into a Document. path is a str, bytes or os.PathLike."""

def validate(xml: _Source, *, strict: bool = False) -> list[str]:
    """Check well-formedness of an XML string.

    Returns a list of messages, [] when no problem was found. Never raises on
    malformed input; bytes that are not UTF-8 appear in messages as \\xNN.

    strict=False (the default) checks that start and end tags nest, and nothing
    else: "Mismatched tags: ...", "End tag </x> without matching start tag",
    "Unclosed tag: <x>".

    strict=True applies the well-formedness rules of XML 1.0 (fifth edition)
    that need nothing outside the text: one root element with only comments,
    processing instructions and whitespace around it; the XML declaration;
    names; tag and attribute syntax, quoting and uniqueness, no "<" in values;
    references (the five predefined entities, entities declared in the internal
    subset, legal character references, no recursion); comments, processing
    instructions and CDATA sections; legal characters and UTF-8 (UTF-16 and
    UTF-32 with a byte order mark and declared ISO-8859-1 are read as such;
    other declared encodings byte for byte); the internal subset's
    declarations. An internal entity's replacement text is checked where it
    is first used, never expanded. Each message reads "line L, column C:
    what" (columns count characters); after 100 messages one last line says
    how many more problems were found.

    Not checked: validity against a DTD or schema, external entities and the
    external subset (a reference to an undeclared entity is then accepted), and
    namespaces.
    """
