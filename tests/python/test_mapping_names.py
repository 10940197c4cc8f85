"""Mappings that name columns the frame lacks, and renames that would make two
columns of one name: refused at the front door, nothing changed."""

import pytest

import _tolvi_cpp
import tolvi

FRAME = {"Average Covered Charges": [1.5, None], "iso2": ["a", None], "iso3": ["b", "c"], "n": [1, None]}

CALLS = {
    "cast_types": lambda f, name: tolvi.cast_types(f, {name: "string"}),
    "rename_columns": lambda f, name: tolvi.rename_columns(f, {name: "new"}),
    "fill_nulls": lambda f, name: tolvi.fill_nulls(f, {"iso2": "x", name: "y"}),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("name, hint", [
    ("average covered charges", "; did you mean 'Average Covered Charges'?"),  # letter case
    ("iso4", "; did you mean 'iso3' or 'iso2'?"),
    ("zip", ""),
])
def test_a_missing_name_is_a_key_error_naming_the_closest(call, name, hint):
    frame = tolvi.from_dict(FRAME)
    with pytest.raises(KeyError) as info:
        call(frame, name)
    assert isinstance(info.value, tolvi.errors.ColumnNotFoundError)
    assert str(info.value) == f"Column not found: {name}{hint}"
    assert info.value.column == name
    # The module's own functions keep passing such names over.
    assert _tolvi_cpp.rename_columns(frame, {name: "new"}).column_names() == list(FRAME)


@pytest.mark.parametrize("mapping, message", [
    ({"iso2": "iso3"}, "two columns named 'iso3' (from 'iso2' and 'iso3')"),
    ({"iso2": "x", "n": "x"}, "two columns named 'x' (from 'iso2' and 'n')"),
])
def test_a_rename_onto_a_name_in_use_is_refused(mapping, message):
    frame = tolvi.from_dict(FRAME)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        tolvi.rename_columns(frame, mapping)
    assert frame.column_names() == list(FRAME)


def test_names_may_be_swapped():
    frame = tolvi.from_dict(FRAME)
    assert tolvi.rename_columns(frame, {"iso2": "iso3", "iso3": "iso2"}).column_names() == [
        "Average Covered Charges", "iso3", "iso2", "n"]
