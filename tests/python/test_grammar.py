"""One grammar for number and bool texts at the front door.

A text is an int64, a float64 or a bool (or none of them) alike for
read_csv's inference, for a column given in dtypes, and for cast_types with
errors="null" and "raise"; and the module's own reader keeps its inference.
"""

import math

import pytest

import _tolvi_cpp
import tolvi

INF = math.inf

# text -> (int64 value, float64 value, bool value); None: not one of the type.
# Blanks (space, tab) around a text are no part of it; digits past the int64
# range are a float64 text; past the double range a float64 is its infinity
# or zero.
TABLE = {
    "12": (12, 12.0, None),
    " 12": (12, 12.0, None),
    "12 ": (12, 12.0, None),
    "\t-7\t": (-7, -7.0, None),
    "+7": (7, 7.0, None),
    "007": (7, 7.0, None),
    "-0": (0, -0.0, None),
    " 1.5 ": (None, 1.5, None),
    ".5": (None, 0.5, None),
    "5.": (None, 5.0, None),
    "1e3": (None, 1000.0, None),
    "-2.5E-3": (None, -0.0025, None),
    "inf": (None, INF, None),
    " -Infinity": (None, -INF, None),
    "NaN": (None, math.nan, None),
    "1e999": (None, INF, None),
    "-1e-999": (None, -0.0, None),
    "9223372036854775807": (2**63 - 1, 9223372036854775807.0, None),
    "-9223372036854775808": (-2**63, -9223372036854775808.0, None),
    "9223372036854775808": (None, 9223372036854775808.0, None),
    "true": (None, None, True),
    " TRUE ": (None, None, True),
    "False": (None, None, False),
    # No hexadecimal, no separators, nothing after the value, no other blanks.
    "0x1A": (None, None, None),
    "1_000": (None, None, None),
    "1 000": (None, None, None),
    "12abc": (None, None, None),
    "3.5kg": (None, None, None),
    "nan(1)": (None, None, None),
    "\u00a012": (None, None, None),
    "\u0663": (None, None, None),
    "t": (None, None, None),
    "yes": (None, None, None),
    "1.5.": (None, None, None),
    "   ": (None, None, None),
    "e5": (None, None, None),
}
TYPES = ("int64", "float64", "bool")


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    return type(a) is type(b) and a == b


def csv_bytes(text):
    return ("c\n" + text + "\n").encode()


def inferred(text):
    frame = tolvi.read_csv(data=csv_bytes(text))
    return frame.dtypes()["c"], tolvi.to_dict(frame)["c"][0]


def given(text, dtype):
    try:
        return tolvi.to_dict(tolvi.read_csv(data=csv_bytes(text), dtypes={"c": dtype}))["c"][0]
    except ValueError as exc:
        assert str(exc).startswith("Column 'c' line 2: cannot read ")
        return None


def cast(text, dtype, errors):
    frame = tolvi.from_dict({"c": [text]})
    try:
        return tolvi.to_dict(tolvi.cast_types(frame, {"c": dtype}, errors=errors))["c"][0]
    except ValueError as exc:
        assert errors == "raise" and str(exc).startswith(f"Cannot cast column 'c' to {dtype}: ")
        return None


@pytest.mark.parametrize("text", list(TABLE))
def test_every_use_gives_the_same_verdict_and_value(text):
    want = dict(zip(TYPES, TABLE[text]))
    for dtype in TYPES:
        for got in (given(text, dtype), cast(text, dtype, "null"), cast(text, dtype, "raise")):
            assert same(got, want[dtype]), (dtype, got)
    # Inference takes the narrowest type the text is a value of.
    dtype, value = inferred(text)
    narrowest = next((t for t in TYPES if want[t] is not None), "string")
    assert dtype == narrowest
    assert same(value, want[narrowest] if narrowest != "string" else text)


def test_scan_schema_infers_alike():
    texts = list(TABLE)
    data = ("," .join(f"c{i}" for i in range(len(texts))) + "\n" + ",".join(texts) + "\n").encode()
    schema = tolvi.scan_schema(data=data)
    for i, text in enumerate(texts):
        want = next((t for t in TYPES if TABLE[text][TYPES.index(t)] is not None), "string")
        assert schema[f"c{i}"] == want, text


def test_a_column_widens_across_the_forms():
    data = b"a,b,c\n 1 ,1,true\n2, 2.5 ,FALSE \n99999999999999999999,1e999,\n"
    frame = tolvi.read_csv(data=data)
    assert frame.dtypes() == {"a": "float64", "b": "float64", "c": "bool"}
    assert tolvi.to_dict(frame) == {"a": [1.0, 2.0, 1e20], "b": [1.0, 2.5, INF], "c": [True, False, None]}


def test_the_decimal_comma_follows_the_grammar():
    data = b"a;b\n 1,5 ;1.5\n-2;2\n"
    frame = tolvi.read_csv(data=data, delimiter=";", decimal=",")
    assert frame.dtypes() == {"a": "float64", "b": "string"}
    assert tolvi.to_dict(frame)["a"] == [1.5, -2.0]


# The module's reader keeps reading numbers as the C library does unless told.
MODULE = [
    (" 12", "int64", 12),
    ("12 ", "string", "12 "),
    ("+7", "int64", 7),
    (" 1.5 ", "string", " 1.5 "),
    ("0x1A", "float64", 26.0),
    ("1e999", "float64", None),
    ("99999999999999999999", "float64", 1e20),
    (" true", "string", " true"),
    ("TRUE", "bool", True),
    ("nan(1)", "float64", math.nan),
]


@pytest.mark.parametrize("text, dtype, value", MODULE)
def test_the_module_default_inference_is_unchanged(text, dtype, value):
    config = _tolvi_cpp.CsvConfig()
    assert config.numbers == "c"
    frame = _tolvi_cpp.CsvReader(config).read_bytes(csv_bytes(text))
    assert frame.dtypes() == {"c": dtype}
    got = frame.column_by_name("c").to_python_list()[0]
    assert same(got, value) if isinstance(value, float) else got == value


def test_the_module_takes_the_grammar_as_an_option():
    config = _tolvi_cpp.CsvConfig()
    config.numbers = "strict"
    frame = _tolvi_cpp.CsvReader(config).read_bytes(b"a,b,c\n 12 ,0x1A,1e999\n")
    assert frame.dtypes() == {"a": "int64", "b": "string", "c": "float64"}
    assert _tolvi_cpp.CsvReader(config).scan_schema_bytes(b"a,b\n 12 ,0x1A\n") == {"a": "int64", "b": "string"}
    with pytest.raises(ValueError, match="^numbers must be one of 'c', 'strict', not 'C'$"):
        config.numbers = "C"
    assert config.numbers == "strict"


def test_the_module_cast_takes_the_grammar_as_an_option():
    frame = tolvi.from_dict({"c": [" 12 ", "0x1A", "1"]})
    assert _tolvi_cpp.cast_types(frame, {"c": "int64"}, "null").column_by_name("c").to_python_list() == [
        None, None, 1]
    strict = _tolvi_cpp.cast_types(frame, {"c": "int64"}, "null", numbers="strict")
    assert strict.column_by_name("c").to_python_list() == [12, None, 1]
    as_bool = _tolvi_cpp.cast_types(frame, {"c": "bool"}, "null", numbers="strict")
    assert as_bool.column_by_name("c").to_python_list() == [None, None, None]
    with pytest.raises(ValueError, match="^numbers 'strict' reads whole texts: errors must be 'null' or 'raise'"):
        _tolvi_cpp.cast_types(frame, {"c": "int64"}, numbers="strict")
