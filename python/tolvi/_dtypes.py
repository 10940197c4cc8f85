"""Column types as callers name them: a type name ("int64") or a DType member.

Every front-door argument that takes a type (cast_types' mapping, and the
dtypes of readers and constructors) reads it through resolve_dtype, so all of
them accept the same names and refuse others with the same message.
"""

from __future__ import annotations

import _tolvi_cpp
from _tolvi_cpp import DType

# The four types a column stores values of, by name.
TYPE_NAMES: dict[str, DType] = {
    "string": _tolvi_cpp.STRING,
    "int64": _tolvi_cpp.INT64,
    "float64": _tolvi_cpp.FLOAT64,
    "bool": _tolvi_cpp.BOOL,
}

_NAME_OF = {dtype: name for name, dtype in TYPE_NAMES.items()}

_VALID = ", ".join(TYPE_NAMES) + " (or the DType members of these)"


def resolve_dtype(value: object, *, what: str) -> DType:
    """The DType a type name or DType member stands for.

    what says where the value was given, as a message goes on after "Unknown"
    (e.g. "target dtype for column 'amount'"). Names are exact: "string",
    "int64", "float64", "bool". Raises ValueError for any other name or for
    DType.NULL_TYPE (no column stores values of it), listing the valid names,
    and TypeError for a value that is neither a str nor a DType.
    """
    if isinstance(value, DType):
        if value in _NAME_OF:
            return value
        raise ValueError(f"Unknown {what}: {value!r}; valid types: {_VALID}")
    if isinstance(value, str):
        dtype = TYPE_NAMES.get(value)
        if dtype is None:
            raise ValueError(f"Unknown {what}: {value}; valid types: {_VALID}")
        return dtype
    raise TypeError(f"{what[:1].upper()}{what[1:]} must be a type name or a DType, "
                    f"not {type(value).__name__}")


def dtype_name(dtype: DType) -> str:
    """The name of one of the four storing types ("int64", ...)."""
    return _NAME_OF[dtype]
