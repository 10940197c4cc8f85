import math
import pickle

import numpy as np
import pytest

import _tolvi_cpp as t
from columns import column
from _tolvi_cpp import BOOL, FLOAT64, INT64, NULL_TYPE, STRING, Column, DType


def test_module_identity():
    assert t.__doc__ == "tolvi C++ backend"
    assert t.FLOAT64 is DType.FLOAT64
    assert list(DType.__members__) == ["STRING", "INT64", "FLOAT64", "BOOL", "NULL_TYPE"]


def test_dtype_enum_behaviour():
    assert DType.INT64 != 1 and not (DType.INT64 == 1)
    assert DType.INT64.value == 1 and int(DType.INT64) == 1
    assert DType(3) is DType.BOOL or DType(3) == DType.BOOL
    assert DType(value=2) == DType.FLOAT64
    assert repr(DType.NULL_TYPE) == "<DType.NULL_TYPE: 4>"
    assert str(DType.INT64) == "DType.INT64"
    assert DType(9).name == "???"
    assert hash(DType.BOOL) == 3
    assert pickle.loads(pickle.dumps(DType.STRING)) == DType.STRING


def test_constructor_arguments():
    assert Column(name="x", dtype=INT64).dtype() == INT64
    with pytest.raises(TypeError):
        Column("x", 1)


def test_new_column_and_null_push():
    c = Column("x", INT64)
    assert c.size() == 0
    c.push_back(None)
    assert c.size() == 1 and c.is_null(0) and c.at(0) is None


@pytest.mark.parametrize(
    "dtype, pushed, read",
    [
        (INT64, True, 1),
        (INT64, 7.9, 7),
        (INT64, -7.9, -7),
        (INT64, 2**63 - 1, 2**63 - 1),
        (FLOAT64, 3, 3.0),
        (FLOAT64, np.float64(0.25), 0.25),
        (BOOL, 0.0, False),
        (BOOL, -3, True),
        (STRING, b"abc", "abc"),
        (STRING, bytearray(b"xy"), "xy"),
        (STRING, 5, "5"),
        (STRING, 2.5, "2.500000"),
        (STRING, False, "false"),
        (STRING, "héllo", "héllo"),
    ],
)
def test_push_back_converts_to_column_type(dtype, pushed, read):
    c = column(dtype, pushed)
    assert not c.is_null(0)
    assert c.at(0) == read and type(c.at(0)) is type(read)


@pytest.mark.parametrize(
    "dtype, pushed, error, message",
    [
        (INT64, "12", ValueError, "String value cannot be stored in a column of type: int64"),
        (FLOAT64, "1.5", ValueError, "String value cannot be stored in a column of type: float64"),
        (BOOL, b"true", ValueError, "String value cannot be stored in a column of type: bool"),
        (INT64, math.nan, ValueError, "Double value cannot be stored in an int64 column: nan"),
        (INT64, -math.inf, ValueError, "Double value cannot be stored in an int64 column: -inf"),
        (INT64, 1e19, ValueError, "Double value cannot be stored in an int64 column: 10000000000000000000.000000"),
        (INT64, [1], RuntimeError, "Unable to cast Python instance of type"),
        (INT64, 2**63, RuntimeError, "Unable to cast Python instance of type"),
        (INT64, np.int64(1), RuntimeError, "Unable to cast Python instance of type"),
    ],
)
def test_push_back_rejects_and_leaves_column_unchanged(dtype, pushed, error, message):
    c = column(dtype, None)
    with pytest.raises(error) as info:
        c.push_back(pushed)
    assert str(info.value).startswith(message)
    assert c.size() == 1 and c.to_python_list() == [None]


def test_null_type_column_accepts_anything_and_reads_none():
    c = column(NULL_TYPE, None, "text", 5)
    assert c.size() == 3
    assert [c.at(i) for i in range(3)] == [None, None, None]
    assert c.get_null_mask().tolist() == [True, False, False]


@pytest.mark.parametrize("index, error", [(1, IndexError), (-1, TypeError), (0.0, TypeError)])
def test_row_index_errors(index, error):
    c = column(INT64, 1)
    with pytest.raises(error):
        c.at(index)
    with pytest.raises(error):
        c.is_null(index)


def test_index_error_message():
    with pytest.raises(IndexError, match="^Column index out of range$"):
        column(INT64, 1).at(1)


def test_invalid_utf8_surfaces_on_read():
    c = column(STRING, b"\xff")
    with pytest.raises(UnicodeDecodeError):
        c.at(0)
    with pytest.raises(UnicodeDecodeError):
        c.to_python_list()


def test_memory_usage_grows_with_content():
    c = Column("s", STRING)
    empty = c.memory_usage()
    c.push_back("x" * 1000)
    assert c.memory_usage() > empty + 1000
