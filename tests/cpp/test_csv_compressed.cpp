// Compressed input and output: the formats told by their first bytes, each
// decoder on good, truncated and corrupt data, streams one after another,
// files, pipes and bytes in memory read to the frame of their plain text, and
// the encoders of written files read back.

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "csv/compress.hpp"
#include "csv/decompress.hpp"
#include "csv/input.hpp"
#include "test_support.hpp"
#include "tolvi/csv_reader.hpp"
#include "tolvi/value_to_text.hpp"

using namespace tolvi;
using csv_detail::Compression;
using test_support::message_of;
using test_support::TempCsv;

namespace {

// Builds the same text for the same seed and row count, so a compressed read and a plain read can
// be compared byte for byte. Each name field is quoted and holds a comma, so the parser must keep
// quoted delimiters, and the score is written as digits, a point and one digit.
std::string sample_csv(std::size_t rows, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string text = "id,name,score,flag\n";
    for (std::size_t i = 0; i < rows; ++i) {
        text += std::to_string(i) + ",\"n" + std::to_string(gen() % 1000) + ", x\"," + std::to_string(gen() % 100000) +
                "." + std::to_string(gen() % 10) + "," + (gen() % 2 ? "true" : "false") + "\n";
    }
    return text;
}

std::string bzip2_of(const std::string& text) {
    // Leaves room for the output to be larger than the input, as it is for text that does not
    // compress; the buffer is shrunk to the real size at the end.
    std::string out(text.size() + text.size() / 100 + 600, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    auto size = static_cast<unsigned>(out.size());
    // Block size 9, verbosity 0 and work factor 0; any result but BZ_OK throws, so a full output
    // buffer is not mistaken for a short stream.
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()), static_cast<unsigned>(text.size()),
                                 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 failed");
    out.resize(size);
    return out;
}

std::string xz_of(const std::string& text) {
    // lzma_stream_buffer_bound is the largest an xz stream of this input can be, so the encoder
    // cannot run out of room.
    std::string out(lzma_stream_buffer_bound(text.size()), '\0');
    std::size_t pos = 0;
    // Preset 1 with a CRC64 check and the default allocator; `pos` starts at 0 and ends at the
    // number of bytes written.
    if (lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(text.data()),
                                text.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
        throw std::runtime_error("xz failed");
    out.resize(pos);
    return out;
}

std::string encoded(const char* format, const std::string& text) {
    const auto encoder = csv_detail::make_encoder(format, std::nullopt);
    std::string out;
    // In uneven pieces, as a writer hands them over.
    for (std::size_t at = 0; at < text.size(); at += 7777) encoder->write(std::string_view(text).substr(at, 7777), out);
    encoder->finish(out);
    return out;
}

// Gzip and zstd go through the project's own encoders, bzip2 and xz straight through their
// libraries, and NONE returns the text as it is.
std::string compressed(Compression format, const std::string& text) {
    switch (format) {
        case Compression::GZIP: return encoded("gzip", text);
        case Compression::ZSTD: return encoded("zstd", text);
        case Compression::BZIP2: return bzip2_of(text);
        case Compression::XZ: return xz_of(text);
        case Compression::NONE: break;
    }
    return text;
}

// All the decompressed bytes, `step` at a time.
std::string decompressed(Compression format, std::string_view data, std::size_t step = 1 << 16) {
    // "f.z" is the name the decoder puts into its error messages, which the tests below match in
    // full.
    csv_detail::DecompressedStream stream(format, "f.z", data);
    std::string out;
    std::vector<char> block(step);
    for (;;) {
        // Zero is taken as the end; with `step` 1 the decoder must hand over one byte per call and
        // keep its place between calls.
        const std::size_t n = stream.read(block.data(), block.size());
        if (n == 0) return out;
        out.append(block.data(), n);
    }
}

// One line per column, "name:dtype" and then each cell, with nulls as "<null>", so comparing two
// strings compares names, types and values at once.
std::string frame_text(const Frame& f) {
    std::string out;
    for (const auto& col : f.columns()) {
        out += col.name() + ":" + dtype_to_string(col.dtype());
        for (std::size_t r = 0; r < col.size(); ++r) out += "," + (col.is_null(r) ? "<null>" : cell_to_text(col.at(r)));
        out += "\n";
    }
    return out;
}

// A default config with `decompress` set; without it, compressed bytes are read as plain text.
CsvConfig decompressing() {
    CsvConfig c;
    c.decompress = true;
    return c;
}

// NONE is left out because it has no decoder to exercise.
const std::vector<Compression> kFormats = {Compression::GZIP, Compression::ZSTD, Compression::BZIP2, Compression::XZ};

class Formats : public ::testing::TestWithParam<Compression> {};

// Each instance is named by its format's name instead of its index.
INSTANTIATE_TEST_SUITE_P(All, Formats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(csv_detail::compression_name(info.param)); });

// --- telling the formats apart ----------------------------------------------------

TEST_P(Formats, TheirOwnOutputIsRecognised) {
    EXPECT_EQ(csv_detail::detect_compression(compressed(GetParam(), "a,b\n1,2\n")), GetParam());
    // Even empty text compresses to a stream that starts with the magic bytes.
    EXPECT_EQ(csv_detail::detect_compression(compressed(GetParam(), "")), GetParam());
}

TEST(DetectCompression, TextIsNotCompressed) {
    // Empty text, plain rows, and short or near-miss heads of the formats' magic bytes, with a
    // byte order mark; none of them may be taken for compressed data.
    for (const std::string head : {"", "a", "a,b\n1,2\n", "BZh9,x\n", "BZh91AY&S", "\x1F\x8B", "\xFD" "7zX",
                                   "\xEF\xBB\xBF" "a,b\n", "(\xB5/"})
        EXPECT_EQ(csv_detail::detect_compression(head), Compression::NONE) << head;
}

// --- each decoder: good, truncated, corrupt -------------------------------------------

TEST_P(Formats, GoodDataDecodesWhole) {
    const std::string text = sample_csv(3000);
    const std::string data = compressed(GetParam(), text);
    for (const std::size_t step : {std::size_t{1}, std::size_t{61}, std::size_t{4096}, std::size_t{1} << 20}) {
        // Reading one byte at a time is skipped for large texts to bound the run time; the other
        // steps still run.
        if (step == 1 && text.size() > 200000) continue;
        EXPECT_EQ(decompressed(GetParam(), data, step), text) << step;
    }
    EXPECT_EQ(decompressed(GetParam(), compressed(GetParam(), "")), "");
}

TEST_P(Formats, StreamsOneAfterAnotherReadAsOne) {
    const std::string first = sample_csv(50, 1);
    const std::string second = "more,rows\n";
    // The decoder must go on after each stream's end, including an empty last stream, and hand
    // over the texts joined.
    const std::string data = compressed(GetParam(), first) + compressed(GetParam(), second) + compressed(GetParam(), "");
    EXPECT_EQ(decompressed(GetParam(), data, 100), first + second);
}

TEST_P(Formats, TruncatedDataIsAnErrorWhereverItIsCut) {
    const std::string data = compressed(GetParam(), sample_csv(40));
    const std::string name = csv_detail::compression_name(GetParam());
    // Every proper prefix, from one byte up to all but the last.
    for (std::size_t cut = 1; cut < data.size(); ++cut) {
        const std::string message = message_of([&] { decompressed(GetParam(), std::string_view(data).substr(0, cut)); });
        // A cut inside the header fields may already read as damaged.
        const bool truncated = message == "Truncated " + name + " data: f.z";
        const bool corrupt = message.rfind("Corrupt " + name + " data (", 0) == 0;
        ASSERT_TRUE(truncated || corrupt) << "cut at " << cut << " of " << data.size() << ": " << message;
    }
}

TEST_P(Formats, CorruptDataIsAnError) {
    const std::string text = sample_csv(400);
    const std::string data = compressed(GetParam(), text);
    const std::string name = csv_detail::compression_name(GetParam());
    std::mt19937 gen(11);
    for (int trial = 0; trial < 40; ++trial) {
        std::string bad = data;
        // Past the magic bytes, which would only make the data plain text.
        const std::size_t at = csv_detail::kMagicSize + gen() % (bad.size() - csv_detail::kMagicSize);
        // XOR with a value from 1 to 255 always changes the byte.
        bad[at] = static_cast<char>(bad[at] ^ (1 + gen() % 255));
        const std::string message = message_of([&] { decompressed(GetParam(), bad); });
        // A flipped byte can land in a size field and make the data look short, so a truncation
        // message is also accepted.
        const bool refused = message.rfind("Corrupt " + name + " data (", 0) == 0 || message == "Truncated " + name + " data: f.z";
        ASSERT_TRUE(refused) << "byte " << at << ": " << message;
    }
    // Bytes after the last stream that start no other.
    const std::string message = message_of([&] { decompressed(GetParam(), data + "trailing,text\n"); });
    EXPECT_EQ(message.rfind("Corrupt " + name + " data (", 0), 0u) << message;
    EXPECT_TRUE(message.ends_with("): f.z")) << message;
}

// Random bytes behind a format's magic bytes decode or fail with the format's
// message; nothing else (and nothing the sanitizers see).
TEST_P(Formats, RandomDataBehindTheMagicBytesFails) {
    // The first kMagicSize bytes of real output, so detection picks the format under test before
    // the random bytes follow.
    const std::string head = compressed(GetParam(), "a\n").substr(0, csv_detail::kMagicSize);
    const std::string name = csv_detail::compression_name(GetParam());
    std::mt19937 gen(5);
    for (int trial = 0; trial < 200; ++trial) {
        std::string data = head;
        const std::size_t n = gen() % 300;
        for (std::size_t i = 0; i < n; ++i) data += static_cast<char>(gen());
        const std::string message = message_of([&] { CsvReader(decompressing()).read_bytes(data); });
        // Memory input has no name, so these messages carry no ": path" suffix; "<no exception>"
        // is what message_of returns when nothing throws.
        const bool known = message == "<no exception>" || message.rfind("Corrupt " + name + " data (", 0) == 0 ||
                           message == "Truncated " + name + " data";
        ASSERT_TRUE(known) << message;
    }
}

// --- the reader: files, pipes and bytes in memory --------------------------------------

TEST_P(Formats, FilesReadToThePlainTextsFrame) {
    // The last row turns every column into text, so the types come out right only if inference
    // sees the whole decompressed text.
    const std::string text = sample_csv(5000) + "x,y,z,w\n";  // the types change at the end
    const std::string plain = frame_text(CsvReader(CsvConfig{}).read_bytes(text));
    TempCsv file(compressed(GetParam(), text));
    EXPECT_EQ(frame_text(CsvReader(decompressing()).read(file.path())), plain);
    EXPECT_EQ(frame_text(CsvReader(decompressing()).read_bytes(compressed(GetParam(), text))), plain);
    CsvConfig few = decompressing();
    few.nrows = 3;
    CsvConfig few_plain;
    few_plain.nrows = 3;
    // With nrows 3 the compressed read stops early and must still match a plain read of three
    // rows.
    EXPECT_EQ(frame_text(CsvReader(few).read(file.path())), frame_text(CsvReader(few_plain).read_bytes(text)));
    EXPECT_EQ(CsvReader(decompressing()).scan_schema(file.path()), CsvReader(CsvConfig{}).scan_schema_bytes(text));
}

TEST_P(Formats, PipesReadToThePlainTextsFrame) {
    // Ignored so that a reader closing the pipe early cannot end the process while the writer is
    // still writing.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string text = sample_csv(3000);
    // The process id in the name keeps concurrent runs from sharing a pipe.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("tolvi_zfifo_" + std::to_string(::getpid()))).string();
    // Removes any leftover from an earlier run, which would make mkfifo fail.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a pipe blocks until the other end is opened, so the writer must run alongside the
    // read below; it is joined before the pipe is removed.
    std::thread writer([&] {
        std::ofstream out(path, std::ios::binary);
        out << compressed(GetParam(), text);
    });
    const std::string got = frame_text(CsvReader(decompressing()).read(path));
    writer.join();
    std::filesystem::remove(path);
    EXPECT_EQ(got, frame_text(CsvReader(CsvConfig{}).read_bytes(text)));
}

TEST_P(Formats, TruncatedOrCorruptFilesGiveNoFrame) {
    const std::string data = compressed(GetParam(), sample_csv(2000));
    const std::string name = csv_detail::compression_name(GetParam());
    // Dropping the last 9 bytes cuts the stream short; a file's message ends with its path.
    TempCsv cut(data.substr(0, data.size() - 9));
    EXPECT_EQ(message_of([&] { CsvReader(decompressing()).read(cut.path()); }), "Truncated " + name + " data: " + cut.path());
    EXPECT_EQ(message_of([&] { CsvReader(decompressing()).read_bytes(data.substr(0, data.size() / 2)); }),
              "Truncated " + name + " data");
    std::string bad = data;
    bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x55);
    // One flipped byte in the middle only has to make the read throw; the message may be either
    // kind.
    EXPECT_NE(message_of([&] { CsvReader(decompressing()).read_bytes(bad); }), "<no exception>");
}

// The preview decodes only the start: a file cut far from its start still previews.
TEST_P(Formats, SchemaScanDecodesOnlyTheStart) {
    const std::string text = sample_csv(60000);
    const std::string data = compressed(GetParam(), text);
    // The cut below then falls past the part that the schema scan reads.
    ASSERT_GT(data.size(), std::size_t{1} << 18);  // more than the blocks pulled at first
    const std::string cut = data.substr(0, data.size() * 3 / 4);
    // The scan succeeds on data cut at three quarters, while the full read of the same bytes
    // throws.
    EXPECT_EQ(CsvReader(decompressing()).scan_schema_bytes(cut), CsvReader(CsvConfig{}).scan_schema_bytes(text));
    EXPECT_NE(message_of([&] { CsvReader(decompressing()).read_bytes(cut); }), "<no exception>");
}

// Without `decompress` the bytes are read as they are.
TEST(CompressedInput, OnlyDecompressedWhenAsked) {
    const std::string data = compressed(Compression::GZIP, "a\n1\n");
    // Without the fourth argument the input is taken as plain, even though its bytes begin with
    // gzip's magic.
    csv_detail::Input plain(csv_detail::MemoryBytes{data});
    EXPECT_EQ(plain.compression(), Compression::NONE);
    EXPECT_EQ(std::string(plain.data(), plain.size()), data);
    csv_detail::Input asked(csv_detail::MemoryBytes{data}, {}, {}, true);
    EXPECT_EQ(asked.compression(), Compression::GZIP);
}

// The whole decompressed text in one buffer, for readers that cut it up themselves.
TEST_P(Formats, LoadAllGivesTheWholeText) {
    const std::string text = sample_csv(20000);
    const std::string data = compressed(GetParam(), text);
    csv_detail::Input in(csv_detail::MemoryBytes{data}, {}, {}, true);
    std::size_t pos = 0;
    // A first load_more from position 0, then load_all, must leave the whole decompressed text in
    // one buffer with the input marked complete.
    in.load_more(pos);
    in.load_all();
    ASSERT_TRUE(in.complete());
    EXPECT_EQ(std::string_view(in.data(), in.size()), text);
}

TEST(MemoryInput, BytesAreReadWhereTheyAre) {
    const std::string text = "a,b\n1,2\n";
    csv_detail::Input in(csv_detail::MemoryBytes{text});
    // The memory input points at the caller's bytes rather than a copy, so those bytes must
    // outlive it.
    EXPECT_EQ(in.data(), text.data());
    EXPECT_TRUE(in.complete());
    // Empty bytes give an empty frame and an empty schema rather than an error.
    EXPECT_EQ(frame_text(CsvReader(CsvConfig{}).read_bytes("")), "");
    EXPECT_EQ(CsvReader(CsvConfig{}).scan_schema_bytes("").size(), 0u);
}

TEST(LoadAll, ReadsTheRestOfAFile) {
    const std::string text = sample_csv(30000);
    TempCsv file(text);
    // load_all has to read the rest of a file after the first load_more.
    csv_detail::Input in(file.path(), {1 << 20, 4096});
    std::size_t pos = 0;
    in.load_more(pos);
    in.load_all();
    EXPECT_EQ(std::string_view(in.data(), in.size()), text);
}

// --- writing ------------------------------------------------------------------------

TEST(Encoders, ReadBackToTheirText) {
    const std::string text = sample_csv(20000);
    EXPECT_EQ(decompressed(Compression::GZIP, encoded("gzip", text)), text);
    EXPECT_EQ(decompressed(Compression::ZSTD, encoded("zstd", text)), text);
    EXPECT_EQ(decompressed(Compression::GZIP, encoded("gzip", "")), "");
    // An explicit level, with the whole text handed over in one write.
    for (const int level : {1, 9}) {
        const auto e = csv_detail::make_encoder("gzip", level);
        std::string out;
        e->write(text, out);
        e->finish(out);
        EXPECT_EQ(decompressed(Compression::GZIP, out), text);
    }
}

TEST(Encoders, BadArgumentsAreRefused) {
    // Only gzip and zstd can be written; bzip2 is refused with the name it was given.
    EXPECT_EQ(message_of([] { csv_detail::make_encoder("bzip2", std::nullopt); }),
              "compression must be 'gzip' or 'zstd': bzip2");
    // Levels outside the range are refused by value, both 0 and 99.
    EXPECT_EQ(message_of([] { csv_detail::make_encoder("gzip", 0); }), "compression level out of range: 0");
    EXPECT_EQ(message_of([] { csv_detail::make_encoder("zstd", 99); }), "compression level out of range: 99");
}

}  // namespace
