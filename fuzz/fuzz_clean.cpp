// libFuzzer target: every cleaning operation on a frame made from the input,
// with each kind of argument, checked against what it must do: the rows it
// keeps, the cells it changes and those it must leave alone, its errors, and
// an input frame that never changes.
//
// Byte 0 chooses how the frame is made: bit 0 a CSV read of the rest of the
// input (bit 1 a header), else columns decoded from the bytes (and from a
// sequence they seed, where they run out), bit 2 through
// the storage constructor with stray values under the nulls, bit 3 one
// column's type label changed so that it no longer fits its storage.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "clean/unicode_text_internal.hpp"
#include "fuzz_support.hpp"
#include "tolvi/cleaning.hpp"
#include "tolvi/csv_reader.hpp"

namespace {

using namespace tolvi;
using fuzz_support::Bytes;
using fuzz_support::check;
using fuzz_support::same_cell;
using fuzz_support::fail;

// Edge values shared by the tables below: a quiet NaN (negated in kDoubles to get the other sign
// bit), both infinities, and the two ends of the int64 range.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Column names for built frames and rename targets: "a" twice, plus " a" and "A", which differ
// from it only by a space or by case, and an empty name. A frame can therefore hold repeated
// names, and a rename can land on a name already present.
const std::vector<std::string> kNames = {"a", "b", "c", "a", " a", "A", "", "id"};
// Bytes that the operations treat specially, and a few that no one should.
constexpr std::string_view kAlphabet = " \t\r\n\v\faAzZtrueFALS01-9._/'(\x1f\x80\xc3\xa9\xff";
// Integers at the int64 ends, where negation or a conversion to double cannot be exact, besides
// small and ordinary values.
const std::vector<std::int64_t> kInts = {0, 1, -1, 2, 7, -3, 42, kMin, kMax, 1000000};
// Doubles with both signed zeros, both NaN signs, infinities, the smallest subnormal, values just
// past the int64 range (about 9.22e18) on both sides, and 0.1 + 0.2, whose shortest text is longer
// than that of 0.3.
const std::vector<double> kDoubles = {0.0, -0.0, 1.0, 0.25, 2.9, -2.9, kNaN, -kNaN, kInf, -kInf,
                                      1e300, 5e-324, 1.0000001, 9.3e18, -9.3e18, 0.1 + 0.2};

// Each of the `length` characters is picked from kAlphabet by an index drawn from the input, so a
// length of 0 gives the empty string.
std::string text_of(Bytes& in, std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s.push_back(kAlphabet[in.below(kAlphabet.size())]);
    return s;
}

// One byte b is drawn first. A string's length is b % 9, so 0 to 8 characters. For INT64 and
// FLOAT64 an odd b picks from the tables and an even b takes a whole word from the input; bit_cast
// can then give any double, including NaNs with payloads and subnormals. For example b = 7 gives a
// kInts entry, while b = 6 gives a raw word. BOOL takes the low bit of b.
CellValue value_of(Bytes& in, DType dtype) {
    const std::uint8_t b = in.byte();
    switch (dtype) {
        case DType::STRING: return text_of(in, b % 9);
        case DType::INT64: return b & 1 ? kInts[in.below(kInts.size())] : static_cast<std::int64_t>(in.word());
        case DType::FLOAT64: return b & 1 ? kDoubles[in.below(kDoubles.size())] : std::bit_cast<double>(in.word());
        case DType::BOOL: return (b & 1) != 0;
        default: return std::int64_t{1};  // into a NULL_TYPE column: a row whose null flag is clear
    }
}

// The placeholder-free storage of one column: a value at every row, nulls included.
template <class T>
std::vector<T> values_of(const std::vector<CellValue>& cells, Bytes& in, DType dtype) {
    std::vector<T> out;
    for (const auto& c : cells) {
        // A null row (variant index 0) gets a fresh value drawn for its type, so the storage under
        // the mask holds a stray value there that the column must ignore.
        const CellValue v = c.index() == 0 ? value_of(in, dtype) : c;
        out.push_back(std::get<T>(v));
    }
    return out;
}

// A row is null where in.below(4) is 0. Without raw_storage, or for a column of no type (which has
// no value storage), the column is built one cell at a time. Otherwise it goes through the storage
// constructor with a mask that marks the null rows.
Column column_of(Bytes& in, const std::string& name, DType dtype, std::size_t rows, bool raw_storage) {
    std::vector<CellValue> cells;
    for (std::size_t r = 0; r < rows; ++r) {
        if (in.below(4) == 0) cells.emplace_back();
        else cells.push_back(value_of(in, dtype));
    }
    if (!raw_storage || dtype == DType::NULL_TYPE) {
        Column c(name, dtype);
        for (const auto& v : cells) c.push_back(v);
        return c;
    }
    // True marks a null row, in step with the values that values_of builds.
    std::vector<bool> mask;
    for (const auto& v : cells) mask.push_back(v.index() == 0);
    switch (dtype) {
        case DType::STRING: return Column(name, dtype, values_of<std::string>(cells, in, dtype), mask);
        case DType::INT64: return Column(name, dtype, values_of<std::int64_t>(cells, in, dtype), mask);
        case DType::FLOAT64: return Column(name, dtype, values_of<double>(cells, in, dtype), mask);
        // The default is BOOL, since NULL_TYPE returned above.
        default: return Column(name, dtype, values_of<bool>(cells, in, dtype), mask);
    }
}

// A CSV file from memory; nullopt when the reader rejects it.
std::optional<Frame> read_csv(std::string_view bytes, bool header) {
    // The reader takes a path, so the bytes go into an anonymous memory file and are read back
    // through its /proc/self/fd entry.
    const int fd = ::memfd_create("tolvi_fuzz_clean", MFD_CLOEXEC);
    check(fd >= 0, "memfd_create failed");
    std::optional<Frame> out;
    // A short write skips the input. A runtime_error from the reader also leaves nullopt, so the
    // caller drops the input. Any other exception is not caught and ends the run.
    if (::write(fd, bytes.data(), bytes.size()) == static_cast<::ssize_t>(bytes.size())) {
        CsvConfig config;
        config.has_header = header;
        try {
            out = CsvReader(config).read("/proc/self/fd/" + std::to_string(fd));
        } catch (const std::runtime_error&) {
        }
    }
    ::close(fd);
    // nullopt here means either a short write or a reader error.
    return out;
}

// A nullopt subset selects every column. A list is mapped name by name through column_index, so a
// repeated name gives a repeated position, and an empty list selects nothing.
std::vector<std::size_t> positions_of(const Frame& f, const Subset& subset) {
    std::vector<std::size_t> out;
    if (!subset) {
        for (std::size_t i = 0; i < f.num_cols(); ++i) out.push_back(i);
    } else {
        for (const auto& name : *subset) out.push_back(f.column_index(name));
    }
    return out;
}

// A linear search, which is enough for the few positions a subset holds.
bool selected(const std::vector<std::size_t>& positions, std::size_t c) {
    return std::find(positions.begin(), positions.end(), c) != positions.end();
}

// Columns are compared by their described text, which covers name, type, null flags and values at
// once.
std::string column_text(const Column& c) { return fuzz_support::describe(c); }

// Runs every cleaning operation against one frame that it holds by reference. When consistent_ is
// false, one column's type label does not fit its storage. Results then go unchecked, and the
// type-mismatch logic_error is the only failure allowed.
class Checker {
public:
    Checker(const Frame& frame, bool consistent) : f_(frame), consistent_(consistent) {}

    // Three subsets are tried: every column, the empty list, and, when there are columns, up to
    // three drawn names that may repeat. Fill, rename, cast and the error checks follow. The
    // frame's text is compared at the end against its text from the start.
    void run(Bytes& in) {
        // The unchecked form is used because the frame may be one whose label and storage
        // disagree.
        const std::string before = fuzz_support::describe_unchecked(f_);
        std::vector<Subset> subsets = {std::nullopt, std::vector<std::string>{}};
        if (f_.num_cols() != 0) {
            const auto names = f_.column_names();
            std::vector<std::string> some;
            for (std::size_t i = 0, n = in.below(4); i < n; ++i) some.push_back(names[in.below(names.size())]);
            subsets.push_back(some);
        }
        for (const auto& s : subsets) {
            drop_nulls_case(s);
            // "first" must run before "last" and "none", because it sets firsts_, which those two
            // compare against.
            for (const char* keep : {"first", "last", "none"}) drop_duplicates_case(s, keep);
            strip_case(s);
            for (const char* mode : {"lower", "upper", "title"}) case_case(s, mode);
            unicode_cases(s);
        }
        fill_cases(in, subsets);
        rename_cases(in);
        cast_cases(in);
        errors();
        check(fuzz_support::describe_unchecked(f_) == before, "an operation changed its input frame");
    }

private:
    // Runs op; a logic_error for the column whose type label was changed is
    // the one other outcome allowed.
    template <class Op>
    std::optional<Frame> attempt(Op&& op, std::string_view what) {
        // std::invalid_argument and std::out_of_range both derive from logic_error, so any such
        // throw fails the run unless it is the type-mismatch message on an inconsistent frame. A
        // runtime_error is not caught here.
        try {
            Frame out = op();
            if (consistent_) fuzz_support::check_frame(out);
            return out;
        } catch (const std::logic_error& e) {
            // The message is matched exactly, so a change to it in the library turns into a
            // failure here.
            const bool mismatch = std::string_view(e.what()) == "Column type inconsistency: dtype does not match data variant";
            if (consistent_ || !mismatch) fail(what, std::string("threw ") + e.what());
        }
        return std::nullopt;
    }

    // The message of the exception op throws (of the expected kind).
    template <class Exception, class Op>
    void expect_error(Op&& op, std::string_view message, std::string_view what) {
        // Returns only when op throws Exception with the expected message, or the type-mismatch
        // message on an inconsistent frame. A return from op falls through to "threw nothing".
        try {
            op();
        } catch (const Exception& e) {
            // A NUL byte a column name may hold is written \x00, so that what() is whole.
            std::string expected;
            // For example, a name "a\0b" is expected in the message as "a\\x00b".
            for (const char c : message) {
                if (c == '\0') expected += "\\x00";
                else expected += c;
            }
            if (std::string_view(e.what()) == expected) return;
            const bool mismatch = std::string_view(e.what()) == "Column type inconsistency: dtype does not match data variant";
            if (!consistent_ && mismatch) return;
            fail(what, std::string("threw ") + e.what());
        } catch (const std::logic_error& e) {
            if (!consistent_ && std::string_view(e.what()) == "Column type inconsistency: dtype does not match data variant") return;
            fail(what, std::string("threw ") + e.what());
        }
        fail(what, "threw nothing");
    }

    // `rows` is passed in because each operation keeps a different number of rows, while names and
    // types must match the source column by column.
    void same_shape(const Frame& out, std::uint64_t rows, std::string_view what) const {
        check(out.num_cols() == f_.num_cols(), what, "another number of columns");
        check(out.num_rows() == rows, what, "another number of rows");
        for (std::size_t c = 0; c < f_.num_cols(); ++c) {
            check(out.column(c).name() == f_.column(c).name(), what, "another column name");
            check(out.column(c).dtype() == f_.column(c).dtype(), what, "another column type");
        }
    }

    // out holds the source rows `rows`, in order.
    void holds_rows(const Frame& out, const std::vector<std::size_t>& rows, std::string_view what) const {
        // Checks each kept cell against the source row it came from, column by column.
        same_shape(out, rows.size(), what);
        for (std::size_t c = 0; c < f_.num_cols(); ++c)
            for (std::size_t j = 0; j < rows.size(); ++j)
                check(same_cell(out.column(c).at(j), f_.column(c).at(rows[j])), what, "a kept row changed");
    }

    // Compares row i of a with row j of b across all of a's columns through same_cell.
    bool same_row(const Frame& a, std::size_t i, const Frame& b, std::size_t j) const {
        for (std::size_t c = 0; c < a.num_cols(); ++c)
            if (!same_cell(a.column(c).at(i), b.column(c).at(j))) return false;
        return true;
    }

    // The expected rows are those with no null in any selected column. With the empty list nothing
    // is selected, so every row must survive, and with nullopt a null anywhere drops the row.
    void drop_nulls_case(const Subset& subset) {
        const auto out = attempt([&] { return drop_nulls(f_, subset); }, "drop_nulls failed");
        if (!out || !consistent_) return;
        const auto positions = positions_of(f_, subset);
        std::vector<std::size_t> rows;
        for (std::size_t r = 0; r < f_.num_rows(); ++r) {
            bool any = false;
            for (const auto p : positions) any = any || f_.column(p).is_null(r);
            if (!any) rows.push_back(r);
        }
        holds_rows(*out, rows, "drop_nulls kept other rows");
    }

    // The scan is greedy. Each output row must match some source row at or after the one matched
    // before it, so an invented row or a reordering leaves r past the end. The value of keep is
    // only recorded when firsts_ is set.
    void drop_duplicates_case(const Subset& subset, const std::string& keep) {
        const auto out = attempt([&] { return drop_duplicates(f_, subset, keep); }, "drop_duplicates failed");
        if (!out || !consistent_) return;
        same_shape(*out, out->num_rows(), "drop_duplicates changed the columns");
        // The kept rows are source rows, in source order.
        std::size_t r = 0;
        for (std::size_t j = 0; j < out->num_rows(); ++j, ++r) {
            while (r < f_.num_rows() && !same_row(*out, j, f_, r)) ++r;
            check(r < f_.num_rows(), "drop_duplicates made a row or changed the order", keep);
        }
        // The groups are those of the source, so the survivors count the same
        // either way, and a second pass finds nothing to drop.
        if (keep == "first") {
            // Recorded for the "last" and "none" calls that follow in run.
            firsts_ = out->num_rows();
        } else if (keep == "last") {
            check(out->num_rows() == firsts_, "drop_duplicates keeps more rows with 'last' than with 'first'");
        } else {
            check(out->num_rows() <= firsts_, "drop_duplicates keeps more rows with 'none' than with 'first'");
        }
        // A second pass over its own result must keep every row.
        const auto again = attempt([&] { return drop_duplicates(*out, subset, keep); }, "drop_duplicates failed");
        check(again && again->num_rows() == out->num_rows(), "drop_duplicates found duplicates in its own result", keep);
    }

    // Cells of columns an operation must leave alone are unchanged.
    void untouched(const Frame& out, std::size_t c, std::string_view what) const {
        // The expected and got texts are built only inside the message lambda when the check
        // fails, and are compared here in full.
        const std::string want = column_text(f_.column(c));
        const std::string got = column_text(out.column(c));
        check(got == want, what, [&] { return "--- expected\n" + want + "--- got\n" + got; });
    }

    template <class Expected>
    void rewritten(const Frame& out, const Subset& subset, Expected&& expected, std::string_view what) {
        // Only non-null cells of selected STRING columns are mapped. Every other column must keep
        // its exact text, and null flags must not move.
        same_shape(out, f_.num_rows(), what);
        const auto positions = positions_of(f_, subset);
        for (std::size_t c = 0; c < f_.num_cols(); ++c) {
            const Column& src = f_.column(c);
            if (!selected(positions, c) || src.dtype() != DType::STRING) {
                untouched(out, c, what);
                continue;
            }
            for (std::size_t r = 0; r < src.size(); ++r) {
                check(out.column(c).is_null(r) == src.is_null(r), what, "a null flag changed");
                if (src.is_null(r)) continue;
                const std::string want = expected(std::get<std::string>(src.at(r)));
                check(std::get<std::string>(out.column(c).at(r)) == want, what, want);
            }
        }
    }

    // The expected result strips only space, tab, LF and CR. The \v and \f in kAlphabet must
    // survive, so "\v a \t" gives "\v a".
    void strip_case(const Subset& subset) {
        const auto out = attempt([&] { return strip_whitespace(f_, subset); }, "strip_whitespace failed");
        if (!out || !consistent_) return;
        rewritten(*out, subset, [](const std::string& s) {
            const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
            std::size_t b = 0, e = s.size();
            while (b < e && space(s[b])) ++b;
            while (e > b && space(s[e - 1])) --e;
            return s.substr(b, e - b);
        }, "strip_whitespace gave another text");
    }

    // The expected mapping is ASCII only, so bytes from 0x80 upward stay as they are. In title
    // mode, space, \t through \r, '-', '.', '/' and '_' start a word, and any other byte, digits
    // and apostrophes included, ends the capital. For example, "aB-c'd" gives "Ab-C'd".
    void case_case(const Subset& subset, const std::string& mode) {
        const auto out = attempt([&] { return normalize_case(f_, subset, mode); }, "normalize_case failed");
        if (!out || !consistent_) return;
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        rewritten(*out, subset, [&](std::string s) {
            bool next_capital = true;
            for (char& c : s) {
                if (mode == "lower") {
                    c = lower(c);
                } else if (mode == "upper") {
                    c = upper(c);
                } else if (c == ' ' || (c >= '\t' && c <= '\r') || c == '-' || c == '.' || c == '/' || c == '_') {
                    next_capital = true;
                } else {
                    c = next_capital ? upper(c) : lower(c);
                    next_capital = false;
                }
            }
            return s;
        }, "normalize_case gave another text");
    }

    // With Unicode rules: each cell as the per-character loops give it (the
    // column operations take byte-wise paths for ASCII texts).
    void unicode_cases(const Subset& subset) {
        // The extra true argument asks for Unicode rules, and the expected text comes from the
        // detail helpers applied to each cell.
        const auto stripped = attempt([&] { return strip_whitespace(f_, subset, true); }, "strip_whitespace failed");
        if (stripped && consistent_) {
            rewritten(*stripped, subset, [](const std::string& s) { return std::string(tolvi::detail::strip_unicode(s)); },
                      "unicode strip_whitespace gave another text");
        }
        const std::pair<const char*, tolvi::detail::CaseMapping> modes[] = {
            {"lower", tolvi::detail::CaseMapping::lower},
            {"upper", tolvi::detail::CaseMapping::upper},
            {"title", tolvi::detail::CaseMapping::title}};
        // Plain names, not structured bindings: clang 14 cannot capture those in a lambda.
        for (const auto& entry : modes) {
            const char* mode = entry.first;
            const tolvi::detail::CaseMapping mapping = entry.second;
            const auto out = attempt([&] { return normalize_case(f_, subset, mode, true); }, "normalize_case failed");
            if (!out || !consistent_) continue;
            // One scratch buffer serves every cell. Each result is copied into a std::string at
            // once, before the next cell reuses the buffer.
            std::string scratch;
            rewritten(*out, subset, [&](const std::string& s) {
                return std::string(tolvi::detail::map_case_unicode(s, mapping, scratch));
            }, "unicode normalize_case gave another text");
        }
    }

    // An invalid_argument must carry the incompatible-value message. Any other logic_error is
    // allowed only on an inconsistent frame.
    void fill_case(const CellValue& value, const Subset& subset) {
        std::optional<Frame> out;
        try {
            out = fill_nulls(f_, value, subset);
            if (consistent_) fuzz_support::check_frame(*out);
        } catch (const std::invalid_argument& e) {
            check(std::string_view(e.what()) == "Fill value is incompatible with target column type",
                  "fill_nulls threw another message", e.what());
            return;
        } catch (const std::logic_error& e) {
            check(!consistent_, "fill_nulls failed", e.what());
            return;
        }
        if (!consistent_) return;
        same_shape(*out, f_.num_rows(), "fill_nulls changed the columns");
        const auto positions = positions_of(f_, subset);
        for (std::size_t c = 0; c < f_.num_cols(); ++c) {
            const Column& src = f_.column(c);
            const Column& got = out->column(c);
            if (!selected(positions, c)) {
                untouched(*out, c, "fill_nulls changed a column it was not to fill");
                continue;
            }
            if (value.index() == 0) {
                // Rebuilt from its cells: a row of a column of no type that
                // was not flagged null reads as null, and is flagged so now.
                for (std::size_t r = 0; r < src.size(); ++r)
                    check(same_cell(got.at(r), src.at(r)), "fill_nulls with a null changed a cell");
                continue;
            }
            // A non-null fill into a column of no type must have thrown, so reaching here with one
            // is a failure.
            check(src.dtype() != DType::NULL_TYPE, "fill_nulls filled a column of no type");
            // The filled value may be converted to the column's type, so later fills are compared
            // with the first one written rather than with `value`.
            std::optional<CellValue> fill;
            for (std::size_t r = 0; r < src.size(); ++r) {
                check(!got.is_null(r), "fill_nulls left a null");
                if (!src.is_null(r)) {
                    check(same_cell(got.at(r), src.at(r)), "fill_nulls changed a value");
                } else if (!fill) {
                    fill = got.at(r);
                } else {
                    check(same_cell(got.at(r), *fill), "fill_nulls filled one column with two values");
                }
            }
        }
    }

    // The values cover a null, texts with spaces, numeric-looking texts (exponent, NaN, negative
    // zero, an int64 overflow, hex), both booleans, every table integer and double, and one drawn
    // text. Each is tried on the first subset (every column) and the last (the drawn list, or the
    // empty list when there are no columns).
    void fill_cases(Bytes& in, const std::vector<Subset>& subsets) {
        std::vector<CellValue> values = {CellValue{}, std::string("7"), std::string(" 7"), std::string("7 "),
                                         std::string("x"), std::string("TRUE"), std::string("0"), std::string("1e3"),
                                         std::string("nan"), std::string(""), std::string("-0"),
                                         std::string("99999999999999999999"), std::string("0x1A"), true, false};
        for (const auto i : kInts) values.emplace_back(i);
        for (const auto d : kDoubles) values.emplace_back(d);
        values.push_back(text_of(in, in.below(6)));
        for (const auto& v : values) {
            fill_case(v, subsets.front());
            fill_case(v, subsets.back());
        }
    }

    // One to three entries are drawn. A repeated key keeps its last target, and targets from
    // kNames may collide with existing names. A key no column has must be ignored.
    void rename_cases(Bytes& in) {
        if (f_.num_cols() == 0) return;
        const auto names = f_.column_names();
        NameMap mapping;
        for (std::size_t i = 0, n = 1 + in.below(3); i < n; ++i)
            mapping[names[in.below(names.size())]] = kNames[in.below(kNames.size())];
        mapping["no such column"] = "x";
        const auto out = attempt([&] { return rename_columns(f_, mapping); }, "rename_columns failed");
        if (!out || !consistent_) return;
        check(out->num_cols() == f_.num_cols(), "rename_columns changed the number of columns");
        for (std::size_t c = 0; c < f_.num_cols(); ++c) {
            // Lookup is by name, so every column sharing a mapped name must take the new name.
            const auto it = mapping.find(names[c]);
            check(out->column(c).name() == (it == mapping.end() ? names[c] : it->second), "rename_columns gave another name");
            // Restoring the old name lets the whole-column text compare only the cells.
            Column back = out->column(c);
            back.set_name(names[c]);
            check(column_text(back) == column_text(f_.column(c)), "rename_columns changed cells");
        }
    }

    // A column missing from the map must be unchanged. A cast column must take the target type and
    // keep its rows and null flags. A string cast must give cell_to_text of each value, and a bool
    // cast must give no new nulls. A cast to a column's own type keeps its cells, except for
    // FLOAT64, which is not compared.
    void cast_check(const Frame& out, const NameMap& mapping) {
        same_shape_names(out);
        for (std::size_t c = 0; c < f_.num_cols(); ++c) {
            const Column& src = f_.column(c);
            const Column& got = out.column(c);
            const auto it = mapping.find(src.name());
            if (it == mapping.end()) {
                untouched(out, c, "cast_types changed a column it was not to cast");
                continue;
            }
            const DType target = dtype_from_string(it->second);
            check(got.dtype() == target, "cast_types gave another type", it->second);
            check(got.size() == src.size(), "cast_types changed the number of rows");
            for (std::size_t r = 0; r < src.size(); ++r) {
                if (src.is_null(r)) {
                    check(got.is_null(r), "cast_types filled a null");
                    continue;
                }
                const CellValue v = src.at(r);
                if (target == DType::STRING) {
                    check(!got.is_null(r) && std::get<std::string>(got.at(r)) == cell_to_text(v),
                          "a cast to string gave another text", cell_to_text(v));
                } else if (target == DType::BOOL) {
                    check(!got.is_null(r), "a cast to bool gave a null");
                }
                if (target == src.dtype() && target != DType::FLOAT64)
                    check(same_cell(got.at(r), v), "a cast to a column's own type changed a cell");
            }
        }
    }

    // Types are left out because a cast changes them.
    void same_shape_names(const Frame& out) const {
        check(out.num_cols() == f_.num_cols() && out.num_rows() == f_.num_rows(), "cast_types changed the shape");
        for (std::size_t c = 0; c < f_.num_cols(); ++c)
            check(out.column(c).name() == f_.column(c).name(), "cast_types changed a name");
    }

    // Each target is tried on every column, then on a drawn map of one to three entries.
    // Consistent frames also go through text and back, and then through the whole-text checks.
    void cast_cases(Bytes& in) {
        const auto names = f_.column_names();
        static const std::vector<std::string> kTargets = {"string", "int64", "float64", "bool"};
        for (const auto& target : kTargets) {
            NameMap all;
            for (const auto& n : names) all[n] = target;
            const auto out = attempt([&] { return cast_types(f_, all); }, "cast_types failed");
            if (out && consistent_) cast_check(*out, all);
        }
        if (names.empty()) return;
        NameMap some;
        for (std::size_t i = 0, n = 1 + in.below(3); i < n; ++i) some[names[in.below(names.size())]] = kTargets[in.below(4)];
        const auto out = attempt([&] { return cast_types(f_, some); }, "cast_types failed");
        if (out && consistent_) cast_check(*out, some);
        // Integers survive a trip through text.
        if (!consistent_) return;
        NameMap to_text, to_int;
        for (const auto& n : names) {
            to_text[n] = "string";
            to_int[n] = "int64";
        }
        // These casts are not wrapped in attempt, so any exception from them is not caught and
        // ends the run.
        const Frame text = cast_types(f_, to_text);
        const Frame back = cast_types(text, to_int);
        for (std::size_t c = 0; c < f_.num_cols(); ++c) {
            // Only int64 columns are held to a round trip here, since other types need not survive
            // this one.
            if (f_.column(c).dtype() != DType::INT64) continue;
            check(column_text(back.column(c)) == column_text(f_.column(c)), "an integer column changed through text");
        }
        whole_text_cases(to_text);
    }

    // The whole-text rules: "raise" throws exactly where "null" makes a
    // value null, and agrees with it otherwise; numbers survive a trip
    // through their shortest text.
    void whole_text_cases(const NameMap& to_text) {
        // lost records whether a non-null source cell became null under NULLS. RAISE must then
        // throw invalid_argument exactly when lost is set, and otherwise give the same text as
        // NULLS.
        for (const char* target : {"string", "int64", "float64", "bool"}) {
            NameMap all;
            for (const auto& [name, unused] : to_text) all[name] = target;
            const Frame nulls = cast_types(f_, all, CastErrors::NULLS);
            fuzz_support::check_frame(nulls);
            same_shape_names(nulls);
            bool lost = false;
            for (std::size_t c = 0; c < f_.num_cols(); ++c) {
                for (std::size_t r = 0; r < f_.num_rows(); ++r) {
                    if (f_.column(c).is_null(r)) check(nulls.column(c).is_null(r), "a whole-text cast filled a null");
                    else lost = lost || nulls.column(c).is_null(r);
                }
            }
            try {
                const Frame raised = cast_types(f_, all, CastErrors::RAISE);
                check(!lost, "errors=raise passed over a value that errors=null made null", target);
                check(fuzz_support::describe(raised) == fuzz_support::describe(nulls), "errors=raise and null differ", target);
            } catch (const std::invalid_argument&) {
                check(lost, "errors=raise threw where errors=null lost nothing", target);
            }
        }
        // Numbers go to text under NULLS and back to their own type one column at a time. A NaN
        // only has to come back non-null.
        const Frame text = cast_types(f_, to_text, CastErrors::NULLS);
        for (std::size_t c = 0; c < f_.num_cols(); ++c) {
            const DType type = f_.column(c).dtype();
            if (type != DType::INT64 && type != DType::FLOAT64) continue;
            // Only this column is cast back, named by the text form of its own type.
            const NameMap back_to = {{f_.column(c).name(), dtype_to_string(type)}};
            const Frame back = cast_types(text, back_to, CastErrors::NULLS);
            const Column& got = back.column(c);
            for (std::size_t r = 0; r < f_.num_rows(); ++r) {
                if (f_.column(c).is_null(r)) continue;
                const CellValue v = f_.column(c).at(r);
                const bool nan = type == DType::FLOAT64 && std::isnan(std::get<double>(v));
                check(!got.is_null(r) && (nan || same_cell(got.at(r), v)), "a number changed through its shortest text");
            }
        }
    }

    // '!' is appended until the name is absent, so a frame that already has "no such column" is
    // tested with "no such column!". The missing-column error must win over a bad keep or mode,
    // and "First" and "Lower" must be rejected, since the check is case-sensitive.
    void errors() {
        std::string absent = "no such column";
        while (f_.has_column(absent)) absent += "!";
        const Subset missing = std::vector<std::string>{absent};
        const std::string not_found = "Column not found: " + absent;
        expect_error<std::out_of_range>([&] { drop_nulls(f_, missing); }, not_found, "drop_nulls: missing column");
        expect_error<std::out_of_range>([&] { drop_duplicates(f_, missing, "bad"); }, not_found,
                                        "drop_duplicates: missing column before a bad keep");
        expect_error<std::invalid_argument>([&] { drop_duplicates(f_, std::nullopt, "First"); },
                                            "keep must be 'first', 'last', or 'none'", "drop_duplicates: bad keep");
        expect_error<std::out_of_range>([&] { fill_nulls(f_, std::string("x"), missing); }, not_found,
                                        "fill_nulls: missing column");
        expect_error<std::out_of_range>([&] { strip_whitespace(f_, missing); }, not_found, "strip_whitespace: missing column");
        expect_error<std::out_of_range>([&] { normalize_case(f_, missing, "bad"); }, not_found,
                                        "normalize_case: missing column before a bad mode");
        expect_error<std::invalid_argument>([&] { normalize_case(f_, std::nullopt, "Lower"); },
                                            "case must be 'lower', 'upper', or 'title'", "normalize_case: bad mode");
        // The cast check needs a column to name in its message.
        if (f_.num_cols() == 0) return;
        NameMap bad;
        for (const auto& n : f_.column_names()) bad[n] = "Int64";
        expect_error<std::invalid_argument>([&] { cast_types(f_, bad); },
                                            "Unknown target dtype for column '" + f_.column(0).name() + "': Int64",
                                            "cast_types: bad target");
    }

    // A reference: the frame must outlive the Checker, as *frame does in the entry point.
    const Frame& f_;
    bool consistent_;
    // The row count kept by drop_duplicates with "first", reset for each subset by that call.
    std::uint64_t firsts_ = 0;
};

}  // namespace

// Byte 0 chooses how the frame is built, and later bytes feed the frame and the Checker's draws. A
// CSV that the reader rejects ends the input early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    const std::uint8_t how = in.byte();
    std::optional<Frame> frame;
    if ((how & 1) != 0) {
        frame = read_csv(in.rest(), (how & 2) != 0);
        if (!frame) return 0;
    } else {
        std::vector<Column> columns;
        const std::size_t width = 1 + in.below(5);
        // Beyond 64 rows a null mask takes more than one word.
        const std::size_t rows = in.below(25) + 64 * in.below(3);
        for (std::size_t c = 0; c < width; ++c) {
            // One of the five types, so column types vary across the frame.
            const auto dtype = static_cast<DType>(in.below(5));
            columns.push_back(column_of(in, kNames[in.below(kNames.size())], dtype, rows, (how & 4) != 0));
        }
        frame.emplace(std::move(columns));
    }
    bool consistent = true;
    // The label drawn may equal the column's own, in which case the frame stays consistent. The
    // frame is then rebuilt with the relabelled column in place.
    if ((how & 8) != 0 && frame->num_cols() != 0) {
        std::vector<Column> columns(frame->columns().begin(), frame->columns().end());
        Column& odd = columns[in.below(columns.size())];
        const auto label = static_cast<DType>(in.below(6));  // 5 is outside the enumeration
        if (label != odd.dtype()) {
            odd.set_dtype(label);
            consistent = false;
        }
        frame.emplace(std::move(columns));
    }
    // The rest of the input drives the Checker's draws.
    Checker(*frame, consistent).run(in);
    return 0;
}
