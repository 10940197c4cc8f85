"""The exceptions tolvi raises for failures it can name.

Each class subclasses the built-in exception raised for the same failure
before these classes existed, so an ``except RuntimeError`` (or ValueError,
IndexError, KeyError) written for it still catches it::

    TolviError                    path, line, column, text (None when unknown)
    ├── FileOpenError             RuntimeError; errno, strerror (read_csv raises
    │                             FileNotFoundError, IsADirectoryError, ... instead)
    ├── FileReadError             RuntimeError; a failed read, compressed data cut
    │   └── FileChangedError      short or corrupt, a file cut short while read
    ├── RecordTooLongError        RuntimeError
    ├── UnterminatedQuoteError    RuntimeError; line is where the quote opened
    ├── InvalidEncodingError      ValueError; offset (bytes into the file), encoding
    ├── HeaderError               RuntimeError
    │   ├── EmptyColumnNameError
    │   └── DuplicateColumnNameError
    ├── ColumnNotFoundError       KeyError, IndexError and RuntimeError: a read
    │                             raised RuntimeError, frame lookups and cleaning
    │                             IndexError, frame[name] KeyError
    ├── ExtraFieldsError          ValueError; a row with more fields than the header
    └── UnreadableValueError      ValueError; a text its column's given type cannot read

``line`` counts the file's physical lines from 1 (LF, CR LF and a lone CR
each end one); ``column`` is a column's name; ``text`` the text at fault.
"""

from __future__ import annotations

from _tolvi_cpp import (
    ColumnNotFoundError,
    DuplicateColumnNameError,
    EmptyColumnNameError,
    ExtraFieldsError,
    FileChangedError,
    FileOpenError,
    FileReadError,
    HeaderError,
    InvalidEncodingError,
    RecordTooLongError,
    TolviError,
    UnreadableValueError,
    UnterminatedQuoteError,
)

__all__ = [
    "TolviError", "FileOpenError", "FileReadError", "FileChangedError", "RecordTooLongError",
    "UnterminatedQuoteError", "InvalidEncodingError", "HeaderError", "EmptyColumnNameError",
    "DuplicateColumnNameError", "ColumnNotFoundError", "ExtraFieldsError", "UnreadableValueError",
]

# Tracebacks name the classes where users import them from.
for _name in __all__:
    globals()[_name].__module__ = __name__
del _name


def with_advice(exc: TolviError, advice: str) -> TolviError:
    """The same failure (class and fields) with `advice` appended to its message."""
    copy = type(exc)(reason(exc) + advice)
    copy.__dict__.update(exc.__dict__)
    copy._advice = advice
    return copy


def reason(exc: BaseException) -> str:
    """The message of a failure without the advice a front end added to it."""
    text = str(exc)
    advice = getattr(exc, "_advice", "")
    return text[: len(text) - len(advice)] if advice and text.endswith(advice) else text
