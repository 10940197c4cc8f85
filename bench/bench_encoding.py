"""What reading text in an encoding costs: the 1M-row file read as it is,
with the UTF-8 check (read_csv's default), and decoded from latin-1, cp1252
and UTF-16 twins of it; plus the UTF-8 check of a file with non-ASCII text.

Reads alternate between the ways, many rounds, and the best wall and CPU
time of each is shown, so that a busy moment of the machine hits every way
alike; the comparison is made on CPU time, which other work on a shared
machine disturbs less. The files are made
in bench/data/ on first use (the 1M-row file by bench_read.py's generator).
"""

import os
import sys
import time

import bench_read

import _tolvi_cpp

ROUNDS = 9
ACCENTED = bench_read.DATA / "accented_1m.csv"
UTF16 = bench_read.DATA / "mixed_1m_utf16.csv"


def make_files():
    if not bench_read.BIG.exists():
        print("generating", bench_read.BIG, flush=True)
        bench_read.generate()
    if not ACCENTED.exists():
        # The same rows with every city written with letters outside ASCII.
        text = bench_read.BIG.read_text()
        for plain, accented in (("Tromso", "Tromsø"), ("Oulu", "Oulu – Uleåborg"), ("Espoo", "Espoo – Esbo"),
                                ("Turku", "Turku – Åbo"), ("Drammen", "Drammen €")):
            text = text.replace(plain, accented)
        ACCENTED.write_text(text, encoding="utf-8")
    if not UTF16.exists():
        UTF16.write_bytes(bench_read.BIG.read_text().encode("utf-16"))


def reader(**options):
    config = _tolvi_cpp.CsvConfig()
    for name, value in options.items():
        setattr(config, name, value)
    return _tolvi_cpp.CsvReader(config)


def main():
    make_files()
    big = os.fsencode(bench_read.BIG)
    accented = os.fsencode(ACCENTED)
    ways = {
        "as it is (module default)": (reader(), big),
        "UTF-8 checked (read_csv default)": (reader(source_encoding="utf-8", validate_utf8=True), big),
        "latin-1, decoded": (reader(source_encoding="latin-1"), big),
        "cp1252, decoded": (reader(source_encoding="cp1252"), big),
        "UTF-8 replace, decoded": (reader(validate_utf8=True, encoding_errors="replace"), big),
        "utf-16 (twin), decoded": (reader(source_encoding="utf-16"), os.fsencode(UTF16)),
        "non-ASCII cities, as it is": (reader(), accented),
        "non-ASCII cities, UTF-8 checked": (reader(validate_utf8=True), accented),
    }
    wall = {name: float("inf") for name in ways}
    cpu = {name: float("inf") for name in ways}
    for _ in range(ROUNDS):
        for name, (r, path) in ways.items():
            start, start_cpu = time.perf_counter(), time.process_time()
            frame = r.read(path)
            wall[name] = min(wall[name], time.perf_counter() - start)
            cpu[name] = min(cpu[name], time.process_time() - start_cpu)
            del frame
    print(f"best of {ROUNDS} reads, one thread\n")
    print("| read | time (wall) | time (CPU) | CPU against reading it as it is |")
    print("|---|---|---|---|")
    for name in ways:
        base = cpu["non-ASCII cities, as it is" if name.startswith("non-ASCII") else "as it is (module default)"]
        print(f"| {name} | {wall[name] * 1e3:.0f} ms | {cpu[name] * 1e3:.0f} ms | {100 * (cpu[name] / base - 1):+.1f}% |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
