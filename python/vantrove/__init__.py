"""Vantrove: a fast XML parser and XPath engine.

The work is done by the compiled module ``_vantrove``; this package re-exports
its public names and adds streaming of large and compressed files
(``iter_records``) and the command line. ``read_xml`` (pandas) is loaded on
first use, so importing the package does not import pandas.
"""

from typing import TYPE_CHECKING, Any

from _vantrove import Document, Element, __version__, parse, validate

from .compression import parse_file
from .records import iter_records

if TYPE_CHECKING:
    # Type checkers see the signature; at run time __getattr__ imports it.
    from .tables import read_xml

__all__ = ["Document", "Element", "__version__", "iter_records", "parse", "parse_file", "read_xml", "validate"]


def __getattr__(name: str) -> Any:
    if name == "read_xml":
        from .tables import read_xml

        return read_xml
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
