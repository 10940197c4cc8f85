"""Helpers shared by the column and reader tests."""

from _tolvi_cpp import Column


def column(dtype, *values):
    """A column named c holding the values pushed one by one (None pushes a null)."""
    c = Column("c", dtype)
    for v in values:
        c.push_back(v)
    return c


def cells(frame):
    """A frame's cells: column name -> its values as a list."""
    return {name: frame.column_by_name(name).to_python_list() for name in frame.column_names()}
