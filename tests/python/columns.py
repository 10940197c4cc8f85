"""Helpers shared by the column tests."""

from _tolvi_cpp import Column


def column(dtype, *values):
    """A column named c holding the values pushed one by one (None pushes a null)."""
    c = Column("c", dtype)
    for v in values:
        c.push_back(v)
    return c
