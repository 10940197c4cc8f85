"""tolvi.from_dict: lists, NumPy arrays and scalars, typed from all their values."""

import decimal
import enum
import math

import numpy as np
import pytest

import tolvi
from tolvi import Frame


class Level(enum.IntEnum):
    LOW = 1
    HIGH = 2


class Text(str):
    pass

# (values, dtypes entry or None, type name, cells)
INPUTS = [
    ([1, 2, None], None, "int64", [1, 2, None]),
    ([1, 2.5], None, "float64", [1.0, 2.5]),
    ([None, 2, 1.5], None, "float64", [None, 2.0, 1.5]),
    ([True, None, False], None, "bool", [True, None, False]),
    (["a", None, "b"], None, "string", ["a", None, "b"]),
    ([], None, "string", []),
    ([None, None], None, "string", [None, None]),
    ([float("nan"), 1], None, "float64", [math.nan, 1.0]),
    ([np.int64(1), np.int32(2), 3], None, "int64", [1, 2, 3]),
    ([np.float64(0.5), np.float32(1.5), 1], None, "float64", [0.5, 1.5, 1.0]),
    ([np.bool_(True), False], None, "bool", [True, False]),
    ([np.str_("x"), "y"], None, "string", ["x", "y"]),
    ([Level.LOW, 2, None], None, "int64", [1, 2, None]),
    ([Text("x"), "y"], None, "string", ["x", "y"]),
    ([2**63, 1.5], None, "float64", [float(2**63), 1.5]),
    ([-(2**63), 2**63 - 1], None, "int64", [-(2**63), 2**63 - 1]),
    ((1, 2), None, "int64", [1, 2]),
    (range(3), None, "int64", [0, 1, 2]),
    (np.arange(3), None, "int64", [0, 1, 2]),
    (np.arange(3, dtype=np.int8), None, "int64", [0, 1, 2]),
    (np.array([1, 2], dtype=np.uint64), None, "int64", [1, 2]),
    (np.array([0.5, np.nan]), None, "float64", [0.5, math.nan]),
    (np.array([0.5], dtype=np.float32), None, "float64", [0.5]),
    (np.array([True, False]), None, "bool", [True, False]),
    (np.array(["a", "é"]), None, "string", ["a", "é"]),
    (np.array([1, None, 2.5], dtype=object), None, "float64", [1.0, None, 2.5]),
    (np.ma.array([1, 2, 3], mask=[False, True, False]), None, "int64", [1, None, 3]),
    (np.arange(3)[::2], None, "int64", [0, 2]),
    # with a type
    ([1, "x", 2.5, True], "string", "string", ["1", "x", "2.5", "True"]),
    ([1, 2], "float64", "float64", [1.0, 2.0]),
    ([1.0, 2, True, None], "int64", "int64", [1, 2, 1, None]),
    ([True, 1], tolvi.INT64, "int64", [1, 1]),
    ([True, False], "bool", "bool", [True, False]),
    ([2**63], "float64", "float64", [float(2**63)]),
    (np.array([1.0, 2.0]), "int64", "int64", [1, 2]),
    (np.array([1, 2]), "float64", "float64", [1.0, 2.0]),
    (np.array([1, 2]), "string", "string", ["1", "2"]),
    (np.array([True, False]), tolvi.INT64, "int64", [1, 0]),
    (np.array([2**64 - 1], dtype=np.uint64), "float64", "float64", [float(2**64 - 1)]),
]


def same(a, b):
    return a == b or (isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b))


@pytest.mark.parametrize("values,dtype,type_name,cells", INPUTS)
def test_inputs_and_resulting_types(values, dtype, type_name, cells):
    frame = tolvi.from_dict({"a": values}, dtypes=None if dtype is None else {"a": dtype})
    assert frame.dtypes() == {"a": type_name}
    got = frame.column_by_name("a").to_python_list()
    assert len(got) == len(cells) and all(same(g, c) for g, c in zip(got, cells))
    assert all(type(g) is type(c) for g, c in zip(got, cells))


# (data, dtypes, exception, words in the message)
ERRORS = [
    ({"a": [1, "x"]}, None, ValueError, ["'a'", "'x'", "string"]),
    ({"a": ["x", 1.5]}, None, ValueError, ["'a'", "float"]),
    ({"a": [True, 1]}, None, ValueError, ["'a'", "bool", "int64"]),
    ({"a": [b"x"]}, None, TypeError, ["'a'", "bytes"]),
    ({"a": [decimal.Decimal("1")]}, None, TypeError, ["'a'", "Decimal"]),
    ({"a": [2**63]}, None, ValueError, ["'a'", "int64 range"]),
    ({"a": np.array([2**63], dtype=np.uint64)}, None, ValueError, ["'a'", "int64 range"]),
    ({"a": [1, 2], "b": [1]}, None, ValueError, ["'b'", "1", "'a'", "2"]),
    ({"a": [1], "b": np.arange(2)}, None, ValueError, ["'b'"]),
    ({"a": [1]}, {"a": "integer"}, ValueError, ["'integer'", "string, int64, float64 or bool"]),
    ({"a": [1]}, {"a": tolvi.NULL_TYPE}, ValueError, ["null", "string, int64, float64 or bool"]),
    ({"a": [1]}, {"a": 1}, TypeError, ["int"]),
    ({"a": [1]}, {"b": "int64"}, ValueError, ["'b'"]),
    ({"a": [1.5]}, {"a": "int64"}, ValueError, ["'a'", "1.5"]),
    ({"a": np.array([1.5])}, {"a": "int64"}, ValueError, ["'a'", "1.5"]),
    ({"a": np.array([np.nan])}, {"a": "int64"}, ValueError, ["'a'", "nan"]),
    ({"a": ["1"]}, {"a": "int64"}, ValueError, ["'a'", "'1'"]),
    ({"a": [1]}, {"a": "bool"}, ValueError, ["'a'", "bool"]),
    ({"a": "abc"}, None, TypeError, ["'a'", "str"]),
    ({"a": 5}, None, TypeError, ["'a'", "int"]),
    ({"a": np.zeros((2, 2))}, None, ValueError, ["'a'", "one-dimensional"]),
    ({"a": np.array(["2020-01-01"], dtype="datetime64[D]")}, None, TypeError, ["'a'", "datetime64"]),
    ({1: [1]}, None, TypeError, ["str"]),
    ([("a", [1])], None, TypeError, ["list"]),
]


@pytest.mark.parametrize("data,dtypes,error,words", ERRORS)
def test_errors_name_what_to_fix(data, dtypes, error, words):
    with pytest.raises(error) as info:
        tolvi.from_dict(data, dtypes=dtypes)
    for word in words:
        assert word in str(info.value)


def test_numeric_arrays_are_copied():
    values = np.arange(4)
    frame = tolvi.from_dict({"a": values, "b": np.linspace(0, 1, 4)})
    values[0] = 99
    assert frame.column_by_name("a").to_python_list() == [0, 1, 2, 3]
    assert frame.column_names() == ["a", "b"]


def test_column_order_and_empty():
    assert tolvi.from_dict({}).shape() == (0, 0)
    assert tolvi.from_dict({"z": [1], "a": ["x"]}).column_names() == ["z", "a"]


def test_module_constructor_keeps_its_rules():
    assert Frame.from_dict({"a": np.arange(2)}).dtypes() == {"a": "string"}
    with pytest.raises(RuntimeError):
        Frame.from_dict({"a": [1, 2.5]})
    assert Frame.from_dict({"a": [1, 2], "b": [1]}).num_rows() == 2
