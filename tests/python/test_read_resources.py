"""What a read costs and what it survives: memory that follows the data, not
`nrows`; a file cut short while it is read; a record that never ends; a path
that is no file name. Memory and crashes are watched in child processes."""

import os
import subprocess
import sys
import textwrap
import time

import pytest

import _tolvi_cpp as t

# Runs `code` in a fresh interpreter; its last line of output is returned.
def run_child(code, *args, timeout=120):
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                          capture_output=True, text=True, timeout=timeout)
    assert proc.returncode == 0, f"child ended with {proc.returncode}: {proc.stderr[-2000:]}"
    return proc.stdout.strip().splitlines()[-1]


def long_file(path, rows):
    with open(path, "w") as out:
        out.write("a,b,name,note,x,y\n")
        block = []
        for i in range(rows):
            block.append(f"{i},{i * 7 % 1000},name{i % 97},some longer note {i % 13},{i % 5}.25,z\n")
            if len(block) == 10_000:
                out.writelines(block)
                block.clear()
        out.writelines(block)
    return path


READ_AND_REPORT = """
    import sys
    import _tolvi_cpp as t
    print("ready", flush=True)
    sys.stdin.readline()
    try:
        frame = t.CsvReader().read(sys.argv[1])
        print("rows", frame.num_rows(), flush=True)
    except RuntimeError as error:
        print("error", error, flush=True)
"""


# The file is cut short at moments that fall before, during and after the
# read: the child never dies of a signal, and says either how many rows it
# read or that the file changed.
@pytest.mark.parametrize("delay, length", [(0.0, 0), (0.02, 0), (0.05, "half"), (0.1, "half"), (0.2, 1000)])
def test_file_cut_short_while_read(tmp_path, delay, length):
    path = long_file(tmp_path / "cut.csv", 1_500_000)
    size = path.stat().st_size
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(READ_AND_REPORT), str(path)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "ready"
    child.stdin.write("go\n")
    child.stdin.flush()
    time.sleep(delay)
    os.truncate(path, size // 2 if length == "half" else length)
    out, err = child.communicate(timeout=120)
    assert child.returncode == 0, f"child ended with {child.returncode}: {err[-2000:]}"
    kind, _, rest = out.strip().partition(" ")
    assert kind in ("rows", "error"), out
    if kind == "error":
        assert rest == f"file changed while reading: {path}"
