"""Any bytes in: compressed files, file objects, bytes, standard input and
output, and compressed writing."""

import bz2
import gzip
import io
import lzma
import os
import subprocess
import sys

import pyarrow as pa
import pytest

import _tolvi_cpp
import tolvi
import tolvi._io

TEXT = "id,name,score\n" + "".join(f'{i},"n{i % 13}, x",{i * 0.5}\n' for i in range(3000)) + "late,z,1\n"


def zstd_compress(data):
    return pa.compress(data, codec="zstd", asbytes=True)


COMPRESSORS = {
    "gzip": gzip.compress,
    "zstd": zstd_compress,
    "bzip2": bz2.compress,
    "xz": lzma.compress,
}


def plain():
    return tolvi.to_dict(tolvi.read_csv(data=TEXT.encode()))


# --- compressions x (good, truncated, corrupt) -----------------------------------


def sources(tmp_path, data):
    """The same bytes as a path, as data= and as a binary file object."""
    path = tmp_path / "input.csv"  # the name says nothing of the format
    path.write_bytes(data)
    return {
        "path": lambda f, **kw: f(path, **kw),
        "data": lambda f, **kw: f(data=data, **kw),
        "file": lambda f, **kw: f(io.BytesIO(data), **kw),
    }


@pytest.mark.parametrize("fmt", sorted(COMPRESSORS))
@pytest.mark.parametrize("source", ["path", "data", "file"])
def test_compressed_reads_to_the_plain_frame(tmp_path, fmt, source):
    read = sources(tmp_path, COMPRESSORS[fmt](TEXT.encode()))[source]
    assert tolvi.to_dict(read(tolvi.read_csv)) == plain()
    assert read(tolvi.scan_schema) == tolvi.scan_schema(data=TEXT.encode())
    assert tolvi.to_dict(read(tolvi.read_csv, nrows=2)) == tolvi.to_dict(tolvi.read_csv(data=TEXT.encode(), nrows=2))


@pytest.mark.parametrize("fmt", sorted(COMPRESSORS))
@pytest.mark.parametrize("source", ["path", "data", "file"])
def test_truncated_compressed_data_raises(tmp_path, fmt, source):
    data = COMPRESSORS[fmt](TEXT.encode())
    read = sources(tmp_path, data[: len(data) - 7])[source]
    with pytest.raises(RuntimeError, match=f"^Truncated {fmt} data"):
        read(tolvi.read_csv)


@pytest.mark.parametrize("fmt", sorted(COMPRESSORS))
@pytest.mark.parametrize("source", ["path", "data", "file"])
def test_corrupt_compressed_data_raises(tmp_path, fmt, source):
    data = bytearray(COMPRESSORS[fmt](TEXT.encode()))
    data[len(data) // 2] ^= 0x5A
    read = sources(tmp_path, bytes(data))[source]
    with pytest.raises(RuntimeError, match=f"^(Corrupt|Truncated) {fmt} data"):
        read(tolvi.read_csv)


def test_messages_name_the_file(tmp_path):
    path = tmp_path / "cut.csv.gz"
    data = gzip.compress(TEXT.encode())
    path.write_bytes(data[:-3])
    with pytest.raises(RuntimeError, match=f"^Truncated gzip data: {path}$"):
        tolvi.read_csv(path)
    path.write_bytes(data + b"junk,after\n")
    with pytest.raises(RuntimeError, match=r"^Corrupt gzip data \(.*\): " + str(path) + "$"):
        tolvi.read_csv(path)


def test_concatenated_gzip_members_read_whole():
    half = TEXT.index("\n", len(TEXT) // 2) + 1
    data = gzip.compress(TEXT[:half].encode()) + gzip.compress(TEXT[half:].encode())
    assert tolvi.to_dict(tolvi.read_csv(data=data)) == plain()


def test_a_compressed_name_on_plain_text_reads_the_text(tmp_path):
    path = tmp_path / "plain.csv.gz"
    path.write_text(TEXT)
    assert tolvi.to_dict(tolvi.read_csv(path)) == plain()


def test_the_module_decompresses_only_when_asked(tmp_path):
    path = tmp_path / "a.csv.gz"
    path.write_bytes(gzip.compress(b"a\n1\n"))
    assert _tolvi_cpp.CsvConfig().decompress is False
    config = _tolvi_cpp.CsvConfig()
    config.decompress = True
    assert _tolvi_cpp.CsvReader(config).read(str(path)).column_by_index(0).to_python_list() == [1]
    assert _tolvi_cpp.CsvReader(config).scan_schema_bytes(gzip.compress(b"a\n1\n")) == {"a": "int64"}


# --- file objects, bytes and standard input ---------------------------------------


@pytest.mark.parametrize("make", [
    pytest.param(lambda p: open(p, "rb"), id="binary-file"),
    pytest.param(lambda p: open(p, encoding="utf-8"), id="text-file"),
    pytest.param(lambda p: io.BytesIO(p.read_bytes()), id="BytesIO"),
    pytest.param(lambda p: io.StringIO(p.read_text(encoding="utf-8")), id="StringIO"),
])
def test_file_objects_read(tmp_path, make):
    path = tmp_path / "t.csv"
    path.write_text(TEXT, encoding="utf-8")
    stream = make(path)
    try:
        assert tolvi.to_dict(tolvi.read_csv(stream)) == plain()
    finally:
        stream.close()


@pytest.mark.parametrize("block", [1, 7, 4096])
def test_file_objects_are_read_in_blocks(monkeypatch, block):
    monkeypatch.setattr(tolvi._io, "_BLOCK", block)
    assert tolvi.to_dict(tolvi.read_csv(io.BytesIO(TEXT.encode()))) == plain()
    assert tolvi.to_dict(tolvi.read_csv(io.StringIO("name\nRené\n"))) == {"name": ["René"]}


def test_a_text_stream_is_encoded_as_utf8():
    frame = tolvi.read_csv(io.StringIO("name,n\nRené,1\n日本,2\n"))
    assert tolvi.to_dict(frame) == {"name": ["René", "日本"], "n": [1, 2]}


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview], ids=["bytes", "bytearray", "memoryview"])
def test_data_takes_any_bytes_like_object(wrap):
    assert tolvi.to_dict(tolvi.read_csv(data=wrap(TEXT.encode()))) == plain()
    assert tolvi.scan_schema(data=wrap(b"a,b\n1,x\n")) == {"a": "int64", "b": "string"}


def test_a_bytes_path_is_still_a_path(tmp_path):
    path = tmp_path / "p.csv"
    path.write_text("a\n1\n")
    assert tolvi.to_dict(tolvi.read_csv(os.fsencode(path))) == {"a": [1]}
    with pytest.raises(FileNotFoundError, match="a,b"):
        tolvi.read_csv(b"a,b\n1,2\n")


@pytest.mark.parametrize("kwargs, error", [
    ({}, "a path, a file object or data= is needed"),
    ({"path": "x.csv", "data": b"a\n"}, "not both"),
    ({"data": "a,b\n1,2\n"}, "data must be bytes"),
    ({"data": 12}, "data must be a bytes-like object, not int"),
])
def test_source_arguments_are_checked(kwargs, error):
    with pytest.raises(TypeError, match=error):
        tolvi.read_csv(**kwargs)
    with pytest.raises(TypeError, match=error):
        tolvi.scan_schema(**kwargs)


def test_empty_data_and_streams_read_as_empty_files():
    assert tolvi.read_csv(data=b"").shape() == (0, 0)
    assert tolvi.read_csv(io.BytesIO()).shape() == (0, 0)
    assert tolvi.scan_schema(io.StringIO("")) == {}


@pytest.mark.parametrize("compress", [lambda b: b, gzip.compress, lzma.compress], ids=["plain", "gzip", "xz"])
def test_stdin_reads(compress):
    code = "import sys, tolvi; print(tolvi.read_csv(sys.stdin.buffer).shape())"
    done = subprocess.run([sys.executable, "-c", code], input=compress(TEXT.encode()),
                          capture_output=True, timeout=60)
    assert done.stderr == b""
    assert done.stdout.decode().strip() == "(3001, 3)"


# --- writing ---------------------------------------------------------------------


@pytest.fixture
def frame():
    return tolvi.read_csv(data=TEXT.encode())


def plain_written(frame, tmp_path):
    path = tmp_path / "plain.csv"
    tolvi.write_csv(frame, path)
    return path.read_bytes()


@pytest.mark.parametrize("name, kwargs, decode", [
    ("out.csv.gz", {}, gzip.decompress),
    ("OUT.CSV.GZ", {}, gzip.decompress),
    ("out.csv", {"compression": "gzip"}, gzip.decompress),
    ("out.csv", {"compression": "gzip", "compression_level": 9}, gzip.decompress),
    ("out.csv.zst", {}, None),
    ("out.csv", {"compression": "zstd", "compression_level": 19}, None),
    ("out.csv.gz", {"compression": "none"}, lambda b: b),
])
def test_write_csv_compresses(tmp_path, frame, name, kwargs, decode):
    path = tmp_path / name
    tolvi.write_csv(frame, path, **kwargs)
    written = path.read_bytes()
    if decode is not None:
        assert decode(written) == plain_written(frame, tmp_path)
    assert tolvi.to_dict(tolvi.read_csv(path)) == tolvi.to_dict(frame)


def test_zstd_output_is_a_zstd_frame(tmp_path, frame):
    path = tmp_path / "out.csv.zst"
    tolvi.write_csv(frame, path)
    expected = plain_written(frame, tmp_path)
    assert pa.decompress(path.read_bytes(), decompressed_size=len(expected), codec="zstd",
                         asbytes=True) == expected


def test_write_csv_to_file_objects(tmp_path, frame):
    expected = plain_written(frame, tmp_path)
    binary = io.BytesIO()
    tolvi.write_csv(frame, binary)
    assert binary.getvalue() == expected
    text = io.StringIO()
    tolvi.write_csv(frame, text)
    assert text.getvalue().encode() == expected
    packed = io.BytesIO()
    tolvi.write_csv(frame, packed, compression="gzip")
    assert gzip.decompress(packed.getvalue()) == expected
    with open(tmp_path / "via.csv", "w", encoding="utf-8") as out:
        tolvi.write_csv(frame, out)
    assert (tmp_path / "via.csv").read_bytes() == expected


def test_an_empty_frame_compresses_to_an_empty_text(tmp_path):
    path = tmp_path / "empty.csv.gz"
    tolvi.write_csv(tolvi.Frame(), path)
    assert gzip.decompress(path.read_bytes()) == b""


@pytest.mark.parametrize("kwargs, error", [
    ({"compression": "bz2"}, "compression must be 'gzip', 'zstd', 'none' or None"),
    ({"compression": "gzip", "compression_level": 0}, "compression level out of range: 0"),
    ({"compression": "zstd", "compression_level": 23}, "compression level out of range: 23"),
    ({"compression_level": 5}, "compression_level needs a compression"),
])
def test_bad_compression_arguments_touch_no_file(tmp_path, frame, kwargs, error):
    path = tmp_path / "never.csv"
    with pytest.raises(ValueError, match=error):
        tolvi.write_csv(frame, path, **kwargs)
    assert not path.exists()


def test_a_text_stream_takes_no_compressed_data(frame):
    with pytest.raises(ValueError, match="gzip data needs a binary file object"):
        tolvi.write_csv(frame, io.StringIO(), compression="gzip")


def test_the_header_check_needs_no_temporary_directory(tmp_path, monkeypatch, frame):
    import tempfile
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path / "missing"))
    out = io.BytesIO()
    tolvi.write_csv(frame, out)
    assert out.getvalue() == plain_written(frame, tmp_path)


# --- the command line ----------------------------------------------------------------


def tolvi_cmd(*args, stdin=b""):
    done = subprocess.run([sys.executable, "-m", "tolvi", *args], input=stdin, capture_output=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


PEOPLE = b"id, name \n1,  ada \n2,grace\n"


@pytest.mark.parametrize("compress", [lambda b: b, gzip.compress, bz2.compress, zstd_compress],
                         ids=["plain", "gzip", "bzip2", "zstd"])
def test_cli_pipe_from_stdin_to_stdout(compress):
    code, out, err = tolvi_cmd("clean", "-", "--strip", "-o", "-", stdin=compress(PEOPLE))
    assert (code, err) == (0, b"")
    assert out == b"id,name\n1,ada\n2,grace\n"


def test_cli_head_and_schema_read_stdin():
    code, out, err = tolvi_cmd("schema", "-", stdin=gzip.compress(PEOPLE))
    assert (code, err, out) == (0, b"", b"id    int64\nname  string\n")
    code, out, err = tolvi_cmd("head", "-", "-n", "1", stdin=PEOPLE)
    assert (code, err) == (0, b"")
    assert b"ada" in out and b"grace" not in out


def test_cli_writes_compressed_output(tmp_path):
    source = tmp_path / "in.csv"
    source.write_bytes(PEOPLE)
    code, _, err = tolvi_cmd("clean", str(source), "--strip", "-o", str(tmp_path / "out.csv.gz"))
    assert (code, err) == (0, b"")
    assert gzip.decompress((tmp_path / "out.csv.gz").read_bytes()) == b"id,name\n1,ada\n2,grace\n"
    code, out, err = tolvi_cmd("clean", "-", "-o", "-", "--compression", "zstd", stdin=PEOPLE)
    assert (code, err) == (0, b"")
    assert tolvi.to_dict(tolvi.read_csv(data=out)) == {"id": [1, 2], "name": ["  ada ", "grace"]}


def test_cli_compression_needs_an_output():
    code, out, err = tolvi_cmd("clean", "-", "--compression", "gzip", stdin=PEOPLE)
    assert (code, out, err) == (1, b"", b"tolvi: error: --compression needs -o OUT\n")


def test_cli_bad_compressed_input_fails_with_a_message():
    code, out, err = tolvi_cmd("clean", "-", "-o", "-", stdin=gzip.compress(PEOPLE)[:-4])
    assert (code, out) == (1, b"")
    assert err == b"tolvi: error: Truncated gzip data\n"


def test_cli_quiet_when_the_reader_of_stdout_goes_away():
    big = b"n,t\n" + b"".join(b"%d,text %d\n" % (i, i) for i in range(300000))
    pipeline = f"{sys.executable} -m tolvi clean - --strip -o - | head -n 2"
    done = subprocess.run(["sh", "-c", pipeline], input=gzip.compress(big), capture_output=True, timeout=120)
    assert done.stdout == b"n,t\n0,text 0\n"
    assert done.stderr == b""


# --- compressed data and bytes in memory go through the text checks too --------------


@pytest.mark.parametrize("fmt", sorted(COMPRESSORS))
def test_compressed_text_in_another_encoding(tmp_path, fmt):
    text = "name,n\nRené,1\nÅsa,2\n"
    path = tmp_path / "latin.csv"
    path.write_bytes(COMPRESSORS[fmt](text.encode("latin-1")))
    expected = {"name": ["René", "Åsa"], "n": [1, 2]}
    assert tolvi.to_dict(tolvi.read_csv(path, encoding="latin-1")) == expected
    with pytest.raises(ValueError, match="line 2"):
        tolvi.read_csv(path)


@pytest.mark.parametrize("source", ["data", "file"])
def test_bytes_in_memory_are_checked_as_utf8(source):
    raw = "name\nRené\n".encode("latin-1")
    read = (lambda **kw: tolvi.read_csv(data=raw, **kw)) if source == "data" else (
        lambda **kw: tolvi.read_csv(io.BytesIO(raw), **kw))
    with pytest.raises(ValueError, match="line 2"):
        read()
    assert tolvi.to_dict(read(encoding="latin-1")) == {"name": ["René"]}
    assert tolvi.to_dict(read(encoding_errors="replace")) == {"name": ["Ren\ufffd"]}


def test_a_text_stream_is_read_as_utf8_whatever_the_encoding():
    assert tolvi.to_dict(tolvi.read_csv(io.StringIO("name\nRené\n"), encoding="latin-1")) == {"name": ["René"]}
