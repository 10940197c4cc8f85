"""Frames in and out of Arrow: pyarrow, polars, DuckDB, pandas.

Frame and Column speak the Arrow PyCapsule interface themselves
(`__arrow_c_stream__`, `__arrow_c_array__`, `__arrow_c_schema__`), so
`pyarrow.table(frame)`, `polars.DataFrame(frame)` and
`duckdb.sql("select * from frame")` work without these helpers, and without
copying int64 and float64 values or the bytes of texts.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import _tolvi_cpp
from _tolvi_cpp import Frame

if TYPE_CHECKING:
    import pandas  # type: ignore[import-untyped, unused-ignore]
    import polars  # type: ignore[import-not-found, unused-ignore]
    import pyarrow  # type: ignore[import-not-found, unused-ignore]


def _require(module: str) -> Any:
    try:
        return __import__(module)
    except ImportError as exc:
        raise ImportError(f"this needs {module}, which is not installed (pip install {module})") from exc


def from_arrow(data: Any) -> Frame:
    """A new Frame from any object that offers its data as Arrow.

    `data` is anything with `__arrow_c_stream__` or `__arrow_c_array__`: a
    pyarrow Table, RecordBatch, RecordBatchReader or Array, a polars DataFrame
    or Series, a DuckDB result, a pandas DataFrame (pandas 2.2 with pyarrow),
    a tolvi Frame or Column. A table gives one column per field; an array or
    series gives a frame of one column named after it. Batches are joined.

    Types: signed integers, and unsigned ones that fit, become int64 (a
    uint64 value beyond the int64 range raises ValueError naming the column);
    float16, float32 and float64 become float64; bool stays bool; string,
    large string, string view, binary and dictionaries of them become string,
    as does any dictionary by the type of its values; null becomes a null
    column. Other types become string columns of their text:

    - date: 2024-05-17
    - time of day: 13:45:00, with 3, 6 or 9 fraction digits for ms, us, ns
    - timestamp: 2024-05-17T13:45:00 (the fraction as for times); a
      timestamp with a time zone is written in UTC with a closing Z
    - decimal: its exact digits with the scale's places, such as -12.50

    Nested types (list, struct, map, union, ...) raise ValueError naming
    the column and the type; so do durations and intervals.

    Memory: texts are not copied (the frame's string columns point into the
    Arrow buffers and keep them alive), nor are int64 and double values of a
    column without nulls that comes in one batch (the frame makes its own copy
    only when it needs to change or lend them: appending, a NumPy view, a
    cleaning operation). Other numbers are copied once.
    """
    return Frame.from_arrow(data)


def from_pandas(df: pandas.DataFrame) -> Frame:
    """A new Frame from a pandas DataFrame, through Arrow (needs pyarrow).

    As `from_arrow`; an index other than the default range index becomes a
    column, as pyarrow does it.
    """
    return from_arrow(df)


def from_polars(df: polars.DataFrame) -> Frame:
    """A new Frame from a polars DataFrame or Series; as `from_arrow`."""
    return from_arrow(df)


def to_arrow(frame: Frame) -> pyarrow.Table:
    """The frame as a pyarrow Table (pyarrow must be installed).

    String columns come as `string` (`large_string` for a column whose texts
    pass 2 GiB), which every pyarrow function takes (sorting,
    `pyarrow.compute` string kernels, `pyarrow.csv.write_csv`); their texts
    are copied once into Arrow's layout. int64 and float64 values are shared
    with the frame, not copied; bool columns and null flags are packed into
    new bitmaps. `pa.table(frame)` instead gives `string_view` columns, which
    share the texts too and which polars and DuckDB take as they are, but
    which much of pyarrow cannot process.

    The table stays valid whatever happens to the frame afterwards: a column
    of the frame that grows first copies its own storage. Raises ValueError
    when the columns have different lengths.
    """
    pa = _require("pyarrow")
    layouts = _tolvi_cpp._arrow_offsets_layouts(frame)
    if not any(layouts):
        return pa.table(frame)
    fields = [field if layout is None else field.with_type(getattr(pa, layout)())
              for field, layout in zip(pa.schema(frame), layouts)]
    return pa.table(frame, schema=pa.schema(fields))


def to_polars(frame: Frame) -> polars.DataFrame:
    """The frame as a polars DataFrame (polars must be installed); as `to_arrow`."""
    pl = _require("polars")
    return pl.DataFrame(frame)
