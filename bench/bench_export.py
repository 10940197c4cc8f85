"""Moving data between Python and tolvi columns, against NumPy and pandas."""

import sys
import time

import numpy as np

import _tolvi_cpp as t


def best(fn, repeat=5):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def ms(seconds):
    return f"{seconds * 1e3:.2f} ms"


def us(seconds):
    return f"{seconds * 1e6:.2f} µs"


def main():
    n = 1_000_000
    ints = list(range(n))
    frame = t.Frame.from_dict({"x": ints})
    col = frame.column_by_name("x")
    arr = np.arange(n, dtype=np.int64)
    rows = []

    rows.append(("to_python_list, 1M int64", ms(best(col.to_python_list)),
                 "ndarray.tolist()", ms(best(arr.tolist))))

    try:
        import pandas as pd

        rows.append(("Frame.from_dict, 1M ints", ms(best(lambda: t.Frame.from_dict({"x": ints}))),
                     "pandas.DataFrame", ms(best(lambda: pd.DataFrame({"x": ints})))))
    except ImportError:
        rows.append(("Frame.from_dict, 1M ints", ms(best(lambda: t.Frame.from_dict({"x": ints}))),
                     "pandas.DataFrame", "not installed"))

    small = t.Frame.from_dict({"x": list(range(10))}).column_by_name("x")
    big = t.Frame.from_dict({"x": range(10_000_000)}).column_by_name("x")
    rows.append(("to_numpy_int, 10 rows", us(best(small.to_numpy_int, 1000)),
                 "to_numpy_int, 10M rows", us(best(big.to_numpy_int, 1000))))

    flags = t.Frame.from_dict({"b": [i % 3 == 0 for i in range(n)]}).column_by_name("b")
    rows.append(("get_null_mask, 1M rows", ms(best(col.get_null_mask)),
                 "to_numpy_bool, 1M rows", ms(best(flags.to_numpy_bool))))

    print("| tolvi | time | compared with | time |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
