"""The text operations of the front door: Unicode rules by default."""

from __future__ import annotations

from collections.abc import Iterable

import _tolvi_cpp
from _tolvi_cpp import Frame

from ._cleaning import thread_count


def strip_whitespace(frame: Frame, subset: Iterable[str] | None = None, *, unicode: bool = True,
                     threads: int | None = None) -> Frame:
    """Trim white space from both ends of the texts of the string columns.

    subset: the columns to trim (default: every string column; other types
        are left as they are).
    unicode: trim every Unicode White_Space character: space, tab, LF, CR,
        vertical tab, form feed, no-break space, the U+2000 spaces, ideographic
        space, next line and the line and paragraph separators. Zero-width
        characters and the byte order mark are not white space. Bytes that are
        not UTF-8 end the trimming and stay. unicode=False is the module's
        rule (_tolvi_cpp.strip_whitespace): space, tab, LF and CR only.

    Texts that are all ASCII take the byte-wise path either way. threads:
    how many threads to use (None: every available core; the module's
    function uses 1); the result is the same for every count.
    """
    return _tolvi_cpp.strip_whitespace(frame, subset, unicode=bool(unicode), threads=thread_count(threads))


def normalize_case(
    frame: Frame,
    subset: Iterable[str] | None = None,
    case_type: str = "lower",
    *,
    unicode: bool = True,
    threads: int | None = None,
) -> Frame:
    """Change the letter case of the texts of the string columns.

    case_type: "lower", "upper" or "title" (title case capitalises the first
        letter of each word and lowers the rest).
    unicode: map every letter by its simple Unicode case mapping, one
        character to one character with no regard to language or position
        ("ÖSTERREICH" lowers to "österreich"). Simple mapping differs from
        Python's str.lower/upper in a few letters: Turkish dotted capital I
        (U+0130) lowers to plain "i" and dotless "ı" uppers to "I"; German
        "ß" stays "ß" in upper case (Python gives "SS"); Greek capital sigma
        always lowers to "σ", also at the end of a word (Python gives "ς").
        In title case a word ends at white space, "-", ".", "/", "_" and any
        character outside ASCII that is not a letter or a combining mark (so
        "o’neil" gives "O’Neil", while the ASCII apostrophe keeps "O'neil").
        Bytes that are not UTF-8 stay as they are.
        unicode=False is the module's rule (_tolvi_cpp.normalize_case): only
        ASCII letters change, and title case follows the locale byte by byte.

    Texts that are all ASCII take the byte-wise path either way. threads:
    how many threads to use (None: every available core; the module's
    function uses 1); the result is the same for every count.
    """
    return _tolvi_cpp.normalize_case(frame, subset, case_type, unicode=bool(unicode), threads=thread_count(threads))
