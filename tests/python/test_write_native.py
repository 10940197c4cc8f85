"""The native writer against a plain model of the bytes a CSV file should hold.

Random frames (seeded) of every type, with nulls, quotes, line breaks and
delimiters in the texts, written at 1, 2 and 3 threads, to paths and to file
objects, and read back.
"""

import io
import math
import random
import struct

import pytest

import _tolvi_cpp
import tolvi
from tolvi import Frame

DELIMITERS = [",", ";", "\t", "|", " ", "a", "1", ".", "e", "-", "+", "t"]
# Characters the texts are made of: the ones that need quotes among them.
TEXT_CHARS = ["q", "x", "e", "1", " ", ",", ";", "|", "\t", '"', "\n", "\r", "-", ".", "é", "日", "t", "a", "+"]


def model_field(value, delimiter):
    """A cell's field, written the plainest way."""
    if value is None:
        return ""
    if isinstance(value, bool):
        text = "true" if value else "false"
    elif isinstance(value, float):
        text = "-nan" if math.isnan(value) and math.copysign(1.0, value) < 0 else repr(value)
    else:
        text = str(value)
    if any(c in text for c in (delimiter, '"', "\r", "\n")):
        text = '"' + text.replace('"', '""') + '"'
    return text


def model_csv(columns, delimiter):
    """The bytes of a frame (a dict of name to cells) as CSV."""
    if not columns:
        return b""
    names = list(columns)
    lines = [delimiter.join(model_field(n, delimiter) for n in names)]
    for row in zip(*columns.values()):
        fields = [model_field(v, delimiter) for v in row]
        if len(fields) == 1 and fields[0] == "":
            fields = ['""']  # a lone empty field would be a blank line
        lines.append(delimiter.join(fields))
    return ("\n".join(lines) + "\n").encode()


def random_text(rng):
    # 'q' keeps every text a text when read back (never a number, a bool or a null word).
    return "q" + "".join(rng.choice(TEXT_CHARS) for _ in range(rng.randint(0, 8)))


def random_float(rng):
    special = [0.0, -0.0, math.inf, -math.inf, math.nan, -math.nan, 1e16, 1e-5, 5e-324, 1.7976931348623157e308]
    if rng.random() < 0.2:
        return rng.choice(special)
    return rng.choice([round(rng.uniform(-1e4, 1e4), rng.randint(0, 6)), rng.uniform(-1, 1) * 10 ** rng.randint(-30, 30)])


MAKERS = {
    "int64": lambda rng: rng.choice([rng.randint(-1000, 1000), rng.randint(-(2**63), 2**63 - 1)]),
    "float64": random_float,
    "bool": lambda rng: rng.random() < 0.5,
    "string": random_text,
}


def random_columns(seed, rows=None):
    rng = random.Random(seed)
    rows = rng.choice([1, 2, 5, 100, 1000]) if rows is None else rows
    columns = {}
    for c in range(rng.randint(1, 5)):
        kind = rng.choice(list(MAKERS))
        # Some columns mostly null: read back, they are stored compactly.
        null_rate = rng.choice([0.0, 0.1, 0.7, 0.95])
        values = [None if rng.random() < null_rate else MAKERS[kind](rng) for _ in range(rows)]
        if values[0] is None:
            values[0] = MAKERS[kind](rng)  # a value, so that the type reads back
        columns[f"{kind}{c}"] = values
    return columns, rng.choice(DELIMITERS)


def make_frame(columns):
    types = {"int64": tolvi.INT64, "float64": tolvi.FLOAT64, "bool": tolvi.BOOL, "string": tolvi.STRING}
    hints = {name: types[name.rstrip("0123456789")] for name in columns if name.rstrip("0123456789") in types}
    return Frame.from_dict(columns, hints)


def cells(f):
    """Names, types and cells, floats compared bit for bit (every NaN alike but for its sign)."""

    def key(v):
        if isinstance(v, float):
            return ("nan", math.copysign(1.0, v)) if math.isnan(v) else struct.pack("<d", v)
        return v

    return [(f.column_by_index(i).name(), f.column_by_index(i).dtype(),
             [key(v) for v in f.column_by_index(i).to_python_list()]) for i in range(f.num_cols())]


@pytest.mark.parametrize("seed", range(40))
def test_random_frames_match_the_model_and_read_back(tmp_path, seed):
    columns, delimiter = random_columns(seed)
    f = make_frame(columns)
    expected = model_csv(columns, delimiter)
    path = tmp_path / "out.csv"
    for threads in (1, 2, 3):
        _tolvi_cpp.write_csv(f, str(path), delimiter=delimiter, threads=threads)
        assert path.read_bytes() == expected, threads
    back = tolvi.read_csv(path, delimiter=delimiter, trim_headers=False)
    assert cells(back) == cells(f)
    # What the reader built (packed texts, compact mostly-null columns) writes the same bytes.
    _tolvi_cpp.write_csv(back, str(path), delimiter=delimiter, threads=2)
    assert path.read_bytes() == expected


@pytest.mark.parametrize("seed", range(5))
def test_file_objects_get_the_same_text(seed):
    columns, delimiter = random_columns(100 + seed)
    f = make_frame(columns)
    expected = model_csv(columns, delimiter)
    binary = io.BytesIO()
    tolvi.write_csv(f, binary, delimiter=delimiter)
    assert binary.getvalue() == expected
    text = io.StringIO(newline="")
    tolvi.write_csv(f, text, delimiter=delimiter)
    assert text.getvalue() == expected.decode()


@pytest.mark.parametrize("length", [1, 300, 5000])
def test_many_blocks_in_order_at_every_thread_count(tmp_path, length):
    # Long texts make blocks of few rows, so that the threads share many blocks.
    rng = random.Random(length)
    rows = min(2_000_000 // length + 50, 150_000)  # a few blocks of text or more
    columns = {
        "s": ["q" + "".join(rng.choice(TEXT_CHARS) for _ in range(rng.randint(0, length))) if i % 5 else None
              for i in range(rows)],
        "i": [i if i % 3 else None for i in range(rows)],
    }
    f = make_frame(columns)
    expected = model_csv(columns, ",")
    for threads in (1, 2, 3):
        out = io.BytesIO()
        _tolvi_cpp.write_csv(f, out, threads=threads)
        assert out.getvalue() == expected, threads
    for compression, open_ in (("gzip", __import__("gzip").decompress), ("zstd", None)):
        out = io.BytesIO()
        _tolvi_cpp.write_csv(f, out, compression=compression, threads=2)
        if open_ is not None:
            assert open_(out.getvalue()) == expected


def test_bytes_that_are_not_utf8_are_kept_in_every_block():
    col = tolvi.Column(b"n\xe9", tolvi.STRING)
    for i in range(100_000):
        col.push_back(b"\xff\xfe" if i % 2 else b"x\xc3,\"")
    f = Frame()
    f.add_column(col)
    expected = b"n\xe9\n" + b"".join(b"\xff\xfe\n" if i % 2 else b'"x\xc3,"""\n' for i in range(100_000))
    out = io.BytesIO()
    _tolvi_cpp.write_csv(f, out, threads=2)
    assert out.getvalue() == expected
    text = io.StringIO()
    _tolvi_cpp.write_csv(f, text, threads=2)
    assert text.getvalue().encode("utf-8", "surrogateescape") == expected


class FailingStream:
    def __init__(self, after):
        self.calls = 0
        self.after = after

    def write(self, data):
        self.calls += 1
        if self.calls > self.after:
            raise OSError(28, "No space left on device")
        return len(data)


def test_a_failing_stream_raises_its_own_error():
    f = make_frame({"s": [f"q{i}" * 50 for i in range(50_000)]})
    stream = FailingStream(after=2)
    with pytest.raises(OSError, match="No space left"):
        _tolvi_cpp.write_csv(f, stream, threads=2)
    assert stream.calls == 3  # nothing written after the failure


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"delimiter": "ab"}, ValueError, "delimiter must be one ASCII character other than a double quote, CR or LF, not 'ab'"),
        ({"delimiter": 1}, ValueError, "delimiter must be one ASCII character other than a double quote, CR or LF, not 1"),
        ({"compression": "bz2"}, ValueError, "compression must be 'gzip', 'zstd', 'none' or None, not 'bz2'"),
        ({"compression_level": 3}, ValueError, "compression_level needs a compression"),
        ({"compression": "gzip", "compression_level": 10}, ValueError, "compression level out of range: 10"),
        ({"threads": 0}, ValueError, "threads must be at least 1"),
    ],
)
def test_module_arguments_refused_before_the_file_is_touched(tmp_path, kwargs, error, message):
    path = tmp_path / "out.csv"
    path.write_bytes(b"keep me")
    with pytest.raises(error) as info:
        _tolvi_cpp.write_csv(make_frame({"int640": [1]}), str(path), **kwargs)
    assert str(info.value) == message
    assert path.read_bytes() == b"keep me"


def test_a_missing_directory_is_the_errno_of_the_open(tmp_path):
    target = tmp_path / "no" / "out.csv"
    with pytest.raises(FileNotFoundError) as info:
        tolvi.write_csv(make_frame({"int640": [1]}), target)
    assert info.value.filename == bytes(target)
    with pytest.raises(IsADirectoryError):
        tolvi.write_csv(make_frame({"int640": [1]}), tmp_path)
