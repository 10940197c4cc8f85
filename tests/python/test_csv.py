import math
import pathlib

import pytest

import _tolvi_cpp as t
from columns import cells


# ---- CsvConfig ----------------------------------------------------------------------


def test_config_defaults():
    c = t.CsvConfig()
    assert (c.delimiter, c.has_header, c.usecols, c.nrows, c.encoding, c.trim_headers) == (
        ",", True, None, None, "utf-8", True)


@pytest.mark.parametrize("value, stored", [
    ("\t", "\t"),
    (";", ";"),
    ("\xe9", "\xe9"),
    (b";", ";"),
    (bytearray(b"|"), "|"),
    ("\xe9".encode(), "\xe9"),
])
def test_delimiter_accepts(value, stored):
    c = t.CsvConfig()
    c.delimiter = value
    assert c.delimiter == stored


@pytest.mark.parametrize("value, error, message", [
    ("", ValueError, "Cannot convert empty string to a character"),
    (",,", ValueError, "Expected a character, but multi-character string found"),
    ("\u0100", ValueError, "Character code point not in range(0x100)"),
    (None, ValueError, "Cannot convert None to a character"),
    (44, TypeError, None),
])
def test_delimiter_rejects(value, error, message):
    c = t.CsvConfig()
    with pytest.raises(error) as info:
        c.delimiter = value
    if message:
        assert str(info.value) == message
    assert c.delimiter == ","


def test_latin1_delimiter_is_one_byte(csv_file):
    c = t.CsvConfig()
    c.delimiter = "\xe9"
    frame = t.CsvReader(c).read(csv_file(b"a\xe9b\n1\xe92\n"))
    assert frame.column_names() == ["a", "b"]


@pytest.mark.parametrize("attr", ["has_header", "trim_headers"])
@pytest.mark.parametrize("value, stored", [(True, True), (False, False), (None, False), (0, False), (2, True),
                                           (0.0, False)])
def test_bool_attributes_accept(attr, value, stored):
    c = t.CsvConfig()
    setattr(c, attr, value)
    assert getattr(c, attr) is stored


@pytest.mark.parametrize("attr", ["has_header", "trim_headers"])
@pytest.mark.parametrize("value", ["yes", "", [], object()])
def test_bool_attributes_reject(attr, value):
    c = t.CsvConfig()
    with pytest.raises(TypeError):
        setattr(c, attr, value)
    assert getattr(c, attr) is True


@pytest.mark.parametrize("value, stored", [
    (["a", "b"], ["a", "b"]),
    (("a", "b"), ["a", "b"]),
    ([], []),
    (None, None),
    ((name for name in ["x"]), ["x"]),
    ({"only"}, ["only"]),
])
def test_usecols_accepts(value, stored):
    c = t.CsvConfig()
    c.usecols = value
    assert c.usecols == stored


@pytest.mark.parametrize("value", ["ab", b"ab", [1, 2], ["a", None], 5])
def test_usecols_rejects(value):
    c = t.CsvConfig()
    c.usecols = ["keep"]
    with pytest.raises(TypeError):
        c.usecols = value
    assert c.usecols == ["keep"]


def test_usecols_read_back_is_a_copy():
    c = t.CsvConfig()
    c.usecols = ["a", "b"]
    c.usecols.append("c")
    assert c.usecols == ["a", "b"]


@pytest.mark.parametrize("value, stored", [(0, 0), (5, 5), (2**64 - 1, 2**64 - 1), (None, None)])
def test_nrows_accepts(value, stored):
    c = t.CsvConfig()
    c.nrows = value
    assert c.nrows == stored


@pytest.mark.parametrize("value", [-1, 1.5, "3", 2**64])
def test_nrows_rejects(value):
    c = t.CsvConfig()
    with pytest.raises(TypeError):
        c.nrows = value
    assert c.nrows is None


def test_nrows_none_again_is_absent():
    c = t.CsvConfig()
    c.nrows = 3
    c.nrows = None
    assert c.nrows is None


@pytest.mark.parametrize("value, stored", [("latin-1", "latin-1"), (b"ascii", "ascii"),
                                           (bytearray(b"x"), "x")])
def test_encoding_accepts(value, stored):
    c = t.CsvConfig()
    c.encoding = value
    assert c.encoding == stored


def test_encoding_is_not_consulted(csv_file):
    c = t.CsvConfig()
    c.encoding = "no-such-encoding"
    frame = t.CsvReader(c).read(csv_file("a\nx\n"))
    assert cells(frame) == {"a": ["x"]}


# ---- CsvReader ----------------------------------------------------------------------


def test_default_reader_reads_comma_file_with_header(csv_file):
    frame = t.CsvReader().read(csv_file("id,name,flag\n1,x,true\n2,,FALSE\n3,z,true\n"))
    assert frame.shape() == (3, 3)
    assert frame.column_by_name("id").dtype() == t.DType.INT64
    assert cells(frame) == {"id": [1, 2, 3], "name": ["x", None, "z"], "flag": [True, False, True]}


def test_config_by_keyword_and_copied(csv_file):
    c = t.CsvConfig()
    c.nrows = 1
    reader = t.CsvReader(config=c)
    c.nrows = None
    c.delimiter = ";"
    assert reader.read(csv_file("a,b\n1,2\n3,4\n")).shape() == (1, 2)


def test_reader_config_none_and_wrong_type():
    with pytest.raises(RuntimeError) as info:
        t.CsvReader(None)
    assert str(info.value) == ""
    with pytest.raises(TypeError):
        t.CsvReader("config")


@pytest.mark.parametrize("method", ["read", "scan_schema"])
def test_path_forms(csv_file, method):
    path = csv_file("a\n1\n")
    reader = t.CsvReader()
    getattr(reader, method)(path)
    getattr(reader, method)(path.encode())
    getattr(reader, method)(bytearray(path.encode()))
    with pytest.raises(TypeError):
        getattr(reader, method)(pathlib.Path(path))


@pytest.mark.parametrize("method", ["read", "scan_schema"])
def test_missing_file(tmp_path, method):
    path = str(tmp_path / "missing.csv")
    with pytest.raises(RuntimeError) as info:
        getattr(t.CsvReader(), method)(path)
    assert str(info.value) == "Cannot open file: " + path


@pytest.mark.parametrize("content, config, kind, message, place", [
    ("a,b\n1,\"open\n", {}, t.UnterminatedQuoteError,
     "Unterminated quoted CSV record: the quote opened on line 2 is never closed", {"line": 2}),
    ("a,,b\n", {}, t.EmptyColumnNameError, "CSV header contains an empty column name", {"line": 1, "column": ""}),
    ("a, a\n", {}, t.DuplicateColumnNameError, "Duplicate column name: a", {"line": 1, "column": "a"}),
    ("a,b\n1,2\n", {"usecols": ["b", "x"]}, t.ColumnNotFoundError, "Column not found: x", {"column": "x"}),
    # A C string ends at its first NUL: messages show the byte as \x00 instead.
    (b"b\0x,b\0x\n1,2\n", {}, t.DuplicateColumnNameError, r"Duplicate column name: b\x00x", {"column": "b\0x"}),
    (b"a,b\n1,2\n", {"usecols": ["a", "b\0c"]}, t.ColumnNotFoundError, r"Column not found: b\x00c",
     {"column": "b\0c"}),
    (b"a\0b\n1\n", {"usecols": ["a\0b", "a\0"]}, t.ColumnNotFoundError, r"Column not found: a\x00",
     {"column": "a\0"}),
])
def test_read_errors_are_runtime_errors(csv_file, content, config, kind, message, place):
    c = t.CsvConfig()
    for key, value in config.items():
        setattr(c, key, value)
    with pytest.raises(RuntimeError) as info:
        t.CsvReader(c).read(csv_file(content))
    # A class of its kind, which is a RuntimeError as the read raised before kinds.
    assert type(info.value) is kind and issubclass(kind, t.TolviError)
    assert str(info.value) == message
    assert {key: getattr(info.value, key) for key in place} == place


def test_options_together(csv_file):
    c = t.CsvConfig()
    c.delimiter = "\t"
    c.usecols = ["price", "id", "price"]
    c.nrows = 2
    c.trim_headers = True
    path = csv_file(b"\xef\xbb\xbf id \t price\tnote\r\n1\t2.5\tx,y\r\n\r\n2\t3\t\"q\"\"\"\r\n3\tbad\tz\r\n")
    frame = t.CsvReader(c).read(path)
    assert frame.column_names() == ["price", "id", "price"]
    assert frame.column_by_index(0).to_python_list() == [2.5, 3.0]
    assert frame.column_by_index(1).to_python_list() == [1, 2]


def test_mended_faults(csv_file):
    frame = t.CsvReader().read(csv_file('id,size\n1,12" pipe\n2,x\n'))
    assert cells(frame) == {"id": [1, 2], "size": ['12" pipe', "x"]}
    frame = t.CsvReader().read(csv_file("a,b\r1,2\r\r3,4\r"))
    assert cells(frame) == {"a": [1, 3], "b": [2, 4]}
    frame = t.CsvReader().read(csv_file("a\r\n1\r\n\r\n99999999999999999999\r\n"))
    assert frame.column_by_name("a").dtype() == t.DType.FLOAT64
    assert frame.column_by_name("a").to_python_list() == [1.0, 1e20]


def test_float_specials(csv_file):
    values = t.CsvReader().read(csv_file("x\nnan\n-Infinity\n1e999\n-0\n")).column_by_name("x").to_python_list()
    assert math.isnan(values[0])
    assert values[1] == -math.inf
    assert values[2] is None
    assert math.copysign(1.0, values[3]) == -1.0


def test_invalid_utf8_cell_decodes_late(csv_file):
    frame = t.CsvReader().read(csv_file(b"a\n\xff\n"))
    with pytest.raises(UnicodeDecodeError):
        frame.column_by_name("a").to_python_list()


# ---- scan_schema --------------------------------------------------------------------


def test_scan_schema_dict_in_header_order(csv_file):
    schema = t.CsvReader().scan_schema(csv_file("id,name,price,flag\n1,ann,9.5,true\n2,bob,10,false\n"))
    assert list(schema.items()) == [("id", "int64"), ("name", "string"), ("price", "float64"),
                                    ("flag", "bool")]


def test_scan_schema_ignores_read_options(csv_file):
    c = t.CsvConfig()
    c.has_header = False
    c.usecols = ["zz"]
    c.nrows = 0
    assert t.CsvReader(c).scan_schema(csv_file("1,2\n3,x\n")) == {"1": "int64", "2": "string"}


def test_scan_schema_first_hundred_only(csv_file):
    path = csv_file("n\n" + "1\n" * 149 + "x\n")
    assert t.CsvReader().scan_schema(path) == {"n": "int64"}
    assert t.CsvReader().read(path).column_by_name("n").dtype() == t.DType.STRING


def test_scan_schema_invalid_utf8_name(csv_file):
    with pytest.raises(UnicodeDecodeError):
        t.CsvReader().scan_schema(csv_file(b"\xff\n1\n"))


def test_scan_schema_empty_file(csv_file):
    assert t.CsvReader().scan_schema(csv_file("")) == {}


# A subnormal double is an exact, representable value: kept wherever text becomes
# a double. Only a true underflow (to zero) or overflow is out of range.
@pytest.mark.parametrize(
    "text, value",
    [
        ("5e-324", 5e-324),
        ("4.9406564584124654e-324", 5e-324),
        ("2.2250738585072009e-308", 2.2250738585072009e-308),
        ("-1e-310", -1e-310),
        ("1e-400", None),
        ("1e999", None),
    ],
)
def test_subnormal_values_are_kept(csv_file, text, value):
    read = t.CsvReader().read(csv_file(f"x\n{text}\n1.5\n")).column_by_name("x").to_python_list()
    assert read == [value, 1.5]
    cast = t.cast_types(t.Frame.from_dict({"x": [text]}), {"x": "float64"})
    assert cast.column_by_name("x").to_python_list() == [value]
    target = t.Frame.from_dict({"x": [None, 1.5]})
    if value is None:
        with pytest.raises(ValueError, match="^Fill value is incompatible with target column type$"):
            t.fill_nulls(target, text)
    else:
        assert t.fill_nulls(target, text).column_by_name("x").to_python_list() == [value, 1.5]


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: t.CsvReader().read(b"/no/such/dir/\xff.csv"), RuntimeError, r"Cannot open file: /no/such/dir/\xff.csv"),
        (lambda: t.CsvReader().scan_schema(b"/no/\xfe"), RuntimeError, r"Cannot open file: /no/\xfe"),
        (lambda: t.Frame.from_dict({"a": [1]}).column_by_name(b"\xfe"), IndexError, r"Column not found: \xfe"),
        (lambda: t.drop_nulls(t.Frame.from_dict({"a": [1]}), [b"a\xff"]), IndexError, r"Column not found: a\xff"),
    ],
)
def test_messages_with_bytes_that_are_not_utf8_keep_their_error_type(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message


# ---- NUL bytes ----------------------------------------------------------------------


@pytest.mark.parametrize("method", ["read", "scan_schema"])
@pytest.mark.parametrize("as_arg", [str, str.encode, lambda p: bytearray(p.encode())])
def test_path_with_a_nul_byte_is_refused(csv_file, method, as_arg):
    path = csv_file("a\n1\n")  # the file the path names up to its NUL byte
    with pytest.raises(ValueError) as info:
        getattr(t.CsvReader(), method)(as_arg(path + "\0.csv"))
    assert str(info.value) == "embedded null byte"


def test_names_with_nul_bytes_are_read_whole(csv_file):
    assert t.CsvReader().read(csv_file(b"a\0b,c\n1,2\n")).column_names() == ["a\0b", "c"]
    assert t.CsvReader().scan_schema(csv_file(b"a\0b\n1\n")) == {"a\0b": "int64"}
