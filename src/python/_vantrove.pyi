"""Vantrove: High-performance XML parser for Python"""

from collections.abc import Buffer, Sequence
from typing import Literal, Never, TypeAlias, type_check_only

from typing_extensions import disjoint_base

# Text is taken as given: a str as its UTF-8 encoding, bytes and bytearray
# byte for byte. Path objects and memoryview are refused with TypeError.
_Text: TypeAlias = str | bytes | bytearray

__version__: str

# The classes are made by pybind11, whose metaclass has no public name.
@type_check_only
class _pybind11_type(type): ...

class Document(metaclass=_pybind11_type):
    def __init__(self, xml: _Text, *, unescape: bool = False, comments: bool = False) -> None: ...
    @property
    def root(self) -> Element: ...
    def xpath(self, query: _Text, /) -> list[Element]: ...
    def xpath_string(self, query: _Text, /) -> str: ...
    def evaluate(self, expr: _Text, /) -> float | str | bool | list[Element]: ...
    def to_xml(self, pretty: bool = True) -> str: ...
    @property
    def element_count(self) -> int: ...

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
    def text(self) -> str: ...
    @property
    def attrs(self) -> dict[str, str]: ...
    @property
    def children(self) -> list[Element]: ...
    def attr(self, name: _Text, /) -> str: ...
    def xpath(self, query: _Text, /) -> list[Element]: ...
    def evaluate(self, expr: _Text, /) -> float | str | bool | list[Element]: ...
    def to_xml(self, pretty: bool = True) -> str: ...
    def __repr__(self) -> str: ...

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

def parse(xml: _Text, *, unescape: bool = False, comments: bool = False) -> Document:
    """Parse an XML string into a Document."""

def parse_span(data: bytes, start: int, stop: int, *, unescape: bool = False, comments: bool = False) -> Document:
    """Parse bytes [start, stop) of `data` into a Document, without a copy."""

def parse_file(path: _Text, *, unescape: bool = False, comments: bool = False) -> Document:
    """Parse an XML file into a Document."""

def validate(xml: _Text, *, strict: bool = False) -> list[str]:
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
