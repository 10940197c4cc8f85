"""tolvi: a fast in-memory column store for cleaning tabular data.

Read a CSV file with read_csv, clean it with the seven operations (drop_nulls,
fill_nulls, drop_duplicates, strip_whitespace, normalize_case, rename_columns,
cast_types; each returns a new Frame; strip_whitespace and normalize_case
work on Unicode text and fill_nulls also takes a dict of values per column
and NumPy scalars, where the module's functions of the same names keep their
ASCII and single-value rules), and hand it on with write_csv, to_dict,
to_pandas, to_arrow or to_polars (or to any library that takes Arrow data:
Frame speaks the Arrow PyCapsule interface). from_arrow, from_pandas and
from_polars make frames of Arrow data, from_dict frames of lists and NumPy
arrays. tolvi.cast_types converts a text only when
the whole text is a value of the type (errors="null"); _tolvi_cpp.cast_types
keeps the leading-prefix rule as its default. Importing tolvi also gives Frame and Column a readable repr and
an HTML view for notebooks.

The cleaning operations of the package use every core the process may run
on by default (threads=None); the module _tolvi_cpp's own functions use one
thread unless given threads=N. Long calls let the interpreter lock go and
stop on Ctrl-C.
"""

import _tolvi_cpp
from _tolvi_cpp import *  # noqa: F403  (re-export the native classes and functions)

from . import _repr
from ._cleaning import (
    available_cores,
    drop_duplicates,
    drop_nulls,
    rename_columns,
)
from ._cast import cast_types
from ._arrow import from_arrow, from_pandas, from_polars, to_arrow, to_polars
from ._construct import from_dict
from ._fill import fill_nulls
from ._interop import to_dict, to_numpy, to_pandas
from ._io import read_csv, scan_schema, write_csv
from ._text_ops import normalize_case, strip_whitespace

_repr.install()

__version__ = "0.1.0"

__all__ = [name for name in dir(_tolvi_cpp) if not name.startswith("_")] + [
    "read_csv",
    "scan_schema",
    "write_csv",
    "to_dict",
    "to_numpy",
    "to_pandas",
    "to_arrow",
    "to_polars",
    "from_arrow",
    "from_pandas",
    "from_polars",
    "available_cores",
    "from_dict",
]
