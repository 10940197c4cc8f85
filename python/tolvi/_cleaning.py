"""The cleaning operations, on every core the process may use (cast_types,
fill_nulls and the text operations, with their own rules for values, are in
_cast.py, fill.py and text_ops.py).

They are the module's functions with one difference: `threads` defaults to
all available cores (the process's CPU affinity) instead of 1. The result is
the same for every thread count. Each lets the interpreter lock go while it
works and can be stopped with Ctrl-C (KeyboardInterrupt, nothing returned).
"""

from __future__ import annotations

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


def rename_columns(frame: Frame, mapping: Mapping[str, str], *, threads: int | None = None) -> Frame:
    """Rename columns simultaneously by current name."""
    return _tolvi_cpp.rename_columns(frame, mapping, threads=thread_count(threads))
