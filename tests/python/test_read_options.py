"""Reader options from Python: the module's CsvConfig fields and the front door's defaults."""

import errno
import os
import re
import warnings

import pytest

import _tolvi_cpp as t
import tolvi
from columns import cells


# --- the module's fields -------------------------------------------------------------


def test_new_fields_keep_todays_defaults():
    c = t.CsvConfig()
    assert (c.dtypes, c.default_dtype, c.null_values, c.decimal, c.extra_fields, c.empty_names) == (
        {}, None, [], ".", "drop", "error")


def test_dtypes_take_names_positions_and_type_names():
    c = t.CsvConfig()
    c.dtypes = {"zip": "string", 2: t.INT64, "f": "float64", "b": t.BOOL}
    assert c.dtypes == {"zip": t.STRING, 2: t.INT64, "f": t.FLOAT64, "b": t.BOOL}
    c.default_dtype = "string"
    assert c.default_dtype == t.STRING
    c.default_dtype = None
    assert c.default_dtype is None


@pytest.mark.parametrize("field, value, error, message", [
    ("dtypes", {"a": "integer"}, ValueError,
     "Unknown dtype for column 'a': 'integer' (use string, int64, float64 or bool)"),
    ("dtypes", {3: "null"}, ValueError,
     "Unknown dtype for column at position 3: 'null' (use string, int64, float64 or bool)"),
    ("dtypes", {-1: "string"}, TypeError, None),
    ("dtypes", {"a": 1.5}, TypeError, None),
    ("default_dtype", "text", ValueError, "Unknown dtype for default_dtype: 'text' (use string, int64, float64 or bool)"),
    ("extra_fields", "ignore", ValueError, "extra_fields must be one of 'error', 'drop', 'warn', not 'ignore'"),
    ("empty_names", "skip", ValueError, "empty_names must be one of 'error', 'number', not 'skip'"),
    ("null_values", "NA", TypeError, None),
])
def test_field_assignment_errors(field, value, error, message):
    c = t.CsvConfig()
    before = getattr(c, field)
    with pytest.raises(error) as info:
        setattr(c, field, value)
    if message is not None:
        assert str(info.value) == message
    assert getattr(c, field) == before


def test_module_reads_with_todays_behaviour_by_default(csv_file):
    path = str(csv_file("a,b\n02134,NA\n4,5,6\n"))
    frame = t.CsvReader().read(path)
    assert cells(frame) == {"a": [2134, 4], "b": ["NA", "5"]}


def test_module_warns_once_per_read(csv_file):
    path = str(csv_file("a,b\n1,2\n3,4,5\n6,7,8,9\n"))
    c = t.CsvConfig()
    c.extra_fields = "warn"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frame = t.CsvReader(c).read(path)
    assert [str(w.message) for w in caught] == [
        "2 lines have more fields than the header; their extra fields were dropped (the first is line 3)"]
    assert caught[0].category is UserWarning
    assert frame.num_rows() == 3
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            t.CsvReader(c).read(path)


def test_module_errors_are_value_errors(csv_file):
    c = t.CsvConfig()
    c.dtypes = {"zip": "int64"}
    with pytest.raises(ValueError, match=r'^Column \'zip\' line 3: cannot read "12-34" as int64$'):
        t.CsvReader(c).read(str(csv_file("zip\n1\n12-34\n")))
    c = t.CsvConfig()
    c.extra_fields = "error"
    with pytest.raises(ValueError, match="^Line 3 has 3 fields, the header has 2$"):
        t.CsvReader(c).read(str(csv_file("a,b\n1,2\n1,2,3\n")))


# --- the front door ------------------------------------------------------------------


def test_zip_codes_keep_their_zeros(csv_file):
    path = csv_file("zip,city\n02134,Boston\n00501,Holtsville\n")
    assert cells(tolvi.read_csv(path, dtypes={"zip": "string"})) == {
        "zip": ["02134", "00501"], "city": ["Boston", "Holtsville"]}
    assert tolvi.scan_schema(path, dtypes={"zip": t.STRING}) == {"zip": "string", "city": "string"}
    assert tolvi.read_csv(path).column_by_name("zip").to_python_list() == [2134, 501]


def test_every_column_as_text(csv_file):
    path = csv_file("zip,hex,phone\n02134,0x1A,+4912345\n")
    assert cells(tolvi.read_csv(path, default_dtype="string")) == {
        "zip": ["02134"], "hex": ["0x1A"], "phone": ["+4912345"]}


@pytest.mark.parametrize("dtypes, error, message", [
    ({"zip": "int"}, ValueError, "Unknown dtype for column 'zip': 'int' (use string, int64, float64 or bool)"),
    ({"zip": t.NULL_TYPE}, ValueError, "Unknown dtype for column 'zip': null (use string"),
    ({True: "string"}, TypeError, "dtypes keys must be column names or 0-based positions"),
    ({-1: "string"}, TypeError, "dtypes keys must be column names or 0-based positions"),
    (["zip"], TypeError, "dtypes must be a mapping"),
])
def test_dtype_argument_errors(csv_file, dtypes, error, message):
    with pytest.raises(error, match="^" + re.escape(message)):
        tolvi.read_csv(csv_file("zip\n1\n"), dtypes=dtypes)


@pytest.mark.parametrize("content, kwargs, expected", [
    ("a,b\nNA,1\nx,N/A\n", {"null_values": ["NA", "N/A", "null"]}, {"a": [None, "x"], "b": [1, None]}),
    ("a\nNA\n", {}, {"a": ["NA"]}),
    ("a\n\"NA\"\n2\n", {"null_values": ["NA"]}, {"a": [None, 2]}),
    ("p;q\n3,50;1\n", {"delimiter": ";", "decimal": ","}, {"p": [3.5], "q": [1]}),
    ("p;q\n3.50;1\n", {"delimiter": ";", "decimal": ","}, {"p": ["3.50"], "q": [1]}),
    ("1,2\n3,4\n", {"has_header": False, "dtypes": {1: "string"}}, {"col_0": [1, 3], "col_1": ["2", "4"]}),
    ("a,b\n1,x\n", {"usecols": ["a"], "dtypes": {"b": "int64"}}, {"a": [1]}),
    ("a\n1\nx\n", {"nrows": 1, "dtypes": {"a": "int64"}}, {"a": [1]}),
    (",a,b\n0,x,1\n1,y,2\n", {"empty_names": "number"}, {"column_0": [0, 1], "a": ["x", "y"], "b": [1, 2]}),
    ("a,b\n1,2,3\n", {"extra_fields": "drop"}, {"a": [1], "b": [2]}),
    ("a,b,c\n1\n", {}, {"a": [1], "b": [None], "c": [None]}),
])
def test_front_door_options(csv_file, content, kwargs, expected):
    assert cells(tolvi.read_csv(csv_file(content), **kwargs)) == expected


@pytest.mark.parametrize("content, kwargs, error, message", [
    ("a,b,c\n1,2,3\n4,5,6,7\n", {}, ValueError, "Line 3 has 4 fields, the header has 3"),
    ("a,b,c\n\"x\ny\",2,3\n4,5,6,7\n", {}, ValueError, "Line 4 has 4 fields, the header has 3"),
    ("1,2\n3,4,5\n", {"has_header": False}, ValueError, "Line 2 has 3 fields, the first row has 2"),
    ("zip\n1\n\n12-34\n", {"dtypes": {"zip": "int64"}}, ValueError,
     'Column \'zip\' line 4: cannot read "12-34" as int64'),
    ("a\n1\n", {"dtypes": {"x": "int64"}}, RuntimeError, "Column not found: x"),
    ("a\n1\n", {"dtypes": {3: "int64"}}, RuntimeError, "Column not found: position 3 (the file has 1 columns)"),
    (",a\n1,2\n", {}, RuntimeError,
     'CSV header contains an empty column name; read it with empty_names="number" to name such columns '
     "column_<position>"),
    ("a\n1\n", {"decimal": ","}, ValueError, "decimal ',' needs another delimiter, such as ';'"),
    ("a\n1\n", {"decimal": "x"}, ValueError, "decimal must be '.' or ',', not 'x'"),
    ("a\n1\n", {"extra_fields": "ignore"}, ValueError,
     "extra_fields must be one of 'error', 'drop', 'warn', not 'ignore'"),
    ("a\n1\n", {"empty_names": "skip"}, ValueError, "empty_names must be one of 'error', 'number', not 'skip'"),
    ("a\n1\n", {"null_values": "NA"}, TypeError, "null_values must be a list of texts, not a single string"),
    ("a\n1\n", {"null_values": [1]}, TypeError, "null_values must hold texts, not 1"),
    ("a,b\n1,\"open\nx\n", {}, RuntimeError,
     "Unterminated quoted CSV record: the quote opened on line 2 is never closed"),
])
def test_front_door_errors(csv_file, content, kwargs, error, message):
    with pytest.raises(error) as info:
        tolvi.read_csv(csv_file(content), **kwargs)
    assert str(info.value) == message


def test_front_door_warns(csv_file):
    path = csv_file("a,b\n1,2\n3,4,5\n")
    with pytest.warns(UserWarning, match=r"^1 line has more fields than the header; .* \(the first is line 3\)$"):
        frame = tolvi.read_csv(path, extra_fields="warn")
    assert cells(frame) == {"a": [1, 3], "b": [2, 4]}


def test_scan_schema_follows_the_options(csv_file):
    path = csv_file("a;b;c\n1,5;NA;x\n")
    assert tolvi.scan_schema(path, delimiter=";", decimal=",", null_values=["NA"],
                             dtypes={"c": "string"}) == {"a": "float64", "b": "string", "c": "string"}
    with pytest.raises(ValueError, match="^Line 2 has 3 fields, the header has 2$"):
        tolvi.scan_schema(csv_file("a,b\n1,2,3\n"))
    assert tolvi.scan_schema(csv_file(",a\n1,2\n"), empty_names="number") == {"column_0": "int64", "a": "int64"}


def test_missing_file_and_directory(tmp_path):
    with pytest.raises(FileNotFoundError) as info:
        tolvi.read_csv(tmp_path / "missing.csv")
    assert info.value.errno == errno.ENOENT and info.value.filename == str(tmp_path / "missing.csv")
    with pytest.raises(IsADirectoryError) as info:
        tolvi.read_csv(tmp_path)
    assert info.value.errno == errno.EISDIR and "Is a directory" in str(info.value)
    for call in (tolvi.read_csv, tolvi.scan_schema):
        with pytest.raises(OSError):
            call(tmp_path / "missing.csv")
        with pytest.raises(OSError):
            call(os.fsencode(tmp_path))


def test_empty_file_is_an_empty_frame(csv_file):
    frame = tolvi.read_csv(csv_file(""))
    assert frame.shape() == (0, 0)
