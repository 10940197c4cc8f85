"""Failures by kind: the classes of tolvi.errors, their fields, the front
door's OSErrors and advice, and the first of two faults in file order."""

import errno
import io
import os
import random
import subprocess
import sys

import pytest

import _tolvi_cpp as t
import tolvi
from tolvi import errors


# --- classes: a kind each, caught as the built-in class raised before ------------------

@pytest.mark.parametrize("kind, builtins", [
    (errors.FileOpenError, (RuntimeError,)),
    (errors.FileReadError, (RuntimeError,)),
    (errors.FileChangedError, (errors.FileReadError, RuntimeError)),
    (errors.RecordTooLongError, (RuntimeError,)),
    (errors.UnterminatedQuoteError, (RuntimeError,)),
    (errors.InvalidEncodingError, (ValueError,)),
    (errors.EmptyColumnNameError, (errors.HeaderError, RuntimeError)),
    (errors.DuplicateColumnNameError, (errors.HeaderError, RuntimeError)),
    (errors.ColumnNotFoundError, (KeyError, IndexError, RuntimeError)),
    (errors.ExtraFieldsError, (ValueError,)),
    (errors.UnreadableValueError, (ValueError,)),
])
def test_each_kind_is_its_builtin_class(kind, builtins):
    assert issubclass(kind, errors.TolviError)
    for builtin in builtins:
        assert issubclass(kind, builtin)
    assert kind is getattr(t, kind.__name__) and kind.__module__ == "tolvi.errors"
    assert (kind("m").path, kind("m").line, kind("m").column, kind("m").text) == (None, None, None, None)


def test_column_not_found_is_one_class_wherever_it_is_raised(csv_file):
    frame = tolvi.from_dict({"a": [1]})
    raised = []
    for call in (lambda: tolvi.read_csv(csv_file("a\n1\n"), usecols=["x"]),
                 lambda: t.CsvReader().read(csv_file("a\n1\n")) and frame.column_by_name("x"),
                 lambda: frame["x"],
                 lambda: tolvi.drop_nulls(frame, ["x"]),
                 lambda: t.fill_nulls(frame, 0, ["x"])):
        with pytest.raises(errors.ColumnNotFoundError) as info:
            call()
        raised.append((str(info.value), info.value.column))
    # The message of a mapping's KeyError too is the plain text, not its repr.
    assert raised == [("Column not found: x", "x")] * 5


@pytest.mark.parametrize("data, options, kind, message, place", [
    (b'a,b\n1,2\n3,"open\n', {}, errors.UnterminatedQuoteError,
     "Unterminated quoted CSV record: the quote opened on line 3 is never closed", {"line": 3}),
    (b"a,a\n1,2\n", {}, errors.DuplicateColumnNameError, "Duplicate column name: a", {"line": 1, "column": "a"}),
    (b"zip\n1\n\n12-34\n", {"dtypes": {"zip": "int64"}}, errors.UnreadableValueError,
     'Column \'zip\' line 4: cannot read "12-34" as int64', {"line": 4, "column": "zip", "text": "12-34"}),
    (b"a,b\n1,2\n1,2,3\n", {}, errors.ExtraFieldsError, "Line 3 has 3 fields, the header has 2", {"line": 3}),
    (b"a,b\n1,\xff\n", {}, errors.InvalidEncodingError,
     'invalid UTF-8 (byte 0xFF) at line 2, column 2 ("b"), byte offset 6: the file is not UTF-8',
     {"line": 2, "column": "b", "offset": 6, "encoding": "utf-8"}),
])
def test_fields_say_where(csv_file, data, options, kind, message, place):
    path = csv_file(data)
    for source in ({"path": path}, {"data": data}, {"path": io.BytesIO(data)}):
        with pytest.raises(kind) as info:
            tolvi.read_csv(**source, **options)
        assert str(info.value).startswith(message)
        assert {key: getattr(info.value, key) for key in place} == place
        # A path read names its path; bytes and file objects have none.
        assert info.value.path == (path if "path" in source and isinstance(source["path"], str) else None)


# --- the front door ---------------------------------------------------------------------------

def test_a_file_that_cannot_be_opened_keeps_the_errno_of_the_open(tmp_path, monkeypatch):
    # The failed open itself tells why: nothing looks at the path again.
    monkeypatch.setattr(os, "stat", lambda *a, **k: pytest.fail("the path was looked at again"))
    for path, kind, code in [(tmp_path / "missing.csv", FileNotFoundError, errno.ENOENT),
                             (tmp_path, IsADirectoryError, errno.EISDIR)]:
        for call in (tolvi.read_csv, tolvi.scan_schema):
            with pytest.raises(kind) as info:
                call(path)
            assert (info.value.errno, info.value.strerror, info.value.filename) == (
                code, os.strerror(code), str(path))
    with pytest.raises(errors.FileOpenError) as info:
        t.CsvReader().read(str(tmp_path / "missing.csv"))
    assert (info.value.errno, info.value.path) == (errno.ENOENT, str(tmp_path / "missing.csv"))


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_a_file_that_may_not_be_read_is_a_permission_error(tmp_path):
    path = tmp_path / "secret.csv"
    path.write_text("a\n1\n")
    path.chmod(0)
    with pytest.raises(PermissionError) as info:
        tolvi.read_csv(path)
    assert info.value.errno == errno.EACCES


def test_empty_name_advice_for_every_source(csv_file):
    data = b",a\n1,2\n"
    advice = ('CSV header contains an empty column name; read it with empty_names="number" to name such '
              "columns column_<position>")
    path = csv_file(data)
    sources = [lambda: {"path": path}, lambda: {"data": data}, lambda: {"path": io.BytesIO(data)},
               lambda: {"path": io.StringIO(data.decode())}]
    for source in sources:
        for call in (tolvi.read_csv, tolvi.scan_schema):
            with pytest.raises(errors.EmptyColumnNameError) as info:
                call(**source())
            assert str(info.value) == advice and info.value.line == 1
    # The module keeps its own message.
    with pytest.raises(errors.EmptyColumnNameError, match="^CSV header contains an empty column name$"):
        t.CsvReader().read_bytes(data)


def test_usecols_are_checked_before_any_record(csv_file):
    # The missing name is told, not the open quote of the file's end ...
    path = csv_file(b"a,b\n1,2\n" * 1000 + b'3,"open\n')
    with pytest.raises(errors.ColumnNotFoundError, match="^Column not found: x$"):
        tolvi.read_csv(path, usecols=["a", "x"])
    with pytest.raises(errors.ColumnNotFoundError, match="^Column not found: x$"):
        tolvi.read_csv(path, dtypes={"x": "int64"})
    # ... which the module, reading the whole file first, meets before it.
    config = t.CsvConfig()
    config.usecols = ["a", "x"]
    with pytest.raises(errors.UnterminatedQuoteError):
        t.CsvReader(config).read(path)
    config.columns_first = True
    with pytest.raises(errors.ColumnNotFoundError):
        t.CsvReader(config).read(path)


def run_cli(*args, stdin=None):
    done = subprocess.run([sys.executable, "-m", "tolvi", *map(str, args)], input=stdin, capture_output=True,
                          timeout=60)
    return done.returncode, done.stderr.decode()


def test_command_line_advice_in_its_own_words(tmp_path):
    # Standard input too, which the package reads as bytes.
    code, err = run_cli("schema", "-", stdin=b",a\n1,2\n")
    assert (code, err) == (1, "tolvi: error: CSV header contains an empty column name; use --empty-names number "
                              "to name it column_<position>\n")
    code, err = run_cli("head", "-", "--encoding", "cp1252", stdin=b"a\n\x81\n")
    assert code == 1
    assert err == ('tolvi: error: byte 0x81, which cp1252 leaves undefined, at line 2, column 1 ("a"), byte offset '
                   "2: the file may be latin-1: read it with --encoding latin-1, or with --encoding-errors replace "
                   "to read it with U+FFFD in place of each invalid sequence\n")


# --- two faults: the first in file order, on any thread count ----------------------------------

FAULTS = {
    "extra field": lambda r: f"{r},x,extra",
    "bad int": lambda r: f"{r}x,t",
    "bad utf-8": lambda r: f"{r},t\udcff",
}


def faulty_file(rows, faults):
    lines = ["a,b"] + [f"{r},t{r}" for r in range(rows)]
    for row, fault in faults:
        lines[row + 1] = FAULTS[fault](row)
    return ("\n".join(lines) + "\n").encode("utf-8", "surrogateescape")


def first_fault(path, threads):
    with pytest.raises((ValueError, RuntimeError)) as info:
        tolvi.read_csv(path, dtypes={"a": "int64"}, threads=threads)
    return type(info.value), info.value.line, str(info.value)


def test_the_examples_of_faults_found_out_of_order(csv_file):
    far = csv_file(b"a\n" + b"\n" * 2097148 + b"1,2\n\xff\n")
    for threads in (1, 2):
        with pytest.raises(errors.ExtraFieldsError, match="^Line 2097150 has 2 fields, the header has 1$"):
            tolvi.read_csv(far, threads=threads)
    with pytest.raises(errors.UnreadableValueError, match="line 2: cannot read \"1x\" as int64"):
        tolvi.read_csv(csv_file(b"a\n1x\n1,2\n"), dtypes={"a": "int64"}, threads=1)


def test_two_faults_around_chunk_cuts(csv_file):
    # Rows of about 12 bytes: the file spans three chunks of the reader's
    # 2 MiB, and the faults fall near their cuts, where the checks that find
    # them run on different threads.
    rng = random.Random(2102)
    rows = 500_000
    cuts = [(k << 21) // 12 for k in (1, 2)]
    for _ in range(4):
        near = [max(0, min(rows - 1, rng.choice(cuts) + rng.randrange(-300, 300))) for _ in range(2)]
        first, second = sorted(near)
        if first == second:
            second += 1
        kinds = rng.sample(sorted(FAULTS), 2)
        both = csv_file(faulty_file(rows, [(first, kinds[0]), (second, kinds[1])]))
        alone = csv_file(faulty_file(rows, [(first, kinds[0])]))
        want = first_fault(alone, 1)
        assert want[1] == first + 2
        for threads in (1, 2, 3):
            assert first_fault(both, threads) == want, (kinds, first, second, threads)
