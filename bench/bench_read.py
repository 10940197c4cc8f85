"""Reading two 1M-row CSV files: tolvi against pandas, pyarrow, polars and DuckDB.

The files: a mixed one (numbers, bools, short texts, one quoted text column)
and a string-heavy one (mostly text columns, several quoted). Every library
reads each file at its defaults and on one thread, in its own subprocess, so
that its peak resident memory (ru_maxrss) is its own. The files are
generated into bench/data/ on first use.

    python bench/bench_read.py [--rounds 3]
"""

import argparse
import os
import pathlib
import random
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).parent
DATA = HERE / "data"
BIG = DATA / "mixed_1m.csv"
STRINGS = DATA / "strings_1m.csv"
SMALL = DATA / "mixed_1k.csv"
ROWS = 1_000_000
RUNS = 2    # reads per subprocess
ROUNDS = 3  # subprocesses per library, interleaved so that a busy moment hits every library alike

WORDS = ["alpha", "beta", "gamma", "delta", "pipe", "valve", "north", "south", "red", "blue",
         "green", "fast", "slow", "left", "right", "open", "closed", "metal", "wood", "glass"]
CITIES = ["Oslo", "Helsinki", "Tampere", "Turku", "Bergen", "Espoo", "Vantaa", "Oulu",
          "Stavanger", "Trondheim", "Lahti", "Kuopio", "Pori", "Tromso", "Drammen", "Joensuu"]


def generate():
    """id,qty,price,ratio,flag,name,city,note with quoted notes holding commas and quotes."""
    DATA.mkdir(exist_ok=True)
    rng = random.Random(20240611)
    letters = "abcdefghijklmnopqrstuvwxyz"
    tmp = BIG.with_suffix(".tmp")
    with open(tmp, "w", newline="") as out:
        out.write("id,qty,price,ratio,flag,name,city,note\n")
        lines = []
        for i in range(ROWS):
            qty = "" if rng.random() < 0.02 else str(rng.randint(-1000, 99999))
            price = f"{rng.uniform(0, 5000):.2f}"
            ratio = f"{rng.random():.7g}"
            flag = "true" if rng.random() < 0.5 else "false"
            name = "".join(rng.choices(letters, k=rng.randint(4, 10)))
            city = rng.choice(CITIES)
            words = rng.choices(WORDS, k=rng.randint(2, 4))
            note = ", ".join(words)
            if rng.random() < 0.1:
                note += ' 12"" pipe'
            lines.append(f'{i},{qty},{price},{ratio},{flag},{name},{city},"{note}"\n')
            if len(lines) == 10_000:
                out.writelines(lines)
                lines.clear()
        out.writelines(lines)
    tmp.replace(BIG)


def generate_strings():
    """id,first,last,email,city,street,note,tag,code: mostly texts, four columns quoted."""
    DATA.mkdir(exist_ok=True)
    rng = random.Random(20241216)
    letters = "abcdefghijklmnopqrstuvwxyz"
    tmp = STRINGS.with_suffix(".tmp")

    def word(lo, hi):
        return "".join(rng.choices(letters, k=rng.randint(lo, hi)))

    with open(tmp, "w", newline="") as out:
        out.write("id,first,last,email,city,street,note,tag,code\n")
        lines = []
        for i in range(ROWS):
            first, last = word(3, 9).title(), word(4, 11).title()
            email = f"{first.lower()}.{last.lower()}@{word(4, 8)}.com"
            city = rng.choice(CITIES)
            street = f'"{rng.randint(1, 999)} {word(5, 10).title()} St, Apt {rng.randint(1, 40)}"'
            note = ", ".join(rng.choices(WORDS, k=rng.randint(1, 5)))
            if rng.random() < 0.1:
                note += ' 12"" pipe'
            tag = "" if rng.random() < 0.05 else f'"{rng.choice(WORDS)}/{rng.choice(WORDS)}"'
            code = f'"{word(2, 2).upper()}-{rng.randint(1000, 9999)}"'
            lines.append(f'{i},{first},{last},{email},{city},{street},"{note}",{tag},{code}\n')
            if len(lines) == 10_000:
                out.writelines(lines)
                lines.clear()
        out.writelines(lines)
    tmp.replace(STRINGS)


def small_file():
    with open(BIG, "rb") as f:
        head = f.read(1024)
    SMALL.write_bytes(head[: head.rindex(b"\n") + 1])


# Each runner is run as `python -c RUNNER path runs`; it prints the best wall and
# CPU seconds of its reads, its peak RSS after the first read and its RSS after
# the import, in KiB.
PRELUDE = """
import resource, sys, time
path, runs = sys.argv[1], int(sys.argv[2])
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
"""
EPILOGUE = """
base = peak()
walls, cpus = [], []
for _ in range(runs):
    start, start_cpu = time.perf_counter(), time.process_time()
    result = read()
    walls.append(time.perf_counter() - start)
    cpus.append(time.process_time() - start_cpu)
    if _ == 0:
        top = peak()
    del result
print(min(walls), min(cpus), top, base)
"""
# Each library twice: at its defaults, and on one thread.
RUNNERS = {
    "tolvi": ("""
import tolvi
def read():
    return tolvi.read_csv(path)
""", """
import tolvi
def read():
    return tolvi.read_csv(path, threads=1)
"""),
    # The reader's options on one thread: every column read as a string (the
    # texts kept as they are, nothing inferred), and three null texts besides
    # the empty one. The module reads on one thread unless told.
    "tolvi, every column string": ("""
import _tolvi_cpp
config = _tolvi_cpp.CsvConfig()
config.default_dtype = "string"
reader = _tolvi_cpp.CsvReader(config)
def read():
    return reader.read(path)
""",) * 2,
    "tolvi, null_values: NA, N/A, null": ("""
import _tolvi_cpp
config = _tolvi_cpp.CsvConfig()
config.null_values = ["NA", "N/A", "null"]
reader = _tolvi_cpp.CsvReader(config)
def read():
    return reader.read(path)
""",) * 2,
    "pandas (C engine)": ("""
import pandas
def read():
    return pandas.read_csv(path, engine="c")
""", """
import pandas
# pandas 3.1 reads large files with several threads unless told otherwise.
if "max_threads" in dir(pandas.options.mode):
    pandas.set_option("mode.max_threads", 1)
def read():
    return pandas.read_csv(path, engine="c")
"""),
    "pyarrow": ("""
import pyarrow.csv as pc
def read():
    return pc.read_csv(path)
""", """
import pyarrow.csv as pc
opts = pc.ReadOptions(use_threads=False)
def read():
    return pc.read_csv(path, read_options=opts)
"""),
    "polars": ("""
import polars
def read():
    return polars.read_csv(path)
""", """
import polars  # POLARS_MAX_THREADS=1 in the environment
def read():
    return polars.read_csv(path)
"""),
    "DuckDB": ("""
import duckdb
con = duckdb.connect()
con.execute("SET enable_progress_bar=false")
def read():
    result = con.execute("SELECT * FROM read_csv(?)", [path])
    return result.to_arrow_table() if hasattr(result, "to_arrow_table") else result.arrow()
""", """
import duckdb
con = duckdb.connect()
con.execute("SET enable_progress_bar=false")
con.execute("SET threads=1")
def read():
    result = con.execute("SELECT * FROM read_csv(?)", [path])
    return result.to_arrow_table() if hasattr(result, "to_arrow_table") else result.arrow()
"""),
}
MODES = ("defaults", "1 thread")


def run_library(code, path, one_thread):
    env = dict(os.environ)
    if one_thread:
        env.update(POLARS_MAX_THREADS="1", OMP_NUM_THREADS="1", ARROW_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", PRELUDE + code + EPILOGUE, str(path), str(RUNS)],
                          capture_output=True, text=True, env=env)
    if done.returncode != 0:
        last = (done.stderr.strip().splitlines() or ["failed"])[-1]
        return None, last
    wall, cpu, top, base = done.stdout.split()[-4:]  # the runner's last line
    return (float(wall), float(cpu), int(top) / 1024, int(base) / 1024), None


def scan_times():
    import _tolvi_cpp

    reader = _tolvi_cpp.CsvReader()
    result = {}
    for label, path in (("1 KB", SMALL), (f"{BIG.stat().st_size / 1e6:.0f} MB", BIG)):
        reader.scan_schema(str(path))
        times = []
        for _ in range(200):
            start = time.perf_counter()
            reader.scan_schema(str(path))
            times.append(time.perf_counter() - start)
        result[label] = min(times)
    return result


def measure(path, rounds):
    best = {}
    for _ in range(rounds):
        for name, codes in RUNNERS.items():
            for mode, code in zip(MODES, codes):
                measured, error = run_library(code, path, mode == "1 thread")
                key = (name, mode)
                if measured is None:
                    best[key] = error
                    continue
                old = best.get(key)
                if isinstance(old, tuple):
                    measured = (min(measured[0], old[0]), min(measured[1], old[1]), old[2], old[3])
                best[key] = measured
    return best


def report(path, best):
    print(f"\n{path.name}: {ROWS:,} rows, {path.stat().st_size / 1e6:.0f} MB, best of each library's reads\n")
    print("| library | threads | read time (wall) | read time (CPU) | peak RSS | RSS after import | peak minus import |")
    print("|---|---|---|---|---|---|---|")
    for (name, mode), result in best.items():
        if not isinstance(result, tuple):
            print(f"| {name} | {mode} | not run: {result} | | | | |")
            continue
        wall, cpu, top, base = result
        print(f"| {name} | {mode} | {wall * 1e3:.0f} ms | {cpu * 1e3:.0f} ms | {top:.0f} MB | {base:.0f} MB "
              f"| {top - base:.0f} MB |")
    timed = {k: v for k, v in best.items() if isinstance(v, tuple)}
    # The rows of tolvi's own options are not peers.
    peers = [v[0] for (name, mode), v in timed.items() if not name.startswith("tolvi") and mode == "defaults"]
    ours = timed.get(("tolvi", "defaults"))
    if peers and ours:
        print(f"\ntolvi at its defaults / fastest peer at its defaults: {ours[0] / min(peers):.2f}")
    pandas_one, ours_one = timed.get(("pandas (C engine)", "1 thread")), timed.get(("tolvi", "1 thread"))
    if pandas_one and ours_one:
        print(f"tolvi on one thread / pandas on one thread: {ours_one[0] / pandas_one[0]:.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=ROUNDS, help="subprocesses per library and mode")
    args = parser.parse_args()
    if not BIG.exists():
        print("generating", BIG, flush=True)
        generate()
    if not STRINGS.exists():
        print("generating", STRINGS, flush=True)
        generate_strings()
    if not SMALL.exists():
        small_file()
    print(f"{os.cpu_count()} cores; each library at its defaults and on one thread")
    for path in (BIG, STRINGS):
        report(path, measure(path, args.rounds))
    print("\n| tolvi scan_schema | time |")
    print("|---|---|")
    for label, seconds in scan_times().items():
        print(f"| {label} file | {seconds * 1e6:.0f} µs |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
