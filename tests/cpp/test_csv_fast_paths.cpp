// The reader's block-at-a-time paths against simple references, at the
// lengths where a block boundary or the end of the file falls.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/text_to_value.hpp"
#include "tolvi/csv_reader.hpp"

using namespace tolvi;

namespace {

Frame read_bytes(const std::string& bytes) {
    static int counter = 0;
    const auto path = std::filesystem::temp_directory_path() /
                      ("tolvi_csv_fast_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".csv");
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    CsvConfig config;
    config.has_header = false;
    Frame f = CsvReader(config).read(path.string());
    std::filesystem::remove(path);
    return f;
}

// Field texts of every length up to past two blocks, plain and quoted (with
// doubled quotes and delimiters inside, and bytes after the closing quote),
// each record ending in LF, CR LF or, for the last, the end of the file.
TEST(FastPaths, FieldsOfEveryLengthMatchTheLineParser) {
    const CsvReader reader{CsvConfig{}};
    for (const std::string end : {"\n", "\r\n", ""}) {
        for (std::size_t len = 1; len <= 40; ++len) {
            std::string plain;
            for (std::size_t i = 0; i < len; ++i) plain.push_back(static_cast<char>('a' + i % 26));
            std::string quoted = "\"" + plain + "\"";
            quoted.insert(1 + len / 2, "\"\",");
            const std::vector<std::string> lines = {
                plain + ",x",        "x," + plain,          quoted + "," + plain,
                plain + "," + quoted, quoted + "tail," + quoted, "y,,," + plain,
            };
            std::string bytes;
            for (std::size_t k = 0; k < lines.size(); ++k)
                bytes += lines[k] + (k + 1 < lines.size() || !end.empty() ? (end.empty() ? "\n" : end) : "");
            const Frame f = read_bytes(bytes);
            ASSERT_EQ(f.num_rows(), lines.size()) << bytes;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                const auto fields = reader.parse_line(lines[k]);
                for (std::size_t c = 0; c < f.num_cols(); ++c) {
                    const auto& col = f.column(c);
                    const std::string want = c < fields.size() ? fields[c] : "";
                    if (want.empty()) EXPECT_TRUE(col.is_null(k)) << lines[k] << " field " << c;
                    else EXPECT_EQ(col.at(k), CellValue(want)) << lines[k] << " field " << c;
                }
            }
        }
    }
}

// Nulls at positions around every group of eight rows, in columns of many lengths.
TEST(FastPaths, NullMaskAtEveryPosition) {
    for (const std::size_t rows : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 100u}) {
        for (std::size_t every = 1; every <= 9; ++every) {
            std::string bytes;
            std::vector<bool> nulls;
            for (std::size_t r = 0; r < rows; ++r) {
                const bool null = (r * 7 + every) % every == 0 && r % (every + 1) != 1;
                nulls.push_back(null);
                bytes += (null ? std::string() : std::to_string(r)) + ",k\n";
            }
            const Frame f = read_bytes(bytes);
            ASSERT_EQ(f.num_rows(), rows);
            for (std::size_t r = 0; r < rows; ++r) EXPECT_EQ(f.column(0).is_null(r), nulls[r]) << rows << " " << every << " " << r;
        }
    }
}

// The word-at-a-time "true" / "false" test against the letter-by-letter one,
// for every byte at every position of both words and their lengths' neighbours.
TEST(FastPaths, BoolTextMatchesTheLetterTest) {
    std::vector<std::string> texts = {"", "t", "tru", "truee", "fals", "falsee", "TRUE", "False", "tRuE", "fAlSE"};
    for (const std::string word : {"true", "false", "TRUE", "FALSE"})
        for (std::size_t at = 0; at < word.size(); ++at)
            for (int byte = 0; byte < 256; ++byte) {
                std::string t = word;
                t[at] = static_cast<char>(byte);
                texts.push_back(t);
            }
    for (const auto& t : texts) {
        const bool yes = tolvi::detail::equals_ascii_lower(t, "true");
        const bool is_bool = yes || tolvi::detail::equals_ascii_lower(t, "false");
        bool value = !yes;
        EXPECT_EQ(tolvi::detail::bool_text(t, value), is_bool) << t;
        if (is_bool) EXPECT_EQ(value, yes) << t;
    }
}

// Plain decimal texts around the 15 digits that the inline path takes, with
// signs, fractions and forms it must leave to the full conversion.
TEST(FastPaths, PlainDoubleMatchesStrtod) {
    std::vector<std::string> texts = {"", "-", ".", "-.", "1e5", "-.5", "5.", "-0", "-0.0", "1.5 ", "--1", "1..5"};
    const std::string digits = "9876543210987654321098765";
    for (std::size_t n = 1; n <= 20; ++n) {
        const std::string d = digits.substr(0, n);
        for (const std::string& t : {d, "-" + d, "0" + d, d + ".", "." + d, "-." + d, d.substr(0, n / 2) + "." + d.substr(n / 2),
                                     "-" + d.substr(0, 1) + "." + d.substr(1), d + "x", d + ".5.5", d + "e-2"})
            texts.push_back(t);
    }
    for (const auto& t : texts) {
        char* end = nullptr;
        errno = 0;
        const double expected = std::strtod(t.c_str(), &end);
        const bool whole = !t.empty() && end == t.c_str() + t.size() && errno != ERANGE;
        double v = 1.0;
        EXPECT_EQ(tolvi::detail::plain_double(t, v), whole) << t;
        if (whole) EXPECT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << t << " " << v;
    }
    // The rare forms are never plain: the full conversion takes them.
    for (const std::string t : {"+1", "0x1", " 1", "inf", "nan", "1e-312", "-4.9e-324"}) {
        double v = 0.0;
        EXPECT_FALSE(tolvi::detail::plain_double(t, v)) << t;
    }
}

// Random texts of digits with a few signs, points, exponents and other
// bytes anywhere, up to past the eight-digit steps: the inline paths accept
// exactly what strtoll / strtod accept whole and give their values.
TEST(FastPaths, RandomNumberTextsMatchTheCLibrary) {
    std::mt19937 rng(20261216);
    const std::string alphabet = "01234567890123456789-.e x/:";
    for (int round = 0; round < 200000; ++round) {
        const std::size_t n = rng() % 24;
        std::string t;
        for (std::size_t i = 0; i < n; ++i) t += alphabet[rng() % (rng() % 4 == 0 ? alphabet.size() : 10)];
        // Surrounding bytes are read by the word loads; make them digits to catch a misplaced read.
        const std::string padded = "9999999999999999" + t + "9999999999999999";
        const std::string_view text(padded.data() + 16, t.size());

        char* end = nullptr;
        errno = 0;
        const long long expected_int = std::strtoll(t.c_str(), &end, 10);
        const bool int_whole = !t.empty() && end == t.c_str() + t.size() && errno != ERANGE;
        std::int64_t i = 0;
        const bool plain_int = detail::plain_int64(text, i);
        if (plain_int) EXPECT_TRUE(int_whole && i == expected_int) << t;
        else if (int_whole && t.find_first_not_of("-0123456789") == std::string::npos && t.size() - (t[0] == '-') <= 18)
            ADD_FAILURE() << "plain integer refused: " << t;

        errno = 0;
        const double expected = std::strtod(t.c_str(), &end);
        const bool whole = !t.empty() && end == t.c_str() + t.size() && errno != ERANGE;
        double v = 0.0;
        const bool plain = detail::plain_double(text, v);
        if (plain) EXPECT_TRUE(whole && std::memcmp(&v, &expected, sizeof v) == 0) << t;
        // Leading white space and hexadecimal are the rare forms left to the C library.
        else if (t.find_first_of(" x") == std::string::npos) EXPECT_FALSE(whole) << "plain number refused: " << t;
    }
}

}  // namespace
