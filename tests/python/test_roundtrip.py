"""write_csv, and reading what it wrote: the same names, types and cells."""

import math
import struct
import tempfile

import pytest

import tolvi
from tolvi import BOOL, FLOAT64, INT64, NULL_TYPE, STRING, Column, Frame

I64_MIN, I64_MAX = -(2**63), 2**63 - 1


def frame(columns, hints=None):
    return Frame.from_dict(columns, hints or {})


def cells(f):
    """Names, types and cells of a frame, with floats compared bit for bit."""

    def key(v):
        if isinstance(v, float):
            return ("float", struct.pack("<d", v) if not math.isnan(v) else "nan",
                    math.copysign(1.0, v))
        return v

    out = []
    for i in range(f.num_cols()):
        col = f.column_by_index(i)
        out.append((col.name(), col.dtype(), [key(v) for v in col.to_python_list()]))
    return out


@pytest.fixture
def roundtrip(tmp_path):
    def _roundtrip(f, **kwargs):
        path = tmp_path / "out.csv"
        tolvi.write_csv(f, path, **kwargs)
        read_kwargs = {"delimiter": kwargs["delimiter"]} if "delimiter" in kwargs else {}
        return tolvi.read_csv(path, **read_kwargs)

    return _roundtrip


# --- exact file text ---------------------------------------------------------------


@pytest.mark.parametrize(
    "columns, text",
    [
        ({"a": [1, None], "b": ["x", None]}, "a,b\n1,x\n,\n"),
        ({"s": ["p,q", 'say "hi"', "a\nb", "c\rd", " pad ", ""]},
         's\n"p,q"\n"say ""hi"""\n"a\nb"\n"c\rd"\n pad \n""\n'),
        ({"f": [1.0, 0.1, 1e-300, -0.0, float("inf"), float("-inf"), float("nan"), 1e16]},
         "f\n1.0\n0.1\n1e-300\n-0.0\ninf\n-inf\nnan\n1e+16\n"),
        ({"b": [True, False, None], "i": [I64_MIN, I64_MAX, 0]},
         f"b,i\ntrue,{I64_MIN}\nfalse,{I64_MAX}\n,0\n"),
        ({"only": [None, None]}, 'only\n""\n""\n'),
        ({"a,b": [1], 'q"': [2]}, '"a,b","q"""\n1,2\n'),
        ({"\ufeffid": [1]}, '"\ufeffid"\n1\n'),
        ({"é": ["日本"]}, "é\n日本\n"),
    ],
)
def test_written_text(tmp_path, columns, text):
    path = tmp_path / "out.csv"
    tolvi.write_csv(frame(columns), path)
    assert path.read_bytes() == text.encode()


@pytest.mark.parametrize(
    "delimiter, text",
    [
        (";", "a;b\n1.5;x,y\n"),
        ("\t", "a\tb\n1.5\tx,y\n"),
        (".", 'a.b\n"1.5".x,y\n'),
        ("5", 'a5b\n"1.5"5x,y\n'),
    ],
)
def test_written_text_with_other_delimiters(tmp_path, delimiter, text):
    path = tmp_path / "out.csv"
    tolvi.write_csv(frame({"a": [1.5], "b": ["x,y"]}), path, delimiter=delimiter)
    assert path.read_bytes() == text.encode()


def test_frame_without_columns_is_an_empty_file(tmp_path):
    path = tmp_path / "out.csv"
    tolvi.write_csv(Frame(), path)
    assert path.read_bytes() == b""


def test_invalid_utf8_is_written_byte_for_byte(tmp_path):
    col = Column(b"n\xe9", STRING)
    col.push_back(b"caf\xe9")
    f = Frame()
    f.add_column(col)
    path = tmp_path / "out.csv"
    tolvi.write_csv(f, path)
    assert path.read_bytes() == b"n\xe9\ncaf\xe9\n"


def _ragged():
    f = frame({"a": [1, 2]})
    f.add_column(Column("b", INT64))
    return f


def _repeated():
    f = frame({"a": [1]})
    f.add_column(f.column_by_name("a"))
    return f


@pytest.mark.parametrize(
    "make, kwargs, message",
    [
        (lambda: frame({"": [1]}), {}, "Cannot write an empty column name"),
        (_repeated, {}, "Cannot write the repeated column name 'a'"),
        (_ragged, {}, "Column 'b' has 0 rows, but the frame has 2"),
        (lambda: frame({"a": [1]}), {"delimiter": '"'}, "delimiter must be one ASCII character"),
        (lambda: frame({"a": [1]}), {"delimiter": "\n"}, "delimiter must be one ASCII character"),
        (lambda: frame({"a": [1]}), {"delimiter": "é"}, "delimiter must be one ASCII character"),
        (lambda: frame({"a": [1]}), {"delimiter": ",,"}, "delimiter must be one ASCII character"),
    ],
)
def test_write_errors_leave_the_file_alone(tmp_path, make, kwargs, message):
    path = tmp_path / "out.csv"
    path.write_bytes(b"keep me")
    with pytest.raises(ValueError, match=message):
        tolvi.write_csv(make(), path, **kwargs)
    assert path.read_bytes() == b"keep me"


def test_write_to_a_missing_directory(tmp_path):
    with pytest.raises(FileNotFoundError):
        tolvi.write_csv(frame({"a": [1]}), tmp_path / "no" / "out.csv")


# --- read(write(frame)) == frame -----------------------------------------------------

TRICKY_TEXT = ["plain", "a,b", 'say "hi"', '"quoted"', "line\nbreak", "cr\rhere", "crlf\r\nx",
               "  spaces  ", "\ttab", "ünïcödé ✓ 日本", "🙂", None, "trailing,", ",", '"', "x"]

ROUNDTRIP = {
    "ints with nulls": {"i": [1, None, -3, 0, None]},
    "int64 limits": {"i": [I64_MIN, I64_MAX, -1, 0]},
    "floats": {"f": [0.1, 1 / 3, 1e-300, 1e300, 2.2250738585072014e-308, 1.7976931348623157e308,
                     -0.0, 0.0, float("inf"), float("-inf"), float("nan"), None,
                     123456789.12345679, 9007199254740993.0]},
    "integral floats stay float64": {"f": [1.0, 2.0, -3.0, None]},
    "bools": {"b": [True, False, None, True]},
    "tricky texts": {"s": TRICKY_TEXT},
    "mixed frame": {"id": [1, 2, 3], "name": ["ada", None, "x,y"], "score": [9.5, None, -0.0],
                    "ok": [True, None, False], "note": ["a\nb", '""', "z"]},
    "tricky names": {"a,b": [1], 'q"uote': [2], "new\nline": [3], "ünï": [4], "\ufeffbom": [5]},
    "single column with nulls": {"only": ["a", None, "b", None]},
    "single int column with nulls": {"only": [None, 1, None]},
}


@pytest.mark.parametrize("columns", ROUNDTRIP.values(), ids=ROUNDTRIP.keys())
def test_roundtrip(roundtrip, columns):
    f = frame(columns)
    assert cells(roundtrip(f)) == cells(f)


@pytest.mark.parametrize("delimiter", [",", ";", "\t", "|", " ", "a", "1", ".", "e", "-"])
def test_roundtrip_with_delimiter(roundtrip, delimiter):
    f = frame(ROUNDTRIP["mixed frame"])
    f.add_column(frame({"n": [-1.5e-7, None, 42.0]}).column_by_index(0))
    assert cells(roundtrip(f, delimiter=delimiter)) == cells(f)


def test_subnormal_floats_roundtrip(roundtrip):
    f = frame({"f": [5e-324, 2.2250738585072014e-308 / 3]})
    assert cells(roundtrip(f)) == cells(f)


def test_negative_nan_keeps_its_sign(roundtrip):
    neg_nan = -float("nan")
    back = roundtrip(frame({"f": [neg_nan, 1.0]})).column_by_index(0).at(0)
    assert math.isnan(back) and math.copysign(1.0, back) == -1.0


def test_many_rows_roundtrip(roundtrip):
    n = 150_000  # more than one block of written rows
    f = frame({"i": list(range(n)), "s": [f"r{i}" if i % 7 else None for i in range(n)]})
    assert cells(roundtrip(f)) == cells(f)


def test_surrounding_spaces_in_names_need_trim_headers_off(tmp_path):
    path = tmp_path / "out.csv"
    tolvi.write_csv(frame({" a ": [1]}), path)
    assert tolvi.read_csv(path).column_names() == ["a"]
    assert tolvi.read_csv(path, trim_headers=False).column_names() == [" a "]


# --- what CSV cannot tell apart (the documented limits) -------------------------------


@pytest.mark.parametrize(
    "columns, hints, expected_type, expected_cells",
    [
        ({"s": ["", "x"]}, {}, STRING, [None, "x"]),
        ({"s": ["1", "2"]}, {}, INT64, [1, 2]),
        ({"s": ["007", None]}, {}, INT64, [7, None]),
        ({"s": ["1.5", "2"]}, {}, FLOAT64, [1.5, 2.0]),
        ({"s": ["true", "FALSE"]}, {}, BOOL, [True, False]),
        ({"s": ["nan"]}, {}, FLOAT64, [float("nan")]),
        ({"i": [None, None]}, {"i": INT64}, STRING, [None, None]),
        ({"f": [None]}, {"f": FLOAT64}, STRING, [None]),
        ({"n": [None, None]}, {"n": NULL_TYPE}, STRING, [None, None]),
        ({"i": []}, {"i": INT64}, STRING, []),
    ],
)
def test_limits(roundtrip, columns, hints, expected_type, expected_cells):
    back = roundtrip(frame(columns, hints)).column_by_index(0)
    assert back.dtype() == expected_type
    got = back.to_python_list()
    assert [repr(v) for v in got] == [repr(v) for v in expected_cells]


# --- the header, as the reader reads it back ------------------------------------------


@pytest.mark.parametrize(
    "names, header",
    [
        (["\ufeffid", "b"], '"\ufeffid",b'),
        (["\ufeffa", "a"], '"\ufeffa","a"'),  # unquoted, the reader would see a twice
        (["a", "\ufeffb"], "a,\ufeffb"),  # a mark that does not start the file is kept
        (["\ufeff"], '"\ufeff"'),
        ([" a ", "\tb"], " a ,\tb"),
        (["a\0b", "c"], "a\0b,c"),
    ],
)
def test_written_header(tmp_path, names, header):
    f = Frame()
    for name in names:
        col = Column(name, INT64)
        col.push_back(1)
        f.add_column(col)
    path = tmp_path / "out.csv"
    tolvi.write_csv(f, path)
    assert path.read_bytes().decode().split("\n")[0] == header
    assert tolvi.read_csv(path, trim_headers=False).column_names() == names


@pytest.mark.parametrize(
    "names, message",
    [
        (["a", ""], "Cannot write an empty column name: the file could not be read back"),
        (["b", "a", "b", "a"], "Cannot write the repeated column name 'b': the file could not be read back"),
        (["x\0", "x\0"], "Cannot write the repeated column name 'x\\x00': the file could not be read back"),
    ],
)
def test_header_the_reader_refuses(tmp_path, names, message):
    f = Frame()
    for name in names:
        f.add_column(Column(name, INT64))
    path = tmp_path / "out.csv"
    with pytest.raises(ValueError) as info:
        tolvi.write_csv(f, path)
    assert str(info.value) == message
    assert not path.exists()


def test_header_check_leaves_no_scratch_file(tmp_path, monkeypatch):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    tolvi.write_csv(frame({"\ufeffa": [1], "b": [2]}), tmp_path / "out.csv")
    with pytest.raises(ValueError):
        tolvi.write_csv(frame({"": [1]}), tmp_path / "bad.csv")
    assert list(scratch.iterdir()) == []
