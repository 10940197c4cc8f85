// The run of an operation: threads, stopping between pieces of work, progress
// reports; the cleaning operations on several threads against one thread; an
// operation on a copy of a frame while the frame's column is appended to.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "clean/row_ranges.hpp"
#include "core/parallel.hpp"
#include "core/run_control.hpp"
#include "test_support.hpp"
#include "tolvi/cleaning.hpp"
#include "tolvi/csv_reader.hpp"
#include "tolvi/equality.hpp"
#include "tolvi/run_control.hpp"

namespace {

using namespace tolvi;
using std::chrono::milliseconds;

// A zero interval makes every checkpoint call the check, which the tests below rely on to count
// calls exactly.
RunOptions checked_every_time(std::function<bool()> check) {
    RunOptions options;
    options.check = std::move(check);
    options.check_interval = milliseconds(0);
    return options;
}

// With no RunScope active, the thread count reads as 1, and checkpoints and progress reports
// neither throw nor call anything.
TEST(RunControl, OutsideAScopeNothingIsCheckedOrReported) {
    EXPECT_EQ(detail::run_threads(), 1u);
    EXPECT_NO_THROW(detail::checkpoint());
    EXPECT_NO_THROW(detail::check_now());
    EXPECT_NO_THROW(detail::report_progress(1, 2));
}

TEST(RunControl, ACheckThatSaysStopThrowsInterruptedFromThenOn) {
    int checks = 0;
    // The check is true only on its third call, so the first two checkpoints pass and the third
    // throws.
    const RunScope scope(checked_every_time([&] { return ++checks == 3; }));
    EXPECT_NO_THROW(detail::checkpoint());
    EXPECT_NO_THROW(detail::checkpoint());
    EXPECT_THROW(detail::checkpoint(), Interrupted);
    EXPECT_THROW(detail::checkpoint(), Interrupted);  // stopped: the check is not asked again
    EXPECT_EQ(checks, 3);
}

TEST(RunControl, TheCheckRunsAtMostOncePerInterval) {
    int checks = 0;
    RunOptions options;
    // `++checks < 0` is never true, so the check only counts its calls and never asks to stop.
    options.check = [&] { return ++checks < 0; };
    // A one-minute interval is far longer than 1000 checkpoints take, so no checkpoint calls the
    // check. check_now calls it regardless of the interval.
    options.check_interval = milliseconds(60'000);
    const RunScope scope(std::move(options));
    for (int i = 0; i < 1000; ++i) detail::checkpoint();
    EXPECT_EQ(checks, 0);
    detail::check_now();  // a broken-off system call asks at once
    EXPECT_EQ(checks, 1);
}

TEST(RunControl, ScopesNestAndThreadsDefaultToOne) {
    RunOptions outer;
    outer.threads = 3;
    // An inner scope's settings hold while it lives, and the outer ones come back when it ends. A
    // thread count of 0 reads as 1.
    const RunScope a(outer);
    EXPECT_EQ(detail::run_threads(), 3u);
    {
        RunOptions inner;
        inner.threads = 0;
        const RunScope b(inner);
        EXPECT_EQ(detail::run_threads(), 1u);
    }
    EXPECT_EQ(detail::run_threads(), 3u);
    // Another thread has no run unless it joins one.
    unsigned seen = 0;
    // Run state belongs to each thread, so a new thread sees the default of 1.
    std::thread([&] { seen = detail::run_threads(); }).join();
    EXPECT_EQ(seen, 1u);
}

TEST(RunControl, AThreadBudgetSetsTheRunsThreadsForItsScope) {
    {
        const detail::ThreadBudget alone(4);  // outside a run: a run of its own
        EXPECT_EQ(detail::run_threads(), 4u);
    }
    EXPECT_EQ(detail::run_threads(), 1u);
    int checks = 0;
    RunOptions options;
    options.threads = 2;
    options.check = [&] { return ++checks < 0; };
    const RunScope scope(std::move(options));
    {
        // Inside a run, a budget changes only the thread count. The run's check from `options`
        // still answers check_now, and the count of 2 returns when the budget ends.
        const detail::ThreadBudget inner(3);
        EXPECT_EQ(detail::run_threads(), 3u);
        detail::check_now();  // the run's own check still runs
        EXPECT_EQ(checks, 1);
    }
    EXPECT_EQ(detail::run_threads(), 2u);
}

TEST(RunControl, ThreadCountsBelowOneAreRefused) {
    // Both 0 and -1 must throw invalid_argument with exactly this text. FAIL is reached only if
    // the call returns.
    for (const std::int64_t threads : {0, -1}) {
        try {
            detail::checked_threads(threads);
            FAIL() << threads;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "threads must be at least 1");
        }
    }
    EXPECT_EQ(detail::checked_threads(7), 7u);
    CsvConfig config;
    config.threads = 0;
    // A CSV read with 0 threads is refused with invalid_argument as well.
    EXPECT_THROW(CsvReader(config).read_bytes("a\n1\n"), std::invalid_argument);
}

TEST(RunControl, ProgressIsReportedOnTheCallingThreadOnly) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    RunOptions options;
    options.progress = [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); };
    options.progress_interval = milliseconds(0);
    const RunScope scope(std::move(options));
    detail::report_progress(5, 10);
    // RunShare lets another thread join the run. The 7 of 10 reported from the joined thread is
    // dropped, and only the 5 of 10 from the scope's own thread reaches the callback.
    const detail::RunShare share;
    std::thread([&] {
        const detail::RunShare::Enter joined(share);
        detail::report_progress(7, 10);
    }).join();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_pair(std::uint64_t{5}, std::uint64_t{10}));
}

class StoppedLoop : public ::testing::TestWithParam<unsigned> {};

TEST_P(StoppedLoop, WorkersStopAtTheirNextStep) {
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> ran{0};
    const RunScope scope(checked_every_time([&] { return stop.load(); }));
    // Steps long enough that the calling thread, which alone runs the check,
    // takes its next step before the helpers have run them all.
    EXPECT_THROW(detail::parallel_for(20'000, GetParam(),
                                      [&](std::size_t i) {
                                          // Step 10 sets the flag. The check then returns true at
                                          // a later checkpoint of the calling thread, and
                                          // Interrupted ends the loop.
                                          if (i == 10) stop = true;
                                          std::this_thread::sleep_for(std::chrono::microseconds(50));
                                          ran.fetch_add(1);
                                      }),
                 Interrupted);
    // Fewer than 20000 completed steps shows that helper threads stopped too.
    EXPECT_LT(ran.load(), 20'000u);
}

TEST_P(StoppedLoop, ALoopFailsWithTheErrorOfItsFirstFailingStep) {
    for (int round = 0; round < 20; ++round) {
        try {
            // Step 7 sleeps before throwing, so step 40 usually throws first in time. The loop
            // must still rethrow step 7's out_of_range, the failure with the lower index. Twenty
            // rounds vary the timing.
            detail::parallel_loop(64, GetParam(), [](std::size_t i) {
                if (i == 40) throw std::invalid_argument("step 40");
                if (i == 7) {
                    std::this_thread::sleep_for(milliseconds(1));
                    throw std::out_of_range("step 7");
                }
            });
            // This line is reached only if no step threw. An invalid_argument from step 40 escapes
            // the catch and fails the test.
            FAIL() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "step 7");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, StoppedLoop, ::testing::Values(1u, 2u, 4u));

// Writes a header of a,b,c and `rows` data rows. For example, i = 100 gives "100,name 3,9.5",
// since 100 % 97 = 3 and 100 % 13 = 9.
std::string long_csv(std::size_t rows) {
    std::string text = "a,b,c\n";
    for (std::size_t i = 0; i < rows; ++i)
        text += std::to_string(i) + ",name " + std::to_string(i % 97) + "," + std::to_string(i % 13) + ".5\n";
    return text;
}

TEST(RunControl, AStoppedReadReturnsNothing) {
    const test_support::TempCsv file(long_csv(200'000));
    int checks = 0;
    // The check says stop on its second call, so the read throws Interrupted instead of returning
    // a frame, after exactly two checks.
    const RunScope scope(checked_every_time([&] { return ++checks == 2; }));
    EXPECT_THROW(CsvReader(CsvConfig{}).read(file.path()), Interrupted);
    EXPECT_EQ(checks, 2);
}

TEST(RunControl, AReadReportsTheBytesReadOfTheFilesSize) {
    const std::string text = long_csv(200'000);
    const test_support::TempCsv file(text);
    std::vector<std::uint64_t> done;
    RunOptions options;
    options.progress = [&](std::uint64_t d, std::uint64_t total) {
        // Every report gives the file's size in bytes as the total. The done values must never go
        // down and must not pass that size.
        EXPECT_EQ(total, text.size());
        done.push_back(d);
    };
    options.progress_interval = milliseconds(0);
    const RunScope scope(std::move(options));
    const Frame frame = CsvReader(CsvConfig{}).read(file.path());
    EXPECT_EQ(frame.num_rows(), 200'000u);
    ASSERT_FALSE(done.empty());
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_LE(done.back(), text.size());
}

// ---- several threads against one -------------------------------------------

Column random_column(std::mt19937_64& rng, const std::string& name, std::size_t rows) {
    // `kind` indexes `types`. Kind 4 is NULL_TYPE, and its rows are all pushed as nulls.
    const int kind = static_cast<int>(rng() % 5);
    // The share of null rows is 0, 10 or 70 percent, and the number of distinct values is 2, 5 or
    // 1000, so some columns are full of duplicates and others nearly unique.
    const double null_share = std::vector<double>{0.0, 0.1, 0.7}[rng() % 3];
    const std::size_t distinct = std::vector<std::size_t>{2, 5, 1000}[rng() % 3];
    std::uniform_real_distribution<double> unit(0, 1);
    const DType types[] = {DType::STRING, DType::INT64, DType::FLOAT64, DType::BOOL, DType::NULL_TYPE};
    Column column(name, types[kind]);
    for (std::size_t r = 0; r < rows; ++r) {
        if (unit(rng) < null_share || kind == 4) {
            column.push_null();
            continue;
        }
        // Each value v lies in [0, distinct). For strings, v = 4 gives " v4 " and v = 3 gives "V3"
        // plus a tab. For integers with distinct = 5, v = 0 gives -2. For floats, v = 3 gives
        // -0.0, since 3 % 17 == 3. For bools, an even v gives true.
        const auto v = static_cast<std::int64_t>(rng() % distinct);
        switch (kind) {
            case 0: column.push_back(v % 3 ? " v" + std::to_string(v) + " " : "V" + std::to_string(v) + "\t"); break;
            case 1: column.push_back(v - static_cast<std::int64_t>(distinct / 2)); break;
            case 2: column.push_back(v % 17 == 3 ? -0.0 : static_cast<double>(v) / 4); break;
            default: column.push_back(v % 2 == 0); break;
        }
    }
    return column;
}

Frame random_frame(std::mt19937_64& rng, std::size_t rows, std::size_t columns) {
    std::vector<Column> out;
    for (std::size_t c = 0; c < columns; ++c) out.push_back(random_column(rng, "c" + std::to_string(c), rows));
    return Frame(std::move(out));
}

// Runs the operation in a scope of `threads` threads. The scope ends whether the operation returns
// or throws.
template <class Operation>
Frame with_threads(unsigned threads, const Operation& operation) {
    RunOptions options;
    options.threads = threads;
    const RunScope scope(options);
    return operation();
}

// The frame an operation returns, or the message of what it throws.
struct Outcome {
    Frame frame;
    std::string error;
};

template <class Operation>
Outcome outcome_of(unsigned threads, const Operation& operation) {
    try {
        // An empty error marks success. On failure the frame is empty, so two failures match
        // exactly when their messages match.
        return {with_threads(threads, operation), ""};
    } catch (const std::exception& e) {
        return {Frame(), e.what()};
    }
}

// Each operation on 2, 3 and 8 threads gives the frame (or the error) it gives on one.
void expect_threads_match_one_thread(const std::vector<std::function<Frame()>>& operations, std::uint64_t seed) {
    for (std::size_t k = 0; k < operations.size(); ++k) {
        // The one-thread outcome is the reference for each operation.
        const Outcome one = outcome_of(1, operations[k]);
        for (const unsigned threads : {2u, 3u, 8u}) {
            const Outcome got = outcome_of(threads, operations[k]);
            EXPECT_EQ(got.error, one.error) << "seed " << seed << " operation " << k << " threads " << threads;
            EXPECT_TRUE(equals(got.frame, one.frame)) << "seed " << seed << " operation " << k << " threads " << threads;
        }
    }
}

TEST(ParallelCleaning, ThreadsGiveTheResultOfOneThread) {
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
        std::mt19937_64 rng(seed);
        // Seeds 0, 4 and 8 give 70000 to 99999 rows, which is enough to split work. The other
        // seeds give fewer than 3000 rows.
        const std::size_t rows = seed % 4 == 0 ? 70'000 + rng() % 30'000 : rng() % 3000;
        const Frame frame = random_frame(rng, rows, 1 + rng() % 8);
        const auto names = frame.column_names();
        // `some` is the first 1 to all of the column names.
        const Subset some = std::vector<std::string>(names.begin(), names.begin() + 1 + static_cast<long>(rng() % names.size()));
        NameMap casts;
        const char* targets[] = {"string", "int64", "float64", "bool"};
        for (const auto& name : names)
            if (rng() % 2) casts[name] = targets[rng() % 4];
        const std::vector<std::function<Frame()>> operations = {
            [&] { return drop_duplicates(frame, std::nullopt, "first"); },
            [&] { return drop_duplicates(frame, some, "last"); },
            [&] { return drop_duplicates(frame, some, "none"); },
            [&] { return drop_nulls(frame, some); },
            [&] { return fill_nulls(frame, CellValue(std::string("0")), std::nullopt); },
            [&] { return strip_whitespace(frame, std::nullopt); },
            [&] { return normalize_case(frame, some, "title"); },
            [&] { return cast_types(frame, casts); },
        };
        expect_threads_match_one_thread(operations, seed);
    }
}

TEST(ParallelCleaning, AStoppedOperationReturnsNothing) {
    std::mt19937_64 rng(3);
    const Frame frame = random_frame(rng, 200'000, 3);
    for (const unsigned threads : {1u, 2u}) {
        int checks = 0;
        // The check stops on its third call. Both 1 and 2 threads must throw Interrupted after
        // exactly three checks.
        RunOptions options = checked_every_time([&] { return ++checks == 3; });
        options.threads = threads;
        const RunScope scope(std::move(options));
        EXPECT_THROW(drop_duplicates(frame, std::nullopt, "first"), Interrupted) << threads;
        EXPECT_EQ(checks, 3);
    }
}

// Rows split into ranges of as few as 64 rows, for the scope of the object.
class LeastRangeRows {
public:
    // Swaps the new minimum into the shared atomic setting and keeps the old value, which the
    // destructor puts back. Copying is deleted, so the old value is restored only once.
    explicit LeastRangeRows(std::size_t rows) : was_(detail::least_range_rows().exchange(rows)) {}
    ~LeastRangeRows() { detail::least_range_rows() = was_; }
    LeastRangeRows(const LeastRangeRows&) = delete;
    LeastRangeRows& operator=(const LeastRangeRows&) = delete;

private:
    std::size_t was_;
};

// Frames of fewer columns than threads: the text operations split each
// column's rows into ranges (of 64 rows and up here), and give the result of
// one thread; nulls, compact columns and texts with Unicode included.
TEST(ParallelCleaning, RowRangesGiveTheResultOfOneThread) {
    for (std::uint64_t seed = 0; seed < 10; ++seed) {
        std::mt19937_64 rng(100 + seed);
        const std::size_t rows = 1 + rng() % 5000;
        std::vector<Column> columns;
        for (std::size_t c = 0; c < 1 + seed % 2; ++c) {
            Column column("t" + std::to_string(c), DType::STRING);
            // The words include leading and trailing spaces and tabs, no-break spaces, empty and
            // blank texts, mixed case, and letters outside ASCII.
            const std::vector<std::string> words = {" ab ", "\tXy", "\u00e9t\u00c9 ", "\u00a0x\u00a0", "Hello-world", "", "  ",
                                                    "MiXeD cAsE", "\u0130stanbul", "\u1e9e"};
            const bool mostly_null = seed % 3 == 0;
            for (std::size_t r = 0; r < rows; ++r) {
                // Seeds divisible by 3 get about 90 percent nulls, and the others about 10
                // percent.
                if (rng() % 100 < (mostly_null ? 90u : 10u)) column.push_null();
                else column.push_back(words[rng() % words.size()] + std::to_string(rng() % 50));
            }
            columns.push_back(std::move(column));
        }
        const Frame frame(std::move(columns));
        const std::vector<std::function<Frame()>> operations = {
            [&] { return strip_whitespace(frame, std::nullopt); },
            [&] { return strip_whitespace(frame, std::nullopt, true); },
            [&] { return normalize_case(frame, std::nullopt, "lower"); },
            [&] { return normalize_case(frame, std::nullopt, "upper", true); },
            [&] { return normalize_case(frame, std::nullopt, "title"); },
            [&] { return normalize_case(frame, std::nullopt, "title", true); },
        };
        // The minimum is set before comparing. With 64-row ranges, a column of up to 5000 rows
        // splits into many ranges even on 2 threads.
        const LeastRangeRows small(64);
        expect_threads_match_one_thread(operations, seed);
    }
}

// A cast of few columns splits each one's rows into ranges too; the first
// text that does not convert in row order is the one raised, whichever range
// meets it. Texts of every form, nulls, and columns copied beside the cast.
TEST(ParallelCleaning, CastRowRangesGiveTheResultOfOneThread) {
    const std::vector<std::string> texts = {"12", " -7 ", "+3", "1.5", "1e3", "0x1A", "abc", "9223372036854775808",
                                            "true", " FALSE", "1", "0", "inf", "1e999", ""};
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
        std::mt19937_64 rng(300 + seed);
        const std::size_t rows = 1 + rng() % 6000;
        Column text("t", DType::STRING);
        Column other("o", DType::INT64);
        for (std::size_t r = 0; r < rows; ++r) {
            // Mostly numbers, so that a raise often comes late in the column.
            const std::size_t pick = rng() % 1000 < 997 ? rng() % 3 : rng() % texts.size();
            if (rng() % 20 == 0) text.push_null();
            else text.push_back(texts[pick]);
            other.push_back(static_cast<std::int64_t>(r));
        }
        const Frame frame(std::vector<Column>{text, other});
        std::vector<std::function<Frame()>> operations;
        // Three targets, two error modes and two number modes give 12 operations. Each lambda
        // captures its loop values by copy, so it keeps them after the loop moves on.
        for (const char* target : {"int64", "float64", "bool"})
            for (const auto errors : {CastErrors::NULLS, CastErrors::RAISE})
                for (const auto numbers : {Numbers::C, Numbers::STRICT})
                    operations.push_back([&frame, target, errors, numbers] {
                        return cast_types(frame, NameMap{{"t", target}}, errors, numbers);
                    });
        const LeastRangeRows small(64);
        expect_threads_match_one_thread(operations, seed);
    }
}

// A stop lands inside one long column too, not only between columns: each
// operation on a frame of one column, where the check says stop from its
// second call on (the first comes before the column is started).
TEST(ParallelCleaning, AStopLandsInsideOneLongColumn) {
    // 300000 rows make one column long enough for a checkpoint to fall inside it.
    const std::size_t rows = 300'000;
    Column words("w", DType::STRING);
    Column numbers("n", DType::INT64);
    for (std::size_t r = 0; r < rows; ++r) {
        words.push_back(r % 7 == 0 ? std::string(" Some Text ") : std::to_string(r));
        numbers.push_back(static_cast<std::int64_t>(r));
    }
    const Frame texts(std::vector<Column>{words});
    const Frame values(std::vector<Column>{numbers});
    const std::vector<std::pair<std::string, std::function<Frame()>>> operations = {
        {"strip", [&] { return strip_whitespace(texts, std::nullopt); }},
        {"lower", [&] { return normalize_case(texts, std::nullopt, "lower"); }},
        {"title", [&] { return normalize_case(texts, std::nullopt, "title"); }},
        {"Unicode strip", [&] { return strip_whitespace(texts, std::nullopt, true); }},
        {"Unicode upper", [&] { return normalize_case(texts, std::nullopt, "upper", true); }},
        {"text to int64", [&] { return cast_types(texts, NameMap{{"w", "int64"}}); }},
        {"int64 to text", [&] { return cast_types(values, NameMap{{"n", "string"}}); }},
        {"int64 to float64", [&] { return cast_types(values, NameMap{{"n", "float64"}}); }},
    };
    for (const auto& [name, operation] : operations) {
        int checks = 0;
        // The first check passes and every later one says stop, so each operation must be
        // interrupted partway through its column.
        const RunScope scope(checked_every_time([&] { return ++checks >= 2; }));
        EXPECT_THROW(operation(), Interrupted) << name;
    }
}

// The binding copies a frame under the interpreter lock and works on the
// copy without it, while another thread may append to the frame's columns
// (under the lock). A mutex stands in for the lock here.
TEST(ParallelCleaning, AnOperationOnACopyIsUntouchedByAppendsToTheFrame) {
    std::mt19937_64 rng(7);
    std::vector<Column> columns;
    columns.push_back(random_column(rng, "k", 80'000));
    Column tail("tail", DType::INT64);
    for (std::int64_t i = 0; i < 80'000; ++i) tail.push_back(i);
    columns.push_back(tail);
    Frame frame(std::move(columns));
    std::mutex lock;
    std::atomic<bool> stop{false};
    std::thread appender([&] {
        for (std::int64_t i = 80'000; !stop; ++i) {
            const std::lock_guard held(lock);
            // The appender grows column 1 of the original frame under the mutex, never touching
            // the copies.
            const_cast<Column&>(frame.column(1)).push_back(i);
        }
    });
    for (int round = 0; round < 6; ++round) {
        std::optional<Frame> copy;
        {
            const std::lock_guard held(lock);
            // The copy is taken under the lock, so its tail length is fixed before the operation
            // starts.
            copy = frame;
        }
        const std::size_t tail_rows = copy->column(1).size();
        std::optional<Frame> out = with_threads(2, [&] {
            // Odd rounds cast the tail column to text, and even rounds drop duplicates, each on 2
            // threads.
            return round % 2 ? cast_types(*copy, {{"tail", "string"}}) : drop_duplicates(*copy, std::nullopt, "first");
        });
        // The cast keeps the copy's row count, and the copy itself does not grow while the
        // appender runs.
        if (round % 2) EXPECT_EQ(out->column(1).size(), tail_rows);
        EXPECT_EQ(copy->column(1).size(), tail_rows);
        // Let go under the lock too, as the binding does: the appender may
        // write in place once it holds the only reference to the storage.
        const std::lock_guard held(lock);
        copy.reset();
        out.reset();
    }
    // Stopping the flag ends the appender's loop; it is joined before `frame` goes out of scope.
    stop = true;
    appender.join();
}

}  // namespace
