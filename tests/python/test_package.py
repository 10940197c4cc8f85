import ast
import inspect
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import _tolvi_cpp
import tolvi
from tolvi import BOOL, FLOAT64, INT64, NULL_TYPE, STRING, Column, Frame

STUBS = pathlib.Path(__file__).resolve().parents[2] / "python" / "_tolvi_cpp-stubs" / "__init__.pyi"


@pytest.fixture
def write(tmp_path):
    """Write CSV text (str, or bytes kept as they are) to a file and return its path."""

    def _write(text, name="data.csv"):
        path = tmp_path / name
        path.write_bytes(text if isinstance(text, bytes) else text.encode())
        return path

    return _write


def frame(**columns):
    return Frame.from_dict(columns)


# --- what the package offers -----------------------------------------------------


NATIVE = ["Frame", "Column", "DType", "CsvConfig", "CsvReader", "STRING", "INT64", "FLOAT64",
          "BOOL", "NULL_TYPE"]
CLEANING = ["drop_nulls", "fill_nulls", "drop_duplicates", "strip_whitespace", "normalize_case",
            "rename_columns", "cast_types"]

# Front-door functions with their own defaults in place of the module's of the same name.
FRONT_DOOR = CLEANING


@pytest.mark.parametrize("name", NATIVE)
def test_reexports_the_native_names(name):
    assert getattr(tolvi, name) is getattr(_tolvi_cpp, name)
    assert name in tolvi.__all__


@pytest.mark.parametrize("name", CLEANING)
def test_cleaning_functions_are_the_native_ones_on_every_core(name, monkeypatch):
    # The same function and arguments, with threads defaulting to every core.
    assert name in tolvi.__all__ and callable(getattr(_tolvi_cpp, name))
    calls = []
    monkeypatch.setattr(_tolvi_cpp, name, lambda *args, **kwargs: calls.append((args, kwargs)))
    arguments = {"fill_nulls": (0,), "rename_columns": ({},), "cast_types": ({},)}.get(name, ())
    f = Frame()
    getattr(tolvi, name)(f, *arguments)
    getattr(tolvi, name)(f, *arguments, threads=3)
    assert [kwargs["threads"] for _, kwargs in calls] == [tolvi.available_cores(), 3]
    assert all(args[0] is f for args, _ in calls)


@pytest.mark.parametrize("name", FRONT_DOOR)
def test_front_door_replaces_the_native_function(name):
    assert callable(getattr(_tolvi_cpp, name))
    assert getattr(tolvi, name) is not getattr(_tolvi_cpp, name)
    assert getattr(tolvi, name).__module__.startswith("tolvi.")
    assert name in tolvi.__all__


@pytest.mark.parametrize("name", ["read_csv", "scan_schema", "write_csv", "to_dict", "to_pandas", "to_arrow",
                                  "to_polars", "from_arrow", "from_pandas", "from_polars", "from_dict",
                                  "fill_nulls", "strip_whitespace", "normalize_case"])
def test_package_functions_are_public(name):
    assert callable(getattr(tolvi, name)) and name in tolvi.__all__


def _stub_names():
    tree = ast.parse(STUBS.read_text())
    top, members = set(), {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            top.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            top.add(node.target.id)
        if isinstance(node, ast.ClassDef):
            members[node.name] = {
                n.name if isinstance(n, ast.FunctionDef) else n.target.id
                for n in node.body if isinstance(n, (ast.FunctionDef, ast.AnnAssign))
            }
    return top, members


def test_stubs_cover_the_module():
    top, members = _stub_names()
    public = {n for n in dir(_tolvi_cpp) if not n.startswith("_")}
    assert public <= top
    for cls in ("Column", "Frame", "CsvConfig", "CsvReader", "DType"):
        native = {n for n in vars(getattr(_tolvi_cpp, cls)) if not n.startswith("_")}
        native -= {"_repr_html_"}
        assert native <= members[cls], cls


# --- repr ------------------------------------------------------------------------


def test_frame_repr_shows_shape_names_types_and_cells():
    f = frame(id=[1, 2, 3], name=["ada", None, " x "], score=[1.5, float("nan"), None],
              ok=[True, None, False])
    assert repr(f) == "\n".join([
        "tolvi.Frame: 3 rows × 4 columns",
        "      id  name      score  ok",
        "   int64  string  float64  bool",
        '0      1  "ada"       1.5  true',
        "1      2  null        nan  null",
        '2      3  " x "      null  false',
    ])
    assert str(f) == repr(f)


def test_frame_repr_shows_first_and_last_rows():
    lines = repr(frame(n=list(range(100)))).splitlines()
    assert lines[0] == "tolvi.Frame: 100 rows × 1 column"
    assert [line.split()[0] for line in lines[3:]] == ["0", "1", "2", "3", "4", "…",
                                                         "95", "96", "97", "98", "99"]


def test_frame_repr_elides_middle_columns():
    f = frame(**{f"c{i}": [i] for i in range(30)})
    header = repr(f).splitlines()[1].split()
    assert header[:6] == ["c0", "c1", "c2", "c3", "c4", "c5"]
    assert header[6] == "…" and header[-1] == "c29" and len(header) == 13


@pytest.mark.parametrize(
    "cell, shown",
    [
        ("x" * 100, '"' + "x" * 30 + "…"),
        ("a\nb\tc\r", r'"a\nb\tc\r"'),
        ('say "hi"', r'"say \"hi\""'),
        ("null", '"null"'),
        ("", '""'),
        ("日本", '"日本"'),
    ],
)
def test_repr_cell_texts(cell, shown):
    assert repr(frame(s=[cell])).splitlines()[3] == "0  " + shown


def test_repr_survives_invalid_utf8():
    col = Column(b"n\xffme", STRING)
    col.push_back(b"ab\xfe")
    f = Frame()
    f.add_column(col)
    assert "\ufffd" in repr(f) and '"ab\ufffd"' in repr(col)
    assert "\ufffd" in f._repr_html_()


@pytest.mark.parametrize("f, first_line", [
    (Frame(), "tolvi.Frame: 0 rows × 0 columns"),
    (frame(a=[]), "tolvi.Frame: 0 rows × 1 column"),
])
def test_repr_of_empty_frames(f, first_line):
    assert repr(f).splitlines()[0] == first_line


def test_column_repr():
    col = frame(v=[1.5, None, 3.0]).column_by_name("v")
    assert repr(col) == "\n".join([
        'tolvi.Column "v": float64, 3 rows, 1 null',
        "0   1.5",
        "1  null",
        "2   3.0",
    ])


def test_null_type_column_repr():
    col = Column("z", NULL_TYPE)
    col.push_null()
    assert repr(col).splitlines() == ['tolvi.Column "z": null, 1 row, 1 null', "0  null"]


def test_html_escapes_names_and_cells():
    f = frame(**{"<b>&": ["<script>alert(1)</script>", None]})
    page = f._repr_html_()
    assert "<script>" not in page and "<b>&" not in page
    assert "&lt;script&gt;" in page and "&lt;b&gt;&amp;" in page
    assert "tolvi-null" in page
    col_page = f.column_by_index(0)._repr_html_()
    assert "<script>" not in col_page and "&lt;b&gt;&amp;" in col_page


# --- to_dict / to_pandas ---------------------------------------------------------


def test_to_dict():
    f = frame(a=[1, None], b=["x", "y"], c=[None, 2.5])
    assert tolvi.to_dict(f) == {"a": [1, None], "b": ["x", "y"], "c": [None, 2.5]}
    assert list(tolvi.to_dict(f)) == ["a", "b", "c"]


def test_to_dict_refuses_repeated_names():
    f = frame(a=[1])
    f.add_column(Column("a", INT64))
    with pytest.raises(ValueError, match="Duplicate column name: a"):
        tolvi.to_dict(f)


@pytest.mark.parametrize(
    "items, dtype",
    [
        ([1, 2], "int64"),
        ([1, None], "Int64"),
        ([1.5, float("nan")], "float64"),
        ([1.5, None], "Float64"),
        ([True, False], "bool"),
        ([True, None], "boolean"),
        (["a", None], "string"),
        (["a", "b"], "string"),
    ],
)
def test_to_pandas_dtypes(items, dtype):
    pd = pytest.importorskip("pandas")
    out = tolvi.to_pandas(frame(x=items))
    assert str(out["x"].dtype) == dtype
    expected = [pd.NA if v is None else v for v in items]
    got = out["x"].tolist()
    assert [repr(v) for v in got] == [repr(v) for v in expected]


def test_to_pandas_keeps_nan_apart_from_null():
    pytest.importorskip("pandas")
    s = tolvi.to_pandas(frame(x=[float("nan"), None, 1.0]))["x"]
    assert s.isna().tolist() == [False, True, False]
    assert np.isnan(s.to_numpy(dtype=float, na_value=0.0)[0])


def test_to_pandas_copies_and_leaves_the_frame_growable():
    pytest.importorskip("pandas")
    f = frame(i=[1, 2], x=[1.0, 2.0])
    out = tolvi.to_pandas(f)
    out.loc[0, "i"] = 99
    assert f.column_by_name("i").at(0) == 1
    f.column_by_name("i").push_back(3)  # no NumPy view left pinning the column
    f.column_by_name("x").push_back(3.0)
    assert list(out.columns) == ["i", "x"] and out.shape == (2, 2)


def test_to_pandas_shape_and_repeated_names():
    pytest.importorskip("pandas")
    assert tolvi.to_pandas(Frame()).shape == (0, 0)
    f = frame(a=[1, 2])
    f.add_column(f.column_by_name("a"))
    assert list(tolvi.to_pandas(f).columns) == ["a", "a"]


def test_to_pandas_refuses_ragged_frames():
    pytest.importorskip("pandas")
    with pytest.raises(ValueError, match="all columns must have the same length"):
        tolvi.to_pandas(frame(a=[1, 2], b=[1]))


def test_to_pandas_without_pandas(monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="tolvi.to_pandas needs pandas"):
        tolvi.to_pandas(frame(a=[1]))


# --- read_csv / scan_schema ------------------------------------------------------


def test_read_csv_defaults(write):
    f = tolvi.read_csv(write("id,name,flag\n1,x,true\n2,,FALSE\n"))
    assert f.column_names() == ["id", "name", "flag"]
    assert tolvi.to_dict(f) == {"id": [1, 2], "name": ["x", None], "flag": [True, False]}


@pytest.mark.parametrize(
    "text, kwargs, expected",
    [
        ("a;b\n1;2\n", {"delimiter": ";"}, {"a": [1], "b": [2]}),
        ("a\tb\n1\t2\n", {"delimiter": "\t"}, {"a": [1], "b": [2]}),
        ("1,2\n3,4\n", {"has_header": False}, {"col_0": [1, 3], "col_1": [2, 4]}),
        ("a,b,c\n1,2,3\n", {"usecols": ["c", "a"]}, {"c": [3], "a": [1]}),
        ("a,b,c\n1,2,3\n", {"usecols": ("b",)}, {"b": [2]}),
        ("a\n1\n2\n3\n", {"nrows": 2}, {"a": [1, 2]}),
        ("a\n1\n2\n3\n", {"nrows": 0}, {"a": []}),
        (" a , b \n1,2\n", {}, {"a": [1], "b": [2]}),
        (" a ,b\n1,2\n", {"trim_headers": False}, {" a ": [1], "b": [2]}),
    ],
)
def test_read_csv_keywords(write, text, kwargs, expected):
    assert tolvi.to_dict(tolvi.read_csv(write(text), **kwargs)) == expected


@pytest.mark.parametrize("as_path", [str, pathlib.Path, os.fsencode])
def test_read_csv_path_kinds(write, as_path):
    path = write("a\n1\n")
    assert tolvi.to_dict(tolvi.read_csv(as_path(path))) == {"a": [1]}
    assert tolvi.scan_schema(as_path(path)) == {"a": "int64"}


def test_read_csv_non_utf8_file_name(tmp_path):
    raw = os.fsencode(tmp_path) + b"/caf\xe9.csv"
    try:
        with open(raw, "wb") as f:
            f.write(b"a\n1\n")
    except OSError:
        pytest.skip("file system refuses non-UTF-8 names")
    name = os.fsdecode(raw)  # str with a surrogate escape, as os.listdir gives it
    assert tolvi.to_dict(tolvi.read_csv(name)) == {"a": [1]}
    assert tolvi.to_dict(tolvi.read_csv(pathlib.Path(name))) == {"a": [1]}


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"usecols": "a"}, TypeError, "usecols must be a list of column names"),
        ({"nrows": -1}, ValueError, "nrows must be a non-negative integer"),
        ({"nrows": 1.5}, ValueError, "nrows must be a non-negative integer"),
        ({"delimiter": ";;"}, ValueError, "delimiter must be one character"),
        ({"delimiter": '"'}, ValueError, "delimiter must be one character"),
        ({"delimiter": "\n"}, ValueError, "delimiter must be one character"),
        ({"usecols": ["zz"]}, RuntimeError, "Column not found: zz"),
    ],
)
def test_read_csv_argument_errors(write, kwargs, error, message):
    with pytest.raises(error, match=message):
        tolvi.read_csv(write("a\n1\n"), **kwargs)


@pytest.mark.parametrize("read", [tolvi.read_csv, tolvi.scan_schema])
def test_unreadable_paths(tmp_path, read):
    missing = tmp_path / "missing.csv"
    with pytest.raises(FileNotFoundError, match="No such file or directory: .*missing.csv"):
        read(missing)
    with pytest.raises(IsADirectoryError, match="Is a directory: "):
        read(tmp_path)  # a directory is not silently an empty table


def test_scan_schema(write):
    path = write("id,price,flag\n1,9.5,true\n2,10,false\n")
    schema = tolvi.scan_schema(path)
    assert schema == {"id": "int64", "price": "float64", "flag": "bool"}
    assert list(schema) == ["id", "price", "flag"]
    assert tolvi.scan_schema(write("a;b\n1;x\n"), delimiter=";") == {"a": "int64", "b": "string"}
    assert tolvi.scan_schema(write(" a \n1\n"), trim_headers=False) == {" a ": "int64"}


def test_missing_non_utf8_file_name(tmp_path):
    name = os.fsdecode(os.fsencode(tmp_path) + b"/caf\xe9-missing.csv")
    with pytest.raises(FileNotFoundError) as info:
        tolvi.read_csv(name)
    assert info.value.filename == name


# --- what the front door refuses ---------------------------------------------------


@pytest.mark.parametrize("call", [
    lambda p: tolvi.read_csv(p),
    lambda p: tolvi.scan_schema(p),
    lambda p: tolvi.write_csv(frame(a=[1]), p),
])
@pytest.mark.parametrize("suffix", ["\0", "\0.csv", b"\0.csv"])
def test_paths_with_a_nul_byte(write, call, suffix):
    path = write("a\n1\n")  # the file the path names up to its NUL byte
    bad = (os.fsencode(path) + suffix) if isinstance(suffix, bytes) else str(path) + suffix
    with pytest.raises(ValueError, match="^embedded null byte$"):
        call(bad)
    with pytest.raises(ValueError, match="^embedded null byte$"):
        call(pathlib.PurePosixPath(str(path) + "\0"))
    assert path.read_bytes() == b"a\n1\n"
    assert sorted(p.name for p in path.parent.iterdir()) == [path.name]


@pytest.mark.parametrize("delimiter", ["é", "€", "\xa0", "🙂"])
@pytest.mark.parametrize("call", [
    lambda p, d: tolvi.read_csv(p, delimiter=d),
    lambda p, d: tolvi.scan_schema(p, delimiter=d),
])
def test_read_delimiters_outside_ascii(write, call, delimiter):
    path = write(f"a{delimiter}b\n1{delimiter}2\n")
    with pytest.raises(ValueError) as info:
        call(path, delimiter)
    assert str(info.value) == f"delimiter must be an ASCII character, not {delimiter!r}"


def test_the_module_keeps_the_byte_rule(write):
    config = _tolvi_cpp.CsvConfig()
    config.delimiter = "é"  # the byte 0xE9, as the module documents it
    path = write(b"a\xe9b\n1\xe92\n")
    assert _tolvi_cpp.CsvReader(config).read(os.fsencode(path)).column_names() == ["a", "b"]


@pytest.mark.parametrize("nrows", [2**64, 2**64 + 5, 10**30])
def test_nrows_beyond_the_counter(write, nrows):
    with pytest.raises(ValueError) as info:
        tolvi.read_csv(write("a\n1\n"), nrows=nrows)
    assert str(info.value) == f"nrows must be a non-negative integer below 2**64, not {nrows}"


def test_largest_nrows(write):
    assert tolvi.to_dict(tolvi.read_csv(write("a\n1\n2\n"), nrows=2**64 - 1)) == {"a": [1, 2]}


# --- threads --------------------------------------------------------------------


def _big_mixed_text(rows):
    # Over two chunks of the default size, with quoted line ends, CR LF and a
    # column that turns to string near the end.
    lines = ["id,x,note,late"]
    for i in range(rows):
        late = "text" if i == rows - 5 else str(i)
        lines.append(f'{i},{i * 0.5},"n {i}\nsecond, line",{late}')
    return "\r\n".join(lines) + "\r\n"


def test_threads_give_the_same_frame(write):
    path = write(_big_mixed_text(200_000))
    one = tolvi.read_csv(path, threads=1)
    assert one.num_rows() == 200_000
    for threads in (None, 2, 3):
        assert tolvi.read_csv(path, threads=threads).equals(one)


def test_the_module_reads_on_one_thread_by_default():
    assert _tolvi_cpp.CsvConfig().threads == 1


@pytest.mark.parametrize("threads, error, message", [
    (0, ValueError, "threads must be at least 1"),
    (-1, ValueError, "threads must be at least 1"),
    (2**32, ValueError, "threads must be at most 4294967295"),
    (1.5, TypeError, "threads must be an integer or None"),
    (True, TypeError, "threads must be an integer or None"),
    ("2", TypeError, "threads must be an integer or None"),
])
def test_threads_are_refused_alike_everywhere(write, threads, error, message):
    """One check and one message for the reader, the cleaning operations,
    the module's functions and CsvConfig (a bool or a text is no count)."""
    frame = tolvi.from_dict({"a": ["1"]})
    calls = [lambda: tolvi.read_csv(write("a\n1\n"), threads=threads),
             lambda: tolvi.drop_nulls(frame, threads=threads),
             lambda: tolvi.cast_types(frame, {"a": "int64"}, threads=threads)]
    if error is ValueError:
        config = _tolvi_cpp.CsvConfig()
        calls += [lambda: setattr(config, "threads", threads),
                  lambda: _tolvi_cpp.drop_nulls(frame, threads=threads)]
    for call in calls:
        with pytest.raises(error, match=message):
            call()


def test_available_cores_follow_the_affinity():
    expected = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    assert tolvi.available_cores() == _tolvi_cpp.available_cores() == expected


def test_read_error_messages_keep_nul_bytes(write):
    with pytest.raises(RuntimeError) as info:
        tolvi.read_csv(write(b"b\0x,b\0x\n1,2\n"))
    assert str(info.value) == r"Duplicate column name: b\x00x"


# --- what the package takes from the module ---------------------------------------


@pytest.mark.parametrize("dtype", [*_tolvi_cpp.DType.__members__.values(), _tolvi_cpp.DType(7)])
def test_shown_type_names_are_the_modules(dtype):
    probe = Frame()
    probe.add_column(Column("x", dtype))
    shown = repr(probe.column_by_index(0)).splitlines()[0]
    assert shown.startswith(f'tolvi.Column "x": {probe.dtypes()["x"]}, ')


def test_text_that_is_not_utf8_is_shown_replaced_and_written_exactly(tmp_path):
    col = Column(b"n\xe9", STRING)
    for value in (b"caf\xe9", "ok", None):
        col.push_back(value)
    f = Frame()
    f.add_column(col)
    assert repr(f).splitlines()[1:] == ["   n\ufffd", "   string", '0  "caf\ufffd"', '1  "ok"', "2  null"]
    tolvi.write_csv(f, tmp_path / "out.csv")
    assert (tmp_path / "out.csv").read_bytes() == b"n\xe9\ncaf\xe9\nok\n\"\"\n"


def test_the_namespace_is_the_api():
    """The package's own modules stay private; only tolvi.errors is public."""
    modules = [n for n in dir(tolvi) if not n.startswith("_") and inspect.ismodule(getattr(tolvi, n))]
    assert modules == ["errors"]
    assert all(hasattr(tolvi, name) for name in tolvi.__all__)


def test_importing_tolvi_leaves_numpy_unloaded():
    """A command-line run needs no NumPy: its import is a third of a quick clean."""
    code = "import sys, tolvi; tolvi.from_dict({'a': [1, None]}); print('numpy' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"
