"""Handing frames to plain Python and to pandas."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import _tolvi_cpp
from _tolvi_cpp import Column, Frame

from ._io import check_rectangular

if TYPE_CHECKING:
    import pandas  # type: ignore[import-untyped, unused-ignore]


def to_numpy(column: Column, dtype: Any = None) -> Any:
    """The column as a NumPy array, with no value where the column has none.

    Without nulls: int64 and float64 columns give a view of the column's own
    values (no copy), bool columns a bool array, string columns an object
    array of str. With nulls: int64 and float64 give float64 with NaN at the
    nulls (a copy), bool and string give objects with None at the nulls.
    dtype=object gives Python values and None for every type; a dtype of
    integers or bools asked of a column with nulls is a ValueError. The same
    as np.asarray(column, dtype); the module's to_numpy_int / to_numpy_float
    / to_numpy_bool instead give the raw values with the placeholder (0,
    0.0, False) at the nulls and leave the mask to get_null_mask().
    """
    import numpy as np

    if not isinstance(column, Column):
        raise TypeError(f"to_numpy takes a Column (frame[name]), not {type(column).__name__}")
    return np.asarray(column, dtype=dtype)


def to_dict(frame: Frame) -> dict[str, list[Any]]:
    """Column name -> list of the column's values (None for null), in column order.

    Raises ValueError when two columns share a name, since a dict would keep
    only one of them.
    """
    out: dict[str, list[Any]] = {}
    for i in range(frame.num_cols()):
        column = frame.column_by_index(i)
        name = column.name()
        if name in out:
            raise ValueError(f"Duplicate column name: {name}")
        out[name] = column.to_python_list()
    return out


def _arrow_module() -> Any:
    try:
        import pyarrow
    except ImportError:
        return None
    return pyarrow


def _valid_utf8(texts: Any, pa: Any) -> bool:
    import numpy as np

    data = texts.buffers()[2]
    # ASCII alone is checked at memory speed; other bytes by pyarrow's validation
    if data is None or int(np.frombuffer(data, dtype=np.uint8).max(initial=0)) < 0x80:
        return True
    try:
        texts.validate(full=True)
    except pa.ArrowException:
        return False
    return True


def _pandas_array(column: Column, pa: Any) -> Any:
    import numpy as np
    import pandas as pd

    dtype = column.dtype()
    mask = column.get_null_mask()
    has_nulls = bool(mask.any())
    if dtype in (_tolvi_cpp.INT64, _tolvi_cpp.FLOAT64):
        view = column.to_numpy_int() if dtype == _tolvi_cpp.INT64 else column.to_numpy_float()
        # A copy: while a view of the column's storage lives, the column cannot grow.
        values = np.array(view, copy=True)
        del view
        if not has_nulls:
            return values
        if dtype == _tolvi_cpp.INT64:
            return pd.arrays.IntegerArray(values, mask)
        return pd.arrays.FloatingArray(values, mask)
    if dtype == _tolvi_cpp.BOOL:
        flags = column.to_numpy_bool()
        return pd.arrays.BooleanArray(flags, mask) if has_nulls else flags
    if dtype == _tolvi_cpp.STRING:
        if pa is not None:
            # Through Arrow: the texts are copied once into offsets and bytes,
            # with no Python object per cell.
            texts = pa.array(column, type=pa.large_string())
            if _valid_utf8(texts, pa):
                return pd.array(texts, dtype="string")
            # pandas would take the bytes as they are; the list path raises
            # the UnicodeDecodeError

        return pd.array(column.to_python_list(), dtype="string")
    return np.full(column.size(), None, dtype=object)


def to_pandas(frame: Frame) -> pandas.DataFrame:
    """Convert a frame to a pandas DataFrame (pandas must be installed).

    Column types: int64, float64 and bool columns become NumPy int64, float64
    and bool columns when they hold no null, and pandas' nullable Int64,
    Float64 and boolean columns (null as pd.NA) when they do. A NaN value stays
    a NaN value, distinct from null. string columns become pandas' "string"
    dtype (null as pd.NA); columns of type null become object columns of None.

    The values are copied: the DataFrame shares no memory with the frame.
    When pyarrow is installed, string columns go through Arrow (about five
    times faster for a large frame); the result is the same either way.
    Raises ValueError when the frame's columns have different lengths.
    """
    try:
        import pandas  # noqa: F401
    except ImportError as exc:
        raise ImportError(
            "tolvi.to_pandas needs pandas, which is not installed (pip install pandas)"
        ) from exc
    return _to_pandas(frame, _arrow_module())


def _to_pandas(frame: Frame, pa: Any) -> pandas.DataFrame:
    """to_pandas with pyarrow (the module) or without it (None)."""
    import pandas as pd

    check_rectangular(frame)
    columns = [frame.column_by_index(i) for i in range(frame.num_cols())]
    data = {i: _pandas_array(c, pa) for i, c in enumerate(columns)}
    result = pd.DataFrame(data, index=pd.RangeIndex(frame.num_rows()))
    # Assigned afterwards so that repeated names survive.
    result.columns = [c.name() for c in columns]
    return result
