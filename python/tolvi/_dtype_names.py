"""Column types as the front door takes them: a type name or a DType member."""

from __future__ import annotations

from typing import Any

from _tolvi_cpp import BOOL, FLOAT64, INT64, STRING, DType

# The types a column's values can be stored as, by name.
TYPE_NAMES: dict[str, DType] = {"string": STRING, "int64": INT64, "float64": FLOAT64, "bool": BOOL}


def resolve_dtype(value: Any, column: str | None = None) -> DType:
    """The DType that `value` names: "string", "int64", "float64" or "bool", or a DType member.

    An unknown name (or DType.NULL_TYPE) raises ValueError listing the valid
    names; any other kind of value raises TypeError. `column` is named in
    the message.
    """
    where = "" if column is None else f" for column {column!r}"
    valid = ", ".join(TYPE_NAMES)
    if isinstance(value, DType):
        if value in TYPE_NAMES.values():
            return value
        raise ValueError(f"{value.name} is not a type for values{where}; valid types: {valid}")
    if not isinstance(value, str):
        raise TypeError(f"a type is a name ({valid}) or a DType, not {type(value).__name__}{where}")
    if value not in TYPE_NAMES:
        raise ValueError(f"unknown type {value!r}{where}; valid names: {valid}")
    return TYPE_NAMES[value]
