"""Time and peak memory of reads whose memory must follow the data:

  (a) a 30 KB file of 2,000 columns and 3 rows, read with and without
      nrows=100000;
  (b) a large file (--size-gb, default 1.5) with two int columns selected by
      usecols, read with and without nrows=10**9;
  (c) the two 1M-row files of bench_read.py (made there), read whole on one
      thread and on every core: a read on several threads may take at most
      a tenth more memory than one on one thread.

Every read runs in its own subprocess, which prints its wall time and how
far its peak resident memory (VmHWM) rose above its resident size at the
start of the read. The files are
generated into bench/data/ on first use (never committed).

    python bench/bench_memory.py [--size-gb 1.5] [--runs 3] [--module-dir DIR] [--parts abc]

--module-dir puts a directory holding another build of _tolvi_cpp first on the
children's path, to hold two builds against each other.
"""

import argparse
import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).parent
DATA = HERE / "data"
WIDE = DATA / "wide_2000x3.csv"

CHILD = """
import resource, sys, time
if sys.argv[4]:
    sys.path.insert(0, sys.argv[4])
import _tolvi_cpp as t
path, nrows, usecols = sys.argv[1], sys.argv[2], sys.argv[3]
config = t.CsvConfig()
config.nrows = None if nrows == "-" else int(nrows)
config.usecols = usecols.split(",") if usecols else None
config.threads = int(sys.argv[5])
def resident_kib(field):
    # From /proc where it is there: ru_maxrss starts out at the parent's
    # size, which a fork hands on.
    try:
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))
    except (OSError, StopIteration):
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
before = resident_kib("VmRSS")
start = time.perf_counter()
frame = t.CsvReader(config).read(path)
wall = time.perf_counter() - start
after = resident_kib("VmHWM")
print(wall, (after - before) / 1024, frame.num_rows(), frame.num_cols())
"""


def wide_file():
    if not WIDE.exists():
        DATA.mkdir(exist_ok=True)
        header = ",".join(f"c{c}" for c in range(2000))
        rows = [",".join(str(r * c) if c % 2 == 0 else f"t{r}" for c in range(2000)) for r in range(3)]
        WIDE.write_text(header + "\n" + "\n".join(rows) + "\n")
    return WIDE


def large_file(size_gb):
    path = DATA / f"large_{size_gb:g}gb.csv"
    if path.exists():
        return path
    DATA.mkdir(exist_ok=True)
    target = int(size_gb * (1 << 30))
    tmp = path.with_suffix(".tmp")
    written = 0
    i = 0
    with open(tmp, "w") as out:
        out.write("id,qty,name,city,price,note\n")
        while written < target:
            block = "".join(
                f"{k},{k * 7919 % 100000},name{k % 997},city{k % 31},{k % 10007}.25,a note of some length {k % 13}\n"
                for k in range(i, i + 100_000))
            out.write(block)
            written += len(block)
            i += 100_000
    tmp.replace(path)
    return path


def measure(path, nrows, usecols, runs, module_dir, threads=1):
    best_wall, peak, shape = None, 0.0, None
    for _ in range(runs):
        proc = subprocess.run([sys.executable, "-c", CHILD, str(path), str(nrows), usecols, module_dir, str(threads)],
                              capture_output=True, text=True)
        if proc.returncode != 0:
            return f"failed ({proc.returncode}): {proc.stderr.strip().splitlines()[-1:]}"
        wall, grown, rows, cols = proc.stdout.split()
        best_wall = float(wall) if best_wall is None else min(best_wall, float(wall))
        peak = max(peak, float(grown))
        shape = f"{rows} x {cols}"
    return f"{best_wall:8.3f} s  {peak:9.1f} MiB  ({shape})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size-gb", type=float, default=1.5)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--module-dir", default="")
    parser.add_argument("--parts", default="abc", help="which of the reads above to run")
    args = parser.parse_args()
    module_dir = os.path.abspath(args.module_dir) if args.module_dir else ""

    print(f"best wall time of {args.runs} reads, largest growth of peak RSS during a read")
    if "a" in args.parts:
        wide = wide_file()
        print(f"(a) {wide.name} ({wide.stat().st_size / 1024:.0f} KB)")
        for nrows in ("-", 100_000):
            print(f"    nrows={nrows!s:<8} {measure(wide, nrows, '', args.runs, module_dir)}")
    if "b" in args.parts:
        large = large_file(args.size_gb)
        print(f"(b) {large.name} ({large.stat().st_size / (1 << 30):.2f} GiB), usecols=id,qty")
        for nrows in ("-", 10**9):
            print(f"    nrows={nrows!s:<11} {measure(large, nrows, 'id,qty', args.runs, module_dir)}")
    if "c" in args.parts:
        cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
        for name in ("mixed_1m.csv", "strings_1m.csv"):
            path = DATA / name
            if not path.exists():
                print(f"(c) {name}: not there (run bench/bench_read.py first)")
                continue
            print(f"(c) {name} ({path.stat().st_size / 1e6:.0f} MB)")
            for threads in sorted({1, cores}):
                print(f"    threads={threads:<4} {measure(path, '-', '', args.runs, module_dir, threads)}")


if __name__ == "__main__":
    main()
