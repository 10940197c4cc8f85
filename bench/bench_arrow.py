"""Handing the 1M-row benchmark frame to pyarrow, polars, DuckDB and pandas
through the Arrow PyCapsule interface, against to_dict and the list path of
to_pandas; and building frames back from them.

The frame is bench/data/mixed_1m.csv (made by bench_read.py on first use):
two int64 columns (one with nulls), two float64, one bool and three string
columns.
"""

import gc
import os
import sys
import time

os.environ.setdefault("POLARS_MAX_THREADS", "1")  # read when polars is imported

import bench_read
import tolvi
from tolvi import interop


def best(fn, repeat=5):
    times = []
    for _ in range(repeat):
        gc.collect()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def ms(seconds):
    return f"{seconds * 1e3:.0f} ms" if seconds >= 0.01 else f"{seconds * 1e3:.1f} ms"


def main():
    if not bench_read.BIG.exists():
        bench_read.generate()
    try:
        import duckdb
        import pandas as pd  # noqa: F401
        import polars as pl
        import pyarrow as pa
    except ImportError as exc:
        print(f"needs pyarrow, polars, duckdb and pandas: {exc}")
        return 1

    pa.set_cpu_count(1)
    frame = tolvi.read_csv(bench_read.BIG)
    con = duckdb.connect()
    con.execute("SET threads TO 1")
    large = pa.schema([f.with_type(pa.large_string()) if f.type == pa.string_view() else f
                       for f in pa.table(frame).schema])

    rows = [
        ("to_dict (Python lists)", best(lambda: tolvi.to_dict(frame), 3)),
        ("to_pandas, list path (no pyarrow)", best(lambda: interop._to_pandas(frame, None), 3)),
        ("to_pandas (through Arrow)", best(lambda: tolvi.to_pandas(frame))),
        ("pyarrow: pa.table(frame)", best(lambda: pa.table(frame))),
        ("pyarrow: pa.table(frame, schema) asking for large_string texts",
         best(lambda: pa.table(frame, schema=large))),
        ("polars: pl.DataFrame(frame)", best(lambda: pl.DataFrame(frame))),
        ("DuckDB: select count(*), sum(qty) from frame",
         best(lambda frame=frame: con.sql("select count(*), sum(qty) from frame").fetchall())),
        ("DuckDB: create table as select * from frame",
         best(lambda frame=frame: con.execute("create or replace table t as select * from frame"), 3)),
    ]
    table = pa.table(frame)
    polars_frame = pl.DataFrame(frame)
    pandas_frame = tolvi.to_pandas(frame)
    back = [
        ("from_arrow(pyarrow Table)", best(lambda: tolvi.from_arrow(table))),
        ("from_polars(polars DataFrame)", best(lambda: tolvi.from_polars(polars_frame))),
        ("from_arrow(DuckDB result)", best(lambda: tolvi.from_arrow(con.sql("select * from t")), 3)),
        ("from_pandas(pandas DataFrame)", best(lambda: tolvi.from_pandas(pandas_frame), 3)),
    ]
    print(f"1M rows x {frame.num_cols()} columns, one thread\n")
    print("| out of tolvi | time |")
    print("|---|---:|")
    for name, seconds in rows:
        print(f"| {name} | {ms(seconds)} |")
    print("\n| into tolvi | time |")
    print("|---|---:|")
    for name, seconds in back:
        print(f"| {name} | {ms(seconds)} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
