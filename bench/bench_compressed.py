"""Reading compressed twins of the 1M-row file of bench_read.py.

tolvi.read_csv on mixed_1m.csv.gz (and .zst) against the command line's own
decompression alone, `zcat FILE | wc -c` (`zstdcat` for zstd, when the tool
is installed), and against the plain read. Best of several runs each, in
wall time and in CPU time (the machine may be shared; CPU time is what a run
itself costs: for the pipelines, both of their processes).
"""

import os
import pathlib
import shutil
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).parent
sys.path.insert(0, str(HERE))

import bench_read  # noqa: E402  (the file and its generator)

import _tolvi_cpp  # noqa: E402
import tolvi  # noqa: E402

RUNS = 5


def cpu_seconds():
    own = os.times()
    return own.user + own.system + own.children_user + own.children_system


def best(run, runs=RUNS):
    walls, cpus = [], []
    for _ in range(runs):
        start, start_cpu = time.perf_counter(), cpu_seconds()
        run()
        walls.append(time.perf_counter() - start)
        cpus.append(cpu_seconds() - start_cpu)
    return min(walls), min(cpus)


def twin(path, fmt):
    out = path.with_name(path.name + {"gzip": ".gz", "zstd": ".zst"}[fmt])
    if not out.exists():
        compressor = _tolvi_cpp.Compressor(fmt)
        with open(path, "rb") as src, open(out, "wb") as dst:
            while block := src.read(1 << 24):
                dst.write(compressor.compress(block))
            dst.write(compressor.finish())
    return out


def shell(command):
    subprocess.run(["sh", "-c", command], check=True, stdout=subprocess.DEVNULL)


def main():
    if not bench_read.BIG.exists():
        print("generating", bench_read.BIG, flush=True)
        bench_read.generate()
    big = bench_read.BIG
    rows = []
    plain = best(lambda: tolvi.read_csv(big))
    rows.append((f"tolvi.read_csv {big.name} ({big.stat().st_size / 1e6:.0f} MB)", plain))
    for fmt, tool in (("gzip", "zcat"), ("zstd", "zstdcat")):
        packed = twin(big, fmt)
        size = f"{packed.stat().st_size / 1e6:.0f} MB"
        rows.append((f"tolvi.read_csv {packed.name} ({size})", best(lambda: tolvi.read_csv(packed))))
        if shutil.which(tool):
            rows.append((f"{tool} {packed.name} | wc -c", best(lambda: shell(f"{tool} '{packed}' | wc -c"))))
    width = max(len(label) for label, _ in rows)
    print(f"{''.ljust(width)}  {'wall':>8}     {'CPU':>8}")
    for label, (wall, cpu) in rows:
        print(f"{label.ljust(width)}  {wall * 1000:8.0f} ms  {cpu * 1000:8.0f} ms")


if __name__ == "__main__":
    main()
