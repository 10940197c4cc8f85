"""Progress of a long read: tqdm when it is installed, else one line on stderr."""

from __future__ import annotations

import sys
import time
from typing import Any, TextIO

# A read shorter than this shows nothing.
_DELAY = 1.0


def _size(n: float) -> str:
    for unit in ("B", "KiB", "MiB", "GiB"):
        if n < 1024 or unit == "GiB":
            return f"{n:.0f} {unit}" if unit == "B" else f"{n:.1f} {unit}"
        n /= 1024
    return f"{n:.1f} GiB"


class ReadProgress:
    """Called by the reader with the bytes read and the total (0: unknown).

    Shows nothing until the read has lasted about a second; close() ends the
    display. Use it as a context manager around the read.
    """

    def __init__(self, label: str, stream: TextIO | None = None) -> None:
        self._label = label
        self._stream = stream if stream is not None else sys.stderr
        self._start = time.monotonic()
        self._bar: Any = None
        self._line = False
        self._tqdm: Any = None
        try:
            from tqdm import tqdm
            self._tqdm = tqdm
        except ImportError:
            pass

    def __call__(self, done: int, total: int) -> None:
        elapsed = time.monotonic() - self._start
        if elapsed < _DELAY:
            return
        if self._tqdm is not None:
            if self._bar is None:
                self._bar = self._tqdm(total=total or None, unit="B", unit_scale=True, unit_divisor=1024,
                                       desc=self._label, file=self._stream, leave=False)
            self._bar.update(done - self._bar.n)
            return
        rate = _size(done / elapsed) + "/s"
        shown = f"{_size(done)} of {_size(total)} ({100 * done // total}%)" if total else _size(done)
        self._stream.write(f"\r{self._label}: {shown}, {rate}\x1b[K")
        self._stream.flush()
        self._line = True

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
            self._bar = None
        if self._line:
            self._stream.write("\r\x1b[K")
            self._stream.flush()
            self._line = False

    def __enter__(self) -> ReadProgress:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
