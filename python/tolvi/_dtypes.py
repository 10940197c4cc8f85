"""Column types as callers name them: a type name ("int64") or a DType member.

Every front-door argument that takes a type (cast_types' mapping, the dtypes
of readers and constructors, the command line's --dtype) reads it through
resolve_dtype, which asks the module's one table of type names, so all of
them accept the same names and refuse others with the same message.
"""

from __future__ import annotations

import _tolvi_cpp
from _tolvi_cpp import DType


def resolve_dtype(value: object, *, what: str) -> DType:
    """The DType a type name or DType member stands for.

    what says where the value was given, as a message goes on after "Unknown"
    (e.g. "target dtype for column 'amount'"). Names are exact: "string",
    "int64", "float64", "bool". Raises ValueError for any other name or for
    DType.NULL_TYPE (no column stores values of it), listing the valid names,
    and TypeError for a value that is neither a str nor a DType.
    """
    if not isinstance(value, (str, DType)):
        raise TypeError(f"{what[:1].upper()}{what[1:]} must be a type name or a DType, "
                        f"not {type(value).__name__}")
    return _tolvi_cpp.dtype_from_name(value, what)
