"""tolvi.cast_types, the front door: whole texts, exact numbers, three error modes."""

import math
import random
import re
import struct

import numpy as np
import pytest

import _tolvi_cpp
import tolvi
from tolvi._dtypes import resolve_dtype

TARGETS = ["string", "int64", "float64", "bool"]
MODES = ["null", "raise", "prefix"]

# ---- the model of the whole-text rules ---------------------------------------------

INT_FORM = re.compile(r"[+-]?[0-9]+")
FLOAT_FORM = re.compile(r"[+-]?(([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?|inf|infinity|nan)", re.IGNORECASE)


def whole_text(text, target):
    """The value a text gives under errors="null"; None when it is not one of the target type.

    Blanks (spaces, tabs) around a text are no part of it; a float64 text
    beyond the double range is its infinity or zero, as Python's float() reads it.
    """
    if target == "string":
        return text
    text = text.strip(" \t")
    if target == "int64":
        if INT_FORM.fullmatch(text) and -2**63 <= int(text) < 2**63:
            return int(text)
        return None
    if target == "float64":
        return float(text) if FLOAT_FORM.fullmatch(text) else None
    return {"true": True, "false": False}.get(text.lower())


def exact_number(value, target):
    """A float64 value under errors="null"."""
    if target == "string":
        return "-nan" if math.isnan(value) and math.copysign(1, value) < 0 else repr(value)
    if target == "int64":
        return int(value) if math.isfinite(value) and value.is_integer() and -2**63 <= value < 2**63 else None
    if target == "bool":
        return value != 0
    return value


TEXTS = [
    "5", "-7", "+7", "007", " 42", "42 ", "12abc", "1e3", "12.9", "0x1A", "3.5kg", " 1,234.50 ", "1,5",
    "1_000", ".5", "5.", "-.5e-3", "1E+05", "inf", "-Infinity", "NaN", "nan(1)", "1e400", "1e-400",
    "4.9e-324", "9223372036854775807", "9223372036854775808", "-9223372036854775808", "true", "TRUE",
    "False", "1", "0", "yes", "t", "banana", "", " ", "abc", "\u00a05", "٣",
]


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return struct.pack("<d", a) == struct.pack("<d", b) or (math.isnan(a) and math.isnan(b))
    return type(a) is type(b) and a == b


def column(frame, name="c"):
    return frame.column_by_name(name).to_python_list()


def text_frame(texts):
    return tolvi.Frame.from_dict({"c": texts}, {"c": tolvi.STRING})


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("target", TARGETS)
@pytest.mark.parametrize("text", TEXTS)
def test_text_by_target_and_mode(text, target, mode):
    frame = text_frame(["true" if target == "bool" else "0", text])
    want = whole_text(text, target)
    if mode == "prefix":
        # The module's rule, unchanged: the front door only passes it on.
        got = column(tolvi.cast_types(frame, {"c": target}, errors="prefix"))[1]
        assert same(got, column(_tolvi_cpp.cast_types(frame, {"c": target}))[1])
    elif mode == "raise" and want is None:
        with pytest.raises(ValueError) as info:
            tolvi.cast_types(frame, {"c": target}, errors="raise")
        assert str(info.value).startswith(f"Cannot cast column 'c' to {target}: the text '{text}' at row 1 is not ")
    else:
        assert same(column(tolvi.cast_types(frame, {"c": target}, errors=mode))[1], want)


def test_the_default_is_null():
    frame = text_frame([" 1,234.50 ", "3.5kg", "12abc", "1e3", "2.5"])
    assert column(tolvi.cast_types(frame, {"c": "float64"})) == [None, None, None, 1000.0, 2.5]
    assert column(tolvi.cast_types(frame, {"c": "int64"})) == [None, None, None, None, None]
    words = text_frame(["banana", "yes", "t", "TRUE", " false", "0", None])
    assert column(tolvi.cast_types(words, {"c": "bool"})) == [None, None, None, True, False, None, None]
    # The module keeps its leading-prefix rule as its default.
    assert column(_tolvi_cpp.cast_types(frame, {"c": "float64"})) == [1.0, 3.5, 12.0, 1000.0, 2.5]
    assert column(_tolvi_cpp.cast_types(words, {"c": "bool"})) == [False, False, False, True, False, False, None]


@pytest.mark.parametrize("seed", range(5))
def test_random_texts_follow_the_model(seed):
    rng = random.Random(seed)
    alphabet = "0123456789" * 3 + ".eE+- \txinfatyINFATYrulsRULS"
    texts = ["".join(rng.choice(alphabet) for _ in range(rng.randrange(8))) for _ in range(2000)]
    frame = text_frame(texts)
    for target in ["int64", "float64", "bool"]:
        got = column(tolvi.cast_types(frame, {"c": target}))
        for text, value in zip(texts, got):
            assert same(value, whole_text(text, target)), (text, target, value)


def random_doubles(rng, count):
    values = [1e-7, 1 / 3, 0.1 + 0.2, 1.0, -0.0, 0.0, 1e15, 1e16, 1.5e16, 0.0001, 0.00001, 5e-324,
              1.7976931348623157e308, math.inf, -math.inf, math.nan, -math.nan, 2.5, -2.9, 0.9999999,
              2.0**63, -2.0**63, 2.0**53 + 2]
    for _ in range(count):
        values.append(struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0])
        values.append(rng.randrange(-10**6, 10**6) / 10 ** rng.randrange(8))
    return values


@pytest.mark.parametrize("target", TARGETS)
def test_float64_converts_exactly(target):
    values = random_doubles(random.Random(3), 3000)
    frame = tolvi.Frame.from_dict({"c": values + [None]}, {"c": tolvi.FLOAT64})
    got = column(tolvi.cast_types(frame, {"c": target}))
    for value, cell in zip(values, got):
        assert same(cell, exact_number(value, target)), (value, cell)
    assert got[-1] is None


def test_float64_text_is_what_write_csv_writes(tmp_path):
    values = random_doubles(random.Random(4), 500)
    frame = tolvi.Frame.from_dict({"c": values}, {"c": tolvi.FLOAT64})
    path = tmp_path / "f.csv"
    tolvi.write_csv(frame, path)
    written = path.read_text().splitlines()[1:]
    assert column(tolvi.cast_types(frame, {"c": "string"})) == written


@pytest.mark.parametrize(
    "source, values, target, expected",
    [
        (tolvi.INT64, [2**53 + 1, -3, None], "float64", [float(2**53), -3.0, None]),
        (tolvi.INT64, [-42, -2**63, None], "string", ["-42", str(-2**63), None]),
        (tolvi.INT64, [1, 0, -1, None], "bool", [True, False, True, None]),
        (tolvi.BOOL, [True, False, None], "int64", [1, 0, None]),
        (tolvi.BOOL, [True, False, None], "float64", [1.0, 0.0, None]),
        (tolvi.BOOL, [True, False, None], "string", ["true", "false", None]),
        (tolvi.STRING, ["a", None, ""], "string", ["a", None, ""]),
    ],
)
def test_other_pairs(source, values, target, expected):
    frame = tolvi.Frame.from_dict({"c": values}, {"c": source})
    for mode in MODES:
        assert column(tolvi.cast_types(frame, {"c": target}, errors=mode)) == expected


# ---- errors -------------------------------------------------------------------------


def test_raise_names_column_row_and_value():
    frame = tolvi.Frame.from_dict({"amount": ["1.5", None, "3.5kg"], "n": [1.0, 2.5, None]})
    before = tolvi.to_dict(frame)
    with pytest.raises(ValueError, match=re.escape(
            "Cannot cast column 'amount' to float64: the text '3.5kg' at row 2 is not a float64 "
            "(a decimal number, inf or nan)")):
        tolvi.cast_types(frame, {"amount": "float64"}, errors="raise")
    with pytest.raises(ValueError, match=re.escape(
            "Cannot cast column 'n' to int64: the value 2.5 at row 1 is not a whole number in the int64 range")):
        tolvi.cast_types(frame, {"n": "int64"}, errors="raise")
    assert frame.column_by_name("amount").at(2) == "3.5kg"  # the row the message names
    assert tolvi.to_dict(frame) == before


@pytest.mark.parametrize("target", ["Int64", "INT", "null", "", "double", " int64", "str"])
def test_unknown_type_lists_the_valid_names(target):
    frame = text_frame(["1"])
    with pytest.raises(ValueError) as info:
        tolvi.cast_types(frame, {"c": target})
    assert str(info.value) == (f"Unknown target dtype for column 'c': '{target}' "
                               "(use string, int64, float64 or bool)")


def test_unknown_type_is_found_before_anything_converts():
    frame = text_frame(["x"])
    with pytest.raises(ValueError, match="Unknown target dtype for column 'zz': 'Int64'"):
        tolvi.cast_types(frame, {"c": "int64", "zz": "Int64"}, errors="raise")


@pytest.mark.parametrize("dtype, name", [(tolvi.STRING, "string"), (tolvi.INT64, "int64"),
                                         (tolvi.FLOAT64, "float64"), (tolvi.BOOL, "bool")])
def test_dtype_members_are_types(dtype, name):
    frame = text_frame(["1"])
    assert tolvi.cast_types(frame, {"c": dtype}).dtypes() == {"c": name}
    assert resolve_dtype(dtype, what="x") == dtype
    assert resolve_dtype(name, what="x") == dtype


def test_null_type_is_no_target():
    with pytest.raises(ValueError, match=r"Unknown target dtype for column 'c': null \(use string, int64, float64 or "
                                         r"bool; no column stores values of null\)"):
        tolvi.cast_types(text_frame(["1"]), {"c": tolvi.NULL_TYPE})


@pytest.mark.parametrize("target", [1, None, int, np.int64(1), b"int64"])
def test_other_targets_are_type_errors(target):
    with pytest.raises(TypeError, match="Target dtype for column 'c' must be a type name or a DType, not "):
        tolvi.cast_types(text_frame(["1"]), {"c": target})


@pytest.mark.parametrize("errors", ["Null", "ignore", "coerce", ""])
def test_unknown_errors_mode(errors):
    with pytest.raises(ValueError, match=re.escape("errors must be 'prefix', 'null', or 'raise'")):
        tolvi.cast_types(text_frame(["1"]), {"c": "int64"}, errors=errors)


def test_mapping_must_be_a_mapping():
    with pytest.raises(TypeError, match="mapping must be a mapping"):
        tolvi.cast_types(text_frame(["1"]), [("c", "int64")])


def test_module_takes_the_mode_too():
    frame = text_frame(["12abc"])
    assert column(_tolvi_cpp.cast_types(frame, {"c": "int64"})) == [12]
    assert column(_tolvi_cpp.cast_types(frame, {"c": "int64"}, errors="null")) == [None]
    assert column(_tolvi_cpp.cast_types(frame, {"c": "int64"}, "prefix")) == [12]
    with pytest.raises(TypeError):
        _tolvi_cpp.cast_types(frame, {"c": tolvi.INT64}, errors="null")  # the module takes names only


def test_names_the_frame_lacks_are_refused_at_the_front_door_only():
    frame = text_frame(["1"])
    with pytest.raises(KeyError, match="Column not found: zz"):
        tolvi.cast_types(frame, {"zz": "int64"})
    assert tolvi.to_dict(_tolvi_cpp.cast_types(frame, {"zz": "int64"})) == {"c": ["1"]}
