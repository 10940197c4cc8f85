"""Frame.from_dict while the conversions run Python code that changes the
containers being read (__str__, __index__, __float__, __bool__, a hint key's
__eq__, a generator). A column holds the items its list had when the column was
started; the dict's entries are those it had when the call started.

Each case runs in a fresh interpreter: reading freed memory may crash it, and
that must fail the test rather than end the test run.
"""

import ast
import subprocess
import sys
import textwrap

import pytest

PRELUDE = """
import _tolvi_cpp as t

def columns(frame):
    return {name: frame.column_by_index(i).to_python_list()
            for i, name in enumerate(frame.column_names())}

def show(*values):
    print(repr(values))

def clearing(method, result):
    # An object whose conversion empties the list `items` first.
    def convert(self):
        items.clear()
        return result
    return type("Evil", (), {method: convert})()
"""


def run_isolated(code):
    done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, f"exit status {done.returncode}\n{done.stderr}"
    return ast.literal_eval(done.stdout)


CASES = {
    "str() clears the list": ("""
        items = []
        items[:] = [clearing("__str__", "e")] + ["x"] * 1000
        show(columns(t.Frame.from_dict({"a": items})), len(items))
        """, ({"a": ["e"] + ["x"] * 1000}, 0)),
    "str() clears the list after plain items": ("""
        items = []
        items[:] = ["x"] * 500 + [clearing("__str__", "e")] + ["y"] * 500
        show(columns(t.Frame.from_dict({"a": items})), len(items))
        """, ({"a": ["x"] * 500 + ["e"] + ["y"] * 500}, 0)),
    "str() extends the list": ("""
        class Grow:
            def __str__(self):
                items.extend([Grow()] * 1000)
                return "g"
        items = [Grow(), "x", Grow()]
        show(columns(t.Frame.from_dict({"a": items})), len(items))
        """, ({"a": ["g", "x", "g"]}, 2003)),
    "str() replaces an item not read yet": ("""
        class Swap:
            def __str__(self):
                items[2] = "changed"
                del items[3:]
                return "s"
        items = [Swap(), "b", "c", "d"]
        show(columns(t.Frame.from_dict({"a": items})), items[1:])
        """, ({"a": ["s", "b", "c", "d"]}, ["b", "changed"])),
    "int hint, __index__ clears the list": ("""
        items = []
        items[:] = [1, clearing("__index__", 7), None, 3] + [4] * 100
        show(columns(t.Frame.from_dict({"a": items}, {"a": t.INT64})), len(items))
        """, ({"a": [1, 7, None, 3] + [4] * 100}, 0)),
    "float hint, __float__ clears the list": ("""
        items = []
        items[:] = [1.5, clearing("__float__", 2.0), None] + [2.5] * 100
        show(columns(t.Frame.from_dict({"a": items}, {"a": t.FLOAT64})), len(items))
        """, ({"a": [1.5, 2.0, None] + [2.5] * 100}, 0)),
    "bool hint, __bool__ clears the list": ("""
        items = []
        items[:] = [True, clearing("__bool__", True), None] + [False] * 100
        show(columns(t.Frame.from_dict({"a": items}, {"a": t.BOOL})), len(items))
        """, ({"a": [True, True, None] + [False] * 100}, 0)),
    "null hint, str() clears the list": ("""
        items = []
        items[:] = ["x", clearing("__str__", "e"), None] + ["y"] * 100
        f = t.Frame.from_dict({"a": items}, {"a": t.NULL_TYPE})
        show(f.column_by_index(0).size(), len(items))
        """, (103, 0)),
    "string hint, ints whose str() clears the list": ("""
        class Num(int):
            def __str__(self):
                items.clear()
                return "n"
        items = []
        items[:] = [1, Num(2), 3]
        show(columns(t.Frame.from_dict({"a": items}, {"a": t.STRING})), len(items))
        """, ({"a": ["1", "n", "3"]}, 0)),
    "the dict changes while a column is built": ("""
        class Meddle:
            def __str__(self):
                del cols["b"]
                for k in range(1000):
                    cols[f"k{k}"] = [k]
                return "m"
        cols = {"a": [Meddle(), "x"], "b": [1, 2]}
        show(columns(t.Frame.from_dict(cols)), len(cols))
        """, ({"a": ["m", "x"], "b": [1, 2]}, 1001)),
    "the dict is cleared while its last column is built": ("""
        class Clear:
            def __str__(self):
                cols.clear()
                return "c"
        cols = {"a": [1], "b": [Clear(), "x"]}
        show(columns(t.Frame.from_dict(cols)), cols)
        """, ({"a": [1], "b": ["c", "x"]}, {})),
    "a generator value changes the dict": ("""
        def values():
            yield 1
            cols.clear()
            cols["z"] = [0]
            yield 2
        cols = {"a": values(), "b": [True]}
        show(columns(t.Frame.from_dict(cols)))
        """, ({"a": [1, 2], "b": [True]},)),
    "a hint key's __eq__ clears the list": ("""
        class Key:
            def __hash__(self):
                return hash("a")
            def __eq__(self, other):
                items.clear()
                return False
        items = ["x"] * 100
        show(columns(t.Frame.from_dict({"a": items}, {Key(): t.INT64})))
        """, ({"a": []},)),
}


@pytest.mark.parametrize("code, expected", CASES.values(), ids=CASES.keys())
def test_containers_changed_during_the_call(code, expected):
    assert run_isolated(code) == expected


RAISING = {
    "str() raises": ("__str__", "t.STRING", "KeyError", "'boom'"),
    "null hint, str() raises": ("__str__", "t.NULL_TYPE", "KeyError", "'boom'"),
    "__index__ raises": ("__index__", "t.INT64", "RuntimeError", "Unable to cast Python instance"),
    "__float__ raises": ("__float__", "t.FLOAT64", "RuntimeError", "Unable to cast Python instance"),
    "__bool__ raises": ("__bool__", "t.BOOL", "RuntimeError", "Unable to cast Python instance"),
}


@pytest.mark.parametrize("clear_first", [False, True], ids=["kept", "cleared"])
@pytest.mark.parametrize("method, hint, error, message", RAISING.values(), ids=RAISING.keys())
def test_conversions_that_raise(method, hint, error, message, clear_first):
    code = f"""
        def fail(self):
            if {clear_first}:
                items.clear()
            raise KeyError("boom")
        Bad = type("Bad", (), {{"{method}": fail}})
        items = [None, Bad()] + [None] * 100
        cols = {{"a": items}}
        try:
            t.Frame.from_dict(cols, {{"a": {hint}}})
        except Exception as exc:
            show(type(exc).__name__, str(exc), len(items), list(cols))
        """
    name, text, left, keys = run_isolated(code)
    assert (name, left, keys) == (error, 0 if clear_first else 102, ["a"])
    assert text.startswith(message)


# The other bindings that take containers (subsets, usecols, rename and cast
# mappings) read them through Python's iteration and mapping protocols into
# native copies before the native call: code that changes them while they are
# read gives what those protocols give (or their error), never a crash.
OTHER_READERS = {
    "subset whose __iter__ clears it": ("""
        class Names(list):
            def __iter__(self):
                items = list(super().__iter__())
                self.clear()
                return iter(items)
        f = t.Frame.from_dict({"a": [1, None], "b": [None, 2]})
        show(columns(t.drop_nulls(f, Names(["a"]))))
        """, ({"a": [1], "b": [None]},)),
    "usecols from a generator that changes its source": ("""
        source = ["b", "a"]
        def names():
            while source:
                yield source.pop()
                source.clear()
        c = t.CsvConfig()
        c.usecols = names()
        show(c.usecols)
        """, (["a"],)),
    "mapping whose items() clears it": ("""
        import collections.abc
        class Shrinking(collections.abc.Mapping):
            def __init__(self):
                self.data = {"a": "x", "b": "y"}
            def __getitem__(self, key):
                return self.data[key]
            def __len__(self):
                return len(self.data)
            def __iter__(self):
                keys = list(self.data)
                self.data.clear()
                return iter(keys)
        f = t.Frame.from_dict({"a": [1], "b": [2]})
        try:
            t.rename_columns(f, Shrinking())
        except KeyError as exc:
            show(repr(exc), f.column_names())
        """, ("KeyError('a')", ["a", "b"])),
}


@pytest.mark.parametrize("code, expected", OTHER_READERS.values(), ids=OTHER_READERS.keys())
def test_other_bindings_that_read_containers(code, expected):
    assert run_isolated(code) == expected
