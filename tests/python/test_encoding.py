"""Files in each encoding read to the frame of their UTF-8 twin; invalid text
fails with its place or becomes U+FFFD, as Python's own decoder decodes it."""

import codecs
import os
import random

import pytest

import _tolvi_cpp
import tolvi

TEXT = 'name,city,n\nRené,Zürich,1\n"Ça, va",Århus,2\nÖl,"a\nb",3\n'
EURO = "€‘’“”…–—™Œ"  # cp1252 holds these at 0x80-0x9F, latin-1 does not

ENCODINGS = ["utf-8", "utf-8-sig", "latin-1", "cp1252", "utf-16", "utf-16-le", "utf-16-be"]


@pytest.fixture
def write(tmp_path):
    count = iter(range(10**6))

    def write(data):
        path = tmp_path / f"f{next(count)}.csv"
        path.write_bytes(data)
        return path

    return write


def outcome(call):
    """The frame as a dict, or the error as (type, message)."""
    try:
        return tolvi.to_dict(call())
    except (ValueError, RuntimeError) as exc:
        # The built-in class it is (the class of its kind aside).
        builtin = next(c for c in type(exc).__mro__ if c.__module__ == "builtins")
        return (builtin.__name__, str(exc))


def twin(write, text, **options):
    """What the UTF-8 file of the same text reads to."""
    return outcome(lambda: tolvi.read_csv(write(text.encode("utf-8")), **options))


def text_for(encoding):
    return TEXT + (f"{EURO},x,4\n" if encoding not in ("latin-1",) else "")


# --- valid files, with and without a byte order mark ------------------------------------

@pytest.mark.parametrize("encoding", ENCODINGS)
@pytest.mark.parametrize("has_header", [True, False])
def test_each_encoding_reads_as_its_utf8_twin(write, encoding, has_header):
    text = text_for(encoding)
    path = write(text.encode(encoding))  # Python's utf-16 and utf-8-sig write a mark
    got = outcome(lambda: tolvi.read_csv(path, encoding=encoding, has_header=has_header))
    assert got == twin(write, text, has_header=has_header)
    assert tolvi.scan_schema(path, encoding=encoding) == tolvi.scan_schema(write(text.encode("utf-8")))


@pytest.mark.parametrize("encoding, data, text", [
    ("utf-8", codecs.BOM_UTF8 + b"a\n1\n", "a\n1\n"),              # dropped before the header
    ("utf-8-sig", b"a\n1\n", "a\n1\n"),                              # the mark is optional
    ("utf-16", codecs.BOM_UTF16_BE + "a\nü\n".encode("utf-16-be"), "a\nü\n"),
    ("utf-16", "a\nü\n".encode("utf-16-le"), "a\nü\n"),              # no mark: little-endian
    ("utf-16-le", codecs.BOM_UTF16_LE + "a\nü\n".encode("utf-16-le"), "a\nü\n"),
    ("utf-16-be", codecs.BOM_UTF16_BE + "a\nü\n".encode("utf-16-be"), "a\nü\n"),
])
def test_byte_order_marks(write, encoding, data, text):
    assert tolvi.to_dict(tolvi.read_csv(write(data), encoding=encoding)) == twin(write, text)


def test_a_mark_in_a_headerless_file(write):
    data = codecs.BOM_UTF8 + b"x\n"
    assert tolvi.to_dict(tolvi.read_csv(write(data), encoding="utf-8-sig", has_header=False)) == {"col_0": ["x"]}
    # utf-8 keeps it, as Python's utf-8 codec does
    assert tolvi.to_dict(tolvi.read_csv(write(data), has_header=False)) == {"col_0": ["\ufeffx"]}


@pytest.mark.parametrize("name, canonical", [
    ("UTF8", "utf-8"), ("utf_8", "utf-8"), ("U8", "utf-8"), ("utf-8-SIG", "utf-8-sig"),
    ("latin1", "latin-1"), ("ISO-8859-1", "latin-1"), ("iso8859_1", "latin-1"), ("L1", "latin-1"),
    ("windows-1252", "cp1252"), ("CP1252", "cp1252"), ("UTF16", "utf-16"), ("utf_16_le", "utf-16-le"),
    ("UTF-16BE", "utf-16-be"),
])
def test_names_match_like_python_codec_names(write, name, canonical):
    assert codecs.lookup(name).name == codecs.lookup(canonical).name
    text = text_for(canonical)
    path = write(text.encode(canonical))
    assert tolvi.to_dict(tolvi.read_csv(path, encoding=name)) == twin(write, text)


@pytest.mark.parametrize("name", ["ascii", "utf-32", "cp1251", "mbcs", "utf-8x", "-"])
def test_unknown_encodings(write, name):
    with pytest.raises(ValueError) as info:
        tolvi.read_csv("/no/such/file.csv", encoding=name)  # before the file is opened
    assert str(info.value) == (f"unknown encoding: {name} (supported: utf-8, utf-8-sig, latin-1, cp1252, "
                               "utf-16, utf-16-le, utf-16-be)")
    with pytest.raises(ValueError):
        tolvi.scan_schema(write(b"a\n"), encoding=name)


@pytest.mark.parametrize("options, error, message", [
    ({"encoding": ""}, ValueError, "encoding must name an encoding such as 'utf-8', not ''"),
    ({"encoding": b"utf-8"}, TypeError, "encoding must be a str, not bytes"),
    ({"encoding_errors": None}, TypeError, "encoding_errors must be a str, not NoneType"),
    ({"encoding_errors": "ignore"}, ValueError, 'encoding_errors must be "strict" or "replace", not: ignore'),
])
def test_bad_options(write, options, error, message):
    with pytest.raises(error) as info:
        tolvi.read_csv(write(b"a\n"), **options)
    assert str(info.value) == message


# --- invalid files ------------------------------------------------------------------------

ADVICE_UTF8 = ('the file is not UTF-8; if it comes from Windows or an older program, read it with '
               'encoding="cp1252" or encoding="latin-1", or use encoding_errors="replace" to read it with '
               'U+FFFD in place of each invalid sequence')


@pytest.mark.parametrize("encoding, data, message", [
    ("utf-8", b"name,city\nRen\xe9,Z\xfcrich\n",
     'invalid UTF-8 (byte 0xE9) at line 2, column 1 ("name"), byte offset 13: ' + ADVICE_UTF8),
    ("utf-8-sig", codecs.BOM_UTF8 + b"a,b\r\n1,\xe2\x82\n",
     'invalid UTF-8 (bytes 0xE2 0x82) at line 2, column 2 ("b"), byte offset 10: ' + ADVICE_UTF8),
    ("utf-8", b"a,b\n1,\"x\ny\xff\"\n",
     'invalid UTF-8 (byte 0xFF) at line 3, column 2 ("b"), byte offset 10: ' + ADVICE_UTF8),
    ("utf-8", b"h\xe9llo\n1\n", "invalid UTF-8 (byte 0xE9) at line 1, column 1, byte offset 1: " + ADVICE_UTF8),
    ("cp1252", b"a\n\x81\n",
     'byte 0x81, which cp1252 leaves undefined, at line 2, column 1 ("a"), byte offset 2: the file may be '
     'latin-1: read it with encoding="latin-1", or with encoding_errors="replace" to read it with U+FFFD in '
     'place of each invalid sequence'),
    ("utf-16-le", "a,b\n1,".encode("utf-16-le") + b"\x00\xdc",
     'invalid UTF-16 (bytes 0x00 0xDC) at line 2, column 2 ("b"), byte offset 12: the file is cut short or not '
     'UTF-16 (check the encoding, or its byte order: utf-16-le or utf-16-be), or use encoding_errors="replace" '
     'to read it with U+FFFD in place of each invalid sequence'),
    ("utf-16", codecs.BOM_UTF16_LE + "a\n".encode("utf-16-le") + b"x",
     'invalid UTF-16 (byte 0x78) at line 2, column 1 ("a"), byte offset 6: the file is cut short or not '
     'UTF-16 (check the encoding, or its byte order: utf-16-le or utf-16-be), or use encoding_errors="replace" '
     'to read it with U+FFFD in place of each invalid sequence'),
])
def test_invalid_text_fails_with_its_place(write, encoding, data, message):
    path = write(data)
    with pytest.raises(ValueError) as info:
        tolvi.read_csv(path, encoding=encoding)
    assert str(info.value) == message
    with pytest.raises(UnicodeDecodeError):
        data.decode(encoding)  # Python's decoder refuses it too
    # "replace" reads what Python's decoder makes of it
    got = outcome(lambda: tolvi.read_csv(path, encoding=encoding, encoding_errors="replace"))
    assert got == twin(write, data.decode(encoding, "replace"))


def test_latin1_takes_every_byte_and_cp1252_all_but_five(write):
    every = bytes(b for b in range(256) if b not in b'\n\r",')
    data = b"a\n" + every + b"\n"
    assert tolvi.to_dict(tolvi.read_csv(write(data), encoding="latin-1")) == {"a": [every.decode("latin-1")]}
    with pytest.raises(ValueError, match="byte 0x81, which cp1252"):
        tolvi.read_csv(write(data), encoding="cp1252")
    got = tolvi.to_dict(tolvi.read_csv(write(data), encoding="cp1252", encoding_errors="replace"))
    assert got == {"a": [every.decode("cp1252", "replace")]}


def test_a_latin1_file_fails_at_read_not_later(write):
    # The module alone keeps the bytes; the front door says what to do at once.
    path = write(b"name\nRen\xe9\n")
    frame = _tolvi_cpp.CsvReader().read(os.fsencode(path))
    with pytest.raises(UnicodeDecodeError):
        tolvi.to_dict(frame)
    with pytest.raises(ValueError, match='encoding="cp1252" or encoding="latin-1"'):
        tolvi.read_csv(path)
    assert tolvi.to_dict(tolvi.read_csv(path, encoding="latin-1")) == {"name": ["René"]}


def test_nrows_checks_only_what_it_reads(write):
    path = write(b"a\n1\n2\n" + b"3\n" * 100000 + b"\xff\n")
    assert tolvi.to_dict(tolvi.read_csv(path, nrows=2)) == {"a": [1, 2]}
    with pytest.raises(ValueError, match="line 100004, column 1"):
        tolvi.read_csv(path)


@pytest.mark.parametrize("encoding", ["utf-8", "utf-8-sig", "cp1252", "utf-16-le", "utf-16-be"])
def test_random_bytes_decode_as_python_decodes_them(write, encoding):
    rng = random.Random(ENCODINGS.index(encoding))
    pieces = [b"a", b",", b"\n", b'"', "é".encode(), "€".encode(), "𝄞".encode(), b"\xed\xa0\x80", b"\x00\xd8",
              b"\x00\xdc", b"\x81", b"\xc3", b"\xf0\x9f"]
    for _ in range(150):
        data = b"".join(rng.choice(pieces) if rng.random() < 0.8 else bytes([rng.randrange(256)])
                        for _ in range(rng.randrange(40)))
        path = write(data)
        got = outcome(lambda: tolvi.read_csv(path, encoding=encoding, encoding_errors="replace",
                                             has_header=False))
        assert got == twin(write, data.decode(encoding, "replace"), has_header=False), data
        try:
            data.decode(encoding)
        except UnicodeDecodeError:
            strict = outcome(lambda: tolvi.read_csv(path, encoding=encoding, has_header=False))
            assert strict[0] in ("ValueError", "RuntimeError"), data
        else:
            assert outcome(lambda: tolvi.read_csv(path, encoding=encoding, has_header=False)) == got


def test_the_module_defaults_are_unchanged(write):
    config = _tolvi_cpp.CsvConfig()
    assert (config.encoding, config.source_encoding, config.validate_utf8, config.encoding_errors) == (
        "utf-8", "", False, "strict")
    config.encoding = "latin-1"  # carried only
    path = os.fsencode(write(b"a\n\xe9\n"))
    with pytest.raises(UnicodeDecodeError):  # the bytes kept as they are
        _tolvi_cpp.CsvReader(config).read(path).column_by_index(0).to_python_list()
    config.source_encoding = "latin-1"
    assert _tolvi_cpp.CsvReader(config).read(path).column_by_index(0).to_python_list() == ["é"]
    config.source_encoding = ""
    config.validate_utf8 = True
    with pytest.raises(ValueError, match="invalid UTF-8"):
        _tolvi_cpp.CsvReader(config).read(path)
