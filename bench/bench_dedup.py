"""drop_duplicates of all columns on a 1M-row frame: tolvi against pandas,
polars and DuckDB, each at its defaults and on one thread.

Each library runs in a child process of its own, so that its thread setting
(an environment variable read at import, a connection setting) is its alone.
Times are the best of a few runs; prints a markdown table. pyarrow has no
operation that drops duplicate rows keeping the first of each (its group_by
makes no promise of order), so it is not timed.

    python bench/bench_dedup.py [--rows N] [--runs K]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import textwrap

HERE = pathlib.Path(__file__).parent

# Each child builds the frame of bench_clean.make_data and prints the best
# time in seconds. `one` is true for the one-thread run.
CHILD = {
    "tolvi": """
        import tolvi
        t = tolvi.Frame.from_dict(data, {"i": tolvi.INT64, "f": tolvi.FLOAT64, "b": tolvi.BOOL,
                                         "s": tolvi.STRING})
        run = lambda: tolvi.drop_duplicates(t, threads=1 if one else None)
    """,
    "pandas": """
        import pandas as pd
        if one and "max_threads" in dir(pd.options.mode):
            pd.set_option("mode.max_threads", 1)
        pdf = pd.DataFrame({"i": pd.array(data["i"], dtype="Int64"), "f": pd.array(data["f"], dtype="float64"),
                            "b": pd.array(data["b"], dtype="boolean"), "s": pd.array(data["s"], dtype="str")})
        run = lambda: pdf.drop_duplicates()
    """,
    "polars": """
        import polars as pl
        plf = pl.DataFrame(data, schema={"i": pl.Int64, "f": pl.Float64, "b": pl.Boolean, "s": pl.Utf8})
        run = lambda: plf.unique(keep="first", maintain_order=True)
    """,
    "duckdb": """
        import duckdb
        import pyarrow as pa
        con = duckdb.connect()
        if one:
            con.execute("SET threads = 1")
        table = pa.table(data)
        con.register("t", table)
        # Keeps the first row of each group in row order, as the others do.
        query = ("SELECT i, f, b, s FROM (SELECT *, row_number() OVER () AS rn FROM t) "
                 "QUALIFY row_number() OVER (PARTITION BY i, f, b, s ORDER BY rn) = 1 ORDER BY rn")
        run = lambda: con.execute(query).to_arrow_table()
    """,
}

PRELUDE = """
    import sys, time
    sys.path.insert(0, {here!r})
    from bench_clean import make_data
    rows, runs, one = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "1"
    data = make_data(rows)
"""

EPILOGUE = """
    best, best_cpu = float("inf"), float("inf")
    for _ in range(runs):
        start, cpu = time.perf_counter(), time.process_time()
        run()
        best = min(best, time.perf_counter() - start)
        best_cpu = min(best_cpu, time.process_time() - cpu)
    print(best, best_cpu)
"""


def time_in_child(library, rows, runs, one):
    code = (textwrap.dedent(PRELUDE).format(here=str(HERE)) + textwrap.dedent(CHILD[library])
            + textwrap.dedent(EPILOGUE))
    env = dict(os.environ)
    if library == "polars" and one:
        env["POLARS_MAX_THREADS"] = "1"
    out = subprocess.run([sys.executable, "-c", code, str(rows), str(runs), "1" if one else "0"],
                         capture_output=True, text=True, env=env)
    if out.returncode != 0:
        return None, out.stderr.strip().splitlines()[-1] if out.stderr else "failed"
    wall, cpu = out.stdout.split()[-2:]
    return (float(wall), float(cpu)), None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--json", action="store_true", help="print the times as JSON too")
    args = parser.parse_args()

    print(f"drop_duplicates, all columns, {args.rows:,} rows, best of {args.runs}, "
          f"{len(os.sched_getaffinity(0))} cores")
    print()
    print("Wall time, and CPU time of all the process's threads (on a machine shared with other")
    print("work the wall time also holds the waits for a core).")
    print()
    print("| library | defaults: wall ms | CPU ms | one thread: wall ms | CPU ms |")
    print("|---|---:|---:|---:|---:|")
    times = {}
    for library in CHILD:
        row = []
        for one in (False, True):
            measured, error = time_in_child(library, args.rows, args.runs, one)
            times[f"{library}{'_1' if one else ''}"] = measured
            if measured is None:
                row += [f"({error})", ""]
            else:
                row += [f"{measured[0] * 1e3:.1f}", f"{measured[1] * 1e3:.1f}"]
        print(f"| {library} | {' | '.join(row)} |", flush=True)
    if args.json:
        print(json.dumps(times))


if __name__ == "__main__":
    main()
