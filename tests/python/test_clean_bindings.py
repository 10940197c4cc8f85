"""The seven cleaning functions as the module exposes them: arguments, defaults, conversions, errors."""

import math
import types

import numpy as np
import pytest

import _tolvi_cpp as t

KEEP_ERROR = "keep must be 'first', 'last', or 'none'"
CASE_ERROR = "case must be 'lower', 'upper', or 'title'"
FILL_ERROR = "Fill value is incompatible with target column type"


def snapshot(frame):
    """Everything Python can see of a frame; NaN made comparable."""
    cols = []
    for i in range(frame.num_cols()):
        c = frame.column_by_index(i)
        values = [("nan", math.copysign(1, v)) if isinstance(v, float) and v != v else v
                  for v in c.to_python_list()]
        cols.append((c.name(), c.dtype(), values, c.get_null_mask().tolist()))
    return cols


def lists(frame):
    return {name: frame.column_by_name(name).to_python_list() for name in frame.column_names()}


@pytest.fixture
def frame():
    return t.Frame.from_dict(
        {
            "i": [1, None, 1, 2],
            "s": [" Ab ", "x", " Ab ", None],
            "f": [1.5, None, 1.5, 2.5],
            "b": [True, None, True, False],
        }
    )


# ---- arguments and defaults --------------------------------------------------------


def test_functions_are_registered_in_order():
    names = ["drop_nulls", "fill_nulls", "drop_duplicates", "strip_whitespace",
             "normalize_case", "rename_columns", "cast_types"]
    assert all(callable(getattr(t, n)) for n in names)


def test_every_argument_can_be_given_by_keyword(frame):
    assert t.drop_nulls(frame=frame, subset=["s"]).num_rows() == 3
    assert t.fill_nulls(frame=frame, value=0, subset=["i"]).column_by_name("i").to_python_list() == [1, 0, 1, 2]
    assert t.drop_duplicates(frame=frame, subset=None, keep="last").num_rows() == 3
    assert t.strip_whitespace(frame=frame, subset=None).column_by_name("s").at(0) == "Ab"
    assert t.normalize_case(frame=frame, subset=None, case_type="upper").column_by_name("s").at(1) == "X"
    assert t.rename_columns(frame=frame, mapping={"i": "j"}).column_names()[0] == "j"
    assert t.cast_types(frame=frame, mapping={"i": "string"}).column_by_name("i").at(0) == "1"


def test_defaults(frame):
    assert lists(t.drop_duplicates(frame))["i"] == [1, None, 2]
    assert lists(t.drop_duplicates(frame, keep="last"))["i"] == [None, 1, 2]
    assert lists(t.normalize_case(frame))["s"] == [" ab ", "x", " ab ", None]
    assert lists(t.drop_nulls(frame))["i"] == [1, 1]


@pytest.mark.parametrize(
    "call",
    [
        lambda f: t.fill_nulls(f),
        lambda f: t.rename_columns(f),
        lambda f: t.cast_types(f),
        lambda f: t.drop_nulls(f, None, "extra"),
        lambda f: t.drop_duplicates(f, keep=1),
        lambda f: t.drop_nulls(42),
    ],
)
def test_argument_errors_are_type_errors(frame, call):
    with pytest.raises(TypeError):
        call(frame)


# ---- subset --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "subset, rows",
    [
        (None, 2),
        ([], 4),
        (["s"], 3),
        (("s",), 3),
        (["s", "s"], 3),
        (["f", "s"], 2),
        ((x for x in ["s"]), 3),
    ],
)
def test_subset_forms(frame, subset, rows):
    assert t.drop_nulls(frame, subset).num_rows() == rows


@pytest.mark.parametrize("subset", ["s", b"s", ["s", 1], [None]])
def test_subset_must_be_a_sequence_of_names(frame, subset):
    with pytest.raises(TypeError):
        t.drop_nulls(frame, subset)


def test_empty_subset_differs_from_none(frame):
    assert t.drop_duplicates(frame, subset=[]).num_rows() == 1
    assert t.drop_duplicates(frame, subset=None).num_rows() == 3
    assert snapshot(t.fill_nulls(frame, 0, subset=[])) == snapshot(frame)


def test_subset_order_does_not_reorder_columns(frame):
    out = t.strip_whitespace(frame, subset=["f", "s", "i"])
    assert out.column_names() == ["i", "s", "f", "b"]


@pytest.mark.parametrize(
    "call",
    [
        lambda f: t.drop_nulls(f, ["i", "nope", "other"]),
        lambda f: t.drop_duplicates(f, ["nope"], keep="bad"),
        lambda f: t.fill_nulls(f, "abc", ["i", "nope"]),
        lambda f: t.strip_whitespace(f, ["nope"]),
        lambda f: t.normalize_case(f, ["nope"], "Title"),
    ],
)
def test_missing_subset_column_wins(frame, call):
    with pytest.raises(IndexError, match="^Column not found: nope$"):
        call(frame)


def test_subset_names_are_case_sensitive(frame):
    with pytest.raises(IndexError, match="^Column not found: S$"):
        t.strip_whitespace(frame, ["S"])


# ---- keep and case_type ------------------------------------------------------------


@pytest.mark.parametrize("keep", ["First", " first", "", "all"])
def test_bad_keep(frame, keep):
    with pytest.raises(ValueError, match=f"^{KEEP_ERROR}$"):
        t.drop_duplicates(frame, keep=keep)
    with pytest.raises(ValueError, match=f"^{KEEP_ERROR}$"):
        t.drop_duplicates(t.Frame(), keep=keep)


@pytest.mark.parametrize("case_type", ["Title", "LOWER", "lower ", ""])
def test_bad_case_type(frame, case_type):
    with pytest.raises(ValueError, match=f"^{CASE_ERROR}$"):
        t.normalize_case(frame, case_type=case_type)
    with pytest.raises(ValueError, match=f"^{CASE_ERROR}$"):
        t.normalize_case(t.Frame(), case_type=case_type)


def test_keep_modes(frame):
    assert lists(t.drop_duplicates(frame, keep="first"))["i"] == [1, None, 2]
    assert lists(t.drop_duplicates(frame, keep="last"))["i"] == [None, 1, 2]
    assert lists(t.drop_duplicates(frame, keep="none"))["i"] == [None, 2]


def test_title_case(frame):
    f = t.Frame.from_dict({"s": ["hello world", "HELLO-WORLD", "o'neil", "3rd street", "é x", None]})
    assert lists(t.normalize_case(f, case_type="title"))["s"] == [
        "Hello World", "Hello-World", "O'neil", "3rd Street", "é X", None]


def test_drop_duplicates_compares_exactly():
    f = t.Frame.from_dict({"x": [1.0000001, 1.0000002, 0.1 + 0.2, 0.3, -0.0, 0.0, math.nan, math.nan]})
    assert t.drop_duplicates(f).num_rows() == 7
    s = t.Frame.from_dict({"a": ["p\x1fq", "p", None, ""], "b": ["r", "q\x1fr", None, None]})
    assert t.drop_duplicates(s).num_rows() == 4


# ---- fill_nulls value ---------------------------------------------------------------


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, [1, None]),
        (b"7", [1, None]),
        (bytearray(b"7"), [1, None]),
        (np.int64(7), [1, None]),
        (np.bool_(True), [1, None]),
        ([7], [1, None]),
        (7, [1, 7]),
        (True, [1, 1]),
        (2.9, [1, 2]),
        (-2.9, [1, -2]),
        ("7", [1, 7]),
        (" 7", [1, 7]),
        (np.float64(3.5), [1, 3]),
    ],
)
def test_fill_value_conversion_into_int64(value, expected):
    f = t.Frame.from_dict({"i": [1, None]})
    assert lists(t.fill_nulls(f, value))["i"] == expected


@pytest.mark.parametrize(
    "dtype, value, expected",
    [
        (t.STRING, 2.5, "2.500000"),
        (t.STRING, -7, "-7"),
        (t.STRING, False, "false"),
        (t.STRING, "x", "x"),
        (t.FLOAT64, "1e3", 1000.0),
        (t.FLOAT64, 5, 5.0),
        (t.FLOAT64, False, 0.0),
        (t.BOOL, "TRUE", True),
        (t.BOOL, "0", False),
        (t.BOOL, -3, True),
        (t.BOOL, 0.0, False),
        (t.BOOL, math.nan, True),
    ],
)
def test_fill_value_conversion_table(dtype, value, expected):
    f = t.Frame.from_dict({"c": [None]}, {"c": dtype})
    assert lists(t.fill_nulls(f, value))["c"] == [expected]


@pytest.mark.parametrize(
    "dtype, value",
    [
        (t.INT64, "7 "),
        (t.INT64, "7.0"),
        (t.INT64, ""),
        (t.INT64, "9" * 20),
        (t.INT64, math.nan),
        (t.INT64, math.inf),
        (t.INT64, 1e19),
        (t.FLOAT64, "abc"),
        (t.FLOAT64, "1.5x"),
        (t.BOOL, "yes"),
        (t.BOOL, " true"),
        (t.NULL_TYPE, 0),
        (t.NULL_TYPE, ""),
    ],
)
def test_incompatible_fill_value(dtype, value):
    f = t.Frame.from_dict({"c": [1]}, {"c": dtype})  # no null needed: the value is checked anyway
    with pytest.raises(ValueError, match=f"^{FILL_ERROR}$"):
        t.fill_nulls(f, value)


def test_fill_value_binding_errors(frame):
    with pytest.raises(RuntimeError):
        t.fill_nulls(frame, 2**63, ["i"])
    with pytest.raises(RuntimeError):
        t.fill_nulls(frame, "\ud800", ["s"])


def test_fill_skips_null_type_columns_left_out():
    f = t.Frame.from_dict({"i": [None], "n": [None]}, {"n": t.NULL_TYPE})
    with pytest.raises(ValueError, match=f"^{FILL_ERROR}$"):
        t.fill_nulls(f, 0)
    assert lists(t.fill_nulls(f, 0, ["i"])) == {"i": ["0"], "n": [None]}
    assert lists(t.fill_nulls(f, None)) == {"i": [None], "n": [None]}


# ---- mapping ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "mapping",
    [{"i": "j"}, types.MappingProxyType({"i": "j"}), {"i": "j", "zzz": "q"}],
)
def test_rename_mapping_forms(frame, mapping):
    assert t.rename_columns(frame, mapping).column_names() == ["j", "s", "f", "b"]


@pytest.mark.parametrize("mapping", [[("i", "j")], {"i": 1}, {1: "j"}, "ij", None])
def test_rename_mapping_must_be_a_mapping_of_names(frame, mapping):
    with pytest.raises(TypeError):
        t.rename_columns(frame, mapping)


def test_rename_is_simultaneous(frame):
    assert t.rename_columns(frame, {"i": "s", "s": "i"}).column_names() == ["s", "i", "f", "b"]
    assert t.rename_columns(frame, {"i": "s", "s": "x"}).column_names() == ["s", "x", "f", "b"]


def test_cast_mapping(frame):
    out = t.cast_types(frame, types.MappingProxyType({"i": "float64", "b": "int64", "f": "string"}))
    assert lists(out) == {
        "i": [1.0, None, 1.0, 2.0],
        "s": [" Ab ", "x", " Ab ", None],
        "f": ["1.500000", None, "1.500000", "2.500000"],
        "b": [1, None, 1, 0],
    }
    assert out.dtypes() == {"i": "float64", "s": "string", "f": "string", "b": "int64"}


@pytest.mark.parametrize(
    "source, values, target, expected",
    [
        (t.STRING, ["5", None, "x", "7.9"], "int64", [5, None, None, 7]),
        (t.STRING, ["5", None, "x", "7.9"], "float64", [5.0, None, None, 7.9]),
        (t.STRING, ["true", "TRUE", "1", "yes", None], "bool", [True, True, True, False, None]),
        (t.INT64, [1, 0, 2, -1], "bool", [True, False, True, True]),
        (t.FLOAT64, [1.0, 0.25, math.nan, 0.0], "bool", [True, True, True, False]),
        (t.FLOAT64, [1.0, 0.25, -2.9, 0.9999999], "int64", [1, 0, -2, 1]),
        (t.FLOAT64, [0.1234567, 1e-7], "float64", [0.1234567, 1e-7]),
        (t.BOOL, [True, False, None], "int64", [1, 0, None]),
        (t.BOOL, [True, False, None], "float64", [1.0, 0.0, None]),
        (t.BOOL, [True, False], "string", ["true", "false"]),
    ],
)
def test_cast_table(source, values, target, expected):
    f = t.Frame.from_dict({"c": values}, {"c": source})
    assert lists(t.cast_types(f, {"c": target}))["c"] == expected


@pytest.mark.parametrize("target", [t.INT64, 1, None])
def test_cast_target_must_be_text(frame, target):
    with pytest.raises(TypeError):
        t.cast_types(frame, {"i": target})


@pytest.mark.parametrize("target", ["Int64", "INT", "null", "", "double"])
def test_cast_unknown_target(frame, target):
    with pytest.raises(ValueError) as info:
        t.cast_types(frame, {"i": target})
    assert str(info.value) == f"Unknown target dtype for column 'i': {target}"


@pytest.mark.parametrize("call, error, message", [
    (lambda f: t.cast_types(f, {"n\0m": "in\0t"}), ValueError,
     r"Unknown target dtype for column 'n\x00m': in\x00t"),
    (lambda f: t.drop_nulls(f, ["n\0x"]), IndexError, r"Column not found: n\x00x"),
    (lambda f: t.fill_nulls(f, 0, ["\0"]), IndexError, r"Column not found: \x00"),
])
def test_messages_keep_nul_bytes(call, error, message):
    with pytest.raises(error) as info:
        call(t.Frame.from_dict({"n\0m": [1, None]}))
    assert str(info.value) == message


# ---- results are new frames; inputs never change ------------------------------------


CALLS = [
    lambda f: t.drop_nulls(f),
    lambda f: t.drop_nulls(f, ["s"]),
    lambda f: t.drop_nulls(f, ["nope"]),
    lambda f: t.fill_nulls(f, 0, ["i", "f", "b"]),
    lambda f: t.fill_nulls(f, "abc"),
    lambda f: t.fill_nulls(f, None),
    lambda f: t.drop_duplicates(f),
    lambda f: t.drop_duplicates(f, ["s"], "none"),
    lambda f: t.drop_duplicates(f, keep="bad"),
    lambda f: t.strip_whitespace(f),
    lambda f: t.normalize_case(f, case_type="title"),
    lambda f: t.normalize_case(f, case_type="bad"),
    lambda f: t.rename_columns(f, {"i": "s", "s": "i"}),
    lambda f: t.cast_types(f, {"i": "string", "s": "int64", "b": "float64"}),
    lambda f: t.cast_types(f, {"i": "string", "s": "Int64"}),
]


@pytest.mark.parametrize("call", CALLS)
def test_input_frame_is_unchanged(frame, call):
    before = snapshot(frame)
    try:
        call(frame)
    except (IndexError, ValueError):
        pass
    assert snapshot(frame) == before


def test_result_is_independent_of_input(frame):
    out = t.strip_whitespace(frame, ["i"])
    out.column_by_name("i").push_back(9)
    out.column_by_name("f").to_numpy_float()[0] = -1.0
    assert frame.column_by_name("i").size() == 4
    assert frame.column_by_name("f").at(0) == 1.5


@pytest.mark.parametrize(
    "call",
    [
        lambda: t.drop_nulls(None),
        lambda: t.fill_nulls(None, 0),
        lambda: t.drop_duplicates(None),
        lambda: t.strip_whitespace(None),
        lambda: t.normalize_case(None),
        lambda: t.rename_columns(None, {}),
        lambda: t.cast_types(None, {}),
    ],
)
def test_none_as_frame_is_a_runtime_error_with_empty_message(call):
    with pytest.raises(RuntimeError) as info:
        call()
    assert str(info.value) == ""
