"""Readable text and HTML views of frames and columns.

Only the rows that are shown are read from the native column (cell by cell),
so printing a frame of millions of rows costs no more than printing ten.
Text that is not valid UTF-8 is shown with replacement characters instead of
failing: a repr must never raise for data the column store can hold.
"""

from __future__ import annotations

import functools
import html
import unicodedata
from typing import Any

import _tolvi_cpp
from _tolvi_cpp import Column, DType, Frame

from . import _text

MAX_ROWS = 10  # more rows than this: the first and last MAX_ROWS // 2 are shown
MAX_COLS = 12  # more columns than this: the first and last MAX_COLS // 2 are shown
MAX_WIDTH = 32  # a cell text longer than this is cut and ends in an ellipsis

ELLIPSIS = "…"
NULL_TEXT = "null"

# Control characters would break the table's lines; show them escaped.
CONTROL_ESCAPES = {i: f"\\x{i:02x}" for i in [*range(0x20), 0x7F]}
CONTROL_ESCAPES.update({ord("\n"): "\\n", ord("\r"): "\\r", ord("\t"): "\\t"})
# Inside a quoted text, quotes and backslashes are escaped too.
_ESCAPES = {**CONTROL_ESCAPES, ord("\\"): "\\\\", ord('"'): '\\"'}


@functools.cache
def type_name(dtype: DType) -> str:
    """The type's name as the native library gives it ("int64", ...)."""
    # Frame.dtypes() is the module's one way to name a type; asked once per type.
    probe = Frame()
    probe.add_column(Column("", dtype))
    return probe.dtypes()[""]


def column_name(column: Column) -> str:
    return _text.name(column, "replace")


def cell(column: Column, row: int) -> Any:
    """The cell's Python value; undecodable text comes back with replacement characters."""
    return _text.cell(column, row, "replace")


def quote_text(text: str) -> str:
    return '"' + text.translate(_ESCAPES) + '"'


def format_value(value: Any) -> str:
    """One cell as shown: strings quoted (so stray spaces are visible), null as null."""
    if value is None:
        return NULL_TEXT
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, str):
        return quote_text(value)
    return str(value)


def display_width(text: str) -> int:
    width = 0
    for ch in text:
        if unicodedata.combining(ch):
            continue
        width += 2 if unicodedata.east_asian_width(ch) in "WF" else 1
    return width


def cut(text: str, limit: int = MAX_WIDTH) -> str:
    if display_width(text) <= limit:
        return text
    out, width = [], 0
    for ch in text:
        w = display_width(ch)
        if width + w > limit - 1:
            break
        out.append(ch)
        width += w
    return "".join(out) + ELLIPSIS


def pad(text: str, width: int, right: bool) -> str:
    fill = " " * (width - display_width(text))
    return fill + text if right else text + fill


def shown_positions(count: int, limit: int) -> list[int | None]:
    """Positions to show, with None standing for the elided middle."""
    if count <= limit:
        return list(range(count))
    head = limit // 2
    tail = limit - head
    return [*range(head), None, *range(count - tail, count)]


def plural(n: int, word: str) -> str:
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


def _is_numeric(dtype: DType) -> bool:
    return dtype in (_tolvi_cpp.INT64, _tolvi_cpp.FLOAT64)


_Grid = tuple[list[str], list[str], list[bool], list[str], list[list[str]]]


def _frame_grid(frame: Frame, max_rows: int, max_cols: int) -> _Grid:
    """Header cells, type cells, row labels and body cells of a frame's preview."""
    n_cols = frame.num_cols()
    n_rows = frame.num_rows()
    col_pos = shown_positions(n_cols, max_cols)
    row_pos = shown_positions(n_rows, max_rows)
    columns = [None if c is None else frame.column_by_index(c) for c in col_pos]
    names: list[str] = []
    types: list[str] = []
    aligns: list[bool] = []
    for column in columns:
        if column is None:
            names.append(ELLIPSIS)
            types.append("")
            aligns.append(False)
        else:
            names.append(column_name(column))
            types.append(type_name(column.dtype()))
            aligns.append(_is_numeric(column.dtype()))
    labels: list[str] = []
    body: list[list[str]] = []
    for r in row_pos:
        labels.append(ELLIPSIS if r is None else str(r))
        row = []
        for column in columns:
            if r is None or column is None:
                row.append(ELLIPSIS)
            elif r >= column.size():  # a column shorter than the frame
                row.append("")
            else:
                row.append(format_value(cell(column, r)))
        body.append(row)
    return names, types, aligns, labels, body


def frame_title(frame: Frame) -> str:
    rows, cols = frame.shape()
    return f"tolvi.Frame: {plural(rows, 'row')} × {plural(cols, 'column')}"


def format_frame(frame: Frame, max_rows: int = MAX_ROWS, max_cols: int = MAX_COLS) -> str:
    """A plain-text table: title, names, types, the first and last rows."""
    title = frame_title(frame)
    if frame.num_cols() == 0:
        return title
    names, types, aligns, labels, body = _frame_grid(frame, max_rows, max_cols)
    names = [cut(n.translate(CONTROL_ESCAPES)) for n in names]
    body = [[cut(c) for c in row] for row in body]
    label_width = max((display_width(x) for x in labels), default=0)
    widths = [
        max([display_width(names[i]), display_width(types[i])]
            + [display_width(row[i]) for row in body])
        for i in range(len(names))
    ]

    def line(label: str, cells: list[str], right: list[bool]) -> str:
        parts = [pad(label, label_width, True)]
        parts += [pad(c, w, r) for c, w, r in zip(cells, widths, right)]
        return "  ".join(parts).rstrip()

    out = [title, line("", names, aligns), line("", types, aligns)]
    out += [line(label, row, aligns) for label, row in zip(labels, body)]
    return "\n".join(out)


def format_column(column: Column, max_rows: int = MAX_ROWS) -> str:
    """The column's name, type, length and null count, then its first and last cells."""
    n = column.size()
    nulls = int(column.get_null_mask().sum())
    title = (
        f"tolvi.Column {quote_text(column_name(column))}: {type_name(column.dtype())}, "
        f"{plural(n, 'row')}, {plural(nulls, 'null')}"
    )
    positions = shown_positions(n, max_rows)
    labels = [ELLIPSIS if r is None else str(r) for r in positions]
    values = [ELLIPSIS if r is None else cut(format_value(cell(column, r))) for r in positions]
    label_width = max((display_width(x) for x in labels), default=0)
    right = _is_numeric(column.dtype())
    value_width = max((display_width(v) for v in values), default=0)
    lines = [title]
    lines += [
        f"{pad(label, label_width, True)}  {pad(value, value_width, right)}".rstrip()
        for label, value in zip(labels, values)
    ]
    return "\n".join(lines)


_HTML_STYLE = (
    "<style>.tolvi-table td, .tolvi-table th {white-space: pre; font-family: monospace;}"
    " .tolvi-table .tolvi-null {font-style: italic; opacity: 0.6;}"
    " .tolvi-table .tolvi-num {text-align: right;}</style>"
)


def _html_table(caption: str, names: list[str], types: list[str], aligns: list[bool],
                labels: list[str], body: list[list[str]]) -> str:
    esc = html.escape
    out = [_HTML_STYLE, '<table class="tolvi-table">', f"<caption>{esc(caption)}</caption>"]
    out.append("<thead><tr><th></th>")
    out += [f"<th>{esc(n)}<br><small>{esc(t)}</small></th>" for n, t in zip(names, types)]
    out.append("</tr></thead><tbody>")
    for label, row in zip(labels, body):
        out.append(f"<tr><th>{esc(label)}</th>")
        for text, numeric in zip(row, aligns):
            css = "tolvi-null" if text == NULL_TEXT else ("tolvi-num" if numeric else "")
            attr = f' class="{css}"' if css else ""
            out.append(f"<td{attr}>{esc(cut(text))}</td>")
        out.append("</tr>")
    out.append("</tbody></table>")
    return "".join(out)


def frame_html(frame: Frame, max_rows: int = MAX_ROWS, max_cols: int = MAX_COLS) -> str:
    if frame.num_cols() == 0:
        return f"<p>{html.escape(frame_title(frame))}</p>"
    names, types, aligns, labels, body = _frame_grid(frame, max_rows, max_cols)
    return _html_table(frame_title(frame), [cut(n.translate(CONTROL_ESCAPES)) for n in names], types, aligns, labels, body)


def column_html(column: Column, max_rows: int = MAX_ROWS) -> str:
    n = column.size()
    positions = shown_positions(n, max_rows)
    labels = [ELLIPSIS if r is None else str(r) for r in positions]
    body = [[ELLIPSIS if r is None else format_value(cell(column, r))] for r in positions]
    name = column_name(column)
    caption = f"tolvi.Column: {plural(n, 'row')}"
    return _html_table(caption, [cut(name.translate(CONTROL_ESCAPES))], [type_name(column.dtype())],
                       [_is_numeric(column.dtype())], labels, body)


def install() -> None:
    """Give the native classes their readable views (print, the REPL and notebooks)."""
    Frame.__repr__ = format_frame  # type: ignore[assignment, method-assign]
    Frame._repr_html_ = frame_html  # type: ignore[attr-defined]
    Column.__repr__ = format_column  # type: ignore[assignment, method-assign]
    Column._repr_html_ = column_html  # type: ignore[attr-defined]
