"""The tolvi command: look at a CSV file and clean it from the shell."""

from __future__ import annotations

import argparse
import os
import stat
import sys
import warnings
from dataclasses import dataclass
from typing import Any, NoReturn

from _tolvi_cpp import Column, Frame

from . import __version__, _cleaning as cleaning
from ._fill import fill_nulls
from ._text_ops import normalize_case, strip_whitespace
from ._cast import cast_types
from ._dtypes import resolve_dtype
from ._repr import CONTROL_ESCAPES, column_name, format_frame, plural, type_name
from .errors import ColumnNotFoundError, EmptyColumnNameError, InvalidEncodingError, reason
from ._io import delimiter_fault, read_csv, scan_schema, write_csv

PROG = "tolvi"


class _Parser(argparse.ArgumentParser):
    """Usage errors as one line on stderr, like every other error."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{PROG}: error: {message}\n")


# --- option values ------------------------------------------------------------

_DELIMITER_NAMES = {"\\t": "\t", "tab": "\t", "space": " ", "comma": ",",
                    "semicolon": ";", "pipe": "|"}


def _delimiter(text: str) -> str:
    value = _DELIMITER_NAMES.get(text, text)
    fault = delimiter_fault(value)
    if fault is not None:
        raise argparse.ArgumentTypeError(f"{fault} (or tab): {text!r}")
    return value


def _names(text: str) -> list[str]:
    names = text.split(",")
    if any(name == "" for name in names):
        raise argparse.ArgumentTypeError(f"empty column name in {text!r}")
    return names


def _pairs(text: str) -> dict[str, str]:
    pairs: dict[str, str] = {}
    for item in text.split(","):
        key, sep, value = item.partition("=")
        if not sep or not key:
            raise argparse.ArgumentTypeError(f"expected NAME=VALUE, got {item!r}")
        pairs[key] = value
    return pairs


def _types(text: str) -> dict[str, str]:
    pairs = _pairs(text)
    for name, dtype in pairs.items():
        try:
            resolve_dtype(dtype, what=f"dtype for column {name!r}")
        except ValueError as exc:
            raise argparse.ArgumentTypeError(str(exc)) from None
    return pairs


def _texts(text: str) -> list[str]:
    return text.split(",")


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be a non-negative integer: {text!r}")
    if value >= 2**64:
        raise argparse.ArgumentTypeError(f"must be below 2**64: {text!r}")
    return value


def _count_positive(text: str) -> int:
    value = _count(text)
    if not 1 <= value < 2**32:
        raise argparse.ArgumentTypeError(f"must be a positive integer below 2**32: {text!r}")
    return value


# --- cleaning steps -----------------------------------------------------------


@dataclass
class Step:
    """One cleaning operation, in command line order."""

    kind: str
    arg: Any = None
    subset: list[str] | None = None
    keep: str | None = None

    def apply(self, frame: Frame, threads: int | None = None) -> Frame:
        t = cleaning  # on every core
        if self.kind == "strip":
            return strip_whitespace(frame, subset=self.subset, threads=threads)
        if self.kind == "case":
            return normalize_case(frame, subset=self.subset, case_type=self.arg, threads=threads)
        if self.kind == "drop-nulls":
            return t.drop_nulls(frame, subset=self.subset, threads=threads)
        if self.kind == "drop-duplicates":
            return t.drop_duplicates(frame, subset=self.subset, keep=self.keep or "first", threads=threads)
        if self.kind == "fill":
            return fill_nulls(frame, self.arg, subset=self.subset, threads=threads)
        # rename and cast silently pass over names the frame lacks; on the
        # command line that is almost always a typo, so say so.
        for name in self.arg:
            if not frame.has_column(name):
                error = ColumnNotFoundError(f"Column not found: {name}")
                error.column = name
                raise error
        if self.kind == "rename":
            return t.rename_columns(frame, self.arg, threads=threads)
        return _cast_with_notes(frame, self.arg, threads)


def _null_count(column: Column) -> int:
    return int(column.get_null_mask().sum())


def _cast_with_notes(frame: Frame, mapping: dict[str, str], threads: int | None) -> Frame:
    """cast_types by whole texts; says on stderr how many cells of each column became empty."""
    out = cast_types(frame, mapping, errors="null", threads=threads)
    for i in range(frame.num_cols()):
        before = frame.column_by_index(i)
        name = column_name(before)
        if name not in mapping:
            continue
        lost = _null_count(out.column_by_index(i)) - _null_count(before)
        if lost:
            verb = "is" if lost == 1 else "are"
            sys.stderr.write(f"{PROG}: note: {plural(lost, 'cell')} of {name!r} {verb} not "
                             f"{mapping[name]} and became empty\n")
    return out


_TAKES_SUBSET = {"strip", "case", "drop-nulls", "drop-duplicates", "fill"}


def _steps(namespace: argparse.Namespace) -> list[Step]:
    steps: list[Step] | None = getattr(namespace, "steps", None)
    if steps is None:
        steps = namespace.steps = []
    return steps


class _AddStep(argparse.Action):
    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Any, option_string: str | None = None) -> None:
        _steps(namespace).append(Step(self.const, values))


class _AddFlagStep(_AddStep):
    def __init__(self, option_strings: list[str], dest: str, **kwargs: Any) -> None:
        super().__init__(option_strings, dest, nargs=0, **kwargs)


class _DropDuplicates(argparse.Action):
    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Any, option_string: str | None = None) -> None:
        _steps(namespace).append(Step("drop-duplicates", subset=values))


class _Modifier(argparse.Action):
    """--subset and --keep change the operation given just before them."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Any, option_string: str | None = None) -> None:
        steps = _steps(namespace)
        last = steps[-1] if steps else None
        if self.dest == "keep":
            if last is None or last.kind != "drop-duplicates":
                raise argparse.ArgumentError(self, "must follow --drop-duplicates")
            if last.keep is not None:
                raise argparse.ArgumentError(self, "given twice for one --drop-duplicates")
            last.keep = values
            return
        if last is None or last.kind not in _TAKES_SUBSET:
            raise argparse.ArgumentError(
                self, "must follow --strip, --case, --drop-nulls, --drop-duplicates or --fill")
        if last.subset is not None:
            raise argparse.ArgumentError(self, f"columns already given for --{last.kind}")
        last.subset = values


# --- commands -----------------------------------------------------------------


def _source(args: argparse.Namespace) -> dict[str, Any]:
    """The input argument of read_csv and scan_schema: the file, or for "-"
    standard input, read once (a command may look at it twice)."""
    if args.file != "-":
        return {"path": args.file}
    if getattr(args, "stdin_bytes", None) is None:
        args.stdin_bytes = sys.stdin.buffer.read()
    return {"data": args.stdin_bytes}


class _EmptyFile(ValueError):
    pass


def _read_options(args: argparse.Namespace) -> dict[str, Any]:
    """The reader options of the command line, as read_csv and scan_schema take them."""
    source = _source(args)
    if "data" in source:
        if not source["data"]:
            raise _EmptyFile("empty file: standard input")
    else:
        try:
            info = os.stat(args.file)
        except (OSError, ValueError):
            info = None  # the reader says what is wrong with the path
        if info is not None and stat.S_ISREG(info.st_mode) and info.st_size == 0:
            raise _EmptyFile(f"empty file: {args.file}")
    dtypes: dict[str, str] = {}
    for given in args.dtype or []:
        dtypes.update(given)
    # clean keeps texts as they are unless asked to infer types.
    default = "string" if getattr(args, "infer", True) is False else None
    return {**source, "delimiter": args.delimiter, "dtypes": dtypes, "default_dtype": default,
            "null_values": args.null_values, "decimal": args.decimal,
            "extra_fields": args.extra_fields, "empty_names": args.empty_names,
            **_text_options(args)}


def _read(args: argparse.Namespace, nrows: int | None = None) -> Frame:
    progress = getattr(args, "progress", None)
    if progress is None:
        progress = sys.stderr.isatty()
    return read_csv(has_header=not args.no_header, nrows=nrows, progress=progress, threads=args.threads,
                    **_read_options(args))


def _schema_from_rows(args: argparse.Namespace) -> dict[str, str]:
    """Names and types from the first 100 rows, read as a frame."""
    frame = _read(args, nrows=100)
    columns = [frame.column_by_index(i) for i in range(frame.num_cols())]
    return {column_name(c): type_name(c.dtype()) for c in columns}


def _run_schema(args: argparse.Namespace) -> int:
    if args.no_header:
        schema = _schema_from_rows(args)  # the names are generated, not in the file
    else:
        try:
            schema = scan_schema(**_read_options(args))
        except UnicodeDecodeError:
            schema = _schema_from_rows(args)  # show names that are not UTF-8 as head does
    shown = {name.translate(CONTROL_ESCAPES): dtype for name, dtype in schema.items()}
    width = max((len(n) for n in shown), default=0)
    for name, dtype in shown.items():
        print(f"{name.ljust(width)}  {dtype}")
    return 0


def _run_head(args: argparse.Namespace) -> int:
    frame = _read(args, nrows=args.n)
    print(format_frame(frame, max_rows=max(args.n, 1)))
    return 0


def _run_clean(args: argparse.Namespace) -> int:
    if args.output is None and args.compression is not None:
        raise ValueError("--compression needs -o OUT")
    frame = _read(args)
    before = frame.shape()
    for step in args.steps or []:
        frame = step.apply(frame, args.threads)
    if args.output is None:
        print(format_frame(frame))
        return 0
    if args.output == "-":
        write_csv(frame, sys.stdout.buffer, delimiter=args.delimiter, compression=args.compression,
                  threads=args.threads)
        sys.stdout.buffer.flush()  # a reader gone away shows here, as BrokenPipeError
        return 0
    write_csv(frame, args.output, delimiter=args.delimiter, compression=args.compression, threads=args.threads)
    def size(shape: tuple[int, int]) -> str:
        return f"{plural(shape[0], 'row')} × {plural(shape[1], 'column')}"

    print(f"wrote {size(frame.shape())} to {args.output} (read {size(before)})")
    return 0


_CLEAN_EPILOG = """\
Operations run in the order given on the command line, each on the result of
the one before. --subset and --keep belong to the operation just before them.
Column lists are comma separated (a,b,c).

examples:
  tolvi clean people.csv --strip --case title --subset name,city
  tolvi clean people.csv --strip --drop-duplicates id --keep last -o clean.csv
  tolvi clean people.csv --fill 0 --subset visits --cast visits=float64
  tolvi clean people.csv --rename 'e-mail=email,Name=name' --drop-nulls --subset email
  zcat big.csv.gz | tolvi clean - --strip -o - | head
"""


def _file_options(parser: argparse.ArgumentParser, header: bool = True) -> None:
    parser.add_argument("file", metavar="FILE",
                        help="the CSV file to read, or - for standard input; gzip, zstd, bzip2 "
                             "and xz data is decompressed")
    parser.add_argument("-d", "--delimiter", type=_delimiter, default=",", metavar="CHAR",
                        help="field separator: one character, or tab (default: ,)")
    if header:
        parser.add_argument("--no-header", action="store_true",
                            help="the first line is data; columns are named col_0, col_1, ...")
    parser.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                        help="show the progress of a read that lasts more than a second "
                             "(default: when stderr is a terminal)")
    parser.add_argument("--dtype", action="append", type=_types, metavar="COL=TYPE[,...]",
                        help="read these columns as string, int64, float64 or bool instead of "
                             "inferring their type; every text must then read whole as the "
                             "type (string keeps texts as they are)")
    parser.add_argument("--null-values", type=_texts, metavar="TEXT[,...]",
                        help="texts read as empty cells besides the empty one, e.g. NA,N/A "
                             "(exact, case matters)")
    parser.add_argument("--decimal", choices=[".", ","], default=".",
                        help="decimal mark of numbers: . or , (with , the delimiter must be "
                             "another character, e.g. -d ';'; default: .)")
    parser.add_argument("--extra-fields", choices=["error", "drop", "warn"], default="error",
                        help="a row with more fields than the header: error (default), drop "
                             "the extra fields, or warn and drop them")
    parser.add_argument("--empty-names", choices=["error", "number"], default="error",
                        help="an empty header name: error (default), or number it "
                             "column_<position>")
    parser.add_argument("--threads", type=_count_positive, default=None, metavar="N",
                        help="threads that read, clean and write (default: every available core)")
    _encoding_options(parser)


def _encoding_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--encoding", default="utf-8", metavar="NAME",
                        help="the file's encoding: utf-8, utf-8-sig, latin-1, cp1252, utf-16, "
                             "utf-16-le or utf-16-be (default: utf-8)")
    parser.add_argument("--encoding-errors", default="strict", choices=["strict", "replace"],
                        help="on text invalid in the encoding: fail (strict, the default) "
                             "or read U+FFFD in its place (replace)")


def _text_options(args: argparse.Namespace) -> dict[str, str]:
    return {"encoding": args.encoding, "encoding_errors": args.encoding_errors}


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROG, description="Look at and clean CSV files with tolvi.")
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    commands = parser.add_subparsers(title="commands", metavar="COMMAND", required=True)

    schema = commands.add_parser(
        "schema", help="show each column's name and type",
        description="Show each column's name and the type inferred from the first 100 rows.")
    _file_options(schema)
    schema.set_defaults(run=_run_schema)

    head = commands.add_parser(
        "head", help="show the first rows as a table",
        description="Show the first rows of a CSV file as a typed table.")
    _file_options(head)
    head.add_argument("-n", "--rows", dest="n", type=_count, default=10, metavar="N",
                      help="number of rows to show (default: 10)")
    head.set_defaults(run=_run_head)

    clean = commands.add_parser(
        "clean", help="clean a CSV file and write or preview the result",
        description="Clean a CSV file: apply operations in order, then write the result\n"
                    "with -o or preview it on the terminal.",
        epilog=_CLEAN_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    _file_options(clean)
    clean.add_argument("--infer", action="store_true",
                       help="infer column types (int64, float64, bool, string) when reading; "
                            "by default every column is read as text, so that cells no "
                            "operation changes are written back byte for byte")
    clean.add_argument("-o", "--output", metavar="OUT",
                       help="write the result to this CSV file (same delimiter as the input), "
                            "or - for standard output, instead of showing a preview; "
                            "a name ending in .gz or .zst is compressed")
    clean.add_argument("--compression", choices=["gzip", "zstd", "none"], default=None,
                       help="compress the output whatever its name (default: by the name "
                            "of OUT; none for -)")
    ops = clean.add_argument_group("operations (applied in the order given)")
    ops.add_argument("--strip", action=_AddFlagStep, const="strip",
                     help="remove white space around texts: spaces, tabs, line ends and "
                          "the other Unicode spaces (no-break space, ideographic space, ...)")
    ops.add_argument("--case", action=_AddStep, const="case", metavar="MODE",
                     choices=["lower", "upper", "title"],
                     help="change the letter case of texts: lower, upper or title "
                          "(every letter, by its simple Unicode case mapping)")
    ops.add_argument("--drop-nulls", action=_AddFlagStep, const="drop-nulls",
                     help="drop rows that have an empty cell")
    ops.add_argument("--drop-duplicates", action=_DropDuplicates, nargs="?", type=_names,
                     metavar="COLS",
                     help="drop rows that repeat an earlier row (or only its values in COLS)")
    ops.add_argument("--keep", action=_Modifier, choices=["first", "last", "none"],
                     help="which row of a duplicate group --drop-duplicates keeps "
                          "(default: first; none drops them all)")
    ops.add_argument("--fill", action=_AddStep, const="fill", metavar="VALUE",
                     help="put VALUE into empty cells (converted to each column's type)")
    ops.add_argument("--subset", action=_Modifier, type=_names, metavar="COLS",
                     help="limit the operation just before to these columns")
    ops.add_argument("--rename", action=_AddStep, const="rename", type=_pairs,
                     metavar="OLD=NEW[,...]", help="rename columns (all pairs at once)")
    ops.add_argument("--cast", action=_AddStep, const="cast", type=_pairs,
                     metavar="COL=TYPE[,...]",
                     help="convert columns to string, int64, float64 or bool; a text converts "
                          "only when all of it is a value of the type (12abc, 3.5kg and yes "
                          "do not), other cells become empty and a note on stderr says how "
                          "many per column")
    clean.set_defaults(run=_run_clean, steps=None)
    return parser


_REPLACE = "--encoding-errors replace to read it with U+FFFD in place of each invalid sequence"
# What to read a file as instead, by the encoding family its invalid bytes were met in.
_ENCODING_ADVICE = {
    "utf-8": "the file is not UTF-8; if it comes from Windows or an older program, read it with "
             f"--encoding cp1252 or --encoding latin-1, or use {_REPLACE}",
    "cp1252": f"the file may be latin-1: read it with --encoding latin-1, or with {_REPLACE}",
    "utf-16": "the file is cut short or not UTF-16 (check --encoding, or its byte order: utf-16-le or "
              f"utf-16-be), or use {_REPLACE}",
}


def _message(exc: BaseException) -> str:
    """The error line: the failure's own message, with advice by its kind in
    terms of this command's options (the package's advice names read_csv's)."""
    if isinstance(exc, UnicodeDecodeError):
        return f"text is not valid UTF-8 ({exc})"
    if isinstance(exc, EmptyColumnNameError):
        return reason(exc) + "; use --empty-names number to name it column_<position>"
    if isinstance(exc, InvalidEncodingError) and exc.encoding in _ENCODING_ADVICE:
        return f"{reason(exc)}: {_ENCODING_ADVICE[exc.encoding]}"
    return str(exc) or type(exc).__name__


def _os_message(exc: OSError, args: argparse.Namespace) -> str:
    if exc.filename is None:
        return str(exc) or type(exc).__name__
    name = os.fsdecode(exc.filename)
    verb = "open" if os.fsdecode(args.file) == name else "write"
    return f"Cannot {verb} file: {name} ({exc.strerror})"


def main(argv: list[str] | None = None) -> int:
    """Run the command line; returns the exit status (0 ok, 1 failed, 2 usage error)."""
    args = build_parser().parse_args(argv)

    def show(message: Warning | str, *_: Any, **__: Any) -> None:
        sys.stderr.write(f"{PROG}: warning: {message}\n")

    try:
        with warnings.catch_warnings():
            warnings.showwarning = show
            status: int = args.run(args)
        return status
    except OSError as exc:
        if isinstance(exc, BrokenPipeError):
            # The reader of our output went away (tolvi head big.csv | head -3).
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            return 1
        sys.stderr.write(f"{PROG}: error: {_os_message(exc, args)}\n")
        return 1
    except (RuntimeError, ValueError, IndexError, UnicodeError) as exc:
        sys.stderr.write(f"{PROG}: error: {_message(exc)}\n")
        return 1
    except KeyboardInterrupt:
        return 130
