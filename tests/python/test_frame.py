import numpy as np
import pytest

from _tolvi_cpp import BOOL, FLOAT64, INT64, NULL_TYPE, STRING, Column, DType, Frame, drop_nulls, strip_whitespace


def values(frame, name):
    return frame.column_by_name(name).to_python_list()


def test_empty_frame():
    f = Frame()
    assert f.shape() == (0, 0)
    assert f.num_rows() == 0 and f.num_cols() == 0
    assert f.column_names() == [] and f.dtypes() == {}
    assert not f.has_column("a")


@pytest.mark.parametrize(
    "items, dtype, expected",
    [
        ([1, None, 3], INT64, [1, None, 3]),
        ([1.5, None], FLOAT64, [1.5, None]),
        ([2.5, 1], FLOAT64, [2.5, 1.0]),
        ([True, False], BOOL, [True, False]),
        ([None, True], BOOL, [None, True]),
        (["a", 1], STRING, ["a", "1"]),
        (["a", 2.5, True, b"x"], STRING, ["a", "2.5", "True", "b'x'"]),
        ([None, None], STRING, [None, None]),
        ([], STRING, []),
        ((1, 2), INT64, [1, 2]),
        (range(3), INT64, [0, 1, 2]),
        ("abc", STRING, ["a", "b", "c"]),
        (np.array([1, 2], dtype=np.int64), STRING, ["1", "2"]),
    ],
)
def test_from_dict_infers_from_first_value(items, dtype, expected):
    f = Frame.from_dict({"x": items})
    col = f.column_by_name("x")
    assert col.dtype() == dtype
    assert col.to_python_list() == expected


@pytest.mark.parametrize(
    "items, hint, expected",
    [
        ([1, 2], STRING, ["1", "2"]),
        ([1, 2], FLOAT64, [1.0, 2.0]),
        ([2**53 + 1, -(2**70), 0.5], FLOAT64, [float(2**53 + 1), float(-(2**70)), 0.5]),
        ([True, 2], INT64, [1, 2]),
        (np.array([1, 2], dtype=np.int64), INT64, [1, 2]),
        ([0, 2.5, None], BOOL, [False, True, None]),
        ([1, None], NULL_TYPE, [None, None]),
    ],
)
def test_from_dict_with_hints(items, hint, expected):
    f = Frame.from_dict({"x": items}, dtype_hints={"x": hint})
    assert f.column_by_name("x").dtype() == hint
    assert values(f, "x") == expected


@pytest.mark.parametrize(
    "cols, hints, error, message",
    [
        ({"x": [1, 2.5]}, {}, RuntimeError, "Unable to cast Python instance of type"),
        ({"x": [2**63]}, {}, RuntimeError, "Unable to cast Python instance of type"),
        ({"x": ["1"]}, {"x": FLOAT64}, RuntimeError, "Unable to cast Python instance of type"),
        ({"x": [1, 2**1100]}, {"x": FLOAT64}, RuntimeError, "Unable to cast Python instance of type"),
        ({"x": ["a"]}, {"x": BOOL}, RuntimeError, "Unable to cast Python instance of type"),
        ({"x": ["ok", "\ud800"]}, {}, RuntimeError, "Unable to cast Python instance of type"),
        ({"x": [1]}, {"x": "int64"}, RuntimeError, "Unable to cast Python instance of type"),
        ({"x": [1]}, {"x": None}, RuntimeError, ""),
        ({1: [1]}, {}, RuntimeError, "Unable to cast Python instance of type"),
        ({"x": 5}, {}, TypeError, "'int' object is not iterable"),
    ],
)
def test_from_dict_errors(cols, hints, error, message):
    with pytest.raises(error) as info:
        Frame.from_dict(cols, hints)
    assert str(info.value).startswith(message)


def test_from_dict_requires_dicts():
    with pytest.raises(TypeError):
        Frame.from_dict([("x", [1])])
    with pytest.raises(TypeError):
        Frame.from_dict({"x": [1]}, [("x", INT64)])


def test_from_dict_shape_order_and_ragged_lengths():
    f = Frame.from_dict({"b": [1, 2], "a": ["x", "y", "z"], "c": [True]}, {"unused": INT64})
    assert f.column_names() == ["b", "a", "c"]
    assert f.dtypes() == {"a": "string", "b": "int64", "c": "bool"}
    assert f.shape() == (2, 3)
    assert f.column_by_index(1).size() == 3


def test_from_dict_str_and_bytes_keys_give_two_columns():
    f = Frame.from_dict({"a": [1], b"a": ["x"]})
    assert f.column_names() == ["a", "a"]
    assert f.column_by_name("a").dtype() == STRING


def test_lookup_errors():
    f = Frame.from_dict({"a": [1]})
    with pytest.raises(IndexError, match="^Column index out of range$"):
        f.column_by_index(1)
    with pytest.raises(IndexError, match="^Column not found: missing$"):
        f.column_by_name("missing")
    with pytest.raises(TypeError):
        f.column_by_index(-1)


def test_add_column_copies_but_lookups_write_through():
    f = Frame.from_dict({"a": [1]})
    c = Column("b", INT64)
    f.add_column(c)
    c.push_back(5)
    assert f.column_by_name("b").size() == 0
    f.column_by_name("a").push_back(2)
    assert values(f, "a") == [1, 2]


def test_add_column_accepts_repeated_names_and_other_lengths():
    f = Frame.from_dict({"a": [1, 2]})
    f.add_column(Column("a", STRING))
    assert f.column_names() == ["a", "a"]
    assert f.column_by_name("a").dtype() == STRING
    assert f.shape() == (2, 2)


def test_column_object_outlives_frame_reference_and_later_add_column():
    f = Frame.from_dict({"a": [1]})
    col = f.column_by_name("a")
    for i in range(200):  # enough growth to move a vector of columns many times
        f.add_column(Column(f"c{i}", INT64))
    col.push_back(2)
    assert values(f, "a") == [1, 2]
    del f
    col.push_back(3)  # the column keeps its frame alive
    assert col.to_python_list() == [1, 2, 3]


def test_clone_is_independent():
    f = Frame.from_dict({"a": [1, None]})
    g = f.clone()
    f.add_column(Column("b", INT64))
    f.column_by_name("a").push_back(3)
    assert g.shape() == (2, 1)
    assert values(g, "a") == [1, None]


def test_string_columns_share_texts_but_never_values():
    long = "a text longer than any inline string buffer"
    f = Frame.from_dict({"s": ["a", None, long, " b "]})
    g = drop_nulls(f)
    h = strip_whitespace(g)
    g.column_by_name("s").push_back("x")
    h.column_by_name("s").push_null()
    assert values(f, "s") == ["a", None, long, " b "]
    assert values(g, "s") == ["a", long, " b ", "x"]
    assert values(h, "s") == ["a", long, "b", None]
    assert f.column_by_name("s").at(2) == long


def test_dtypes_in_column_order():
    f = Frame.from_dict({"z": [1], "a": ["x"], "m": [1.5], "b": [True]})
    assert list(f.dtypes().items()) == [("z", "int64"), ("a", "string"), ("m", "float64"),
                                        ("b", "bool")]


def test_dtypes_lists_a_repeated_name_once_with_its_last_type():
    f = Frame.from_dict({"a": [1], "b": [2]})
    f.add_column(Column("a", STRING))
    assert list(f.dtypes().items()) == [("a", "string"), ("b", "int64")]


def test_lookup_message_keeps_nul_bytes():
    f = Frame.from_dict({"a\0b": [1]})
    assert f.column_by_name("a\0b").at(0) == 1
    with pytest.raises(IndexError) as info:
        f.column_by_name("a\0c")
    assert str(info.value) == r"Column not found: a\x00c"


def test_dtypes_and_memory_usage():
    f = Frame.from_dict({"n": [None]}, {"n": NULL_TYPE})
    assert f.dtypes() == {"n": "null"}
    assert f.memory_usage() > 0


@pytest.mark.parametrize("bad", [None])
def test_none_where_a_column_is_required(bad):
    with pytest.raises(RuntimeError):
        Frame().add_column(bad)
