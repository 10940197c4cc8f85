"""cast_types as a data person expects it: whole texts only, exact numbers."""

from __future__ import annotations

from collections.abc import Mapping

import _tolvi_cpp
from _tolvi_cpp import DType, Frame

from ._dtypes import resolve_dtype
from ._cleaning import check_names, thread_count


def cast_types(frame: Frame, mapping: Mapping[str, str | DType], *, errors: str = "null",
               threads: int | None = None) -> Frame:
    """Convert columns to other types; returns a new Frame.

    mapping: column name -> target type, a type name ("string", "int64",
    "float64", "bool") or a DType member. An unknown type raises ValueError
    listing the valid names, and a name the frame does not hold raises
    ColumnNotFoundError (a KeyError naming the closest names it holds),
    before anything is converted (the module passes such names over).

    errors says what happens to a value that is not one of the target type:
    - "null" (the default): it becomes null. A text converts only when the
      whole of it is a value of the type, by the grammar read_csv infers
      types with: int64 an optional sign and digits (in the int64 range),
      float64 an optional sign and a decimal number (exponent allowed; past
      the double range it is the infinity or zero it rounds to), inf,
      infinity or nan, bool true or false, letters in any case; blanks
      (spaces, tabs) around the text are allowed. So " 42 " is 42, and
      "1,234.50", "0x1A", "3.5kg" and "12abc" become null, as do "yes", "t",
      "1" and "0" for bool. Numbers convert exactly: float64 to string gives the shortest text
      that reads back as the same double ("1e-07", "0.3333333333333333", as
      write_csv writes it), float64 to int64 keeps whole numbers in the int64
      range and makes the rest null, int64 to float64 gives the nearest double,
      bool to numbers 1 / 0, numbers to bool "non-zero is true".
    - "raise": the same rules, but the first value that does not convert raises
      ValueError naming the column, the row (0-based, as Column.at counts) and
      the value; no frame is made.
    - "prefix": the rules of _tolvi_cpp.cast_types, which has this as its
      default: a text gives its leading number ("12abc" is 12, "3.5kg" 3.5,
      "1e3" to int64 is 1), a bool is true only for "true" / "1" in any case
      (everything else is false), float64 to string has six decimals
      ("0.000000" for 1e-07) and to int64 truncates.

    threads: how many threads to use (None: every available core; the
    module's own function uses 1). The result is the same for every count.

    The front door's defaults (errors="null", every core, texts read by the
    reader's grammar: numbers="strict") differ from the module's ("prefix",
    one thread, numbers="c": no blanks around a whole text, bools also 1 / 0).
    """
    if not isinstance(mapping, Mapping) and not callable(getattr(mapping, "items", None)):
        raise TypeError(f"mapping must be a mapping of column name to type, not {type(mapping).__name__}")
    # The module takes type names: the DType's own name, in small letters.
    targets = {column: resolve_dtype(target, what=f"target dtype for column {column!r}").name.lower()
               for column, target in mapping.items()}
    check_names(frame, targets)
    # Whole texts are read by the reader's grammar; "prefix" is the C library's reading.
    numbers = "c" if errors == "prefix" else "strict"
    return _tolvi_cpp.cast_types(frame, targets, errors, threads=thread_count(threads), numbers=numbers)
