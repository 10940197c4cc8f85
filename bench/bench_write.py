"""Writing CSV: tolvi against polars, pandas and pyarrow; and a clean pipeline end to end.

Two tables:
- write: each library reads the benchmark's 1M-row mixed or strings file
  (bench_read.py makes them) with its own reader, then writes it to CSV at
  its defaults; only the write is timed, the first one in a fresh process.
- clean: `tolvi clean FILE --strip -o out.csv` against the same pipeline in
  polars (read, strip every string column, write), each a fresh process,
  timed end to end from the outside (interpreter start and imports included).

Runs are interleaved across libraries (round after round) so that a busy
moment hits each alike; each cell is the median of the rounds.

    python bench/bench_write.py [--rounds 5]
"""

import argparse
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).parent
sys.path.insert(0, str(HERE))

import bench_read  # noqa: E402  (the files and how they are made)

ROUNDS = 5

# Run as `python -c RUNNER in_path out_path`; prints the wall and CPU seconds
# of the write (the CPU time of all the process's threads).
PRELUDE = """
import sys, time
path, out = sys.argv[1], sys.argv[2]
"""
EPILOGUE = """
start, start_cpu = time.perf_counter(), time.process_time()
write()
print(time.perf_counter() - start, time.process_time() - start_cpu)
"""
WRITERS = {
    "tolvi": """
import tolvi
frame = tolvi.read_csv(path)
def write():
    tolvi.write_csv(frame, out)
""",
    "polars": """
import polars
frame = polars.read_csv(path)
def write():
    frame.write_csv(out)
""",
    "pandas": """
import pandas
frame = pandas.read_csv(path)
def write():
    frame.to_csv(out, index=False)
""",
    "pyarrow": """
import pyarrow.csv
table = pyarrow.csv.read_csv(path)
def write():
    pyarrow.csv.write_csv(table, out)
""",
}

POLARS_CLEAN = """
import sys
import polars as pl
frame = pl.read_csv(sys.argv[1])
frame.with_columns(pl.col(pl.String).str.strip_chars()).write_csv(sys.argv[2])
"""
TOLVI_COMMAND = pathlib.Path(sys.executable).with_name("tolvi")


def run_writer(code, path, out):
    done = subprocess.run([sys.executable, "-c", PRELUDE + code + EPILOGUE, str(path), str(out)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return None, (done.stderr.strip().splitlines() or ["failed"])[-1]
    wall, cpu = done.stdout.split()[-2:]
    return (float(wall), float(cpu)), None


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_clean(command):
    start, start_cpu = time.perf_counter(), children_cpu()
    done = subprocess.run(command, capture_output=True, text=True)
    seconds, cpu = time.perf_counter() - start, children_cpu() - start_cpu
    if done.returncode != 0:
        return None, (done.stderr.strip().splitlines() or ["failed"])[-1]
    return (seconds, cpu), None


def measure(jobs, rounds):
    """jobs: key -> a call giving ((wall, cpu), error); the medians per key, interleaved round after round."""
    times = {}
    for _ in range(rounds):
        for key, job in jobs.items():
            seconds, error = job()
            if seconds is None:
                times[key] = error
            elif not isinstance(times.get(key), str):
                times.setdefault(key, []).append(seconds)
    return {key: (tuple(statistics.median(s) for s in zip(*v)) if isinstance(v, list) else v)
            for key, v in times.items()}


def write_jobs(files, scratch):
    out = scratch / "out.csv"
    return {(path.name, name): (lambda code=code, path=path: run_writer(code, path, out))
            for path in files for name, code in WRITERS.items()}


def clean_jobs(files, scratch):
    out = str(scratch / "clean.csv")
    commands = {
        "tolvi clean FILE --strip -o out.csv": lambda path: [str(TOLVI_COMMAND), "clean", path, "--strip", "-o", out],
        "polars: read, strip string columns, write": lambda path: [sys.executable, "-c", POLARS_CLEAN, path, out],
    }
    return {(path.name, name): (lambda command=command, path=path: run_clean(command(str(path))))
            for path in files for name, command in commands.items()}


def report(title, unit_header, table, peer):
    print(f"\n{title}\n")
    print(f"| file | {unit_header} | wall (median) | CPU (median) | wall / {peer} |")
    print("|---|---|---:|---:|---:|")
    for (file, name), result in table.items():
        if isinstance(result, str):
            print(f"| {file} | {name} | not run: {result} | | |")
            continue
        base = table.get((file, peer))
        ratio = f"{result[0] / base[0]:.2f}" if isinstance(base, tuple) else ""
        print(f"| {file} | {name} | {result[0] * 1e3:.0f} ms | {result[1] * 1e3:.0f} ms | {ratio} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=ROUNDS, help="fresh processes per library and file")
    args = parser.parse_args()
    if not bench_read.BIG.exists():
        print("generating", bench_read.BIG, flush=True)
        bench_read.generate()
    if not bench_read.STRINGS.exists():
        print("generating", bench_read.STRINGS, flush=True)
        bench_read.generate_strings()
    files = [bench_read.BIG, bench_read.STRINGS]
    print(f"{os.cpu_count()} cores; every library at its defaults; median of {args.rounds} fresh processes")
    with tempfile.TemporaryDirectory() as tmp:
        scratch = pathlib.Path(tmp)
        writes = measure(write_jobs(files, scratch), args.rounds)
        cleans = measure(clean_jobs(files, scratch), args.rounds)
    report("Writing a frame read from the file (the write alone)", "library", writes, "polars")
    report("Clean pipeline end to end (process start to file written)", "pipeline", cleans,
           "polars: read, strip string columns, write")
    return 0


if __name__ == "__main__":
    sys.exit(main())
