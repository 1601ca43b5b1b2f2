"""Vantrove: a fast XML parser and XPath engine.

The work is done by the compiled module ``_vantrove``; this package re-exports
its public names and adds the command line.
"""

from _vantrove import Document, Element, parse, parse_file, validate

__version__ = "0.1.0"

__all__ = ["Document", "Element", "parse", "parse_file", "validate", "__version__"]
