"""Entry point of ``python -m vantrove`` and of the ``vantrove`` command."""

import sys

from vantrove.cli import main

__all__ = ["main"]

if __name__ == "__main__":
    sys.exit(main())
