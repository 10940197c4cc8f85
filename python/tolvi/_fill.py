"""fill_nulls of the front door: one value or one per column, NumPy scalars too."""

from __future__ import annotations

from collections.abc import Iterable, Mapping
from typing import Any

import _tolvi_cpp
from _tolvi_cpp import Frame

from ._cleaning import check_names, thread_count

FILL_TYPES = "str, int, float or bool (or a NumPy scalar of one of these)"


def fill_value(value: Any) -> str | int | float | bool:
    """The plain Python value that fills as `value` does, or TypeError.

    NumPy scalars become the Python value of the same kind; the module would
    take them for a null fill value and fill nothing.
    """
    if isinstance(value, (str, bool, int, float)):
        return value
    np = _numpy()
    if np is not None:
        if isinstance(value, np.bool_):
            return bool(value)
        if isinstance(value, np.integer):
            return int(value)
        if isinstance(value, np.floating):
            return float(value)
    raise TypeError(f"fill value must be {FILL_TYPES}, not {type(value).__name__}")


def _numpy() -> Any:
    try:
        import numpy
    except ImportError:
        return None
    return numpy


def fill_nulls(
    frame: Frame,
    value: Any,
    subset: Iterable[str] | None = None,
    *,
    threads: int | None = None,
) -> Frame:
    """Replace the nulls of the selected columns with `value`, converted to each column's type.

    value: a str, int, float or bool, a NumPy scalar of one of these
        (np.int64, np.float64, np.bool_, np.str_, ...), or a dict
        {column: value} with one such value per named column (the other
        columns are left as they are; subset is then not given). Any other
        value (None, bytes, a list, ...) raises TypeError: unlike the module
        (_tolvi_cpp.fill_nulls, which fills nothing for a value it does not
        know), the front door never ignores a fill value.
    subset: the columns to fill (default: all).
    threads: how many threads to use (None: every available core; the
        module's function uses 1); the result is the same for every count.

    A value that does not fit a selected column's type raises ValueError
    ("Fill value is incompatible with target column type"), a column that the
    frame lacks ColumnNotFoundError (a KeyError and an IndexError, naming the
    closest names the frame holds); nothing is filled then.
    """
    n = thread_count(threads)
    if isinstance(value, Mapping):
        if subset is not None:
            raise ValueError("fill_nulls takes a dict of values or a subset, not both")
        values = {}
        for column, v in value.items():
            if not isinstance(column, str):
                raise TypeError(f"fill_nulls: column names must be str, not {type(column).__name__}")
            try:
                values[column] = fill_value(v)
            except TypeError as exc:
                raise TypeError(f"{exc} (column {column!r})") from None
        check_names(frame, values)
        result = frame
        for column, v in values.items():
            result = _tolvi_cpp.fill_nulls(result, v, [column], threads=n)
        return result if values else frame.clone()
    return _tolvi_cpp.fill_nulls(frame, fill_value(value), subset, threads=n)
