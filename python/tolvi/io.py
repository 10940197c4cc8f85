"""Reading CSV files into frames and writing frames back to CSV."""

from __future__ import annotations

import os
import re
from collections.abc import Iterable
from typing import Any, TypeAlias

import numpy as np

import _tolvi_cpp
from _tolvi_cpp import Column, Frame

from ._repr import column_name

PathLike: TypeAlias = str | bytes | os.PathLike[str] | os.PathLike[bytes]

_CHUNK_ROWS = 65536  # rows joined per write, to bound the size of one text block


def _native_path(path: PathLike) -> bytes:
    # Bytes reach the reader unchanged, so file names that are not valid UTF-8
    # (decoded by Python with surrogate escapes) still name the right file.
    return os.fsencode(path)


def _config(delimiter: str, trim_headers: bool) -> _tolvi_cpp.CsvConfig:
    if not isinstance(delimiter, str) or len(delimiter) != 1 or delimiter in '"\r\n':
        raise ValueError(
            f"delimiter must be one character other than a double quote, CR or LF, "
            f"not {delimiter!r}"
        )
    config = _tolvi_cpp.CsvConfig()
    config.delimiter = delimiter
    config.trim_headers = bool(trim_headers)
    return config


def read_csv(
    path: PathLike,
    *,
    delimiter: str = ",",
    has_header: bool = True,
    usecols: Iterable[str] | None = None,
    nrows: int | None = None,
    trim_headers: bool = True,
) -> Frame:
    """Read a CSV file into a Frame.

    Every column gets the narrowest type that holds all of its texts: int64,
    float64, bool (true/false in any letter case) or string. An empty field is
    null; a column with no values at all is a string column of nulls.

    path: a str, bytes or path-like object.
    delimiter: the one-character field separator.
    has_header: the first record holds the column names; otherwise the columns
        are named col_0, col_1, ...
    usecols: names of the columns to keep, in the order wanted.
    nrows: read at most this many data rows.
    trim_headers: remove whitespace around header names.

    Raises RuntimeError for a file that cannot be opened, an unterminated quote,
    an empty or repeated header name, or a usecols name the file lacks.
    """
    config = _config(delimiter, trim_headers)
    config.has_header = bool(has_header)
    if usecols is not None:
        if isinstance(usecols, (str, bytes)):
            raise TypeError("usecols must be a list of column names, not a single string")
        config.usecols = list(usecols)
    if nrows is not None:
        if isinstance(nrows, bool) or not isinstance(nrows, int) or nrows < 0:
            raise ValueError(f"nrows must be a non-negative integer, not {nrows!r}")
        config.nrows = nrows
    return _tolvi_cpp.CsvReader(config).read(_native_path(path))


def scan_schema(path: PathLike, *, delimiter: str = ",", trim_headers: bool = True) -> dict[str, str]:
    """Preview a CSV file: column name -> type name, in file order.

    The first record is always the header; the types are inferred from at most
    the first 100 data rows, so the preview costs the same for any file size
    (and a value further down may still change the type read_csv gives).
    """
    return _tolvi_cpp.CsvReader(_config(delimiter, trim_headers)).scan_schema(_native_path(path))


# --- writing ----------------------------------------------------------------


def _python_values(column: Column) -> list[Any]:
    """The column's cells; text that is not valid UTF-8 keeps its exact bytes
    (as surrogate escapes, turned back into those bytes when the file is encoded)."""
    try:
        return column.to_python_list()
    except UnicodeDecodeError:
        values: list[Any] = []
        for row in range(column.size()):
            try:
                values.append(column.at(row))
            except UnicodeDecodeError as exc:
                values.append(bytes(exc.object).decode("utf-8", "surrogateescape"))
        return values


def _exact_name(column: Column) -> str:
    try:
        return column.name()
    except UnicodeDecodeError as exc:
        return bytes(exc.object).decode("utf-8", "surrogateescape")


def _field_texts(column: Column) -> list[str]:
    """Each cell as its CSV text before quoting; null is the empty text."""
    dtype = column.dtype()
    if dtype == _tolvi_cpp.STRING:
        texts = _python_values(column)
    elif dtype == _tolvi_cpp.INT64:
        texts = list(map(str, column.to_numpy_int().tolist()))
    elif dtype == _tolvi_cpp.FLOAT64:
        values = column.to_numpy_float()
        # repr gives the shortest text that reads back to the same double and
        # keeps ".0" on integral values, so the column stays float64 when read.
        texts = list(map(repr, values.tolist()))
        for row in np.flatnonzero(np.isnan(values) & np.signbit(values)).tolist():
            texts[row] = "-nan"
        del values  # the view pins the column's storage while it lives
    elif dtype == _tolvi_cpp.BOOL:
        texts = np.where(column.to_numpy_bool(), "true", "false").tolist()
    else:
        return [""] * column.size()
    for row in np.flatnonzero(column.get_null_mask()).tolist():
        texts[row] = ""
    return texts


def check_rectangular(frame: Frame) -> None:
    rows = frame.num_rows()
    for i in range(frame.num_cols()):
        column = frame.column_by_index(i)
        if column.size() != rows:
            raise ValueError(
                f"Column {column_name(column)!r} has {column.size()} rows, "
                f"but the frame has {rows}; all columns must have the same length"
            )


def write_csv(frame: Frame, path: PathLike, *, delimiter: str = ",") -> None:
    """Write a frame to a CSV file (UTF-8, LF line ends, a header record).

    A field is quoted when it holds the delimiter, a double quote, CR or LF;
    quotes inside are doubled. Null is the empty field. float64 values are
    written as the shortest text that reads back to the same double (1.0, 0.1,
    1e-300, nan, inf, -inf), bools as true/false, int64 in decimal.

    Reading the file back with read_csv gives the same names, types and cells,
    with these limits, which come from CSV itself:
    - an empty string reads back as null;
    - a string column whose texts all look like numbers or booleans (only
      digits, only true/false, ...) reads back as int64, float64 or bool;
    - a column without any value (all null, or a frame without rows) reads back
      as a string column;
    - header names are trimmed by read_csv unless trim_headers=False, so a name
      with surrounding whitespace comes back exactly only with trim_headers=False.

    Raises ValueError, before the file is touched, for a name the reader would
    reject (an empty or a repeated column name), for columns of different
    lengths, and for a delimiter that is not one ASCII character other than a
    double quote, CR or LF.
    """
    if (not isinstance(delimiter, str) or len(delimiter) != 1 or delimiter in '"\r\n'
            or not delimiter.isascii()):
        raise ValueError(
            f"delimiter must be one ASCII character other than a double quote, CR or LF, "
            f"not {delimiter!r}"
        )
    check_rectangular(frame)
    columns = [frame.column_by_index(i) for i in range(frame.num_cols())]
    names = [_exact_name(c) for c in columns]
    seen: set[str] = set()
    for name in names:
        if name == "":
            raise ValueError("Cannot write an empty column name: the file could not be read back")
        if name in seen:
            raise ValueError(f"Cannot write the repeated column name {name!r}: "
                             "the file could not be read back")
        seen.add(name)

    special = re.compile("[" + re.escape(delimiter) + '"\r\n]')

    def quote(text: str) -> str:
        if special.search(text) is None:
            return text
        return '"' + text.replace('"', '""') + '"'

    # Numbers and booleans need the quoting check only when the delimiter can
    # occur in their texts.
    check_all = delimiter.isalnum() or delimiter in "+-."
    fields = []
    for column in columns:
        texts = _field_texts(column)
        # One scan over the whole column finds out whether any field needs quotes.
        if ((check_all or column.dtype() == _tolvi_cpp.STRING)
                and special.search("\0".join(texts)) is not None):
            texts = [quote(t) for t in texts]
        fields.append(texts)
    if len(columns) == 1:
        # A lone empty field would be a blank line, which the reader skips.
        fields[0] = [t if t else '""' for t in fields[0]]

    header = [quote(n) for n in names]
    if header and names[0].startswith("\ufeff"):
        # The reader drops a byte order mark at the start of the file.
        header[0] = '"' + names[0].replace('"', '""') + '"'

    target = os.fsencode(path)
    with open(target, "wb") as out:
        if not columns:
            return  # an empty file reads back as a frame without columns
        out.write((delimiter.join(header) + "\n").encode("utf-8", "surrogateescape"))
        for start in range(0, frame.num_rows(), _CHUNK_ROWS):
            block = zip(*(texts[start:start + _CHUNK_ROWS] for texts in fields))
            text = "\n".join(map(delimiter.join, block)) + "\n"
            out.write(text.encode("utf-8", "surrogateescape"))
