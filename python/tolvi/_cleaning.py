"""The cleaning operations, on every core the process may use (cast_types,
fill_nulls and the text operations, with their own rules for values, are in
_cast.py, fill.py and text_ops.py).

They are the module's functions with one difference: `threads` defaults to
all available cores (the process's CPU affinity) instead of 1. The result is
the same for every thread count. Each lets the interpreter lock go while it
works and can be stopped with Ctrl-C (KeyboardInterrupt, nothing returned).
"""

from __future__ import annotations

import difflib
from collections.abc import Iterable, Mapping

import _tolvi_cpp
from _tolvi_cpp import Frame

Subset = Iterable[str] | None


def available_cores() -> int:
    """The cores this process may run on (its CPU affinity), at least 1."""
    return _tolvi_cpp.available_cores()


def thread_count(threads: int | None) -> int:
    """The threads an operation uses: every available core unless told.

    A count below 1 is refused by the native call it reaches (ValueError).
    """
    if threads is None:
        return available_cores()
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads must be an integer or None, not {threads!r}")
    return threads


def drop_nulls(frame: Frame, subset: Subset = None, *, threads: int | None = None) -> Frame:
    """Drop every row with a null in a selected column (all columns by default)."""
    return _tolvi_cpp.drop_nulls(frame, subset, threads=thread_count(threads))


def drop_duplicates(frame: Frame, subset: Subset = None, keep: str = "first", *,
                    threads: int | None = None) -> Frame:
    """Drop rows whose selected cells repeat another row's; keep is "first", "last" or "none"."""
    return _tolvi_cpp.drop_duplicates(frame, subset, keep, threads=thread_count(threads))


def column_not_found(frame: Frame, name: str) -> _tolvi_cpp.ColumnNotFoundError:
    """The error for a name the frame lacks, with the closest names it has.

    Letter case is ignored when looking for close names ("price" finds
    "Price"); the names shown are the frame's own (as read: trimmed).
    """
    names = frame.column_names()
    by_lower: dict[str, str] = {}
    for n in names:
        by_lower.setdefault(n.lower(), n)
    close = [by_lower[m] for m in difflib.get_close_matches(name.lower(), list(by_lower), n=3, cutoff=0.6)]
    hint = f"; did you mean {' or '.join(map(repr, close))}?" if close else ""
    error = _tolvi_cpp.ColumnNotFoundError(f"Column not found: {name}{hint}")
    error.column = name
    return error


def check_names(frame: Frame, names: Iterable[str]) -> None:
    """Raises ColumnNotFoundError (a KeyError) for the first name the frame lacks."""
    for name in names:
        if not frame.has_column(name):
            raise column_not_found(frame, name)


def rename_columns(frame: Frame, mapping: Mapping[str, str], *, threads: int | None = None) -> Frame:
    """Rename columns simultaneously by current name.

    Unlike the module's function, which passes over names the frame lacks
    and may make two columns of one name, a name the frame lacks raises
    ColumnNotFoundError (a KeyError, naming the closest names there are),
    and a new name that another column keeps, or that two columns would
    take, raises ValueError; nothing is renamed then.
    """
    check_names(frame, mapping)
    sources: dict[str, list[str]] = {}
    for old in frame.column_names():
        sources.setdefault(mapping.get(old, old), []).append(old)
    for new, olds in sources.items():
        if len(olds) > 1 and any(old in mapping for old in olds):
            raise ValueError(f"rename_columns would make two columns named {new!r} (from {olds[0]!r} and {olds[1]!r})")
    return _tolvi_cpp.rename_columns(frame, mapping, threads=thread_count(threads))
