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


# Prints how far the peak resident memory rose above the resident size at the
# start of the read, in MiB.
PEAK_OF_READ = """
    import resource, sys
    import _tolvi_cpp as t

    def resident_kib(field):
        # From /proc where it is there: ru_maxrss starts out at the parent's
        # size, which a fork hands on.
        try:
            with open("/proc/self/status") as status:
                return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))
        except (OSError, StopIteration):
            return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

    path, nrows = sys.argv[1], sys.argv[2]
    usecols = sys.argv[3].split(",") if len(sys.argv) > 3 else None
    config = t.CsvConfig()
    config.nrows = None if nrows == "-" else int(nrows)
    config.usecols = usecols
    before = resident_kib("VmRSS")
    frame = t.CsvReader(config).read(path)
    after = resident_kib("VmHWM")
    print(frame.num_rows(), frame.num_cols(), (after - before) // 1024)
"""


# With nrows covering the whole file, the file is read as it is without nrows:
# a window at a time, not into one buffer of its size.
@pytest.mark.parametrize("nrows", ["-", 10**9])
def test_nrows_over_a_whole_file_reads_it_in_windows(tmp_path, nrows):
    path = long_file(tmp_path / "long.csv", 1_000_000)
    size_mib = path.stat().st_size >> 20
    rows, cols, grown = map(int, run_child(PEAK_OF_READ, path, nrows, "a,b").split())
    assert (rows, cols) == (1_000_000, 2)
    # Two int64 columns take 16 MiB.
    assert grown < 32, f"a {size_mib} MiB file took {grown} MiB"


def wide_file(path, columns=2000, rows=3):
    header = ",".join(f"c{c}" for c in range(columns))
    lines = [",".join(str(r) if c % 2 == 0 else f"t{r}" for c in range(columns)) for r in range(rows)]
    path.write_text(header + "\n" + "\n".join(lines) + "\n")
    return path


@pytest.mark.parametrize("nrows", ["-", 100_000, 10**9])
def test_wide_small_file_takes_little_memory_whatever_nrows(tmp_path, nrows):
    path = wide_file(tmp_path / "wide.csv")
    rows, cols, grown = map(int, run_child(PEAK_OF_READ, path, nrows).split())
    assert (rows, cols) == (3, 2000)
    assert grown < 100, f"a 30 KB file took {grown} MiB"


# /dev/zero never sends a line end: the record is refused at 1 GiB, long
# before the memory limit the child sets itself.
@pytest.mark.skipif(not os.path.exists("/dev/zero"), reason="no /dev/zero")
@pytest.mark.parametrize("header", [True, False])
def test_record_that_never_ends_is_refused(header):
    code = """
        import resource, sys
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
        import _tolvi_cpp as t
        config = t.CsvConfig()
        config.nrows = 1
        config.has_header = sys.argv[1] == "True"
        try:
            t.CsvReader(config).read("/dev/zero")
            print("read")
        except Exception as error:
            print(type(error).__name__, isinstance(error, RuntimeError), error.line, error)
    """
    assert run_child(code, header) == "RecordTooLongError True 1 CSV record at line 1 is longer than 1 GiB"


@pytest.mark.parametrize("call", ["read", "scan_schema"])
def test_nul_byte_in_path_is_refused(tmp_path, call):
    path = tmp_path / "a.csv"
    path.write_text("x\n1\n")
    with pytest.raises(ValueError, match="^embedded null byte$"):
        getattr(t.CsvReader(), call)(str(path) + "\0.csv")
