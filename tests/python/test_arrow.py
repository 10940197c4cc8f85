"""Frames and columns through the Arrow PyCapsule interface: pyarrow, polars,
DuckDB and pandas as consumers and producers."""

import datetime
import decimal
import gc
import math
import pickle

import numpy as np
import pytest

import _tolvi_cpp
import tolvi
from tolvi import BOOL, FLOAT64, INT64, NULL_TYPE, STRING, Column, Frame

pa = pytest.importorskip("pyarrow")
pl = pytest.importorskip("polars")
duckdb = pytest.importorskip("duckdb")
pd = pytest.importorskip("pandas")


NAN = "NaN"  # stands for a NaN value in the compared lists


def norm(values):
    out = []
    for v in values:
        if v is None or v is pd.NA:
            out.append(None)
        elif isinstance(v, float) and math.isnan(v):
            out.append(NAN)
        else:
            out.append(v)
    return out


VALUES = {
    "int64": (INT64, [1, -2, 2**62, 0, 7]),
    "float64": (FLOAT64, [1.5, float("nan"), -0.0, 1e300, 2.0]),
    "bool": (BOOL, [True, False, True, True, False]),
    "short texts": (STRING, ["a", "", "xyz", "twelve bytes", "é"]),
    "long texts": (STRING, ["x" * 13, "a long text " * 9, "é" * 20, "thirteen byte", "z" * 500]),
    "null": (NULL_TYPE, [None] * 5),
}

SHAPES = {
    "no nulls": lambda v: v,
    "nulls": lambda v: [None if i % 2 else x for i, x in enumerate(v)],
    "empty": lambda v: [],
    "one row": lambda v: v[:1],
    "one null": lambda v: [None],
}

ARROW_TYPES = {INT64: "int64", FLOAT64: "double", BOOL: "bool", STRING: "string_view", NULL_TYPE: "null"}
POLARS_TYPES = {INT64: "Int64", FLOAT64: "Float64", BOOL: "Boolean", STRING: "String", NULL_TYPE: "Null"}
DUCKDB_TYPES = {INT64: "BIGINT", FLOAT64: "DOUBLE", BOOL: "BOOLEAN", STRING: "VARCHAR", NULL_TYPE: '"NULL"'}


def make_frame(kind, shape):
    dtype, values = VALUES[kind]
    return Frame.from_dict({"c": SHAPES[shape](values)}, {"c": dtype}), dtype


def read_pyarrow(f):
    t = pa.table(f)
    return str(t.schema.field("c").type), t.column("c").to_pylist()


def read_polars(f):
    s = pl.DataFrame(f).to_series()
    return str(s.dtype), s.to_list()


def read_duckdb(f):
    r = duckdb.sql("select * from f")
    return str(r.types[0]), [row[0] for row in r.fetchall()]


def read_pandas(f):
    s = tolvi.to_pandas(f)["c"]
    return str(s.dtype), s.tolist()


CONSUMERS = {
    "pyarrow": (read_pyarrow, ARROW_TYPES),
    "polars": (read_polars, POLARS_TYPES),
    "duckdb": (read_duckdb, DUCKDB_TYPES),
    "pandas": (read_pandas, None),
}


@pytest.mark.parametrize("consumer", CONSUMERS)
@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("kind", VALUES)
def test_every_type_and_shape_through_every_consumer(kind, shape, consumer):
    f, dtype = make_frame(kind, shape)
    read, types = CONSUMERS[consumer]
    type_name, cells = read(f)
    assert norm(cells) == norm(f["c"].to_python_list())
    if types is not None:
        assert type_name == types[dtype]
    else:
        assert type_name == str(tolvi._interop._to_pandas(f, None)["c"].dtype)
    # and back: every consumer's data makes an equal frame
    source = {"pyarrow": lambda: pa.table(f), "polars": lambda: pl.DataFrame(f),
              "duckdb": lambda f=f: duckdb.sql("select * from f"),
              "pandas": lambda: tolvi.to_pandas(f)}[consumer]()
    back = tolvi.from_arrow(source)
    if consumer == "pandas" and dtype == FLOAT64 and shape == "no nulls":
        # pyarrow reads NaN in a NumPy float column as missing
        assert back["c"].to_python_list() == [None if v != v else v for v in f["c"].to_python_list()]
    elif consumer == "pandas" and dtype == NULL_TYPE:
        assert back["c"].to_python_list() == f["c"].to_python_list()  # object column of None
    else:
        assert back.equals(f)


# --- a frame of every type, and the benchmark's kind of frame ---------------------


def every_type_frame():
    return Frame.from_dict(
        {
            "id": [1, 2, None, 4],
            "price": [1.5, None, float("nan"), -2.25],
            "ok": [True, None, False, True],
            "name": ["ada", None, "", "a name longer than twelve"],
            "nothing": [None, None, None, None],
        },
        {"nothing": NULL_TYPE},
    )


def test_every_library_sees_the_same_cells():
    f = every_type_frame()
    expected = {name: norm(f[name].to_python_list()) for name in f}
    assert {k: norm(v) for k, v in pa.table(f).to_pydict().items()} == expected
    assert {k: norm(v) for k, v in pl.DataFrame(f).to_dict(as_series=False).items()} == expected
    rows = duckdb.sql("select * from f").fetchall()
    assert {name: norm([r[i] for r in rows]) for i, name in enumerate(f)} == expected
    df = tolvi.to_pandas(f)
    assert {name: norm(df[name].tolist()) for name in f} == expected


def test_round_trips_give_equal_frames():
    f = every_type_frame()
    sources = [pa.table(f), pa.table(f).to_batches()[0], pl.DataFrame(f), duckdb.sql("select * from f"),
               pa.RecordBatchReader.from_batches(pa.table(f).schema, pa.table(f).to_batches()), f]
    for source in sources:
        assert tolvi.from_arrow(source).equals(f), type(source)
    assert tolvi.from_polars(pl.DataFrame(f)).equals(f)
    g = tolvi.from_pandas(tolvi.to_pandas(f).drop(columns=["nothing"]))
    assert g.column_names() == ["id", "price", "ok", "name"]


def test_benchmark_like_frame_round_trips(tmp_path):
    path = tmp_path / "mixed.csv"
    lines = ["id,qty,price,flag,name,note"]
    for i in range(3000):
        qty = "" if i % 50 == 0 else str(i * 7 - 1000)
        lines.append(f'{i},{qty},{i * 0.25:.2f},{"true" if i % 3 else "false"},n{i % 97},"note, {i} {"x" * (i % 30)}"')
    path.write_text("\n".join(lines) + "\n")
    f = tolvi.read_csv(path)
    assert tolvi.from_arrow(pa.table(f)).equals(f)
    assert tolvi.from_arrow(pl.DataFrame(f)).equals(f)
    assert tolvi.from_arrow(duckdb.sql("select * from f")).equals(f)
    assert tolvi.from_pandas(tolvi.to_pandas(f)).equals(f)
    assert tolvi.to_pandas(f).equals(tolvi._interop._to_pandas(f, None))


def test_several_batches_are_joined():
    t = pa.table({"a": [1, 2], "s": ["x", None]})
    both = pa.concat_tables([t, t.slice(1)])
    f = tolvi.from_arrow(both)
    assert f.shape() == (3, 2)
    assert f["a"].to_python_list() == [1, 2, 2]
    assert f["s"].to_python_list() == ["x", None, None]


def test_sliced_arrays_keep_their_offsets():
    arr = pa.array(["a", None, "ccc", "a text well over twelve bytes", "e"]).slice(1, 3)
    assert tolvi.from_arrow(arr)[""].to_python_list() == [None, "ccc", "a text well over twelve bytes"]
    batch = pa.record_batch({"x": [1, 2, 3, 4], "b": [True, None, False, True]}).slice(2)
    f = tolvi.from_arrow(batch)
    assert f["x"].to_python_list() == [3, 4] and f["b"].to_python_list() == [False, True]


# --- import of other Arrow types ----------------------------------------------------


@pytest.mark.parametrize(
    "array, dtype, expected",
    [
        (pa.array([1, None, -3], pa.int8()), INT64, [1, None, -3]),
        (pa.array([65535], pa.uint16()), INT64, [65535]),
        (pa.array([2**63 - 1], pa.uint64()), INT64, [2**63 - 1]),
        (pa.array([1.5, None], pa.float16()), FLOAT64, [1.5, None]),
        (pa.array([0.25], pa.float32()), FLOAT64, [0.25]),
        (pa.array(["a", None], pa.large_string()), STRING, ["a", None]),
        (pa.array(["a" * 20, "b"], pa.string_view()), STRING, ["a" * 20, "b"]),
        (pa.array([b"raw", None], pa.binary()), STRING, ["raw", None]),
        (pa.array(["x", "y", "x", None]).dictionary_encode(), STRING, ["x", "y", "x", None]),
        (pa.array([None, None], pa.null()), NULL_TYPE, [None, None]),
        (pa.array([datetime.date(2024, 5, 17), None]), STRING, ["2024-05-17", None]),
        (pa.array([datetime.date(1969, 12, 31)], pa.date64()), STRING, ["1969-12-31"]),
        (pa.array([datetime.datetime(2024, 5, 17, 13, 45, 0, 120000)], pa.timestamp("us")), STRING,
         ["2024-05-17T13:45:00.120000"]),
        (pa.array([datetime.datetime(2024, 5, 17, 13, 45)], pa.timestamp("s", tz="UTC")), STRING,
         ["2024-05-17T13:45:00Z"]),
        (pa.array([datetime.time(1, 2, 3)], pa.time32("ms")), STRING, ["01:02:03.000"]),
        (pa.array([decimal.Decimal("-12.50"), decimal.Decimal("0.05"), None], pa.decimal128(10, 2)), STRING,
         ["-12.50", "0.05", None]),
        (pa.array([decimal.Decimal("123456789012345678901234567890.1")], pa.decimal256(40, 1)), STRING,
         ["123456789012345678901234567890.1"]),
    ],
)
def test_arrow_types_become_columns(array, dtype, expected):
    f = tolvi.from_arrow(pa.table({"v": array}))
    assert f["v"].dtype() == dtype
    assert f["v"].to_python_list() == expected


def test_uint64_beyond_int64_names_the_column():
    with pytest.raises(ValueError, match="^Value beyond the int64 range in uint64 column: big$"):
        tolvi.from_arrow(pa.table({"ok": [1], "big": pa.array([2**63], pa.uint64())}))


@pytest.mark.parametrize(
    "array, type_name",
    [
        (pa.array([[1, 2]]), "list"),
        (pa.array([{"a": 1}]), "struct"),
        (pa.array([[("k", 1)]], pa.map_(pa.string(), pa.int64())), "map"),
        (pa.array([[1]], pa.large_list(pa.int64())), "large_list"),
    ],
)
def test_nested_types_name_the_column_and_type(array, type_name):
    with pytest.raises(ValueError, match=f"^Nested Arrow type for column 'deep': {type_name}$"):
        tolvi.from_arrow(pa.table({"flat": [1], "deep": array}))


def test_from_arrow_of_something_else():
    with pytest.raises(TypeError, match="__arrow_c_stream__"):
        tolvi.from_arrow([1, 2])


def test_a_capsule_is_taken_once():
    capsule = Frame.from_dict({"a": [1]}).__arrow_c_stream__()
    holder = type("Holder", (), {"__arrow_c_stream__": lambda self, requested_schema=None: capsule})()
    assert tolvi.from_arrow(holder)["a"].to_python_list() == [1]
    with pytest.raises(ValueError, match="already taken"):
        tolvi.from_arrow(holder)


# --- export: memory, lifetimes, releases ------------------------------------------


def live():
    gc.collect()
    return _tolvi_cpp._arrow_live_exports()


def test_numbers_are_shared_not_copied():
    f = Frame.from_dict({"i": [1, 2, 3], "x": [0.5, None, 1.5]})
    addresses = {}
    for name, method in (("i", "to_numpy_int"), ("x", "to_numpy_float")):
        view = getattr(f[name], method)()
        addresses[name] = view.ctypes.data
        del view
    t = pa.table(f)
    for name in ("i", "x"):
        assert t.column(name).chunks[0].buffers()[1].address == addresses[name]


def test_imported_numbers_without_nulls_are_adopted():
    t = pa.table({"i": [1, 2, 3], "x": [0.5, 1.5, 2.5], "n": [1, None, 3]})
    f = tolvi.from_arrow(t)
    again = pa.table(f)
    for name in ("i", "x"):
        assert again.column(name).chunks[0].buffers()[1].address == t.column(name).chunks[0].buffers()[1].address
    # with nulls (whose slots hold the placeholder) and over several batches: copied
    assert again.column("n").chunks[0].buffers()[1].address != t.column("n").chunks[0].buffers()[1].address
    two = tolvi.from_arrow(pa.concat_tables([t, t]))
    assert pa.table(two).column("i").chunks[0].buffers()[1].address != t.column("i").chunks[0].buffers()[1].address
    assert two["i"].to_python_list() == [1, 2, 3, 1, 2, 3]
    # the frame's own uses make its own copy; the Arrow data is never written
    view = f["i"].to_numpy_int()
    view[0] = 99
    assert f["i"].at(0) == 99 and t.column("i").to_pylist() == [1, 2, 3]
    del view
    f["x"].push_back(4.5)
    assert f["x"].to_python_list() == [0.5, 1.5, 2.5, 4.5] and t.column("x").to_pylist() == [0.5, 1.5, 2.5]
    del t, again
    gc.collect()
    assert tolvi.drop_nulls(f)["n"].to_python_list() == [1, 3]


# Mostly-null columns keep only their non-null values; Arrow sees one per row.
SPARSE_ROWS = 150
SPARSE = {
    "i": [r * 3 if r % 10 == 0 else None for r in range(SPARSE_ROWS)],
    "f": [r / 4 if r % 7 == 0 else None for r in range(SPARSE_ROWS)],
    "b": [bool(r % 2) if r % 9 == 0 else None for r in range(SPARSE_ROWS)],
    "s": ["t" + str(r) * (r % 5) if r % 8 == 0 else None for r in range(SPARSE_ROWS)],
}
SPARSE_TYPES = {"i": "int64", "f": "double", "b": "bool", "s": "string_view"}


def sparse_csv(tmp_path):
    def cell(v):
        return "" if v is None else ("true" if v is True else "false" if v is False else str(v))

    path = tmp_path / "sparse.csv"
    rows = [",".join(cell(SPARSE[name][r]) for name in SPARSE) for r in range(SPARSE_ROWS)]
    path.write_text(",".join(SPARSE) + "\n" + "\n".join(rows) + "\n")
    return tolvi.read_csv(str(path))


@pytest.mark.parametrize("layout", [None, "string", "large_string"])
def test_mostly_null_columns_through_pyarrow(tmp_path, layout):
    f = sparse_csv(tmp_path)
    assert [f[name].dtype() for name in SPARSE] == [INT64, FLOAT64, BOOL, STRING]
    t = pa.table(f)
    if layout is not None:
        t = t.cast(pa.schema([(name, getattr(pa, layout)() if name == "s" else t.schema.field(name).type)
                              for name in SPARSE]))
    for name, expected in SPARSE.items():
        assert t.column(name).to_pylist() == expected, name
        assert t.column(name).null_count == sum(v is None for v in expected)
        assert layout is not None or str(t.schema.field(name).type) == SPARSE_TYPES[name]
    back = tolvi.from_arrow(t)
    assert back.equals(f)
    assert pa.table(back).to_pydict() == pa.table(f).to_pydict()
    assert pl.DataFrame(f).to_dict(as_series=False) == SPARSE
    # the export left the frame as it was
    assert {name: f[name].to_python_list() for name in SPARSE} == SPARSE


@pytest.mark.parametrize("arrow_type", ["int64", "float64", "bool_", "string", "string_view", "uint8"])
def test_all_null_typed_columns_round_trip(arrow_type):
    n = 1000
    t = pa.table({"c": pa.array([None] * n, type=getattr(pa, arrow_type)())})
    f = tolvi.from_arrow(t)
    assert f["c"].to_python_list() == [None] * n
    # a bit a row, not a value a row
    assert f.memory_usage() < n
    again = pa.table(f)
    assert again.column("c").null_count == n
    assert again.column("c").to_pylist() == [None] * n
    assert tolvi.from_arrow(again).equals(f)
    assert pickle.loads(pickle.dumps(f)).equals(f)


def test_mostly_null_imports_export_every_row():
    t = pa.table({name: pa.array(values) for name, values in SPARSE.items()})
    f = tolvi.from_arrow(t)
    assert {name: f[name].to_python_list() for name in SPARSE} == SPARSE
    assert pa.table(f).to_pydict() == SPARSE
    assert duckdb.sql("select * from f").fetchall() == list(zip(*SPARSE.values()))
    assert pickle.loads(pickle.dumps(f)).equals(f)
    ints = f["i"].to_numpy_int()
    assert ints.tolist() == [0 if v is None else v for v in SPARSE["i"]]


def test_text_bytes_are_shared_not_copied():
    col = Frame.from_dict({"s": ["a text longer than twelve bytes", "another long text here"]})["s"]
    first, second = pa.array(col), pa.array(col)
    # the views are made per export; the data buffer is the column's own block
    assert first.buffers()[2].address == second.buffers()[2].address
    assert first.buffers()[1].address != second.buffers()[1].address
    assert pa.array(col, type=pa.large_string()).buffers()[2].address != first.buffers()[2].address


def test_requested_string_layouts():
    col = Frame.from_dict({"s": ["a", None, "bc"]})["s"]
    assert pa.array(col, type=pa.string()).type == pa.string()
    assert pa.array(col, type=pa.large_string()).type == pa.large_string()
    assert pa.array(col).type == pa.string_view()
    f = Frame.from_dict({"n": [1], "s": ["x"]})
    wanted = pa.schema([("n", pa.int64()), ("s", pa.large_string())])
    assert pa.table(f, schema=wanted).schema == wanted


def test_exports_outlive_and_ignore_later_changes_of_the_frame():
    f = Frame.from_dict({"i": [1, 2], "s": ["short", "a text longer than twelve bytes"]})
    t = pa.table(f)
    s = pl.DataFrame(f)
    f["i"].push_back(3)  # the column copies its storage first
    f["s"].push_back("new")
    f.add_column(Column("extra", INT64))
    del f
    gc.collect()
    assert t.to_pydict() == {"i": [1, 2], "s": ["short", "a text longer than twelve bytes"]}
    assert s.to_dict(as_series=False) == t.to_pydict()


def test_a_column_with_a_numpy_view_is_exported_from_a_copy():
    f = Frame.from_dict({"i": [1, 2]})
    view = f["i"].to_numpy_int()
    t = pa.table(f)
    view[0] = 99  # written into the frame, not into the export
    assert f["i"].at(0) == 99 and t.column("i").to_pylist() == [1, 2]
    with pytest.raises(BufferError):
        f["i"].push_back(3)  # the view's rule is unchanged


def test_releases_run_exactly_once():
    base = live()
    f = every_type_frame()
    t = pa.table(f)
    assert live() > base  # the table holds the exported arrays
    del t
    assert live() == base
    # capsules nobody took are released by their own destructors
    f.__arrow_c_stream__()
    f.__arrow_c_schema__()
    f["name"].__arrow_c_array__()
    assert live() == base
    # consumers that keep some columns only
    one = pa.table(f).column("name")
    assert live() > base
    del one
    assert live() == base
    g = tolvi.from_arrow(f)  # imported texts keep their Arrow buffers
    assert live() > base
    del g
    assert live() == base


def test_ragged_frames_are_refused():
    base = live()
    f = Frame.from_dict({"a": [1, 2], "b": [1]})
    with pytest.raises(ValueError, match="^Column 'b' has 1 rows, but the frame has 2"):
        pa.table(f)
    assert live() == base  # nothing was half made


def test_to_arrow_and_to_polars():
    f = every_type_frame()
    t = tolvi.to_arrow(f)
    views = pa.table(f).schema
    assert isinstance(t, pa.Table)
    assert t.schema == pa.schema([x.with_type(pa.string()) if x.type == pa.string_view() else x for x in views])
    assert tolvi.from_arrow(t).equals(f)
    assert tolvi.to_polars(f).equals(pl.DataFrame(f), null_equal=True)


def test_to_arrow_gives_texts_every_pyarrow_function_takes(tmp_path):
    """string_view columns cannot be sorted, written or passed to the string
    kernels of pyarrow; to_arrow's string columns can."""
    import pyarrow.compute as pc
    import pyarrow.csv as pacsv

    texts = ["b", None, "a long text past twelve bytes", ""] + [None] * 1000  # mostly null
    t = tolvi.to_arrow(tolvi.from_dict({"s": texts, "n": list(range(len(texts)))}))
    assert t.schema.field("s").type == pa.string()
    assert pc.utf8_upper(t["s"]).to_pylist()[:4] == ["B", None, "A LONG TEXT PAST TWELVE BYTES", ""]
    assert t.sort_by("s")["s"].to_pylist()[:3] == ["", "a long text past twelve bytes", "b"]
    pacsv.write_csv(t, tmp_path / "out.csv")
    assert tolvi.read_csv(tmp_path / "out.csv")["n"].to_python_list() == list(range(len(texts)))
    assert tolvi.to_arrow(Frame()).num_columns == 0


def test_to_pandas_with_and_without_arrow_agree():
    f = every_type_frame()
    assert tolvi.to_pandas(f).equals(tolvi._interop._to_pandas(f, None))
    bad = Column("s", STRING)
    bad.push_back(b"\xff")
    g = Frame()
    g.add_column(bad)
    for arrow in (pa, None):
        with pytest.raises(UnicodeDecodeError):
            tolvi._interop._to_pandas(g, arrow)


def test_column_stream_and_schema():
    col = Frame.from_dict({"s": ["a", None]})["s"]
    assert pa.chunked_array(col).to_pylist() == ["a", None]
    assert pa.DataType._import_from_c_capsule(col.__arrow_c_schema__()) == pa.string_view()
    assert pl.Series(col).to_list() == ["a", None]


# --- the Python protocols -----------------------------------------------------------


def test_frame_protocols():
    f = every_type_frame()
    assert len(f) == 4
    assert list(f) == ["id", "price", "ok", "name", "nothing"]
    assert "id" in f and "missing" not in f and 5 not in f
    assert f["price"].to_python_list()[0] == 1.5
    f["id"].push_back(5)  # as column_by_name: the frame's own column
    assert f.column_by_name("id").size() == 5
    with pytest.raises(KeyError, match="Column not found: missing"):
        f["missing"]
    assert len(Frame()) == 0 and list(Frame()) == []


def test_equals_and_identity():
    f = every_type_frame()
    g = every_type_frame()
    assert f.equals(g) and f != g and f == f
    assert not f.equals(Frame.from_dict({"id": [1, 2, None, 4]}))
    assert not f.equals("not a frame")
    h = tolvi.rename_columns(g, {"id": "key"})
    assert not f.equals(h)
    nan_a = Frame.from_dict({"x": [float("nan"), None]})
    nan_b = Frame.from_dict({"x": [float("nan"), None]})
    assert nan_a.equals(nan_b)


def test_column_array_protocol_without_nulls_shares_the_values():
    ints = Frame.from_dict({"i": [1, 2, 3]})["i"]
    a = np.asarray(ints)
    assert a.dtype == np.int64 and a.tolist() == [1, 2, 3]
    assert np.shares_memory(a, ints.to_numpy_int())  # the zero-copy view
    assert np.shares_memory(tolvi.to_numpy(ints), a)
    assert not np.shares_memory(np.array(ints, copy=True), a)
    assert np.asarray(ints, dtype=np.float64).tolist() == [1.0, 2.0, 3.0]
    with pytest.raises(ValueError):
        np.asarray(ints, dtype=np.float64, copy=False)
    del a
    assert len(ints) == 3
    strings = Frame.from_dict({"s": ["a", "b"]})["s"]
    with pytest.raises(ValueError, match="copy"):
        np.asarray(strings, copy=False)


NAN = float("nan")


@pytest.mark.parametrize("values, dtype, want_dtype, want", [
    ([1, None, 3], None, np.float64, [1.0, NAN, 3.0]),
    ([1, None, 3], object, object, [1, None, 3]),
    ([1, None, 3], np.float32, np.float32, [1.0, NAN, 3.0]),
    ([1.5, None], None, np.float64, [1.5, NAN]),
    ([True, None], None, object, [True, None]),
    ([True, False], None, np.bool_, [True, False]),
    (["a", None], None, object, ["a", None]),
    ([1, 2], object, object, [1, 2]),
    ([None] * 3 + [2], None, np.float64, [NAN, NAN, NAN, 2.0]),  # a mostly-null column
])
def test_no_array_has_a_value_where_the_column_has_none(values, dtype, want_dtype, want):
    column = tolvi.from_dict({"c": values})["c"]
    for array in (np.asarray(column, dtype=dtype), tolvi.to_numpy(column, dtype)):
        assert array.dtype == want_dtype
        got = array.tolist()
        assert [("nan" if isinstance(x, float) and math.isnan(x) else x) for x in got] == \
            [("nan" if isinstance(x, float) and math.isnan(x) else x) for x in want]
    # The module's own views keep the raw values and leave the mask beside them.
    if column.dtype() == INT64 and None in values:
        assert column.to_numpy_int().tolist()[values.index(None)] == 0


@pytest.mark.parametrize("dtype", [np.int64, np.int32, bool])
def test_an_array_that_cannot_hold_nulls_is_refused(dtype):
    column = tolvi.from_dict({"n": [1, None]})["n"]
    with pytest.raises(ValueError, match="^Column 'n' has 1 null, which an array of .* cannot hold$"):
        np.asarray(column, dtype=dtype)
    nothing = Column("n", NULL_TYPE)
    nothing.push_null()
    assert np.asarray(nothing).tolist() == [None]
    with pytest.raises(TypeError, match="to_numpy takes a Column"):
        tolvi.to_numpy(tolvi.from_dict({"n": [1]}))


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickling_is_exact(protocol):
    f = every_type_frame()
    raw = Column(b"\xffname", STRING)  # bytes that are not UTF-8, in the name and a text
    for v in (b"\xfe", None, "x", "y"):
        raw.push_back(v)
    f.add_column(raw)
    odd = Column("odd", NULL_TYPE)
    odd.push_null()
    odd.push_back(5)  # a null column with a row not flagged null
    f.add_column(odd)
    back = pickle.loads(pickle.dumps(f, protocol))
    assert type(back) is Frame and back.equals(f)
    for i in range(f.num_cols()):
        assert back.column_by_index(i).get_null_mask().tolist() == f.column_by_index(i).get_null_mask().tolist()
    assert back.column_by_index(6).at(0) is None
    assert back.__getstate__() == f.__getstate__()  # every byte, placeholders included
    col = pickle.loads(pickle.dumps(f["price"], protocol))
    assert type(col) is Column and col.to_python_list()[:2] == [1.5, None]
    assert math.isnan(col.at(2))


def test_pickled_column_is_independent_and_copy_works():
    import copy

    f = every_type_frame()
    c = copy.deepcopy(f["id"])
    c.push_back(9)
    assert f["id"].size() == 4 and c.size() == 5
    assert copy.copy(f).equals(f)


def test_damaged_pickles_are_refused():
    data = bytearray(pickle.dumps(every_type_frame()))
    with pytest.raises((ValueError, pickle.UnpicklingError)):
        pickle.loads(bytes(data[: len(data) // 2]) + b".")
    state = every_type_frame().__getstate__()
    with pytest.raises(ValueError, match="Damaged tolvi data"):
        Frame.__new__(Frame).__setstate__(state[:-3])
