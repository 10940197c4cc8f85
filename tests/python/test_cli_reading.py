"""How the tolvi command reads files: texts kept as they are, the reader's options, read errors."""

import subprocess
import sys

import pytest

import tolvi


def run(*args):
    done = subprocess.run([sys.executable, "-m", "tolvi", *map(str, args)], capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stdout, done.stderr


@pytest.fixture
def write(tmp_path):
    def _write(text, name="in.csv"):
        path = tmp_path / name
        path.write_bytes(text.encode())
        return path

    return _write


CODES = (
    "name,zip,hex,phone,price\n"
    " ada ,02134,0x1A,+4912345,1.50\n"
    'bob,00501,0x00,+0049,"2,5"\n'
)


def test_clean_keeps_untouched_columns_byte_for_byte(write, tmp_path):
    out_path = tmp_path / "out.csv"
    code, _, err = run("clean", write(CODES), "--strip", "--subset", "name", "-o", out_path)
    assert (code, err) == (0, "")
    assert out_path.read_text() == CODES.replace(" ada ", "ada")


def test_clean_strips_every_column_and_still_keeps_numbers(write, tmp_path):
    out_path = tmp_path / "out.csv"
    assert run("clean", write(CODES), "--strip", "-o", out_path)[0] == 0
    assert out_path.read_text() == CODES.replace(" ada ", "ada")


def test_clean_infer_reads_types(write, tmp_path):
    out_path = tmp_path / "out.csv"
    assert run("clean", write(CODES), "--infer", "-o", out_path)[0] == 0
    assert out_path.read_text().splitlines()[1] == " ada ,2134,0x1A,4912345,1.50"


def test_clean_casts_and_fills_still_convert(write, tmp_path):
    out_path = tmp_path / "out.csv"
    code, _, err = run("clean", write("id,n\n1,\n2,7\n"), "--fill", "0", "--cast", "n=int64", "-o", out_path)
    assert (code, err) == (0, "")
    assert tolvi.scan_schema(out_path) == {"id": "int64", "n": "int64"}
    assert out_path.read_text() == "id,n\n1,0\n2,7\n"


@pytest.mark.parametrize("args, expected", [
    (["schema", "{f}"], "name   string\nzip    int64\nhex    string\nphone  int64\nprice  string\n"),
    (["schema", "{f}", "--dtype", "zip=string,hex=string", "--dtype", "phone=string"],
     "name   string\nzip    string\nhex    string\nphone  string\nprice  string\n"),
])
def test_schema_with_dtypes(write, args, expected):
    f = write(CODES)
    assert run(*[a.format(f=f) for a in args])[:2] == (0, expected)


def test_head_with_null_values_and_decimal_comma(write):
    f = write("a;b\nNA;3,50\nx;N/A\n")
    code, out, err = run("head", f, "-d", ";", "--decimal", ",", "--null-values", "NA,N/A")
    assert (code, err) == (0, "")
    assert out.splitlines()[2:] == ["   string  float64", "0  null        3.5", '1  "x"        null']


def test_extra_fields_and_empty_names(write):
    long_row = write("a,b\n1,2\n3,4,5\n", "long.csv")
    assert run("head", long_row, "--extra-fields", "drop")[0] == 0
    code, out, err = run("head", long_row, "--extra-fields", "warn")
    assert (code, err) == (0, "tolvi: warning: 1 line has more fields than the header; "
                              "their extra fields were dropped (the first is line 3)\n")
    indexed = write(",a\n0,x\n", "indexed.csv")
    code, out, _ = run("schema", indexed, "--empty-names", "number")
    assert (code, out) == (0, "column_0  int64\na         string\n")


@pytest.mark.parametrize("args, status, message", [
    (["head", "{d}/long.csv"], 1, "Line 3 has 3 fields, the header has 2"),
    (["clean", "{d}/long.csv"], 1, "Line 3 has 3 fields, the header has 2"),
    (["schema", "{d}/long.csv"], 1, "Line 3 has 3 fields, the header has 2"),
    (["schema", "{d}/indexed.csv"], 1,
     "CSV header contains an empty column name; use --empty-names number to name it column_<position>"),
    (["head", "{d}/empty.csv"], 1, "empty file: {d}/empty.csv"),
    (["schema", "{d}/empty.csv"], 1, "empty file: {d}/empty.csv"),
    (["clean", "{d}/empty.csv"], 1, "empty file: {d}/empty.csv"),
    (["head", "{d}/zip.csv", "--dtype", "zip=int64"], 1, 'Column \'zip\' line 3: cannot read "12-34" as int64'),
    (["head", "{d}/missing.csv"], 1, "Cannot open file: {d}/missing.csv (No such file or directory)"),
    (["head", "{d}"], 1, "Cannot open file: {d} (Is a directory)"),
    (["head", "{d}/zip.csv", "--dtype", "zip=integer"], 2,
     "argument --dtype: Unknown dtype for column 'zip': 'integer' (use string, int64, float64 or bool)"),
    (["head", "{d}/zip.csv", "--dtype", "zip"], 2, "argument --dtype: expected NAME=VALUE, got 'zip'"),
    (["head", "{d}/zip.csv", "--decimal", ";"], 2, "argument --decimal: invalid choice: ';'"),
    (["head", "{d}/zip.csv", "--decimal", ","], 1, "decimal ',' needs another delimiter, such as ';'"),
    (["head", "{d}/zip.csv", "--extra-fields", "skip"], 2, "argument --extra-fields: invalid choice: 'skip'"),
    (["clean", "{d}/zip.csv", "--empty-names", "x"], 2, "argument --empty-names: invalid choice: 'x'"),
])
def test_read_errors_are_one_line(tmp_path, args, status, message):
    (tmp_path / "long.csv").write_text("a,b\n1,2\n3,4,5\n")
    (tmp_path / "indexed.csv").write_text(",a\n0,x\n")
    (tmp_path / "empty.csv").write_text("")
    (tmp_path / "zip.csv").write_text("zip\n1\n12-34\n")
    code, out, err = run(*[a.format(d=tmp_path) for a in args])
    assert (code, out) == (status, "")
    assert err.startswith(f"tolvi: error: {message.format(d=tmp_path)}")
    assert err.count("\n") == 1


@pytest.mark.parametrize("command", ["schema", "head", "clean"])
def test_help_names_the_read_options(command):
    out = run(command, "--help")[1]
    for option in ["--dtype", "--null-values", "--decimal", "--extra-fields", "--empty-names"]:
        assert option in out
    assert ("--infer" in out) == (command == "clean")
