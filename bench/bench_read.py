"""Reading a 1M-row mixed CSV file: tolvi against pandas, pyarrow and polars.

Every library runs in its own subprocess on one thread, so that its peak
resident memory (ru_maxrss) is its own. The file is generated into
bench/data/ on first use.
"""

import os
import pathlib
import random
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).parent
DATA = HERE / "data"
BIG = DATA / "mixed_1m.csv"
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
RUNNERS = {
    "tolvi": """
import _tolvi_cpp
reader = _tolvi_cpp.CsvReader()
def read():
    return reader.read(path)
""",
    "tolvi (UTF-8 checked, as read_csv reads)": """
import _tolvi_cpp
config = _tolvi_cpp.CsvConfig()
config.validate_utf8 = True
reader = _tolvi_cpp.CsvReader(config)
def read():
    return reader.read(path)
""",
    "pandas (C engine, 1 thread)": """
import pandas
# pandas 3.1 reads large files with several threads unless told otherwise.
if "max_threads" in dir(pandas.options.mode):
    pandas.set_option("mode.max_threads", 1)
def read():
    return pandas.read_csv(path, engine="c")
""",
    "pandas (C engine, default threads; reference)": """
import pandas
def read():
    return pandas.read_csv(path, engine="c")
""",
    "pyarrow (1 thread)": """
import pyarrow.csv as pc
opts = pc.ReadOptions(use_threads=False)
def read():
    return pc.read_csv(path, read_options=opts)
""",
    "polars (1 thread)": """
import polars
def read():
    return polars.read_csv(path)
""",
}


def run_library(code):
    env = dict(os.environ, POLARS_MAX_THREADS="1", OMP_NUM_THREADS="1", ARROW_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", PRELUDE + code + EPILOGUE, str(BIG), str(RUNS)],
                          capture_output=True, text=True, env=env)
    if done.returncode != 0:
        last = (done.stderr.strip().splitlines() or ["failed"])[-1]
        return None, last
    wall, cpu, top, base = done.stdout.split()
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


def main():
    if not BIG.exists():
        print("generating", BIG, flush=True)
        generate()
    if not SMALL.exists():
        small_file()
    size_mb = BIG.stat().st_size / 1e6
    print(f"{ROWS:,} rows, {size_mb:.0f} MB, best of {RUNS * ROUNDS} reads, one thread\n")
    best = {}
    for _ in range(ROUNDS):
        for name, code in RUNNERS.items():
            measured, error = run_library(code)
            if measured is None:
                best[name] = error
                continue
            wall, cpu, top, base = measured
            old = best.get(name)
            if isinstance(old, tuple):
                wall, cpu, top, base = min(wall, old[0]), min(cpu, old[1]), old[2], old[3]
            best[name] = (wall, cpu, top, base)
    print("| library | read time (wall) | read time (CPU) | peak RSS | RSS after import | peak minus import |")
    print("|---|---|---|---|---|---|")
    for name, result in best.items():
        if not isinstance(result, tuple):
            print(f"| {name} | not run: {result} | | | | |")
            continue
        wall, cpu, top, base = result
        print(f"| {name} | {wall * 1e3:.0f} ms | {cpu * 1e3:.0f} ms | {top:.0f} MB | {base:.0f} MB "
              f"| {top - base:.0f} MB |")
    print("\n| tolvi scan_schema | time |")
    print("|---|---|")
    for label, seconds in scan_times().items():
        print(f"| {label} file | {seconds * 1e6:.0f} µs |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
