// Messages that name a column, a path or a value keep a NUL byte of it, as \x00.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/message_text.hpp"
#include "test_support.hpp"
#include "tolvi/cleaning.hpp"
#include "tolvi/csv_reader.hpp"
#include "tolvi/frame.hpp"

namespace {

using namespace std::string_literals;
using test_support::message_of;
using tolvi::Column;
using tolvi::CsvConfig;
using tolvi::CsvReader;
using tolvi::DType;
using tolvi::Frame;

// The empty string stays empty and each NUL byte becomes the four characters backslash, x, 0, 0. A
// backslash that is already in the text is left as a single backslash.
TEST(MessageText, WritesNulAsEscape) {
    EXPECT_EQ(tolvi::detail::message_text(""), "");
    EXPECT_EQ(tolvi::detail::message_text("plain"), "plain");
    EXPECT_EQ(tolvi::detail::message_text("a\0b"s), "a\\x00b");
    EXPECT_EQ(tolvi::detail::message_text("\0\0"s), "\\x00\\x00");
    EXPECT_EQ(tolvi::detail::message_text("\xff\\x"), "\xff\\x");  // other bytes as they are
}

// Builds a frame with one INT64 column named `name`. Callers pass names built with the `s` suffix,
// so a NUL and the bytes after it stay in the name.
Frame frame_named(const std::string& name) {
    std::vector<Column> columns;
    columns.emplace_back(name, DType::INT64);
    return Frame(std::move(columns));
}

// One case of the suite. `what` labels the case and becomes its test name, `call` must throw, and
// `message` is the exact text expected from it.
struct Thrower {
    const char* what;
    std::function<void()> call;
    std::string message;
};

class NulInMessage : public ::testing::TestWithParam<Thrower> {};

// Compares the whole message, so a message cut short at the NUL does not match.
TEST_P(NulInMessage, KeepsTheWholeName) { EXPECT_EQ(message_of(GetParam().call), GetParam().message); }

// In the frame lookup, the names "a\0b" and "a\0c" agree up to the NUL and differ only after it,
// so the lookup has to fail and report every byte of the requested name.
INSTANTIATE_TEST_SUITE_P(
    Throwers, NulInMessage,
    ::testing::Values(
        Thrower{"frame lookup", [] { frame_named("a\0b"s).column("a\0c"s); }, "Column not found: a\\x00c"},
        Thrower{"cast target",
                [] { tolvi::cast_types(frame_named("n\0m"s), {{"n\0m"s, "in\0t"s}}); },
                "Unknown target dtype for column 'n\\x00m': in\\x00t"},
        Thrower{"subset", [] { tolvi::drop_nulls(frame_named("a"), std::vector{"\0"s}); },
                "Column not found: \\x00"},
        Thrower{"header",
                [] {
                    // Both header fields are the same, bytes after the NUL included, so the reader
                    // sees a duplicate name.
                    const test_support::TempCsv file("b\0x,b\0x\n1,2\n"s);
                    CsvReader(CsvConfig{}).read(file.path());
                },
                "Duplicate column name: b\\x00x"},
        Thrower{"usecols",
                [] {
                    const test_support::TempCsv file("a\n1\n");
                    CsvConfig config;
                    // The header holds only "a", so "a" followed by a NUL must not match it.
                    config.usecols = std::vector{"a\0"s};
                    CsvReader(config).read(file.path());
                },
                "Column not found: a\\x00"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so spaces become underscores;
        // for example "frame lookup" becomes frame_lookup.
        std::string name = info.param.what;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

}  // namespace
