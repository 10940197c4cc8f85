"""Reading CSV files into frames and writing frames back to CSV."""

from __future__ import annotations

import os
import re
import tempfile
from collections.abc import Callable, Iterable
from typing import TypeAlias

import numpy as np

import _tolvi_cpp
from _tolvi_cpp import Column, Frame

from . import _text
from ._repr import column_name

PathLike: TypeAlias = str | bytes | os.PathLike[str] | os.PathLike[bytes]

_CHUNK_ROWS = 65536  # rows joined per write, to bound the size of one text block
_NROWS_LIMIT = 2**64  # the reader counts rows in an unsigned 64-bit number


def _native_path(path: PathLike) -> bytes:
    # Bytes reach the reader unchanged, so file names that are not valid UTF-8
    # (decoded by Python with surrogate escapes) still name the right file.
    native = os.fsencode(path)
    if b"\0" in native:
        # The file system would see the name only up to the NUL: another file.
        raise ValueError("embedded null byte")
    return native


def delimiter_fault(delimiter: object) -> str | None:
    """What keeps a delimiter out of the front door, or None when it is fine.

    The one rule of read_csv, scan_schema, write_csv and the command line: one
    ASCII character other than a double quote, CR or LF. The reader splits on
    one byte, so a character outside ASCII (several bytes in UTF-8) would be
    taken as another byte and never split a UTF-8 file.
    """
    if not isinstance(delimiter, str) or len(delimiter) != 1 or delimiter in '"\r\n':
        return "must be one character other than a double quote, CR or LF"
    if not delimiter.isascii():
        return "must be an ASCII character"
    return None


def available_cores() -> int:
    """The cores this process may run on (its CPU affinity), at least 1."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


def _threads(threads: int | None) -> int:
    if threads is None:
        return available_cores()
    if isinstance(threads, bool) or not isinstance(threads, int) or not 1 <= threads < 2**32:
        raise ValueError(f"threads must be a positive integer or None, not {threads!r}")
    return threads


def _config(delimiter: str, trim_headers: bool) -> _tolvi_cpp.CsvConfig:
    fault = delimiter_fault(delimiter)
    if fault is not None:
        raise ValueError(f"delimiter {fault}, not {delimiter!r}")
    config = _tolvi_cpp.CsvConfig()
    config.delimiter = delimiter
    config.trim_headers = bool(trim_headers)
    return config


def _decode_as(config: _tolvi_cpp.CsvConfig, encoding: str, encoding_errors: str) -> None:
    """Make the reader decode the file's bytes from `encoding`, checking them.

    The module's defaults take the bytes as they are; the front door checks
    them, so that a file in another encoding fails at read time and says so.
    An unknown name or errors mode is a ValueError from the reader, raised
    before the file is opened.
    """
    for name, value in (("encoding", encoding), ("encoding_errors", encoding_errors)):
        if not isinstance(value, str):
            raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    if not encoding:
        raise ValueError("encoding must name an encoding such as 'utf-8', not ''")
    config.source_encoding = encoding
    config.validate_utf8 = True
    config.encoding_errors = encoding_errors


def read_csv(
    path: PathLike,
    *,
    delimiter: str = ",",
    has_header: bool = True,
    usecols: Iterable[str] | None = None,
    nrows: int | None = None,
    trim_headers: bool = True,
    encoding: str = "utf-8",
    encoding_errors: str = "strict",
    threads: int | None = None,
) -> Frame:
    """Read a CSV file into a Frame.

    Every column gets the narrowest type that holds all of its texts: int64,
    float64, bool (true/false in any letter case) or string. An empty field is
    null; a column with no values at all is a string column of nulls.

    path: a str, bytes or path-like object; a NUL in it is a ValueError.
    delimiter: the field separator, one ASCII character other than a double
        quote, CR or LF (CsvConfig takes any single byte; a non-ASCII character
        here is a ValueError rather than the byte of its code point).
    has_header: the first record holds the column names; otherwise the columns
        are named col_0, col_1, ...
    usecols: names of the columns to keep, in the order wanted.
    nrows: read at most this many data rows (below 2**64).
    trim_headers: remove whitespace around header names.
    encoding: the file's encoding: "utf-8", "utf-8-sig" (a byte order mark
        skipped if there is one), "latin-1", "cp1252" or "utf-16" (its byte
        order mark gives the order, little-endian without one; "utf-16-le" and
        "utf-16-be" take none). Names match as Python's codec names do
        ("latin1", "iso-8859-1", "windows-1252", "UTF8", ...). Every string
        column holds UTF-8: other encodings are decoded as the file is read
        (the file is then held in memory whole, decoded, while it is read).
    encoding_errors: "strict" fails on the first byte sequence that is not
        valid in the encoding with a ValueError naming its line, column and
        byte offset; "replace" reads each invalid sequence (for UTF-8 the
        longest start of a valid sequence, or one byte, as Python counts them)
        as U+FFFD.
    threads: threads that read the file; None (the default) takes every core
        this process may run on, where CsvConfig.threads defaults to 1. The
        frame is the same for any count. A file of less than two chunks (a few
        MiB each), a read of nrows rows, a pipe and a file decoded from another
        encoding are read on one thread.

    Unlike the module underneath (CsvConfig, CsvReader), which keeps a file's
    bytes as they are without any check, read_csv checks that the text is
    valid in its encoding by default. With nrows, only the part of the file
    read is checked.

    Raises RuntimeError for a file that cannot be opened, an unterminated quote,
    an empty or repeated header name, or a usecols name the file lacks; and
    ValueError, before the file is opened, for a bad delimiter, nrows or threads, an
    unknown encoding or encoding_errors, and for a path holding a NUL byte; and
    ValueError for text that is invalid in its encoding (under "strict").
    """
    config = _config(delimiter, trim_headers)
    _decode_as(config, encoding, encoding_errors)
    config.has_header = bool(has_header)
    config.threads = _threads(threads)
    if usecols is not None:
        if isinstance(usecols, (str, bytes)):
            raise TypeError("usecols must be a list of column names, not a single string")
        config.usecols = list(usecols)
    if nrows is not None:
        if isinstance(nrows, bool) or not isinstance(nrows, int) or not 0 <= nrows < _NROWS_LIMIT:
            raise ValueError(f"nrows must be a non-negative integer below 2**64, not {nrows!r}")
        config.nrows = nrows
    return _tolvi_cpp.CsvReader(config).read(_native_path(path))


def scan_schema(
    path: PathLike,
    *,
    delimiter: str = ",",
    trim_headers: bool = True,
    encoding: str = "utf-8",
    encoding_errors: str = "strict",
) -> dict[str, str]:
    """Preview a CSV file: column name -> type name, in file order.

    The first record is always the header; the types are inferred from at most
    the first 100 data rows, so the preview costs the same for any file size
    (and a value further down may still change the type read_csv gives).
    path, delimiter, encoding and encoding_errors follow the rules of read_csv
    (only the bytes read for the preview are checked).
    """
    config = _config(delimiter, trim_headers)
    _decode_as(config, encoding, encoding_errors)
    return _tolvi_cpp.CsvReader(config).scan_schema(_native_path(path))


# --- writing ----------------------------------------------------------------


# Text that is not valid UTF-8 keeps its exact bytes (as surrogate escapes,
# turned back into those bytes when the file is encoded).
_EXACT = "surrogateescape"


def _field_texts(column: Column) -> list[str]:
    """Each cell as its CSV text before quoting; null is the empty text."""
    dtype = column.dtype()
    if dtype == _tolvi_cpp.STRING:
        texts = _text.values(column, _EXACT)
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


def _read_back(record: bytes, delimiter: str) -> list[str]:
    """The column names the reader takes from a header record, as written.

    The record goes through the reader itself, from a scratch file, so that
    what it refuses and what it changes stay its own rules.
    """
    config = _tolvi_cpp.CsvConfig()
    config.delimiter = delimiter
    config.trim_headers = False
    config.nrows = 0
    fd, scratch = tempfile.mkstemp(prefix="tolvi-header-", suffix=".csv")
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(record)
        header = _tolvi_cpp.CsvReader(config).read(os.fsencode(scratch))
    finally:
        os.unlink(scratch)
    return [_text.name(header.column_by_index(i), _EXACT) for i in range(header.num_cols())]


def _first_repeat(names: list[str]) -> str | None:
    seen: set[str] = set()
    for name in names:
        if name in seen:
            return name
        seen.add(name)
    return None


def _refusal(names: list[str], reason: str) -> ValueError:
    """The reader's refusal of a header, said in terms of the frame being written."""
    repeated = _first_repeat(names)
    if reason == "CSV header contains an empty column name":
        what = "an empty column name"
    elif reason.startswith("Duplicate column name: ") and repeated is not None:
        what = f"the repeated column name {repeated!r}"
    else:
        what = f"these column names ({reason})"
    return ValueError(f"Cannot write {what}: the file could not be read back")


def _quoted(text: str) -> str:
    return '"' + text.replace('"', '""') + '"'


def _header_record(names: list[str], delimiter: str, quote: Callable[[str], str]) -> bytes:
    """The header record that the reader reads back as exactly these names.

    Each name is first written as a cell would be. A name that does not come
    back as written (the reader drops a byte order mark that starts the file)
    is quoted; quoting every name keeps every byte, so when even that does not
    read back, the reader refuses the names themselves.
    """
    def record(fields: list[str]) -> bytes:
        return (delimiter.join(fields) + "\n").encode("utf-8", _EXACT)

    quoted = [_quoted(n) for n in names]
    fields = [quote(n) for n in names]
    try:
        back = _read_back(record(fields), delimiter)
        if back == names:
            return record(fields)
        if len(back) == len(names):
            fields = [f if b == n else q for f, q, b, n in zip(fields, quoted, back, names)]
            if _read_back(record(fields), delimiter) == names:
                return record(fields)
    except RuntimeError:
        pass  # the reader has its last word on the quoted names below
    try:
        back = _read_back(record(quoted), delimiter)
    except RuntimeError as exc:
        raise _refusal(names, str(exc)) from None
    if back != names:
        raise _refusal(names, "they do not read back as written")
    return record(quoted)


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

    The header is checked by reading it back through the reader (from a
    scratch file in the temporary directory) before the file is touched.

    Raises ValueError, before the file is touched, for a name the reader would
    reject (an empty or a repeated column name), for columns of different
    lengths, for a path holding a NUL, and for a delimiter that is not one
    ASCII character other than a double quote, CR or LF.
    """
    if delimiter_fault(delimiter) is not None:
        raise ValueError(
            f"delimiter must be one ASCII character other than a double quote, CR or LF, "
            f"not {delimiter!r}"
        )
    target = _native_path(path)
    check_rectangular(frame)
    columns = [frame.column_by_index(i) for i in range(frame.num_cols())]

    special = re.compile("[" + re.escape(delimiter) + '"\r\n]')

    def quote(text: str) -> str:
        if special.search(text) is None:
            return text
        return _quoted(text)

    header = _header_record([_text.name(c, _EXACT) for c in columns], delimiter, quote) if columns else b""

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

    with open(target, "wb") as out:
        if not columns:
            return  # an empty file reads back as a frame without columns
        out.write(header)
        for start in range(0, frame.num_rows(), _CHUNK_ROWS):
            block = zip(*(texts[start:start + _CHUNK_ROWS] for texts in fields))
            text = "\n".join(map(delimiter.join, block)) + "\n"
            out.write(text.encode("utf-8", _EXACT))
