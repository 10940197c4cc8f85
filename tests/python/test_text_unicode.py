"""tolvi.normalize_case and tolvi.strip_whitespace: Unicode rules by default,
the module's ASCII rules unless asked."""

import random

import pytest

import _tolvi_cpp
import tolvi
from tolvi import Frame


def texts_after(op, values, **kwargs):
    frame = Frame.from_dict({"s": values})
    return op(frame, **kwargs).column_by_name("s").to_python_list()


CASES = [
    # (case_type, text, expected)
    ("lower", "ÖSTERREICH", "österreich"),
    ("upper", "émile", "ÉMILE"),
    ("title", "émile ZOLA", "Émile Zola"),
    ("title", "ÖSTERREICH", "Österreich"),
    ("lower", "МОСКВА", "москва"),
    # Turkish dotted and dotless i under simple mapping
    ("lower", "İSTANBUL", "istanbul"),
    ("upper", "ıi", "II"),
    ("lower", "Iı", "iı"),
    # German sharp s: no one-character capital
    ("upper", "straße", "STRAßE"),
    ("lower", "ẞ", "ß"),
    # Greek sigma: no final form when lowering
    ("lower", "ΟΔΟΣ", "οδοσ"),
    ("upper", "ςσ", "ΣΣ"),
    ("title", "ΟΔΟΣ", "Οδοσ"),
    ("title", "o’neil", "O’Neil"),
    ("title", "o'neil 3rd", "O'neil 3rd"),
    ("title", "jean-luc\u00a0picard", "Jean-Luc\u00a0Picard"),
    ("title", "e\u0301mile", "E\u0301mile"),
    ("upper", "ɐ", "Ɐ"),
    ("lower", "\u212a", "k"),
    ("upper", "北京 ok 😀", "北京 OK 😀"),
]


@pytest.mark.parametrize("case_type,text,expected", CASES)
def test_case_mapping(case_type, text, expected):
    assert texts_after(tolvi.normalize_case, [text, None], case_type=case_type) == [expected, None]


BLANKS = [
    ("\u00a0x\u00a0", "x"),
    ("\u3000名前\u3000", "名前"),
    ("\u2003 a b \u2009", "a b"),
    ("\u202f\u205f\u1680x\u0085\u2028\u2029", "x"),
    ("\v x \f", "x"),
    (" \t\r\n", ""),
    ("a\u00a0b", "a\u00a0b"),
    ("\u200bx", "\u200bx"),
    ("\ufeffx", "\ufeffx"),
]


@pytest.mark.parametrize("text,expected", BLANKS)
def test_strip_every_white_space_character(text, expected):
    assert texts_after(tolvi.strip_whitespace, [text, None]) == [expected, None]


def test_module_and_unicode_false_keep_ascii_rules():
    values = ["ÖSTERREICH", "\u00a0x\u00a0", "\vA\f"]
    for op in (_tolvi_cpp.normalize_case, lambda f: tolvi.normalize_case(f, unicode=False)):
        assert texts_after(op, values) == ["Österreich", "\u00a0x\u00a0", "\va\f"]
    for op in (_tolvi_cpp.strip_whitespace, lambda f: tolvi.strip_whitespace(f, unicode=False)):
        assert texts_after(op, values) == values
    frame = Frame.from_dict({"s": values})
    assert _tolvi_cpp.normalize_case(frame, None, "upper", True).column_by_name("s").to_python_list() == [
        "ÖSTERREICH", "\u00a0X\u00a0", "\vA\f"]


def test_invalid_utf8_is_kept():
    column = _tolvi_cpp.Column("s", _tolvi_cpp.STRING)
    for raw in (b"\xffABC", b"\xc2\xa0\xff \xc2\xa0", b"A\xc3", b"\xed\xa0\x80a"):
        column.push_back(raw)
    frame = Frame()
    frame.add_column(column)

    def raw(column, row):
        try:
            return column.at(row).encode()
        except UnicodeDecodeError as exc:
            return bytes(exc.object)

    def raw_texts(out):
        col = out.column_by_name("s")
        return [raw(col, i) for i in range(col.size())]

    assert raw_texts(tolvi.normalize_case(frame)) == [b"\xffabc", b"\xc2\xa0\xff \xc2\xa0", b"a\xc3", b"\xed\xa0\x80a"]
    assert raw_texts(tolvi.normalize_case(frame, case_type="upper")) == [
        b"\xffABC", b"\xc2\xa0\xff \xc2\xa0", b"A\xc3", b"\xed\xa0\x80A"]
    assert raw_texts(tolvi.strip_whitespace(frame)) == [b"\xffABC", b"\xff", b"A\xc3", b"\xed\xa0\x80a"]


def test_arguments():
    frame = Frame.from_dict({"s": ["É"], "i": [1]})
    assert tolvi.normalize_case(frame, ["s"], "lower").column_by_name("s").to_python_list() == ["é"]
    assert tolvi.normalize_case(frame, subset=["i"]).equals(frame)
    with pytest.raises(ValueError, match="case must be 'lower', 'upper', or 'title'"):
        tolvi.normalize_case(frame, case_type="Lower")
    with pytest.raises(IndexError, match="Column not found: x"):
        tolvi.strip_whitespace(frame, ["x"])
    with pytest.raises(TypeError):
        tolvi.normalize_case(frame, None, "lower", True)  # unicode is keyword-only


def test_random_texts_match_python_where_simple_and_full_mapping_agree():
    rng = random.Random(14)
    letters = "aZéÉöÖßжЖσΣñÑ \u00a0-'1"
    values = ["".join(rng.choice(letters) for _ in range(rng.randrange(0, 20))) for _ in range(2000)]
    lowered = texts_after(tolvi.normalize_case, values)
    uppered = texts_after(tolvi.normalize_case, values, case_type="upper")
    for text, low, up in zip(values, lowered, uppered):
        assert low == text.lower().replace("ς", "σ") if "Σ" in text else low == text.lower()
        assert up == text.upper().replace("SS", "ß") if "ß" in text else up == text.upper()
