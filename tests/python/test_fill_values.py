"""tolvi.fill_nulls: dicts of values per column and NumPy scalars; nothing ignored."""

import decimal

import numpy as np
import pytest

import _tolvi_cpp
import tolvi
from tolvi import Frame


def frame():
    return Frame.from_dict(
        {"i": [1, None], "f": [1.5, None], "b": [True, None], "s": ["a", None]})


# (value, column, expected filled cell)
FILLS = [
    (0, "i", 0),
    (np.int64(7), "i", 7),
    (np.int32(-3), "i", -3),
    (np.uint8(5), "i", 5),
    (np.float64(2.9), "i", 2),
    (np.bool_(True), "i", 1),
    (np.str_("12"), "i", 12),
    (np.float64(0.25), "f", 0.25),
    (np.float32(0.5), "f", 0.5),
    (np.int64(3), "f", 3.0),
    (np.bool_(False), "f", 0.0),
    (np.bool_(True), "b", True),
    (np.int64(0), "b", False),
    (np.str_("TRUE"), "b", True),
    (np.str_("x"), "s", "x"),
    (np.int64(-7), "s", "-7"),
    (np.bool_(False), "s", "false"),
    (np.float64(2.5), "s", "2.500000"),
]


@pytest.mark.parametrize("value,column,expected", FILLS)
def test_scalar_fill_by_type(value, column, expected):
    out = tolvi.fill_nulls(frame(), value, [column])
    cells = out.column_by_name(column).to_python_list()
    assert cells[1] == expected and type(cells[1]) is type(expected)
    # the same as the plain Python value gives
    plain = value.item() if isinstance(value, np.generic) else value
    assert out.equals(_tolvi_cpp.fill_nulls(frame(), plain, [column]))


@pytest.mark.parametrize("value,column,expected", FILLS)
def test_dict_fill_by_type(value, column, expected):
    out = tolvi.fill_nulls(frame(), {column: value})
    assert out.column_by_name(column).to_python_list()[1] == expected
    for other in ("i", "f", "b", "s"):
        if other != column:
            assert out.column_by_name(other).to_python_list()[1] is None


def test_dict_fills_each_column_with_its_value():
    out = tolvi.fill_nulls(frame(), {"i": 0, "s": "none", "b": np.bool_(False)})
    assert tolvi.to_dict(out) == {"i": [1, 0], "f": [1.5, None], "b": [True, False], "s": ["a", "none"]}
    assert tolvi.fill_nulls(frame(), {}).equals(frame())


@pytest.mark.parametrize("value", [None, b"0", bytearray(b"0"), [0], (0,), decimal.Decimal("1"),
                                   np.datetime64("2020-01-01"), np.complex128(1), object()])
def test_other_types_raise_naming_the_type(value):
    with pytest.raises(TypeError, match=type(value).__name__):
        tolvi.fill_nulls(frame(), value)
    with pytest.raises(TypeError, match=f"{type(value).__name__}.*column 'i'"):
        tolvi.fill_nulls(frame(), {"i": value})
    # the module keeps its rule: a null fill that changes nothing
    assert _tolvi_cpp.fill_nulls(frame(), value).equals(frame())


def test_dict_errors_leave_nothing_filled():
    f = frame()
    with pytest.raises(ValueError, match="Fill value is incompatible with target column type"):
        tolvi.fill_nulls(f, {"i": 0, "f": "abc"})
    with pytest.raises(IndexError, match="Column not found: x"):
        tolvi.fill_nulls(f, {"i": 0, "x": 1})
    with pytest.raises(TypeError, match="column names must be str"):
        tolvi.fill_nulls(f, {1: 0})
    with pytest.raises(ValueError, match="not both"):
        tolvi.fill_nulls(f, {"i": 0}, ["i"])
    assert f.equals(frame())


def test_single_value_keeps_the_module_results():
    f = frame()
    every = ["i", "f", "b", "s"]
    for value in ("1", 1, 1.0, True):
        assert tolvi.fill_nulls(f, value, every).equals(_tolvi_cpp.fill_nulls(f, value, every))
    with pytest.raises(RuntimeError):
        tolvi.fill_nulls(f, 2**63)
