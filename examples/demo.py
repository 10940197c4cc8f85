"""Clean a messy CSV file with the tolvi command line, then with the Python API.

Run from anywhere: python examples/demo.py
"""

from __future__ import annotations

import os
import shlex
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
OUT_DIR = HERE.parent / "build" / "demo"


def shown(path: Path) -> str:
    try:
        return os.path.relpath(path)
    except ValueError:
        return str(path)


def tolvi(*args: str | Path) -> None:
    """Run one tolvi command as a user would type it, and show its output."""
    words = [a if isinstance(a, str) else shown(a) for a in args]
    print(f"\n$ tolvi {shlex.join(words)}", flush=True)
    done = subprocess.run([sys.executable, "-m", "tolvi", *words])
    if done.returncode != 0:
        sys.exit(f"demo: tolvi {words[0]} failed with status {done.returncode}")


def section(title: str) -> None:
    print(f"\n=== {title} ===")


def main() -> None:
    messy = HERE / "customers.csv"
    clean = OUT_DIR / "customers_clean.csv"
    OUT_DIR.mkdir(parents=True, exist_ok=True)

    section("Before: a messy export (stray spaces, mixed case, duplicates, gaps)")
    tolvi("schema", messy)
    tolvi("head", messy)

    section("Clean it: each operation runs in the order given")
    tolvi("clean", messy,
          "--strip",
          "--case", "title", "--subset", "name,city",
          "--case", "lower", "--subset", "email",
          "--drop-duplicates", "id", "--keep", "last",
          "--fill", "0", "--subset", "visits",
          "-o", clean)

    section("After")
    tolvi("schema", clean)
    tolvi("head", clean)

    section("The same export with Windows (CRLF) line ends reads the same")
    tolvi("schema", HERE / "customers_crlf.csv")
    import tolvi as tv

    same = tv.to_dict(tv.read_csv(HERE / "customers_crlf.csv")) == tv.to_dict(tv.read_csv(messy))
    print(f"same cells as customers.csv: {same}")

    section("The same from Python")
    print(">>> df = tolvi.read_csv('examples/customers.csv')")
    df = tv.read_csv(messy)
    print(">>> df = tolvi.strip_whitespace(df)")
    df = tv.strip_whitespace(df)
    print(">>> df = tolvi.normalize_case(df, subset=['name', 'city'], case_type='title')")
    df = tv.normalize_case(df, subset=["name", "city"], case_type="title")
    print(">>> df = tolvi.normalize_case(df, subset=['email'], case_type='lower')")
    df = tv.normalize_case(df, subset=["email"], case_type="lower")
    print(">>> df = tolvi.drop_duplicates(df, subset=['id'], keep='last')")
    df = tv.drop_duplicates(df, subset=["id"], keep="last")
    print(">>> df = tolvi.fill_nulls(df, 0, subset=['visits'])")
    df = tv.fill_nulls(df, 0, subset=["visits"])
    print(">>> print(df)")
    print(df)
    same = tv.to_dict(df) == tv.to_dict(tv.read_csv(clean))
    print(f"same cells as the command line wrote: {same}")
    print(">>> df.column_by_name('visits').to_numpy_float()")
    print(repr(df.column_by_name("visits").to_numpy_float()))
    try:
        pdf = tv.to_pandas(df)
    except ImportError:
        print("(pandas is not installed; skipping tolvi.to_pandas)")
    else:
        print(">>> tolvi.to_pandas(df).dtypes")
        print(pdf.dtypes.to_string())

if __name__ == "__main__":
    main()
