"""Texts the column store holds that are not valid UTF-8.

The store keeps bytes; the module hands them to Python as strict UTF-8 and
raises UnicodeDecodeError for anything else. The package decodes such a text
itself in one of two ways: "replace" where it is only shown (a repr must never
fail), "surrogateescape" where its exact bytes must survive (writing a file).
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any, TypeVar

from _tolvi_cpp import Column

T = TypeVar("T")


def lenient(read: Callable[..., T], *args: Any, errors: str) -> T | str:
    """read(*args); if that fails on a text that is not UTF-8, that text decoded with errors."""
    try:
        return read(*args)
    except UnicodeDecodeError as exc:
        return bytes(exc.object).decode("utf-8", errors)


def name(column: Column, errors: str) -> str:
    return lenient(column.name, errors=errors)


def cell(column: Column, row: int, errors: str) -> Any:
    return lenient(column.at, row, errors=errors)


def values(column: Column, errors: str) -> list[Any]:
    """The column's cells as Python values, None for null."""
    try:
        return column.to_python_list()
    except UnicodeDecodeError:
        return [cell(column, row, errors) for row in range(column.size())]
