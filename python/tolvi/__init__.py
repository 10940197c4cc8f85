"""tolvi: a fast in-memory column store for cleaning tabular data."""

import _tolvi_cpp
from _tolvi_cpp import *  # noqa: F403  (re-export the native classes and functions)

__all__ = [name for name in dir(_tolvi_cpp) if not name.startswith("_")]
