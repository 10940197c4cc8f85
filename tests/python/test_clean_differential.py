"""Each cleaning operation against a small pure-Python model of it, over seeded random frames."""

import math
import random
import re
import struct

import pytest

import _tolvi_cpp as t

SEEDS = range(300)

DTYPES = {"string": t.STRING, "int64": t.INT64, "float64": t.FLOAT64, "bool": t.BOOL, "null": t.NULL_TYPE}

TEXTS = ["", " ", "a", " a ", "A b", "hello world", "HELLO-WORLD", "o'neil", "x\ty", "\t", "\r\n",
         "3rd st", "é", "É x", "foo_bar.baz/qux", "1", "0", "true", "TRUE", "False", "7", " 7", "7 ",
         "12abc", "2.5", "-3", "+4", "1e3", "1e400", "0x1A", "0x", "nan", "-inf", "Infinity", "yes",
         "\x1f", "a\x1fb", "99999999999999999999", "-9223372036854775808", "\v x \f"]
INTS = [0, 1, -1, 2, 7, 42, 2**63 - 1, -2**63]
FLOATS = [0.0, -0.0, 0.5, -0.5, 1.0, 2.9, -2.9, 0.1 + 0.2, 0.3, 1.0000001, 1.0000002, math.nan,
          -math.nan, math.inf, -math.inf, 1e20, 1234567.0, 0.9999999, 1e-7]
POOLS = {"string": TEXTS, "int64": INTS, "float64": FLOATS, "bool": [True, False], "null": [None, 1]}

FILL_VALUES = [None, b"x", 0, 1, -3, 42, 2**63 - 1, 0.0, -0.0, 2.5, -2.9, math.nan, math.inf, 1e19,
               True, False, "7", " 7", "7 ", "7.0", "abc", "", "1e3", "true", "TRUE", "0", "1",
               "False", "yes", "2.5", "-3", "inf", "nan"]

C_SPACE = " \t\n\v\f\r"


# ---- frames ------------------------------------------------------------------------


class Model:
    """A frame as the model sees it: names, type names, cell values (None for null) and null flags."""

    def __init__(self, names, types, values, masks):
        self.names, self.types, self.values, self.masks = names, types, values, masks

    @classmethod
    def of(cls, frame):
        names, types, values, masks = [], [], [], []
        for i in range(frame.num_cols()):
            c = frame.column_by_index(i)
            names.append(c.name())
            types.append(next(k for k, v in DTYPES.items() if v == c.dtype()))
            values.append(c.to_python_list())
            masks.append(c.get_null_mask().tolist())
        return cls(names, types, values, masks)

    @property
    def rows(self):
        return len(self.values[0]) if self.values else 0

    def take(self, rows):
        """take_rows: a NULL_TYPE column reads null everywhere, so its taken rows are null."""
        return Model(
            list(self.names), list(self.types),
            [[col[r] for r in rows] for col in self.values],
            [[True] * len(rows) if ty == "null" else [m[r] for r in rows]
             for ty, m in zip(self.types, self.masks)],
        )

    def comparable(self):
        return (self.names, self.types, [[cell_key(v) for v in col] for col in self.values], self.masks)


def cell_key(v):
    """Cells compare exactly: floats by bit pattern, NaNs of one sign alike."""
    if isinstance(v, float):
        if v != v:
            return ("nan", math.copysign(1.0, v))
        return ("float", struct.pack("<d", v))
    return (type(v).__name__, v)


def random_frame(rng):
    ncols = rng.randint(1, 4)
    nrows = rng.choice([0, 1, 2, 3, 5, 8, 12])
    cols, hints = {}, {}
    for k in range(ncols):
        name = "abcd"[k]
        ty = rng.choice(list(DTYPES))
        # A small pool per column so that rows repeat.
        pool = rng.sample(POOLS[ty], min(len(POOLS[ty]), rng.randint(1, 4)))
        cols[name] = [None if rng.random() < 0.25 else rng.choice(pool) for _ in range(nrows)]
        hints[name] = DTYPES[ty]
    return t.Frame.from_dict(cols, hints)


def random_subset(rng, names):
    if rng.random() < 0.3:
        return None
    picks = [rng.choice(names + ["zz"] if rng.random() < 0.1 else names) for _ in range(rng.randint(0, 3))]
    return picks if rng.random() < 0.7 else tuple(picks)


def resolve(model, subset):
    if subset is None:
        return list(range(len(model.names)))
    positions = []
    for name in subset:
        if name not in model.names:
            raise IndexError(f"Column not found: {name}")
        positions.append(model.names.index(name))
    return positions


# ---- text and number rules ------------------------------------------------------------


def c_fixed(v):
    """printf %f, NaN sign included."""
    if v != v:
        return "-nan" if math.copysign(1.0, v) < 0 else "nan"
    return "%f" % v


def leading_int(text):
    """stoll: white space, sign, digits; None when no digits or out of range."""
    m = re.match(r"[ \t\n\v\f\r]*([+-]?[0-9]+)", text)
    if not m:
        return None
    v = int(m.group(1))
    return v if -2**63 <= v < 2**63 else None


_HEX = re.compile(r"[+-]?0[xX]([0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)([pP][+-]?[0-9]+)?")
_SPECIAL = re.compile(r"[+-]?(infinity|inf|nan(\([0-9A-Za-z_]*\))?)", re.IGNORECASE)
_DECIMAL = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?")


def leading_double(text):
    """stod: (value, characters used) of the longest number prefix, or None; range errors are None."""
    body = text.lstrip(C_SPACE)
    skipped = len(text) - len(body)
    for pattern, convert in ((_HEX, float.fromhex), (_SPECIAL, float), (_DECIMAL, float)):
        m = pattern.match(body)
        if m:
            token = m.group(0)
            if pattern is _SPECIAL and "(" in token:
                token = token[: token.index("(")]
            v = convert(token)
            if pattern is not _SPECIAL and math.isinf(v):
                return None  # a range error of the conversion
            return v, skipped + len(m.group(0))
    return None


def ascii_lower(s):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in s)


def ascii_upper(s):
    return "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in s)


def title(s):
    """Byte-wise over UTF-8; bytes from 0x80 are neither separators nor letters here."""
    out, capital = bytearray(), True
    for b in s.encode():
        if chr(b) in C_SPACE + "-./_" and b < 0x80:
            out.append(b)
            capital = True
        else:
            ch = chr(b) if b < 0x80 else None
            out.append(ord(ascii_upper(ch) if capital else ascii_lower(ch)) if ch else b)
            capital = False
    return out.decode()


# ---- the models ------------------------------------------------------------------------


def model_drop_nulls(m, subset):
    positions = resolve(m, subset)
    return m.take([r for r in range(m.rows) if not any(m.masks[p][r] for p in positions)])


def model_drop_duplicates(m, subset, keep):
    positions = resolve(m, subset)
    if keep not in ("first", "last", "none"):
        raise ValueError("keep must be 'first', 'last', or 'none'")
    keys = [tuple(None if m.values[p][r] is None else cell_key(m.values[p][r]) for p in positions)
            for r in range(m.rows)]
    if keep == "first":
        rows = [r for r in range(m.rows) if keys.index(keys[r]) == r]
    elif keep == "last":
        rows = [r for r in range(m.rows) if keys[r] not in keys[r + 1:]]
    else:
        rows = [r for r in range(m.rows) if keys.count(keys[r]) == 1]
    return m.take(rows)


class Incompatible(Exception):
    pass


def convert_fill(value, ty):
    """The fill value as a cell of the column type; Incompatible when it does not fit."""
    if isinstance(value, str):
        cell = value
    elif isinstance(value, (bool, int, float)):
        cell = value
    else:
        return None  # every other object is the null fill
    if ty == "null":
        raise Incompatible
    if ty == "string":
        if isinstance(cell, bool):
            return "true" if cell else "false"
        return c_fixed(cell) if isinstance(cell, float) else str(cell)
    if ty == "int64":
        if isinstance(cell, str):
            m = re.fullmatch(r"[ \t\n\v\f\r]*[+-]?[0-9]+", cell)
            if not m or leading_int(cell) is None:
                raise Incompatible
            return leading_int(cell)
        if isinstance(cell, float):
            if not (-2.0**63 <= cell < 2.0**63):
                raise Incompatible
            return int(cell)
        return int(cell)
    if ty == "float64":
        if isinstance(cell, str):
            parsed = leading_double(cell)
            if parsed is None or parsed[1] != len(cell):
                raise Incompatible
            return parsed[0]
        return float(cell)
    # bool
    if isinstance(cell, str):
        low = ascii_lower(cell)
        if low in ("true", "1"):
            return True
        if low in ("false", "0"):
            return False
        raise Incompatible
    return cell != 0


def model_fill_nulls(m, value, subset):
    selected = set(resolve(m, subset))
    out = Model(list(m.names), list(m.types), [list(c) for c in m.values], [list(k) for k in m.masks])
    for i, ty in enumerate(m.types):
        if i not in selected:
            continue
        try:
            fill = convert_fill(value, ty)
        except Incompatible:
            raise ValueError("Fill value is incompatible with target column type") from None
        if ty == "null":
            out.masks[i] = [True] * m.rows
            continue
        if fill is not None:
            out.values[i] = [fill if v is None else v for v in m.values[i]]
            out.masks[i] = [False] * m.rows
    return out


def model_rewrite_strings(m, subset, transform):
    selected = set(resolve(m, subset))
    values = [[None if v is None else transform(v) for v in col] if i in selected and ty == "string" else list(col)
              for i, (ty, col) in enumerate(zip(m.types, m.values))]
    return Model(list(m.names), list(m.types), values, [list(k) for k in m.masks])


def model_strip(m, subset):
    return model_rewrite_strings(m, subset, lambda s: s.strip(" \t\n\r"))


def model_normalize_case(m, subset, case_type):
    resolve(m, subset)
    transforms = {"lower": ascii_lower, "upper": ascii_upper, "title": title}
    if case_type not in transforms:
        raise ValueError("case must be 'lower', 'upper', or 'title'")
    return model_rewrite_strings(m, subset, transforms[case_type])


def model_rename(m, mapping):
    return Model([mapping.get(n, n) for n in m.names], list(m.types), m.values, m.masks)


def cast_cell(v, source, target):
    """A non-null cell through its text, except the pairs that convert by value."""
    if source == "bool" and target in ("int64", "float64"):
        return int(v) if target == "int64" else float(v)
    if source in ("int64", "float64") and target == "bool":
        return v != 0
    if source == target == "float64":
        return v
    if source == "null":
        text = ""
    elif source == "bool":
        text = "true" if v else "false"
    elif source == "float64":
        text = c_fixed(v)
    else:
        text = str(v)
    if target == "string":
        return text
    if target == "int64":
        return leading_int(text)
    if target == "float64":
        parsed = leading_double(text)
        return None if parsed is None else parsed[0]
    return ascii_lower(text) in ("true", "1")


def model_cast(m, mapping):
    out = Model(list(m.names), list(m.types), [list(c) for c in m.values], [list(k) for k in m.masks])
    for i, (name, source) in enumerate(zip(m.names, m.types)):
        if name not in mapping:
            continue
        target = mapping[name]
        if target not in ("string", "int64", "float64", "bool"):
            raise ValueError(f"Unknown target dtype for column '{name}': {target}")
        cells = [None if null else cast_cell(v, source, target) for v, null in zip(m.values[i], m.masks[i])]
        out.types[i], out.values[i], out.masks[i] = target, cells, [c is None for c in cells]
    return out


# ---- the comparison ----------------------------------------------------------------------


def random_call(rng, names):
    op = rng.choice(["drop_nulls", "drop_duplicates", "fill_nulls", "strip_whitespace",
                     "normalize_case", "rename_columns", "cast_types"])
    if op == "drop_nulls":
        s = random_subset(rng, names)
        return op, (s,), lambda m: model_drop_nulls(m, s)
    if op == "drop_duplicates":
        s, keep = random_subset(rng, names), rng.choice(["first", "last", "none", "first", "First"])
        return op, (s, keep), lambda m: model_drop_duplicates(m, s, keep)
    if op == "fill_nulls":
        v, s = rng.choice(FILL_VALUES), random_subset(rng, names)
        return op, (v, s), lambda m: model_fill_nulls(m, v, s)
    if op == "strip_whitespace":
        s = random_subset(rng, names)
        return op, (s,), lambda m: model_strip(m, s)
    if op == "normalize_case":
        s, c = random_subset(rng, names), rng.choice(["lower", "upper", "title", "title", "Lower"])
        return op, (s, c), lambda m: model_normalize_case(m, s, c)
    keys = names + ["zz"]
    if op == "rename_columns":
        mapping = {rng.choice(keys): rng.choice(keys + ["", "e"]) for _ in range(rng.randint(0, 3))}
        return op, (mapping,), lambda m: model_rename(m, mapping)
    targets = ["string", "int64", "float64", "bool", "string", "int64", "float64", "bool", "Int64"]
    mapping = {rng.choice(keys): rng.choice(targets) for _ in range(rng.randint(0, 3))}
    return op, (mapping,), lambda m: model_cast(m, mapping)


@pytest.mark.parametrize("seed", SEEDS)
def test_operations_match_the_model(seed):
    rng = random.Random(seed)
    frame = random_frame(rng)
    before = Model.of(frame)
    for _ in range(6):
        op, args, model = random_call(rng, list(before.names))
        try:
            expected = model(before).comparable()
        except (IndexError, ValueError) as e:
            with pytest.raises(type(e)) as info:
                getattr(t, op)(frame, *args)
            assert str(info.value) == str(e), (op, args)
        else:
            got = Model.of(getattr(t, op)(frame, *args)).comparable()
            assert got == expected, (op, args)
        assert Model.of(frame).comparable() == before.comparable(), (op, args)
