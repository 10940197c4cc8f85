import gc

import numpy as np
import pytest

from _tolvi_cpp import BOOL, FLOAT64, INT64, NULL_TYPE, STRING, Column, Frame
from columns import column


def test_float_column_exports():
    c = column(FLOAT64, 1.5, None, 2.5)
    arr = c.to_numpy_float()
    assert arr.dtype == np.float64 and arr.tolist() == [1.5, 0.0, 2.5]
    assert c.get_null_mask().tolist() == [False, True, False]
    assert c.to_python_list() == [1.5, None, 2.5]


def test_int_view_is_zero_copy_and_writable():
    c = column(INT64, 1, None, 3)
    arr = c.to_numpy_int()
    assert arr.dtype == np.int64 and arr.flags.writeable and not arr.flags.owndata
    arr[0] = 9
    arr[1] = 7  # a null row: the flag wins
    assert c.at(0) == 9 and c.at(1) is None
    assert np.shares_memory(arr, c.to_numpy_int())


def test_view_keeps_column_alive():
    arr = column(FLOAT64, 4.5).to_numpy_float()
    gc.collect()
    assert arr.tolist() == [4.5]


def test_view_of_frame_column_keeps_frame_alive():
    arr = Frame.from_dict({"x": [1, 2]}).column_by_name("x").to_numpy_int()
    gc.collect()
    assert arr.tolist() == [1, 2]


@pytest.mark.parametrize(
    "dtype, method, message",
    [
        (FLOAT64, "to_numpy_int", "Not an INT64 column"),
        (INT64, "to_numpy_float", "Not a FLOAT64 column"),
        (STRING, "to_numpy_bool", "Not a BOOL column"),
        (NULL_TYPE, "to_numpy_int", "Not an INT64 column"),
    ],
)
def test_wrong_type_exports(dtype, method, message):
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        getattr(column(dtype), method)()


def test_bool_export_is_a_copy():
    c = column(BOOL, True, None, False)
    arr = c.to_numpy_bool()
    assert arr.dtype == np.bool_ and arr.tolist() == [True, False, False]
    arr[2] = True
    assert c.at(2) is False


def test_null_type_exports():
    c = column(NULL_TYPE, None, 1, None)
    assert c.to_python_list() == [None, None, None]
    assert c.get_null_mask().tolist() == [True, False, True]


@pytest.mark.parametrize("dtype", [STRING, INT64, FLOAT64, BOOL, NULL_TYPE])
def test_empty_columns_export_empty(dtype):
    c = Column("e", dtype)
    assert c.to_python_list() == []
    assert c.get_null_mask().shape == (0,)
    method = {INT64: "to_numpy_int", FLOAT64: "to_numpy_float", BOOL: "to_numpy_bool"}.get(dtype)
    if method:
        assert getattr(c, method)().shape == (0,)


@pytest.mark.parametrize("dtype, method", [(INT64, "to_numpy_int"), (FLOAT64, "to_numpy_float")])
@pytest.mark.parametrize("append", ["push_back", "push_null"])
def test_append_refused_while_a_view_lives(dtype, method, append):
    c = column(dtype, 1)
    arr = getattr(c, method)()
    args = (2,) if append == "push_back" else ()
    with pytest.raises(BufferError):
        getattr(c, append)(*args)
    assert c.size() == 1
    del arr
    getattr(c, append)(*args)
    assert c.size() == 2


def test_slices_and_memoryviews_keep_the_pin():
    c = column(INT64, 1, 2, 3)
    arr = c.to_numpy_int()
    part = arr[1:]
    mem = memoryview(arr)
    del arr
    with pytest.raises(BufferError):
        c.push_back(4)
    del part
    with pytest.raises(BufferError):
        c.push_back(4)
    mem.release()
    del mem
    c.push_back(4)
    assert c.to_python_list() == [1, 2, 3, 4]


def test_pin_is_shared_by_every_handle_on_a_frame_column():
    f = Frame.from_dict({"x": [1, 2]})
    arr = f.column_by_name("x").to_numpy_int()
    with pytest.raises(BufferError):
        f.column_by_index(0).push_back(3)
    del arr
    f.column_by_index(0).push_back(3)
    assert f.column_by_name("x").to_python_list() == [1, 2, 3]


def test_many_appends_after_views_released_read_correctly():
    c = column(FLOAT64, 0.5)
    for i in range(1000):
        c.to_numpy_float().sum()
        c.push_back(float(i))
    assert c.size() == 1001
    assert c.to_numpy_float()[-1] == 999.0


def test_null_mask_and_list_are_snapshots():
    c = column(INT64, 1, None)
    mask = c.get_null_mask()
    values = c.to_python_list()
    c.push_back(None)
    assert mask.tolist() == [False, True] and values == [1, None]


def test_writes_through_a_view_never_reach_copies():
    f = Frame.from_dict({"x": [1, 2]})
    before = f.clone()
    arr = f.column_by_name("x").to_numpy_int()
    after = f.clone()
    kept = Frame()
    kept.add_column(f.column_by_name("x"))
    arr[0] = 99
    assert f.column_by_name("x").to_python_list() == [99, 2]
    for copy in (before, after, kept):
        assert copy.column_by_name("x").to_python_list() == [1, 2]
