"""Times the seven cleaning operations on a 1M-row frame: tolvi vs pandas vs polars.

Single thread throughout (tolvi is given threads=1, polars is pinned to one thread before it is imported).
Each operation is timed as the best of a few runs; prints a markdown table.

A second table times the cast of a text column of codes to int64 as a user
meets it: each library at its defaults, the first call in a fresh process,
the libraries' runs interleaved, the median of several rounds.

    python bench/bench_clean.py [--rows N] [--runs K] [--rounds R]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

os.environ["POLARS_MAX_THREADS"] = "1"

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import polars as pl  # noqa: E402

# pandas 3.1 may use several threads; one, like the others.
if "max_threads" in dir(pd.options.mode):
    pd.set_option("mode.max_threads", 1)

import tolvi  # noqa: E402


def make_data(rows, seed=7):
    """int/float/bool/string columns with ~5% nulls each and many duplicate rows."""
    rng = np.random.default_rng(seed)
    # Rows are drawn from a pool smaller than the frame, so whole rows repeat.
    pool = max(1, rows * 7 // 10)
    pick = rng.integers(0, pool, rows)
    ints = rng.integers(0, 100_000, pool)[pick]
    floats = np.round(rng.normal(50.0, 20.0, pool), 3)[pick]
    bools = (rng.random(pool) < 0.5)[pick]
    words = ["alice", "Bob", "CHARLIE", "dana smith", "Eve-Marie", "frank o'neil", "grace_lee"]
    pads = ["", " ", "  ", "\t", " \n"]
    texts = [
        pads[k % 5] + words[k % 7] + str(k % 1000) + pads[(k // 5) % 5]
        for k in rng.integers(0, 1_000_000, pool).tolist()
    ]
    texts = [texts[k] for k in pick.tolist()]

    def with_nulls(values):
        null = rng.random(rows) < 0.05
        return [None if n else v for v, n in zip(values, null.tolist())]

    return {
        "i": with_nulls(ints.tolist()),
        "f": with_nulls(floats.tolist()),
        "b": with_nulls(bools.tolist()),
        "s": with_nulls(texts),
    }


def make_texts(rows, seed=8):
    """Number and bool texts (~5% nulls, ~1% that are no value of the type) for casts from text."""
    rng = np.random.default_rng(seed)
    ints = rng.integers(-1_000_000, 1_000_000, rows).astype(str).tolist()
    floats = np.round(rng.normal(50.0, 20.0, rows), 3).astype(str).tolist()
    bools = rng.choice(["true", "false", "TRUE", "False", "1", "0"], rows).tolist()
    bad = rng.random(rows) < 0.01
    null = rng.random(rows) < 0.05

    def spoiled(values, junk):
        return [None if n else (junk if b else v) for v, b, n in zip(values, bad.tolist(), null.tolist())]

    return {"ti": spoiled(ints, "12abc"), "tf": spoiled(floats, "3.5kg"), "tb": spoiled(bools, "yes")}

def make_codes(rows, seed=9):
    """The mixed frame's data with code_text: int64 codes as texts (~5% nulls, ~1% that are no number)."""
    data = make_data(rows)
    rng = np.random.default_rng(seed)
    codes = rng.integers(0, 10_000_000, rows).astype(str).tolist()
    bad = (rng.random(rows) < 0.01).tolist()
    data["code_text"] = [None if v is None else ("A-17" if b else c) for v, b, c in zip(data["i"], bad, codes)]
    return data


# Each runner builds the frame (not timed) in a fresh process and prints the
# seconds of its first cast.
CAST_PRELUDE = """
import os, sys, time
sys.path.insert(0, {here!r})
from bench_clean import make_codes
data = make_codes({rows})
"""
CAST_RUNNERS = {
    "tolvi": """
import tolvi
frame = tolvi.from_dict(data)
run = lambda: tolvi.cast_types(frame, {"code_text": "int64"}, errors="null")
""",
    "polars": """
import polars as pl
frame = pl.DataFrame(data, schema={"i": pl.Int64, "f": pl.Float64, "b": pl.Boolean, "s": pl.Utf8,
                                   "code_text": pl.Utf8})
run = lambda: frame.with_columns(pl.col("code_text").cast(pl.Int64, strict=False))
""",
    "pyarrow": """
import pyarrow as pa, pyarrow.compute as pc
frame = pa.table(data)
# pyarrow's cast refuses a text that is no number; the closest non-failing
# form keeps the texts that are whole integers and casts those.
def run():
    texts = frame["code_text"]
    whole = pc.match_substring_regex(texts, r"^[+-]?[0-9]+$")
    codes = pc.if_else(whole, texts, pa.scalar(None, pa.string())).cast(pa.int64())
    return frame.set_column(frame.schema.get_field_index("code_text"), "code_text", codes)
""",
}
CAST_EPILOGUE = """
start = time.perf_counter()
run()
print(time.perf_counter() - start)
"""


def cast_first_calls(rows, rounds):
    """Median first-call seconds per library, runs interleaved across libraries."""
    env = {k: v for k, v in os.environ.items() if k != "POLARS_MAX_THREADS"}  # the defaults
    times = {name: [] for name in CAST_RUNNERS}
    for _ in range(rounds):
        for name, code in CAST_RUNNERS.items():
            prelude = CAST_PRELUDE.format(here=os.path.dirname(os.path.abspath(__file__)), rows=rows)
            done = subprocess.run([sys.executable, "-c", prelude + code + CAST_EPILOGUE],
                                  capture_output=True, text=True, env=env)
            if done.returncode == 0:
                times[name].append(float(done.stdout.split()[-1]))
    return {name: statistics.median(t) if t else None for name, t in times.items()}


# Names in several scripts, with the no-break and ideographic spaces that
# spreadsheets leave around them; about a third are plain ASCII.
NAMES = ["Émile Zola", "ÖSTERREICH", "Søren Kierkegaard", "Dvořák", "Łódź", "José Núñez",
         "Фёдор Достоевский", "ΣΩΚΡΑΤΗΣ", "Ἀθῆναι", "İstanbul", "Straße", "北京市", "東京都 千代田区",
         "محمد", "Nguyễn Văn An", "Ada Lovelace", "alan turing", "GRACE HOPPER", "John Smith"]
NAME_PADS = ["", "\u00a0", " ", "\u3000", ""]


def make_names(rows, seed=11):
    rng = np.random.default_rng(seed)
    picks = rng.integers(0, len(NAMES) * 1000, rows).tolist()
    return [NAME_PADS[k % 5] + NAMES[k % len(NAMES)] + str(k // len(NAMES)) + NAME_PADS[(k // 7) % 5]
            for k in picks]


def best_of(runs, fn):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


WS = " \t\n\r"


def operations(t, pdf, plf, tt, tpdf, tplf, names):
    """(name, tolvi call, pandas call, polars call), one row per operation."""
    tn, pdn, pln = names
    numbers = {"i": "float64", "b": "int64", "f": "string"}
    texts = {"ti": "int64", "tf": "float64", "tb": "bool"}
    bool_words = {"true": True, "1": True, "false": False, "0": False}
    lower = pl.col("tb").str.to_lowercase()

    def texts_pandas():
        return tpdf.assign(
            ti=pd.to_numeric(tpdf["ti"], errors="coerce").astype("Int64"),
            tf=pd.to_numeric(tpdf["tf"], errors="coerce"),
            tb=tpdf["tb"].str.lower().map(bool_words).astype("boolean"),
        )

    def texts_polars():
        return tplf.with_columns(
            pl.col("ti").cast(pl.Int64, strict=False),
            pl.col("tf").cast(pl.Float64, strict=False),
            pl.when(lower.is_in(["true", "1"])).then(True)
            .when(lower.is_in(["false", "0"])).then(False).alias("tb"),
        )

    return [
        # Not a cleaning operation: a full copy of the frame, for reference.
        (
            "copy of the whole frame (reference)",
            lambda: t.clone(),
            lambda: pdf.copy(deep=True),
            lambda: plf.clone(),
        ),
        ("drop_nulls", lambda: tolvi.drop_nulls(t, threads=1), lambda: pdf.dropna(), lambda: plf.drop_nulls()),
        (
            "fill_nulls (value 0, subset i, f)",
            lambda: tolvi.fill_nulls(t, 0, subset=["i", "f"], threads=1),
            lambda: pdf.fillna({"i": 0, "f": 0}),
            lambda: plf.with_columns(pl.col("i", "f").fill_null(0)),
        ),
        (
            "drop_duplicates (all columns, keep first)",
            lambda: tolvi.drop_duplicates(t, threads=1),
            lambda: pdf.drop_duplicates(),
            lambda: plf.unique(keep="first", maintain_order=True),
        ),
        (
            "strip_whitespace (s)",
            lambda: tolvi.strip_whitespace(t, subset=["s"], threads=1),
            lambda: pdf.assign(s=pdf["s"].str.strip(WS)),
            lambda: plf.with_columns(pl.col("s").str.strip_chars(WS)),
        ),
        (
            "normalize_case (s, lower)",
            lambda: tolvi.normalize_case(t, subset=["s"], threads=1),
            lambda: pdf.assign(s=pdf["s"].str.lower()),
            lambda: plf.with_columns(pl.col("s").str.to_lowercase()),
        ),
        (
            "normalize_case (s, title)",
            lambda: tolvi.normalize_case(t, subset=["s"], case_type="title", threads=1),
            lambda: pdf.assign(s=pdf["s"].str.title()),
            lambda: plf.with_columns(pl.col("s").str.to_titlecase()),
        ),
        # The module's ASCII rules (what the front door did before it took
        # Unicode text): the Unicode rows above should be within 10% of these.
        (
            "strip_whitespace (s, unicode=False)",
            lambda: tolvi.strip_whitespace(t, subset=["s"], unicode=False),
            lambda: pdf.assign(s=pdf["s"].str.strip(WS)),
            lambda: plf.with_columns(pl.col("s").str.strip_chars(WS)),
        ),
        (
            "normalize_case (s, lower, unicode=False)",
            lambda: tolvi.normalize_case(t, subset=["s"], unicode=False),
            lambda: pdf.assign(s=pdf["s"].str.lower()),
            lambda: plf.with_columns(pl.col("s").str.to_lowercase()),
        ),
        (
            "normalize_case (s, title, unicode=False)",
            lambda: tolvi.normalize_case(t, subset=["s"], case_type="title", unicode=False),
            lambda: pdf.assign(s=pdf["s"].str.title()),
            lambda: plf.with_columns(pl.col("s").str.to_titlecase()),
        ),
        (
            "normalize_case (mixed-script names, lower)",
            lambda: tolvi.normalize_case(tn),
            lambda: pdn.assign(n=pdn["n"].str.lower()),
            lambda: pln.with_columns(pl.col("n").str.to_lowercase()),
        ),
        (
            "normalize_case (mixed-script names, upper)",
            lambda: tolvi.normalize_case(tn, case_type="upper"),
            lambda: pdn.assign(n=pdn["n"].str.upper()),
            lambda: pln.with_columns(pl.col("n").str.to_uppercase()),
        ),
        (
            "normalize_case (mixed-script names, title)",
            lambda: tolvi.normalize_case(tn, case_type="title"),
            lambda: pdn.assign(n=pdn["n"].str.title()),
            lambda: pln.with_columns(pl.col("n").str.to_titlecase()),
        ),
        (
            "strip_whitespace (mixed-script names)",
            lambda: tolvi.strip_whitespace(tn),
            lambda: pdn.assign(n=pdn["n"].str.strip()),
            lambda: pln.with_columns(pl.col("n").str.strip_chars()),
        ),
        (
            "rename_columns (i, s)",
            lambda: tolvi.rename_columns(t, {"i": "id", "s": "name"}, threads=1),
            lambda: pdf.rename(columns={"i": "id", "s": "name"}),
            lambda: plf.rename({"i": "id", "s": "name"}),
        ),
        (
            "cast_types (i float64, b int64, f string), errors=null",
            lambda: tolvi.cast_types(t, numbers, errors="null", threads=1),
            lambda: pdf.astype({"i": "Float64", "b": "Int64", "f": "str"}),
            lambda: plf.with_columns(
                pl.col("i").cast(pl.Float64), pl.col("b").cast(pl.Int64), pl.col("f").cast(pl.Utf8)
            ),
        ),
        (
            "cast_types (the same), errors=prefix (the module's default)",
            lambda: tolvi.cast_types(t, numbers, errors="prefix"),
            lambda: pdf.astype({"i": "Float64", "b": "Int64", "f": "str"}),
            lambda: plf.with_columns(
                pl.col("i").cast(pl.Float64), pl.col("b").cast(pl.Int64), pl.col("f").cast(pl.Utf8)
            ),
        ),
        # Texts that are not values become null: pandas' to_numeric(errors="coerce"),
        # polars' non-strict cast; bools from true/false/1/0 in any case (tolvi's
        # grammar takes true/false only, so its 1/0 texts become null).
        (
            "cast_types (texts to int64, float64, bool), errors=null",
            lambda: tolvi.cast_types(tt, texts, errors="null"),
            texts_pandas,
            texts_polars,
        ),
        (
            "cast_types (the same texts), errors=prefix",
            lambda: tolvi.cast_types(tt, texts, errors="prefix"),
            texts_pandas,
            texts_polars,
        ),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=7, help="fresh processes per library for the cast table")
    parser.add_argument("--cast-only", action="store_true", help="only the table of first calls")
    args = parser.parse_args()

    print(f"cast_types(frame, {{'code_text': 'int64'}}, errors='null') on the mixed frame, {args.rows:,} rows: "
          f"each library at its defaults, first call in a fresh process, median of {args.rounds}")
    print()
    print("| library | first call ms | / polars |")
    print("|---|---:|---:|")
    firsts = cast_first_calls(args.rows, args.rounds)
    for name, seconds in firsts.items():
        if seconds is None:
            print(f"| {name} | not run | |")
            continue
        ratio = seconds / firsts["polars"] if firsts.get("polars") else float("nan")
        print(f"| {name} | {seconds * 1e3:.1f} | {ratio:.2f} |", flush=True)
    print()
    if args.cast_only:
        return

    data = make_data(args.rows)
    t = tolvi.Frame.from_dict(
        data, {"i": tolvi.INT64, "f": tolvi.FLOAT64, "b": tolvi.BOOL, "s": tolvi.STRING}
    )
    # pandas: its nullable types for int and bool, NaN floats, its default string type.
    pdf = pd.DataFrame(
        {
            "i": pd.array(data["i"], dtype="Int64"),
            "f": pd.array(data["f"], dtype="float64"),
            "b": pd.array(data["b"], dtype="boolean"),
            "s": pd.array(data["s"], dtype="str"),
        }
    )
    plf = pl.DataFrame(
        data, schema={"i": pl.Int64, "f": pl.Float64, "b": pl.Boolean, "s": pl.Utf8}
    )

    text_data = make_texts(args.rows)
    tt = tolvi.Frame.from_dict(text_data, {name: tolvi.STRING for name in text_data})
    tpdf = pd.DataFrame({name: pd.array(v, dtype="str") for name, v in text_data.items()})
    tplf = pl.DataFrame(text_data, schema={name: pl.Utf8 for name in text_data})
    names = make_names(args.rows)
    name_frames = (
        tolvi.from_dict({"n": names}),
        pd.DataFrame({"n": pd.array(names, dtype="str")}),
        pl.DataFrame({"n": names}, schema={"n": pl.Utf8}),
    )

    print(f"{args.rows:,} rows, best of {args.runs}, one thread "
          f"(pandas {pd.__version__}, polars {pl.__version__}, Python {sys.version.split()[0]})")
    print()
    print("| operation | tolvi ms | pandas ms | polars ms | tolvi/pandas | tolvi/polars |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, run_tolvi, run_pandas, run_polars in operations(t, pdf, plf, tt, tpdf, tplf, name_frames):
        times = [best_of(args.runs, fn) * 1e3 for fn in (run_tolvi, run_pandas, run_polars)]
        print(f"| {name} | {times[0]:.1f} | {times[1]:.1f} | {times[2]:.1f} | "
              f"{times[0] / times[1]:.2f} | {times[0] / times[2]:.2f} |", flush=True)


if __name__ == "__main__":
    main()
