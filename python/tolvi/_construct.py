"""tolvi.from_dict: a frame from the lists and arrays a Python user has."""

from __future__ import annotations

import sys
from collections.abc import Mapping
from typing import TYPE_CHECKING, Any

import _tolvi_cpp
from _tolvi_cpp import BOOL, FLOAT64, INT64, STRING, DType, Frame

from ._dtypes import resolve_dtype

if TYPE_CHECKING:
    import numpy as np


# NumPy is imported only where its values can already exist (it is in
# sys.modules once anything made an array), so `import tolvi` stays quick.
def _is_array(values: Any) -> bool:
    np = sys.modules.get("numpy")
    return np is not None and isinstance(values, np.ndarray)

_INT64_MIN, _INT64_MAX = -(2**63), 2**63 - 1


def from_dict(data: Mapping[str, Any], *, dtypes: Mapping[str, str | DType] | None = None) -> Frame:
    """A frame of one column per entry of `data` (column name -> values), in its order.

    Values: a list (or tuple, or another iterable) of str, int, float, bool
    and None (null), NumPy scalars of these included, or a one-dimensional
    NumPy array (int, uint, float, bool, str or object; a masked array's
    masked entries are null). Numeric arrays are copied in one block.

    The type of a column comes from all of its values, as the reader types
    a column: ints -> int64, floats or ints mixed with floats -> float64,
    bools -> bool, texts -> string; no values (or only None) -> string.
    A NaN float is a value, not a null. Text mixed with numbers or bools,
    bools mixed with numbers, an int outside the int64 range and values of
    other types (bytes, Decimal, dates, ...) raise an error naming the column
    unless `dtypes` gives its type.

    dtypes: column name -> "string", "int64", "float64", "bool" or a DType.
        string stores str(value) of every value; int64 takes ints, bools and
        floats without a fraction; float64 takes ints, floats and bools; bool
        takes bools only. An unknown name raises ValueError listing the valid
        ones.

    Columns of different lengths raise ValueError naming the column.
    Frame.from_dict is the module's constructor, with its own rules (the
    first value decides the type, lists may differ in length, hints are
    DType members).
    """
    if not isinstance(data, Mapping):
        raise TypeError(f"from_dict takes a dict of column name -> values, not {type(data).__name__}")
    for name in data:
        if not isinstance(name, str):
            raise TypeError(f"column names must be str, not {type(name).__name__} ({name!r})")
    hints: dict[str, DType] = {}
    if dtypes is not None:
        if not isinstance(dtypes, Mapping):
            raise TypeError(f"dtypes must be a dict of column name -> type, not {type(dtypes).__name__}")
        for name, value in dtypes.items():
            if name not in data:
                raise ValueError(f"dtypes names {name!r}, which is not a column of data")
            hints[name] = _column_dtype(value, name)

    columns = [(name, _values_of(name, values)) for name, values in data.items()]
    if columns:
        first, first_values = columns[0]
        for name, values in columns[1:]:
            if len(values) != len(first_values):
                raise ValueError(
                    f"column {name!r} has {len(values)} values and column {first!r} has "
                    f"{len(first_values)}: all columns need the same number"
                )
    frame = Frame()
    for name, values in columns:
        frame.add_column(_column(name, values, hints.get(name)))
    return frame


def _values_of(name: str, values: Any) -> np.ndarray | list[Any]:
    """A one-dimensional array or a list of the values."""
    if _is_array(values):
        import numpy as np

        if values.ndim != 1:
            raise ValueError(
                f"column {name!r}: an array of values must be one-dimensional, not {values.ndim}-dimensional"
            )
        if isinstance(values, np.ma.MaskedArray):
            return values.tolist()  # None where masked
        return values
    if isinstance(values, list):
        return values
    if isinstance(values, (str, bytes, bytearray, Mapping)):
        raise TypeError(f"column {name!r}: values must be a list or an array, not {type(values).__name__}")
    try:
        return list(values)
    except TypeError:
        raise TypeError(f"column {name!r}: values must be a list or an array, not {type(values).__name__}") from None


# ---- arrays ---------------------------------------------------------------------


def _array_column(name: str, values: np.ndarray, hint: DType | None) -> _tolvi_cpp.Column | None:
    """The column of a numeric or bool array, or None for the list path."""
    import numpy as np

    kind = values.dtype.kind
    if kind in "US":
        return None if kind == "U" else _unsupported(name, f"an array of {values.dtype}")
    if kind == "O":
        return None
    if kind not in "iufb":
        _unsupported(name, f"an array of {values.dtype}")
    natural = BOOL if kind == "b" else FLOAT64 if kind == "f" else INT64
    target = natural if hint is None else hint
    if target in (STRING, BOOL) and target != natural:
        return None
    if kind == "u" and target == INT64 and values.size and int(values.max()) > _INT64_MAX:
        raise ValueError(
            f"column {name!r}: {int(values.max())} is outside the int64 range; "
            f"give dtypes={{{name!r}: 'float64'}} to store the values as float64"
        )
    if kind == "f" and target == INT64:
        bad = ~np.isfinite(values) | (values != np.trunc(values))
        if np.any(bad):
            _not_of_type(name, values[bad][0].item(), INT64)
        if values.size and (values.min() < -(2.0**63) or values.max() >= 2.0**63):
            _not_of_type(name, (values.min() if values.min() < -(2.0**63) else values.max()).item(), INT64)
    numpy_type = np.int64 if target == INT64 else np.float64 if target == FLOAT64 else np.bool_
    return _tolvi_cpp._column_from_array(name, np.ascontiguousarray(values, dtype=numpy_type))


# ---- lists ----------------------------------------------------------------------


def _kind(t: type) -> str:
    """What a value's type stores as: "bool", "int", "float", "str" or "other"."""
    np = sys.modules.get("numpy")
    if issubclass(t, bool) or (np is not None and issubclass(t, np.bool_)):
        return "bool"
    if issubclass(t, int) or (np is not None and issubclass(t, np.integer)):
        return "int"
    if issubclass(t, float) or (np is not None and issubclass(t, np.floating)):
        return "float"
    if issubclass(t, str):
        return "str"
    return "other"


# The bits of _tolvi_cpp._value_kinds for the exact built-in types.
_NATIVE_KINDS = [(2, "bool", bool), (4 | 8, "int", int), (16, "float", float), (32, "str", str)]
_OTHER_TYPES = 64


def _kinds(values: list[Any]) -> dict[str, type]:
    """Each kind among the values, with one type of that kind."""
    bits = _tolvi_cpp._value_kinds(values)
    if not bits & _OTHER_TYPES:
        return {kind: t for mask, kind, t in _NATIVE_KINDS if bits & mask}
    out: dict[str, type] = {}
    for t in set(map(type, values)):
        if t is not type(None):
            out.setdefault(_kind(t), t)
    return out


def _first_of(values: list[Any], kinds: set[str]) -> Any:
    return next(v for v in values if v is not None and _kind(type(v)) in kinds)


def _infer(name: str, values: list[Any], kinds: dict[str, type]) -> DType:
    as_text = f"give dtypes={{{name!r}: 'string'}} to store the text of every value"
    if "other" in kinds:
        _unsupported(name, f"a value of type {kinds['other'].__name__}", as_text)
    found = set(kinds)
    if not found or found == {"str"}:
        return STRING
    if "str" in found:
        others = " and ".join(sorted(found - {"str"}))
        raise ValueError(
            f"column {name!r} mixes text ({_first_of(values, {'str'})!r}) with {others} values; {as_text}"
        )
    if found == {"bool"}:
        return BOOL
    if "bool" in found:
        raise ValueError(
            f"column {name!r} mixes bool values with numbers; give dtypes={{{name!r}: 'int64'}} "
            f"(or 'float64') to store the bools as 1 and 0"
        )
    return FLOAT64 if "float" in found else INT64


_ACCEPTS = {INT64: {"int", "bool", "float"}, FLOAT64: {"int", "bool", "float"}, BOOL: {"bool"}}


def _checked(name: str, values: list[Any], kinds: dict[str, type], target: DType) -> list[Any]:
    """The values as the native builder takes them for `target`, or an error naming one that does not fit."""
    if target == STRING:
        return values
    bad = set(kinds) - _ACCEPTS[target]
    if bad:
        _not_of_type(name, _first_of(values, bad), target)
    if target == INT64 and "float" in kinds:
        out = []
        for v in values:
            if v is not None and _kind(type(v)) == "float":
                if not (v == v and abs(v) != float("inf") and v == int(v)):
                    _not_of_type(name, v, INT64)
                v = int(v)
            out.append(v)
        return out
    return values


def _column(name: str, values: np.ndarray | list[Any], hint: DType | None) -> _tolvi_cpp.Column:
    if _is_array(values):
        column = _array_column(name, values, hint)
        if column is not None:
            return column
        values = values.tolist()
    kinds = _kinds(values)
    target = _infer(name, values, kinds) if hint is None else hint
    values = _checked(name, values, kinds, target)
    try:
        built = Frame.from_dict({name: values}, {name: target})
    except RuntimeError:
        _out_of_range(name, values, target)
        raise
    return built.column_by_index(0)


def _out_of_range(name: str, values: list[Any], target: DType) -> None:
    """Raises the error for the first int that `target` cannot hold, if there is one."""
    for v in values:
        if v is None or _kind(type(v)) != "int":
            continue
        if target == INT64 and not _INT64_MIN <= int(v) <= _INT64_MAX:
            raise ValueError(
                f"column {name!r}: {v} is outside the int64 range; "
                f"give dtypes={{{name!r}: 'float64'}} to store it as float64"
            ) from None
        if target == FLOAT64:
            try:
                float(v)
            except OverflowError:
                _not_of_type(name, v, FLOAT64)


def _not_of_type(name: str, value: Any, target: DType) -> None:
    raise ValueError(f"column {name!r}: {value!r} is not a {target.name.lower()} value") from None


def _unsupported(name: str, what: str, advice: str = "") -> None:
    tail = f"; {advice}" if advice else ""
    raise TypeError(
        f"column {name!r} holds {what}; from_dict takes str, int, float and bool values "
        f"(or NumPy scalars and arrays of these){tail}"
    )


def _column_dtype(value: Any, column: str | None = None) -> DType:
    """The DType that `value` names: "string", "int64", "float64" or "bool", or a DType member.

    An unknown name (or DType.NULL_TYPE) raises ValueError listing the valid
    names; any other kind of value raises TypeError. `column` is named in
    the message.
    """
    return resolve_dtype(value, what="dtype" if column is None else f"dtype for column {column!r}")
