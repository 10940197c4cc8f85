"""Threads around the native calls: the interpreter lock let go during long
work, a frame appended to while an operation reads it, Ctrl-C, progress, and
the cleaning operations on several threads against one thread."""

import os
import random
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import _tolvi_cpp as t
import tolvi


def write_rows(path, rows, seed=0):
    """A file of `rows` data rows: blocks of 10 000 random rows, repeated."""
    rng = random.Random(seed)
    block = "".join(
        f"{i},{rng.randrange(100)},{rng.random():.4f},name {rng.randrange(50)},"
        f"{'true' if rng.random() < 0.5 else 'false'}\n"
        for i in range(min(rows, 10_000)))
    with open(path, "w") as out:
        out.write("id,n,x,name,flag\n")
        for _ in range(rows // 10_000):
            out.write(block)
        out.write("".join(block.splitlines(keepends=True)[:rows % 10_000]))
    return path


def read_with_progress(path, progress):
    """Reads until the progress callable has been called (a read shorter than
    a report interval calls it never); the last frame read."""
    calls = []

    def report(done, total):
        calls.append((done, total))
        progress(done, total)

    for _ in range(50):
        frame = t.CsvReader().read(str(path), progress=report)
        if calls:
            return frame
    pytest.skip("no read lasted long enough for a report")


# ---- the lock is let go ------------------------------------------------------


def test_a_counter_thread_advances_during_a_long_read(tmp_path):
    path = write_rows(tmp_path / "big.csv", 300_000)
    count = 0
    stop = threading.Event()

    def counter():
        nonlocal count
        while not stop.is_set():
            count += 1
            time.sleep(0.0002)

    thread = threading.Thread(target=counter)
    thread.start()
    try:
        reader = t.CsvReader()
        # Grow the read until it lasts long enough to tell a held lock from a released one.
        for _ in range(6):
            before, start = count, time.monotonic()
            frame = reader.read(str(path))
            elapsed, ticks = time.monotonic() - start, count - before
            if elapsed >= 0.3:
                break
            with open(path, "a") as out, open(path) as src:
                out.write("".join(src.readlines()[1:]))
    finally:
        stop.set()
        thread.join()
    assert frame.num_rows() >= 300_000
    # With the lock held through the read the counter could move once at most.
    assert ticks >= 5, (ticks, elapsed)


def test_a_read_of_a_pipe_written_by_another_thread_ends(tmp_path):
    read_end, write_end = os.pipe()
    rows = 50_000

    def writer():
        with os.fdopen(write_end, "wb") as out:
            out.write(b"a,b\n")
            for i in range(rows):
                out.write(f"{i},v{i % 7}\n".encode())

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        frame = t.CsvReader().read(f"/dev/fd/{read_end}")
    finally:
        thread.join()
        os.close(read_end)
    assert frame.num_rows() == rows
    assert frame["a"].to_python_list()[-1] == rows - 1


OPERATIONS = [
    ("drop_nulls", lambda f, n: t.drop_nulls(f, threads=n)),
    ("drop_duplicates", lambda f, n: t.drop_duplicates(f, threads=n)),
    ("drop_duplicates_last", lambda f, n: t.drop_duplicates(f, ["k"], "last", threads=n)),
    ("fill_nulls", lambda f, n: t.fill_nulls(f, 0, threads=n)),
    ("strip", lambda f, n: t.strip_whitespace(f, threads=n)),
    ("case", lambda f, n: t.normalize_case(f, case_type="upper", threads=n)),
    ("rename", lambda f, n: t.rename_columns(f, {"tail": "end"}, threads=n)),
    ("cast", lambda f, n: t.cast_types(f, {"tail": "string", "k": "float64"}, threads=n)),
]


@pytest.mark.parametrize("name,operation", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_an_operation_sees_the_frame_as_it_was_when_it_began(name, operation):
    rows = 100_000
    frame = t.Frame.from_dict({
        "k": [i % 1000 for i in range(rows)],
        "s": [None if i % 9 == 0 else f" w{i % 300} " for i in range(rows)],
        "tail": list(range(rows)),
    })
    tail = frame["tail"]  # a handle into the frame: appends change the frame's own column
    stop = threading.Event()
    appended = 0

    def appender():
        nonlocal appended
        while not stop.is_set():
            tail.push_back(rows + appended)
            appended += 1

    thread = threading.Thread(target=appender)
    thread.start()
    try:
        for _ in range(3):
            before = tail.size()
            result = operation(frame, 2)
            after = tail.size()
            out = result.column_by_index(2)
            # The extra rows of the last column lie past the frame's rows; a
            # column-wise operation keeps all of them that existed at its start.
            if out.size() > rows:
                assert before <= out.size() <= after
                values = out.to_python_list()
                assert [int(float(v)) for v in values[rows:]] == list(range(rows, out.size()))
    finally:
        stop.set()
        thread.join()
    assert appended > 0
    assert tail.size() == rows + appended


# ---- several threads against one ----------------------------------------------


def random_frame(rng, rows, columns):
    data, hints = {}, {}
    for c in range(columns):
        kind = rng.choice(["string", "int64", "float64", "bool", "null"])
        nulls = rng.choice([0.0, 0.1, 0.7])
        distinct = rng.choice([2, 5, 1000])
        pools = {
            "string": [f" v{i} " if i % 3 else f"V{i}\t" for i in range(distinct)],
            "int64": list(range(-distinct // 2, distinct)),
            "float64": [i / 4 for i in range(distinct)] + [float("nan"), -0.0, 0.0],
            "bool": [True, False],
            "null": [None],
        }
        pool = pools[kind]
        data[f"c{c}"] = [None if rng.random() < nulls else rng.choice(pool) for _ in range(rows)]
        hints[f"c{c}"] = {"string": t.STRING, "int64": t.INT64, "float64": t.FLOAT64,
                          "bool": t.BOOL, "null": t.NULL_TYPE}[kind]
    return t.Frame.from_dict(data, hints)


def cleanings(rng, frame):
    names = frame.column_names()
    subset = rng.sample(names, rng.randint(1, len(names)))
    casts = {n: rng.choice(["string", "int64", "float64", "bool"]) for n in rng.sample(names, len(names) // 2)}
    return [
        lambda n: t.drop_duplicates(frame, subset, rng_keep, threads=n)
        for rng_keep in ["first", "last", "none"]
    ] + [
        lambda n: t.drop_duplicates(frame, threads=n),
        lambda n: t.drop_nulls(frame, subset, threads=n),
        lambda n: t.fill_nulls(frame, "0", threads=n),
        lambda n: t.strip_whitespace(frame, threads=n),
        lambda n: t.normalize_case(frame, subset, "title", threads=n),
        lambda n: t.cast_types(frame, casts, threads=n),
    ]


@pytest.mark.parametrize("seed", range(40))
def test_threads_give_the_result_of_one_thread(seed):
    rng = random.Random(seed)
    # A few frames are long enough for drop_duplicates to split its rows.
    rows = rng.choice([0, 1, 50, 3000]) if seed % 8 else rng.choice([70_000, 140_000])
    frame = random_frame(rng, rows, rng.randint(1, 12))
    copy = frame.clone()
    for operation in cleanings(rng, frame):
        one = outcome(operation, 1)
        for threads in (2, 3, 8):
            got = outcome(operation, threads)
            assert got == one if isinstance(one, tuple) else got.equals(one), (seed, threads)
    assert frame.equals(copy)


def outcome(operation, threads):
    """The frame an operation returns, or its exception's type and message."""
    try:
        return operation(threads)
    except (ValueError, IndexError, RuntimeError) as exc:
        return type(exc), str(exc)


def test_threads_fail_as_one_thread_does():
    frame = t.Frame.from_dict({"a": ["1"], "b": ["2"], "c": ["3"]})
    for threads in (1, 4):
        with pytest.raises(ValueError, match="Unknown target dtype for column 'b': x"):
            t.cast_types(frame, {"b": "x", "c": "y"}, threads=threads)
    with pytest.raises(ValueError, match="threads must be at least 1"):
        t.drop_nulls(frame, threads=0)
    with pytest.raises(ValueError, match="threads must be at least 1"):
        t.drop_nulls(frame, threads=-1)


def test_the_package_uses_every_core_by_default(monkeypatch):
    assert tolvi.available_cores() == (os.process_cpu_count() or 1)
    seen = []
    monkeypatch.setattr(t, "drop_duplicates", lambda *a, **k: seen.append(k["threads"]))
    tolvi.drop_duplicates(t.Frame())
    tolvi.drop_duplicates(t.Frame(), threads=1)
    assert seen == [tolvi.available_cores(), 1]


# ---- progress ------------------------------------------------------------------


def test_progress_reports_bytes_of_the_total(tmp_path):
    path = write_rows(tmp_path / "p.csv", 1_000_000)
    size = os.path.getsize(path)
    reports = []
    frame = read_with_progress(path, lambda done, total: reports.append((done, total)))
    assert frame.num_rows() == 1_000_000
    for done, total in reports:
        assert total == size and 0 < done <= size
    assert [d for d, _ in reports] == sorted(d for d, _ in reports)


def test_an_error_in_the_progress_callable_stops_the_read(tmp_path):
    path = write_rows(tmp_path / "p.csv", 1_000_000)

    def fail(done, total):
        raise LookupError("stop here")

    with pytest.raises(LookupError, match="stop here"):
        read_with_progress(path, fail)


def test_read_csv_shows_progress_on_stderr_after_a_second(tmp_path, monkeypatch, capsys):
    from tolvi import _progress

    monkeypatch.setattr(_progress, "_DELAY", 0.0)
    monkeypatch.setitem(sys.modules, "tqdm", None)  # the plain line
    path = write_rows(tmp_path / "p.csv", 30_000)
    shown = _progress.ReadProgress("p.csv")
    shown(1024 * 1024, 4 * 1024 * 1024)
    shown.close()
    err = capsys.readouterr().err
    assert "p.csv: 1.0 MiB of 4.0 MiB (25%)" in err and "/s" in err
    frame = tolvi.read_csv(path, progress=True)
    assert frame.num_rows() == 30_000


# ---- Ctrl-C --------------------------------------------------------------------

INTERRUPTED = """
    import os, sys, threading, time
    import _tolvi_cpp as t
    what = sys.argv[1]
    if what == "read":
        # A pipe that never ends: only Ctrl-C ends the read.
        r, w = os.pipe()
        def writer():
            line = b"1,abc,2.5\\n" * 1000
            with os.fdopen(w, "wb") as out:
                out.write(b"a,b,c\\n")
                try:
                    while True:
                        out.write(line)
                except (BrokenPipeError, OSError):
                    pass
        threading.Thread(target=writer, daemon=True).start()
        run = lambda: t.CsvReader().read(f"/dev/fd/{r}")
        frame = None
    else:
        base = t.Frame.from_dict({"s": [str(i % 7) for i in range(100_000)]})
        frame = t.Frame()
        for i in range(4000):  # the columns share one storage
            column = base["s"]
            frame.add_column(column)
        if what == "write":  # a file cannot have repeated names; floats take long to write
            import numpy as np
            values = np.random.default_rng(1).random(100_000)
            frame = t.Frame()
            for i in range(200):
                frame.add_column(t._column_from_array(f"f{i}", values))
        if what == "cast":
            run = lambda: t.cast_types(frame, {"s": "bool"}, threads=int(sys.argv[2]))
        else:
            run = lambda: t.write_csv(frame, os.devnull, threads=int(sys.argv[2]))
    before = frame.clone() if frame is not None else None
    print("start", flush=True)
    start = time.monotonic()
    try:
        run()
        print("finished", flush=True)
    except KeyboardInterrupt:
        print(f"interrupted {time.monotonic() - start:.3f}", flush=True)
        if frame is not None:
            assert frame.equals(before)
            print("unchanged", flush=True)
"""


@pytest.mark.parametrize("what,threads", [("read", 1), ("cast", 1), ("cast", 2), ("write", 1), ("write", 2)])
def test_ctrl_c_stops_a_long_call(what, threads):
    proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(INTERRUPTED), what, str(threads)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline().strip() == "start"
        time.sleep(0.2)  # well inside the call, long before its end
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
    assert proc.returncode == 0, err
    lines = out.split()
    assert lines[0] == "interrupted", out
    if what != "read":
        assert lines[2] == "unchanged"
