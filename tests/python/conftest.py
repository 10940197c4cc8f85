"""Fixtures shared by the Python tests."""

import pytest


@pytest.fixture
def csv_file(tmp_path):
    """Writes bytes (or text) to a fresh file and returns its path as str."""
    counter = iter(range(1_000_000))

    def write(content):
        path = tmp_path / f"data_{next(counter)}.csv"
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
        return str(path)

    return write
