"""The tolvi command line, run as a user runs it (python -m tolvi, and the script)."""

import pathlib
import shutil
import subprocess
import sys

import pytest

import tolvi

PEOPLE = (
    "id, name ,city,visits\n"
    "1,  ada lovelace ,london,12\n"
    "2,GRACE hopper,new york,\n"
    "1,Ada Lovelace,London,12\n"
    '3,"Torvalds, Linus",helsinki,7\n'
)


def run(*args, cmd=(sys.executable, "-m", "tolvi")):
    done = subprocess.run([*cmd, *map(str, args)], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


@pytest.fixture
def people(tmp_path):
    path = tmp_path / "people.csv"
    path.write_text(PEOPLE)
    return path


def test_schema(people):
    code, out, err = run("schema", people)
    assert (code, err) == (0, "")
    assert out == "id      int64\nname    string\ncity    string\nvisits  int64\n"


@pytest.mark.parametrize("threads", ["1", "2"])
def test_threads_option(people, threads):
    code, out, err = run("head", people, "--threads", threads, "-n", "1")
    assert (code, err) == (0, "")
    assert out == run("head", people, "-n", "1")[1]


@pytest.mark.parametrize("threads", ["0", "x", "-2"])
def test_threads_option_rejects(people, threads):
    code, _, err = run("clean", people, "--threads", threads)
    assert code == 2 and "--threads" in err


def test_schema_without_header(tmp_path):
    path = tmp_path / "raw.csv"
    path.write_text("1;x\n2;y\n")
    code, out, _ = run("schema", path, "--no-header", "-d", ";")
    assert (code, out) == (0, "col_0  int64\ncol_1  string\n")


def test_head(people):
    code, out, err = run("head", people, "-n", "2")
    assert (code, err) == (0, "")
    assert out.splitlines() == [
        "tolvi.Frame: 2 rows × 4 columns",
        "      id  name               city        visits",
        "   int64  string             string       int64",
        '0      1  "  ada lovelace "  "london"        12',
        '1      2  "GRACE hopper"     "new york"    null',
    ]


def test_head_shows_every_requested_row(tmp_path):
    path = tmp_path / "n.csv"
    path.write_text("n\n" + "".join(f"{i}\n" for i in range(30)))
    code, out, _ = run("head", path, "-n", "20")
    assert code == 0 and "…" not in out and out.splitlines()[-1].split() == ["19", "19"]


@pytest.mark.parametrize("delimiter", ["\t", "\\t", "tab"])
def test_tab_delimiter_spellings(tmp_path, delimiter):
    path = tmp_path / "t.tsv"
    path.write_text("a\tb\n1\tx,y\n")
    code, out, _ = run("schema", path, "--delimiter", delimiter)
    assert (code, out) == (0, "a  int64\nb  string\n")


def test_clean_writes_a_file(people, tmp_path):
    out_path = tmp_path / "clean.csv"
    code, out, err = run("clean", people, "--strip", "--case", "title", "--subset", "name,city",
                         "--drop-duplicates", "id", "--keep", "last", "-o", out_path)
    assert (code, err) == (0, "")
    assert out == f"wrote 3 rows × 4 columns to {out_path} (read 4 rows × 4 columns)\n"
    assert out_path.read_text() == (
        "id,name,city,visits\n"
        "2,Grace Hopper,New York,\n"
        "1,Ada Lovelace,London,12\n"
        '3,"Torvalds, Linus",Helsinki,7\n'
    )


def test_clean_preview_leaves_no_file(people, tmp_path):
    code, out, _ = run("clean", people, "--fill", "0", "--subset", "visits")
    assert code == 0 and out.startswith("tolvi.Frame: 4 rows × 4 columns\n")
    assert "null" not in out
    assert sorted(p.name for p in tmp_path.iterdir()) == ["people.csv"]


@pytest.mark.parametrize(
    "ops, rows",
    [
        (["--drop-duplicates", "--strip", "--case", "lower"], 4),  # dedup sees raw texts
        (["--strip", "--case", "lower", "--drop-duplicates"], 3),
        (["--drop-nulls"], 3),
        (["--fill", "0", "--drop-nulls"], 4),
        (["--drop-nulls", "--subset", "name"], 4),
        (["--drop-duplicates", "id", "--keep", "none"], 2),
    ],
)
def test_operations_run_in_the_order_given(people, tmp_path, ops, rows):
    out_path = tmp_path / "o.csv"
    code, _, err = run("clean", people, *ops, "-o", out_path)
    assert (code, err) == (0, "")
    assert tolvi.read_csv(out_path).num_rows() == rows


def test_subset_belongs_to_the_operation_before_it(people, tmp_path):
    out_path = tmp_path / "o.csv"
    run("clean", people, "--case", "upper", "--subset", "city", "--case", "lower",
        "--subset", "name", "-o", out_path)
    d = tolvi.to_dict(tolvi.read_csv(out_path))
    assert d["city"][0] == "LONDON" and d["name"][1] == "grace hopper"


def test_rename_and_cast(people, tmp_path):
    out_path = tmp_path / "o.csv"
    code, _, err = run("clean", people, "--rename", "id=key,city=town", "--cast", "visits=float64",
                       "-o", out_path)
    assert (code, err) == (0, "")
    assert tolvi.scan_schema(out_path) == {"key": "int64", "name": "string", "town": "string",
                                           "visits": "float64"}


def test_cast_notes_cells_that_became_empty(tmp_path):
    path = tmp_path / "in.csv"
    path.write_text('id,amount,flag,n\n1,1.5,yes,7\n2,3.5kg,true,8\n3,,1,x\n4," 1,234.50 ",no,9\n')
    out_path = tmp_path / "o.csv"
    code, _, err = run("clean", path, "--cast", "amount=float64,flag=bool,id=string", "--cast", "n=int64",
                       "-o", out_path)
    assert code == 0
    assert err == ("tolvi: note: 2 cells of 'amount' are not float64 and became empty\n"
                   "tolvi: note: 3 cells of 'flag' are not bool and became empty\n"
                   "tolvi: note: 1 cell of 'n' is not int64 and became empty\n")
    assert tolvi.to_dict(tolvi.read_csv(out_path)) == {
        "id": [1, 2, 3, 4], "amount": [1.5, None, None, None], "flag": [None, True, None, None],
        "n": [7, 8, None, 9]}


def test_clean_help_says_what_cast_does():
    out = " ".join(run("clean", "--help")[1].split())
    assert "a text converts only when all of it is a value of the type" in out
    assert "other cells become empty and a note on stderr says how many per column" in out


def test_output_keeps_the_input_delimiter(tmp_path):
    path = tmp_path / "in.csv"
    path.write_text("a;b\n1;x,y\n")
    out_path = tmp_path / "out.csv"
    assert run("clean", path, "-d", ";", "-o", out_path)[0] == 0
    assert out_path.read_text() == "a;b\n1;x,y\n"


@pytest.mark.parametrize("command", [[], ["schema"], ["head"], ["clean"]])
def test_help(command):
    code, out, err = run(*command, "--help")
    assert (code, err) == (0, "")
    assert out.startswith("usage: tolvi")


def test_clean_help_documents_the_operations():
    out = run("clean", "--help")[1]
    for option in ["--strip", "--case", "--drop-nulls", "--drop-duplicates", "--keep", "--fill",
                   "--subset", "--rename", "--cast", "-o", "--delimiter", "--no-header"]:
        assert option in out


def test_version():
    assert run("--version")[1] == f"tolvi {tolvi.__version__}\n"


BAD_CSV = {"bad.csv": 'a,b\n1,"open\n', "empty_name.csv": "a,,b\n1,2,3\n", "dup.csv": "a,a\n1,2\n"}


@pytest.mark.parametrize(
    "args, status, message",
    [
        (["schema", "{d}/missing.csv"], 1, "Cannot open file: {d}/missing.csv"),
        (["head", "{d}/missing.csv"], 1, "Cannot open file: {d}/missing.csv"),
        (["clean", "{d}/missing.csv"], 1, "Cannot open file: {d}/missing.csv"),
        (["head", "{d}"], 1, "Cannot open file: {d}"),
        (["head", "{d}/bad.csv"], 1,
         "Unterminated quoted CSV record: the quote opened on line 2 is never closed"),
        (["schema", "{d}/empty_name.csv"], 1, "CSV header contains an empty column name"),
        (["clean", "{d}/dup.csv"], 1, "Duplicate column name: a"),
        (["clean", "{p}", "--strip", "--subset", "nope"], 1, "Column not found: nope"),
        (["clean", "{p}", "--drop-duplicates", "nope"], 1, "Column not found: nope"),
        (["clean", "{p}", "--rename", "nope=x"], 1, "Column not found: nope"),
        (["clean", "{p}", "--cast", "nope=int64"], 1, "Column not found: nope"),
        (["clean", "{p}", "--cast", "id=integer"], 1,
         "Unknown target dtype for column 'id': 'integer' (use string, int64, float64 or bool)"),
        (["clean", "{p}", "--infer", "--fill", "abc", "--subset", "visits"], 1,
         "Fill value is incompatible with target column type"),
        (["clean", "{p}", "-o", "{d}/no/such/dir/out.csv"], 1,
         "Cannot write file: {d}/no/such/dir/out.csv (No such file or directory)"),
        (["clean", "{p}", "--rename", "id=", "-o", "{d}/o.csv"], 1,
         "Cannot write an empty column name: the file could not be read back"),
        (["clean", "{p}", "--keep", "last"], 2, "argument --keep: must follow --drop-duplicates"),
        (["clean", "{p}", "--subset", "id"], 2,
         "argument --subset: must follow --strip, --case, --drop-nulls, --drop-duplicates or --fill"),
        (["clean", "{p}", "--drop-duplicates", "id", "--subset", "city"], 2,
         "argument --subset: columns already given for --drop-duplicates"),
        (["clean", "{p}", "--case", "camel"], 2, "argument --case: invalid choice: 'camel'"),
        (["clean", "{p}", "--rename", "id"], 2, "argument --rename: expected NAME=VALUE, got 'id'"),
        (["clean", "{p}", "--bogus"], 2, "unrecognized arguments: --bogus"),
        (["head", "{p}", "-n", "x"], 2, "argument -n/--rows: must be a non-negative integer: 'x'"),
        (["head", "{p}", "-d", ";;"], 2,
         "argument -d/--delimiter: must be one character other than a double quote, CR or LF "
         "(or tab): ';;'"),
        (["frobnicate"], 2, "argument COMMAND: invalid choice: 'frobnicate'"),
        ([], 2, "the following arguments are required: COMMAND"),
    ],
)
def test_errors_are_one_line(tmp_path, people, args, status, message):
    for name, text in BAD_CSV.items():
        (tmp_path / name).write_text(text)
    fill = {"d": tmp_path, "p": people}
    code, out, err = run(*[a.format(**fill) for a in args])
    assert (code, out) == (status, "")
    assert err.startswith(f"tolvi: error: {message.format(**fill)}")
    assert err.count("\n") == 1 and err.endswith("\n")


def _script():
    beside = pathlib.Path(sys.executable).with_name("tolvi")  # the venv's bin, off PATH
    return str(beside) if beside.is_file() else shutil.which("tolvi")


@pytest.mark.skipif(_script() is None, reason="the tolvi script is not installed")
def test_console_script(people):
    code, out, _ = run("schema", people, cmd=(_script(),))
    assert code == 0 and out.startswith("id      int64\n")


def test_text_that_is_not_utf8(tmp_path):
    path = tmp_path / "latin1.csv"
    path.write_bytes(b"n\xe9,b\ncaf\xe9,1\n")
    # UTF-8 is checked by default: the file fails at once and the message says what to do.
    for command in ("schema", "head", "clean"):
        code, out, err = run(command, path)
        assert (code, out) == (1, "")
        assert err.startswith("tolvi: error: invalid UTF-8 (byte 0xE9) at line 1, column 1, byte offset 1: ")
        # The advice names the command's options, not read_csv's.
        assert "--encoding cp1252 or --encoding latin-1, or use --encoding-errors replace" in err
        assert "encoding=" not in err
    assert run("schema", path, "--encoding", "latin-1")[:2] == (0, "n\xe9  string\nb   int64\n")
    assert run("schema", path, "--encoding-errors", "replace")[:2] == (0, "n\ufffd  string\nb   int64\n")
    assert '"caf\ufffd"' in run("head", path, "--encoding-errors", "replace")[1]
    assert '"caf\xe9"' in run("head", path, "--encoding", "windows-1252")[1]
    out_path = tmp_path / "out.csv"
    assert run("clean", path, "--encoding", "latin1", "-o", out_path)[0] == 0
    assert out_path.read_bytes() == "n\xe9,b\ncaf\xe9,1\n".encode()  # written as UTF-8


def test_unknown_encoding_on_the_command_line(people):
    code, out, err = run("head", people, "--encoding", "ebcdic")
    assert (code, out) == (1, "")
    assert err == ("tolvi: error: unknown encoding: ebcdic (supported: utf-8, utf-8-sig, latin-1, cp1252, "
                   "utf-16, utf-16-le, utf-16-be)\n")
    assert run("head", people, "--encoding-errors", "ignore")[0] == 2


@pytest.mark.parametrize(
    "args, message",
    [
        (["head", "{p}", "-d", "é"], "argument -d/--delimiter: must be an ASCII character (or tab): 'é'"),
        (["clean", "{p}", "-d", "€"], "argument -d/--delimiter: must be an ASCII character (or tab): '€'"),
        (["head", "{p}", "-n", str(2**64)],
         f"argument -n/--rows: must be below 2**64: '{2**64}'"),
    ],
)
def test_usage_errors_of_the_front_door(people, args, message):
    code, out, err = run(*[a.format(p=people) for a in args])
    assert (code, out, err) == (2, "", f"tolvi: error: {message}\n")


# A command line cannot hold a NUL byte; main() can be given one.
@pytest.mark.parametrize("args", [
    ["schema", "{p}\0"],
    ["head", "{p}\0.csv"],
    ["clean", "{p}", "-o", "{d}/out\0.csv"],
])
def test_paths_with_a_nul_byte(tmp_path, people, capsys, args):
    from tolvi._cli import main

    assert main([a.format(p=people, d=tmp_path) for a in args]) == 1
    captured = capsys.readouterr()
    assert (captured.out, captured.err) == ("", "tolvi: error: embedded null byte\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["people.csv"]


@pytest.mark.parametrize("flag", ["--progress", "--no-progress"])
def test_progress_flags_leave_a_short_read_quiet(people, flag):
    # Progress shows only for reads of more than about a second.
    code, out, err = run("clean", people, "--drop-duplicates", "id", flag)
    assert (code, err) == (0, "")
    assert "Torvalds" in out


def test_clean_text_is_unicode(tmp_path):
    source = tmp_path / "names.csv"
    source.write_text("name\n\u00a0ÉMILE zola\u3000\n  öSTERREICH \n", encoding="utf-8")
    out_path = tmp_path / "clean.csv"
    code, _, err = run("clean", source, "--strip", "--case", "title", "-o", out_path)
    assert (code, err) == (0, "")
    assert out_path.read_text(encoding="utf-8") == "name\nÉmile Zola\nÖsterreich\n"
    help_text = run("clean", "--help")[1]
    assert "Unicode" in help_text
