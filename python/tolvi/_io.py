"""Reading CSV files into frames and writing frames back to CSV."""

from __future__ import annotations

import os
from collections.abc import Buffer, Callable, Iterable, Mapping
from typing import Any, TypeAlias

import _tolvi_cpp
from _tolvi_cpp import Frame

from ._dtypes import resolve_dtype
from ._cleaning import thread_count
from ._progress import ReadProgress
from ._repr import column_name
from .errors import (
    EmptyColumnNameError,
    FileOpenError,
    InvalidEncodingError,
    TolviError,
    with_advice,
)

PathLike: TypeAlias = str | bytes | os.PathLike[str] | os.PathLike[bytes]
TypeArg: TypeAlias = str | _tolvi_cpp.DType

_NROWS_LIMIT = 2**64  # the reader counts rows in an unsigned 64-bit number


def _native_path(path: PathLike) -> bytes:
    # Bytes reach the reader unchanged, so file names that are not valid UTF-8
    # (decoded by Python with surrogate escapes) still name the right file.
    # A NUL in it is refused by the reader, before anything is opened.
    return os.fsencode(path)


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


def _config(delimiter: str, trim_headers: bool) -> _tolvi_cpp.CsvConfig:
    fault = delimiter_fault(delimiter)
    if fault is not None:
        raise ValueError(f"delimiter {fault}, not {delimiter!r}")
    config = _tolvi_cpp.CsvConfig()
    config.delimiter = delimiter
    config.trim_headers = bool(trim_headers)
    config.decompress = True  # gzip, zstd, bzip2 and xz are told by their first bytes
    config.numbers = "strict"  # one grammar for inference, dtypes and casts
    return config


# --- reader options ---------------------------------------------------------

def _column_types(dtypes: Mapping[str | int, TypeArg]) -> dict[str | int, _tolvi_cpp.DType]:
    if not isinstance(dtypes, Mapping):
        raise TypeError(f"dtypes must be a mapping of column name or position to type, not {type(dtypes).__name__}")
    types: dict[str | int, _tolvi_cpp.DType] = {}
    for key, value in dtypes.items():
        if isinstance(key, bool) or not isinstance(key, (str, int)) or (isinstance(key, int) and key < 0):
            raise TypeError(f"dtypes keys must be column names or 0-based positions, not {key!r}")
        where = f"column {key!r}" if isinstance(key, str) else f"column at position {key}"
        types[key] = resolve_dtype(value, what=f"dtype for {where}")
    return types


def _set_options(
    config: _tolvi_cpp.CsvConfig,
    dtypes: Mapping[str | int, TypeArg] | None,
    default_dtype: TypeArg | None,
    null_values: Iterable[str] | None,
    decimal: str,
    extra_fields: str,
    empty_names: str,
) -> None:
    if dtypes is not None:
        config.dtypes = _column_types(dtypes)
    if default_dtype is not None:
        config.default_dtype = resolve_dtype(default_dtype, what="dtype for default_dtype")
    if null_values is not None:
        if isinstance(null_values, (str, bytes)):
            raise TypeError("null_values must be a list of texts, not a single string")
        values = list(null_values)
        for v in values:
            if not isinstance(v, str):
                raise TypeError(f"null_values must hold texts, not {v!r}")
        config.null_values = values
    # Checked by the reader, once, before the file is opened.
    config.decimal = decimal
    config.extra_fields = extra_fields
    config.empty_names = empty_names


_REPLACE = 'encoding_errors="replace" to read it with U+FFFD in place of each invalid sequence'
# What to read a file as instead, by the encoding family its invalid bytes were met in.
_ENCODING_ADVICE = {
    "utf-8": 'the file is not UTF-8; if it comes from Windows or an older program, read it with '
             f'encoding="cp1252" or encoding="latin-1", or use {_REPLACE}',
    "cp1252": f'the file may be latin-1: read it with encoding="latin-1", or with {_REPLACE}',
    "utf-16": "the file is cut short or not UTF-16 (check the encoding, or its byte order: utf-16-le or "
              f"utf-16-be), or use {_REPLACE}",
}


def _front_door_error(exc: TolviError, path: str | None) -> BaseException:
    """A failure of the reader as read_csv and scan_schema raise it: a file
    that cannot be opened as the OSError Python's own open() raises (with the
    errno of the failed open), and advice, by kind, in Python's terms."""
    if isinstance(exc, FileOpenError) and exc.errno:
        return OSError(exc.errno, exc.strerror or os.strerror(exc.errno), path if path is not None else exc.path)
    if exc.path is None and path is not None:
        exc.path = path
    if isinstance(exc, EmptyColumnNameError):
        return with_advice(exc, '; read it with empty_names="number" to name such columns column_<position>')
    if isinstance(exc, InvalidEncodingError) and exc.encoding in _ENCODING_ADVICE:
        return with_advice(exc, ": " + _ENCODING_ADVICE[exc.encoding])
    return exc

# --- sources: a path, a file object or bytes ------------------------------------

_BLOCK = 1 << 24  # bytes asked of a file object at a time


def _slurp(stream: Any) -> tuple[Buffer, bool]:
    """All that a file object still holds, as bytes (text encoded as UTF-8),
    and whether it gave text."""
    text = False

    def block() -> bytes:
        nonlocal text
        got = stream.read(_BLOCK)
        if got is None:
            raise ValueError("the file object has no data ready (a non-blocking stream?)")
        if isinstance(got, str):
            text = True
            # Text read with surrogateescape gets its original bytes back.
            return got.encode("utf-8", "surrogateescape")
        return bytes(got) if not isinstance(got, bytes) else got
    first = block()
    if not first:
        return first, text
    more = block()
    if not more:
        return first, text  # one block: no copy
    whole = bytearray(first)
    while more:
        whole += more
        more = block()
    return whole, text


def _read_source(config: _tolvi_cpp.CsvConfig, path: object, data: object, schema: bool,
                 progress: Callable[[int, int], None] | None = None) -> Any:
    """One native call on whichever source was given; its failures as the front door raises them."""
    try:
        return _read_native(config, path, data, schema, progress)
    except TolviError as exc:
        named = os.fsdecode(path) if path is not None and data is None and not hasattr(path, "read") else None
        raise _front_door_error(exc, named) from None


def _read_native(config: _tolvi_cpp.CsvConfig, path: object, data: object, schema: bool,
                 progress: Callable[[int, int], None] | None) -> Any:
    reader = _tolvi_cpp.CsvReader(config)
    if data is not None:
        if path is not None:
            raise TypeError("give a path or file object, or data=, not both")
        if isinstance(data, str):
            raise TypeError("data must be bytes; encode the text, or pass io.StringIO(text) as the file")
        if not isinstance(data, Buffer):
            raise TypeError(f"data must be a bytes-like object, not {type(data).__name__}")
        return reader.scan_schema_bytes(data) if schema else reader.read_bytes(data, progress=progress)
    if path is None:
        raise TypeError("a path, a file object or data= is needed")
    if hasattr(path, "read"):
        whole, text = _slurp(path)
        if text:
            # The stream decoded its text already; its UTF-8 form is read as such.
            config.source_encoding = "utf-8"
            reader = _tolvi_cpp.CsvReader(config)
        return reader.scan_schema_bytes(whole) if schema else reader.read_bytes(whole, progress=progress)
    native = _native_path(path)  # type: ignore[arg-type]
    return reader.scan_schema(native) if schema else reader.read(native, progress=progress)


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
    path: PathLike | Any = None,
    *,
    data: Buffer | None = None,
    delimiter: str = ",",
    has_header: bool = True,
    usecols: Iterable[str] | None = None,
    nrows: int | None = None,
    trim_headers: bool = True,
    dtypes: Mapping[str | int, TypeArg] | None = None,
    default_dtype: TypeArg | None = None,
    null_values: Iterable[str] | None = None,
    decimal: str = ".",
    extra_fields: str = "error",
    empty_names: str = "error",
    encoding: str = "utf-8",
    encoding_errors: str = "strict",
    progress: bool = False,
    threads: int | None = None,
) -> Frame:
    """Read a CSV file into a Frame.

    Every column gets the narrowest type that holds all of its texts: int64,
    float64, bool or string. An empty field is null; a column with no values
    at all is a string column of nulls. Columns named in dtypes skip that
    inference and take the type given.

    What a number is (the same for inference, dtypes and cast_types): blanks
    (spaces, tabs) around a text are no part of it; int64 is an optional sign
    and decimal digits in the int64 range (more digits: a float64 text);
    float64 an optional sign and a decimal or exponent form, or inf, infinity
    or nan in any case (past the double range: its infinity or zero); bool
    true or false in any case. No hexadecimal ("0x1A" stays a text), no
    thousands separators, nothing after the value.

    path: a str, bytes or path-like object (a NUL in it is a ValueError), or a
        file object: anything with read(), binary (open(p, "rb"), io.BytesIO,
        sys.stdin.buffer) or text (io.StringIO; its text is encoded as UTF-8
        and read as such, whatever `encoding` says).
        A file object is read to its end, in large blocks, into memory.
    data: CSV bytes already in memory (bytes, bytearray, memoryview, mmap),
        read where they are, instead of a path. A bytes `path` is a file name.
    delimiter: the field separator, one ASCII character other than a double
        quote, CR or LF (CsvConfig takes any single byte; a non-ASCII character
        here is a ValueError rather than the byte of its code point).
    has_header: the first record holds the column names; otherwise the columns
        are named col_0, col_1, ...
    usecols: names of the columns to keep, in the order wanted.
    nrows: read at most this many data rows (below 2**64).
    trim_headers: remove whitespace around header names.
    dtypes: column name (or 0-based position, for files without a header) ->
        type: "string", "int64", "float64", "bool" or a DType. Every text of
        such a column must read whole as that type, by the grammar above
        (the empty text is null), else
        ValueError: Column 'zip' line 7: cannot read "12-34" as int64 (line
        numbers count the file's physical lines from 1). "string" keeps every
        text byte for byte (zip codes such as 02134 stay as they are). A key
        the file lacks raises as usecols does.
    default_dtype: the type of every column dtypes does not name (None: inferred).
    null_values: texts read as null besides the empty one, compared exactly
        (case matters) after unquoting, before types are inferred; e.g.
        ["NA", "N/A", "null"]. Default: none, so "NA" is a text.
    decimal: the decimal mark of float texts, "." or ","; with "," the text
        3,50 is 3.5, a dot is no decimal mark, and the delimiter must be
        another character (such as ";").
    extra_fields: what a row with more fields than the header (or, without a
        header, the first row) gets: "error" (ValueError: Line 4 has 4 fields,
        the header has 3), "drop" (the extra fields are dropped) or "warn"
        (dropped, with one UserWarning for the read giving the count and the
        first line). Rows with fewer fields are padded with nulls in every mode.
    empty_names: what an empty or blank header name gets: "error", or
        "number" (the name becomes column_<position>, 0-based, with a suffix
        _1, _2, ... if another column has that name), for files such as a
        pandas export with an unnamed index column.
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
    progress: for a read that lasts more than about a second, show the bytes
        read of the file's size and the rate on stderr (through tqdm when it
        is installed, else one line that updates in place).
    threads: threads that read the file; None (the default) takes every core
        this process may run on, where CsvConfig.threads defaults to 1. The
        frame is the same for any count; 0 or less is a ValueError. Only a
        file on disk, read as it lies, is cut into chunks for several threads:
        data=, a file object, standard input, a pipe, compressed data, a file
        decoded from another encoding, a read of nrows rows and a file of less
        than two chunks (a few MiB each) are read on one thread.

    This function chooses other defaults than _tolvi_cpp.CsvConfig: numbers
    are read by the grammar above here (CsvConfig.numbers="strict") and as
    the C library reads them there ("c": " 12" an int but "12 " a text, 0x1A
    a float), extra fields are an error here and dropped there, a missing path or a
    directory is an OSError here (not a RuntimeError), and the text is
    checked to be valid in its encoding here (the module takes the bytes as
    they are). With nrows, only the part of the file read is checked.

    The interpreter lock is let go while the file is read, so other Python
    threads run meanwhile; Ctrl-C stops the read (KeyboardInterrupt).


    Data compressed with gzip, zstd, bzip2 or xz is decompressed as it is
    read, whatever the file is called: the format is told by its first bytes.
    (The native CsvReader does so only with CsvConfig.decompress set.)

    Raises FileNotFoundError for a missing file, IsADirectoryError for a
    directory and PermissionError for a file that may not be read (OSError,
    with the errno of the failed open); RuntimeError for a file that cannot
    be read, an unterminated quote, an empty or repeated header name, or a
    usecols or dtypes name the file lacks (checked against the header before
    any record is read; the module's CsvReader reads the whole file first
    unless CsvConfig.columns_first is set); ValueError for a text that does
    not read as its column's given type, for a row with extra fields
    (extra_fields="error") and for text that is invalid in its encoding
    (under "strict"). Of two faults in a file, the first in file order is
    raised, whatever the threads. These failures are the classes of
    tolvi.errors (UnterminatedQuoteError, EmptyColumnNameError,
    ColumnNotFoundError, UnreadableValueError, ExtraFieldsError,
    InvalidEncodingError, ...: subclasses of the built-in classes named
    here), with the path, line, column and text at fault where known.
    And ValueError, before the file is opened,
    for a bad delimiter, nrows, threads, decimal, extra_fields, empty_names, type name,
    unknown encoding or encoding_errors, and for a path holding a NUL byte;
    RuntimeError for compressed data that is truncated ("Truncated gzip
    data: " + path) or corrupt ("Corrupt gzip data (...): " + path), no frame
    being returned then; TypeError for both or neither of a path and data.
    """
    config = _config(delimiter, trim_headers)
    _decode_as(config, encoding, encoding_errors)
    _set_options(config, dtypes, default_dtype, null_values, decimal, extra_fields, empty_names)
    config.has_header = bool(has_header)
    config.threads = thread_count(threads)
    if usecols is not None:
        if isinstance(usecols, (str, bytes)):
            raise TypeError("usecols must be a list of column names, not a single string")
        config.usecols = list(usecols)
    config.columns_first = True  # a usecols name the file lacks fails before its records are read
    if nrows is not None:
        if isinstance(nrows, bool) or not isinstance(nrows, int) or not 0 <= nrows < _NROWS_LIMIT:
            raise ValueError(f"nrows must be a non-negative integer below 2**64, not {nrows!r}")
        config.nrows = nrows
    if progress and data is None and path is not None and not hasattr(path, "read"):
        label = os.path.basename(os.fsdecode(_native_path(path))) or "read"  # type: ignore[arg-type]
        with ReadProgress(label) as shown:
            frame = _read_source(config, path, data, schema=False, progress=shown)
    else:
        frame = _read_source(config, path, data, schema=False)
    assert isinstance(frame, Frame)
    return frame


def scan_schema(
    path: PathLike | Any = None,
    *,
    data: Buffer | None = None,
    delimiter: str = ",",
    trim_headers: bool = True,
    dtypes: Mapping[str | int, TypeArg] | None = None,
    default_dtype: TypeArg | None = None,
    null_values: Iterable[str] | None = None,
    decimal: str = ".",
    extra_fields: str = "error",
    empty_names: str = "error",
    encoding: str = "utf-8",
    encoding_errors: str = "strict",
) -> dict[str, str]:
    """Preview a CSV file: column name -> type name, in file order.

    The first record is always the header; the types are inferred from at most
    the first 100 data rows, so the preview costs the same for any file size
    (and a value further down may still change the type read_csv gives).
    Columns named in dtypes (or all, with default_dtype) report the type
    given, once their texts in those rows were checked against it. The
    arguments follow the rules of read_csv and apply to those rows (a row
    with extra fields fails the preview under extra_fields="error"; "warn"
    passes it over without a warning, as "drop" does; only the bytes read for
    the preview are checked against the encoding); of a
    compressed file only the start is decompressed, and a file object is
    still read to its end.
    """
    config = _config(delimiter, trim_headers)
    _decode_as(config, encoding, encoding_errors)
    _set_options(config, dtypes, default_dtype, null_values, decimal, extra_fields, empty_names)
    schema = _read_source(config, path, data, schema=True)
    assert isinstance(schema, dict)
    return schema


# --- writing ---------------------------------------------------------------


def check_rectangular(frame: Frame) -> None:
    rows = frame.num_rows()
    for i in range(frame.num_cols()):
        column = frame.column_by_index(i)
        if column.size() != rows:
            raise ValueError(
                f"Column {column_name(column)!r} has {column.size()} rows, "
                f"but the frame has {rows}; all columns must have the same length"
            )


def write_csv(
    frame: Frame,
    path: PathLike | Any,
    *,
    delimiter: str = ",",
    compression: str | None = None,
    compression_level: int | None = None,
    threads: int | None = None,
) -> None:
    """Write a frame to a CSV file (UTF-8, LF line ends, a header record).

    path: a str, bytes or path-like object, or a file object (anything with
    write(); a binary one gets the UTF-8 bytes, a text one the text). A file
    object is written to and left open.
    compression: "gzip" or "zstd" compress the file as it is written; None
    (the default) takes gzip for a name ending in .gz and zstd for .zst (and
    no compression for other names and for file objects); "none" never
    compresses. compression_level: gzip 1-9 (default 6), zstd 1-19 (default 3).
    A text file object cannot take compressed data (ValueError).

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

    The header is checked by reading it back through the reader (in memory)
    before the file is touched.

    The cells are formatted natively, a block of rows at a time on `threads`
    threads (None, the default: every core this process may use), with the interpreter lock let go, and each
    block is written (and compressed) as it is made: the whole text is never
    held in memory. A file object's write() is called once per block, with
    the lock held. Ctrl-C stops the write with KeyboardInterrupt, leaving what
    was written so far.

    Raises ValueError, before the file is touched, for a name the reader would
    reject (an empty or a repeated column name), for columns of different
    lengths, for a path holding a NUL, for a delimiter that is not one ASCII
    character other than a double quote, CR or LF, and for an unknown
    compression or level. Writing cells that are not valid UTF-8 (read by the
    native reader, which keeps bytes as they are) to a text file object raises
    the stream's UnicodeEncodeError.
    """
    _tolvi_cpp.write_csv(frame, path, delimiter=delimiter, compression=compression,
                         compression_level=compression_level, threads=thread_count(threads))
