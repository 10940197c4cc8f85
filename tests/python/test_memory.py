"""Memory a read takes, and what memory_usage() reports of it.

Each read runs in a fresh interpreter, so that its resident memory growth
is its own.
"""

import json
import random
import subprocess
import sys

import pytest

import _tolvi_cpp as t

# Prints the resident growth of one read, what memory_usage() reports, and
# what the C library's allocator handed out meanwhile (None where unknown).
READ_ONE = r"""
import ctypes, json, os, sys
import tolvi

def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]

try:
    mallinfo2 = ctypes.CDLL(None).mallinfo2
    mallinfo2.restype = MallInfo2
except (AttributeError, OSError):
    mallinfo2 = None

def allocated():
    if mallinfo2 is None:
        return None
    info = mallinfo2()
    return info.uordblks + info.hblkhd

rss, alloc = resident(), allocated()
frame = tolvi.read_csv(sys.argv[1])
tolvi.release_unused_memory()  # blocks the read let go, kept for reuse, are not the frame's
grown_alloc = None if alloc is None else allocated() - alloc
print(json.dumps({"rss": resident() - rss, "reported": frame.memory_usage(), "allocated": grown_alloc,
                  "shape": list(frame.shape())}))
"""

COLUMNS, ROWS = 2000, 20_000
MiB = 1 << 20


def wide_file(path, values_elsewhere):
    """A header of 2,000 names and 20k short records: a number in the first
    column and, with `values_elsewhere`, now and then a text a few columns on."""
    rng = random.Random(4)
    lines = [",".join(f"c{i}" for i in range(COLUMNS))]
    for r in range(ROWS):
        line = str(r % 10)
        k = rng.randrange(400)
        if values_elsewhere and k < 40:
            line += "," * (k + 1) + "x"
        lines.append(line)
    path.write_text("\n".join(lines) + "\n")
    return str(path)


@pytest.mark.parametrize("values_elsewhere", [False, True], ids=["all_null", "mostly_null"])
def test_wide_sparse_file_costs_about_a_bit_per_missing_cell(tmp_path, values_elsewhere):
    path = wide_file(tmp_path / "wide.csv", values_elsewhere)
    done = subprocess.run([sys.executable, "-c", READ_ONE, path], capture_output=True, text=True, check=True)
    got = json.loads(done.stdout)
    assert got["shape"] == [ROWS, COLUMNS]
    cells = COLUMNS * ROWS
    # 40M cells: a bit each is 5 MB; 16 bytes each was 640 MB.
    assert got["reported"] < cells / 8 * 1.5
    assert got["rss"] < 64 * MiB
    if got["allocated"] is not None:
        assert got["reported"] == pytest.approx(got["allocated"], rel=0.05)


# ---- exports of mostly-null columns ---------------------------------------------------

SPARSE = "".join(
    f"{r},{r * 3 if r % 10 == 0 else ''},{r / 4 if r % 7 == 0 else ''},"
    f"{('true' if r % 2 else 'false') if r % 9 == 0 else ''},{'t' + str(r) if r % 8 == 0 else ''},\n"
    for r in range(150)
)


@pytest.fixture
def sparse_frame(tmp_path):
    path = tmp_path / "sparse.csv"
    path.write_text("id,i,f,b,s,none\n" + SPARSE)
    return t.CsvReader(t.CsvConfig()).read(str(path))


EXPECTED = {
    "i": [r * 3 if r % 10 == 0 else None for r in range(150)],
    "f": [r / 4 if r % 7 == 0 else None for r in range(150)],
    "b": [bool(r % 2) if r % 9 == 0 else None for r in range(150)],
    "s": ["t" + str(r) if r % 8 == 0 else None for r in range(150)],
    "none": [None] * 150,
}


@pytest.mark.parametrize("name", list(EXPECTED))
def test_mostly_null_columns_export_every_row(sparse_frame, name):
    column = sparse_frame.column_by_name(name)
    expected = EXPECTED[name]
    assert column.to_python_list() == expected
    assert column.get_null_mask().tolist() == [v is None for v in expected]
    assert [column.at(r) for r in range(150)] == expected
    assert [column.is_null(r) for r in range(150)] == [v is None for v in expected]


@pytest.mark.parametrize("name, export, placeholder", [
    ("i", "to_numpy_int", 0),
    ("f", "to_numpy_float", 0.0),
    ("b", "to_numpy_bool", False),
])
def test_mostly_null_columns_export_arrays_with_placeholders(sparse_frame, name, export, placeholder):
    column = sparse_frame.column_by_name(name)
    values = getattr(column, export)()
    assert values.tolist() == [placeholder if v is None else v for v in EXPECTED[name]]


def test_view_of_a_mostly_null_column_writes_through(sparse_frame):
    column = sparse_frame.column_by_name("i")
    view = column.to_numpy_int()
    view[10] = 77   # a non-null row
    view[11] = 55   # a null row stays null
    assert column.at(10) == 77
    assert column.at(11) is None
    assert column.to_python_list()[:12] == [0] + [None] * 9 + [77, None]
