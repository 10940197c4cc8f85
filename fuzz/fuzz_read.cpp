// libFuzzer target: the input read as a CSV file, under the configuration
// its first two bytes choose and under the default one. For each, the ways
// of reading must give the same frame or the same error: the block scanner,
// the exact scanner alone, the nrows path (which reads the file in chunks
// and stops after the wanted records) with nrows at or past the number of
// records, and the same bytes from a pipe instead of a regular file. A
// smaller nrows must give the first rows of that frame, each column typed no
// wider than there. The schema preview must name the types a read of its 100
// records gives. The bytes read from memory give the frame of the file; read
// with decompression, plain bytes give it too, and compressed-looking ones
// give the same frame or error from a file and from memory.
//
// Byte 0: bits 0-2 the delimiter, bit 3 a header, bit 4 trimmed header
// names, bits 5-6 the form of usecols, bit 7 the file's records repeated
// past the reader's first window (long_records). Byte 1: which columns
// usecols names, a small nrows, the bytes of a chunk and, in bits 3-5, the
// decoder; its bit 0 also says whether the reading options (null texts, a
// decimal comma, numbered empty names) read every column as a string. The
// rest is the file. Short files are read again with the UTF-8 check and
// decoded from one encoding (check_encodings).

#include <fcntl.h>
#include <sys/mman.h>  // memfd_create
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv/decompress.hpp"
#include "exact_scan.hpp"
#include "fuzz_support.hpp"
#include "csv/utf8.hpp"
#include "tolvi/csv_reader.hpp"

namespace {

using namespace tolvi;
using fuzz_support::check;
using fuzz_support::same_cell;

// The file the reader is given: memory with a path.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("tolvi_fuzz_read", MFD_CLOEXEC)) {
        check(fd_ >= 0, "memfd_create failed");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { ::close(fd_); }

    void write(std::string_view bytes) {
        check(::ftruncate(fd_, 0) == 0, "ftruncate failed");
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ::ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            check(n > 0, "pwrite failed");
            done += static_cast<std::size_t>(n);
        }
    }
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

// A frame, or the reader's error message. Any other exception is a fault
// and ends the run uncaught.
struct Outcome {
    bool ok = false;
    std::string error;
    Frame frame;

    std::string shown() const { return ok ? fuzz_support::describe(frame) : error; }
    bool operator==(const Outcome& other) const {
        return ok == other.ok && (ok ? fuzz_support::same_frame(frame, other.frame) : error == other.error);
    }
};

// The frame `read` gives, checked, or its error.
template <class Read>
Outcome outcome_of(Read&& read) {
    try {
        Frame f = read();
        fuzz_support::check_frame(f);
        return {true, {}, std::move(f)};
    } catch (const std::runtime_error& e) {
        return {false, std::string("error: ") + e.what(), Frame()};
    }
}

Outcome read_with(const std::string& path, const CsvConfig& config) {
    return outcome_of([&] { return CsvReader(config).read(path); });
}

// The same bytes from a pipe: kept from the start as they arrive, where a
// regular file is read a window at a time with pread.
Outcome read_piped(std::string_view bytes, const CsvConfig& config) {
    int ends[2];
    check(::pipe2(ends, O_CLOEXEC) == 0, "pipe2 failed");
    if (bytes.size() > 60 * 1024) check(::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20) > 0, "F_SETPIPE_SZ failed");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ::ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
        check(n > 0, "write to a pipe failed");
        done += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
    Outcome out = read_with("/proc/self/fd/" + std::to_string(ends[0]), config);
    ::close(ends[0]);
    return out;
}

Outcome read_memory(std::string_view bytes, const CsvConfig& config) {
    return outcome_of([&] { return CsvReader(config).read_bytes(bytes); });
}

// Errors of compressed data name the file, those of bytes in memory nothing.
Outcome unnamed(Outcome out, const std::string& path) {
    const std::string suffix = ": " + path;
    if (!out.ok && out.error.ends_with(suffix)) out.error.resize(out.error.size() - suffix.size());
    return out;
}

Outcome read_exact(const std::string& path, const CsvConfig& config) {
    fuzz_support::ExactScanOnly only;
    return read_with(path, config);
}

// The most chunks a read in chunks cuts a file into: each costs buffers of
// its own, which for a long file cut every few bytes would take most of the
// time of an input.
constexpr std::size_t kMostChunks = 64;

// On two threads, in chunks of a few bytes (more where the file is long).
Outcome read_in_chunks(const std::string& path, std::size_t file_bytes, CsvConfig config, std::size_t chunk_bytes) {
    fuzz_support::ChunkBytes chunks(std::max(chunk_bytes, (file_bytes + kMostChunks - 1) / kMostChunks));
    config.threads = 2;
    return read_with(path, config);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string config_text(const CsvConfig& c) {
    std::string out = "delimiter " + std::to_string(static_cast<unsigned char>(c.delimiter)) +
                      (c.has_header ? ", header" : ", no header") + (c.trim_headers ? ", trimmed" : "");
    if (c.nrows) out += ", nrows " + std::to_string(*c.nrows);
    if (!c.null_values.empty()) out += ", null values";
    if (c.decimal != '.') out += ", decimal comma";
    if (c.numbers == Numbers::STRICT) out += ", strict numbers";
    if (c.default_dtype) out += ", all " + dtype_to_string(*c.default_dtype);
    if (c.empty_names == EmptyNames::NUMBER) out += ", empty names numbered";
    if (c.usecols) {
        out += ", usecols [";
        for (const auto& n : *c.usecols) out += "'" + n + "' ";
        out += "]";
    }
    return out;
}

void expect_same(const Outcome& want, const Outcome& got, const CsvConfig& config, std::string_view what) {
    if (want == got) return;
    fuzz_support::fail(what, config_text(config) + "\n--- expected\n" + want.shown() + "\n--- got\n" + got.shown());
}

// The narrowest type holding both.
DType promote(DType a, DType b) {
    if (a == b || b == DType::NULL_TYPE) return a;
    if (a == DType::NULL_TYPE) return b;
    const bool numbers = (a == DType::INT64 || a == DType::FLOAT64) && (b == DType::INT64 || b == DType::FLOAT64);
    return numbers ? DType::FLOAT64 : DType::STRING;
}

// `part`, read with nrows k, against `whole`, read without nrows.
void expect_prefix(const Outcome& whole, const Outcome& part, const CsvConfig& config) {
    const std::size_t k = *config.nrows;
    const auto detail = [&] { return config_text(config) + "\n--- whole\n" + whole.shown() + "\n--- part\n" + part.shown(); };
    if (!whole.ok) {
        // Stopping early may miss an unterminated quote further on.
        const bool part_lacks_column = starts_with(part.error, "error: Column not found: ");
        const bool ok = (!part.ok && part.error == whole.error) ||
                        (starts_with(whole.error, "error: Unterminated quoted CSV record") && (part.ok || part_lacks_column)) ||
                        // Without rows there are no names, so the first name of usecols is missing.
                        (!config.has_header && k == 0 && part_lacks_column &&
                         starts_with(whole.error, "error: Column not found: "));
        check(ok, "nrows read fails differently from the whole read", detail);
        return;
    }
    if (!config.has_header && k == 0) {
        // No row names the columns: there are none.
        const bool wants_columns = config.usecols && !config.usecols->empty();
        const bool ok = wants_columns ? !part.ok && starts_with(part.error, "error: Column not found: ")
                                      : part.ok && part.frame.num_cols() == 0;
        check(ok, "nrows 0 without a header", detail);
        return;
    }
    check(part.ok, "nrows read fails where the whole read does not", detail);
    const Frame& a = whole.frame;
    const Frame& b = part.frame;
    check(a.column_names() == b.column_names(), "nrows changes the column names", detail);
    check(b.num_rows() == std::min<std::uint64_t>(k, a.num_rows()), "nrows read has the wrong number of rows", detail);
    for (std::size_t c = 0; c < a.num_cols(); ++c) {
        const Column& x = a.column(c);
        const Column& y = b.column(c);
        bool all_null = true;
        for (std::size_t r = 0; r < y.size(); ++r) all_null = all_null && y.is_null(r);
        if (y.dtype() == DType::STRING && all_null) continue;  // typed by no text
        check(promote(y.dtype(), x.dtype()) == x.dtype(), "nrows read types a column wider than the whole read", detail);
        for (std::size_t r = 0; r < y.size(); ++r) {
            if (x.dtype() == y.dtype()) {
                check(same_cell(x.at(r), y.at(r)), "nrows read gives another cell", detail);
            } else if (x.dtype() == DType::FLOAT64 && y.dtype() == DType::INT64) {
                const CellValue v = y.at(r);
                const CellValue w = x.at(r);
                const bool ok = v.index() == 0 ? w.index() == 0
                                               : w.index() != 0 && static_cast<double>(std::get<std::int64_t>(v)) ==
                                                                       std::get<double>(w);
                check(ok, "an integer of the nrows read differs from the whole read's number", detail);
            }
        }
    }
}

// The schema preview against a read of the records it looks at.
void expect_schema(const std::string& path, CsvConfig config) {
    config.has_header = true;
    config.usecols.reset();
    config.nrows = 100;
    std::optional<std::string> error;
    std::vector<std::pair<std::string, std::string>> schema;
    try {
        schema = CsvReader(config).scan_schema(path);
    } catch (const std::runtime_error& e) {
        error = std::string("error: ") + e.what();
    }
    const Outcome read = read_with(path, config);
    const auto detail = [&] { return config_text(config) + "\n--- read\n" + read.shown() + "\n--- schema\n" + error.value_or(""); };
    if (error) {
        check(!read.ok && read.error == *error, "the schema preview fails where a read does not", detail);
        return;
    }
    if (!read.ok) {
        // The read looks at one record more.
        check(starts_with(read.error, "error: Unterminated quoted CSV record"), "a read fails where the schema preview does not", detail);
        return;
    }
    check(schema.size() == read.frame.num_cols(), "the schema preview has another number of columns", detail);
    for (std::size_t c = 0; c < schema.size(); ++c) {
        const Column& col = read.frame.column(c);
        check(schema[c].first == col.name() && schema[c].second == dtype_to_string(col.dtype()),
              "the schema preview names another column or type", detail);
    }
}

// usecols by the form chosen: the columns picked by `mask` among the first
// eight, the empty list, or picked columns and a name no column has.
std::vector<std::string> usecols_of(const Outcome& all, unsigned form, std::uint8_t mask) {
    std::vector<std::string> names = all.ok ? all.frame.column_names() : std::vector<std::string>{"col_0"};
    std::vector<std::string> out;
    if (form == 2) return out;
    for (std::size_t i = 0; i < names.size() && i < 7; ++i)
        if ((mask >> i) & 1) out.push_back(names[i]);
    if ((mask & 0x80) != 0) {
        std::reverse(out.begin(), out.end());
        if (!names.empty()) out.push_back(names.front());  // one named twice
    }
    if (form == 3) out.insert(out.begin() + static_cast<std::ptrdiff_t>(out.size() / 2), "no such column");
    return out;
}

void check_config(const std::string& path, std::string_view bytes, CsvConfig config, unsigned usecols_form,
                  std::uint8_t pick) {
    // Every column, by both scanners, mapped and from a pipe; its rows are the records of the file.
    const Outcome all = read_with(path, config);
    expect_same(all, read_exact(path, config), config, "block and exact scanners differ");
    expect_same(all, read_piped(bytes, config), config, "a pipe gives another frame than a file");
    expect_same(all, read_memory(bytes, config), config, "bytes in memory give another frame than a file");
    CsvConfig unpacked = config;
    unpacked.decompress = true;
    if (tolvi::csv_detail::detect_compression(bytes.substr(0, tolvi::csv_detail::kMagicSize)) ==
        tolvi::csv_detail::Compression::NONE)
        expect_same(all, read_with(path, unpacked), config, "decompression changes plain bytes");
    else
        expect_same(unnamed(read_with(path, unpacked), path), read_memory(bytes, unpacked), config,
                    "compressed bytes in memory give another frame than a file");
    expect_same(all, read_in_chunks(path, bytes.size(), config, 1 + pick % 97u), config, "a read in chunks gives another frame");
    const std::optional<std::size_t> records = all.ok ? std::optional(all.frame.num_rows()) : std::nullopt;

    Outcome whole = all;
    if (usecols_form != 0) {
        config.usecols = usecols_of(all, usecols_form, pick);
        whole = read_with(path, config);
        expect_same(whole, read_exact(path, config), config, "block and exact scanners differ");
    }

    std::vector<std::size_t> large = {std::size_t{1} << 40};
    if (records) large.insert(large.end(), {*records, *records + 1});
    for (const std::size_t n : large) {
        config.nrows = n;
        expect_same(whole, read_with(path, config), config, "nrows past the last record changes the frame");
    }
    expect_same(whole, read_piped(bytes, config), config, "nrows past the last record of a pipe changes the frame");
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{pick % 8u}}) {
        if (records && n >= *records) continue;
        config.nrows = n;
        expect_prefix(whole, read_with(path, config), config);
    }
}

constexpr char kDelimiters[8] = {',', ';', '|', '\t', '"', ' ', '\n', '\r'};
constexpr std::size_t kPastWindow = 66 * 1024;
// The most fields a record of a long file may have. Past it, one input takes
// seconds under ASan (a 66 KiB record of thousands of columns, read some
// twenty ways) and the fuzzer stops finding anything.
constexpr std::size_t kLongColumns = 64;

// The records of `once` repeated past the reader's first window: a quote
// left open is closed and a line end added where it lacks one, so that the
// records stay those of the input rather than one that runs through every
// copy. Nothing when a record would have more than kLongColumns fields
// (counted by delimiter bytes, quoted ones included).
std::optional<std::string> long_records(std::string once, char delimiter) {
    if (once.empty()) return std::nullopt;
    if (std::count(once.begin(), once.end(), '"') % 2 != 0) once += '"';
    if (once.back() != '\n' && once.back() != '\r') once += '\n';
    std::size_t fields = 1;
    bool quoted = false;
    for (const char c : once) {
        if (c == delimiter) {
            if (++fields > kLongColumns) return std::nullopt;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == '\n' || c == '\r')) {
            fields = 1;
        }
    }
    std::string text;
    text.reserve(kPastWindow + once.size());
    while (text.size() < kPastWindow) text += once;
    return text;
}

}  // namespace

// The text stage. The UTF-8 check leaves valid text as it reads unchecked
// and fails on invalid text, with the same message from a pipe; "replace"
// changes valid text in nothing. Every decoder takes any bytes without a
// fault: one decoder an input, picked by `pick`, since each read through a
// decoder costs a buffer of its own.
void check_encodings(const std::string& path, std::string_view text, const CsvConfig& base, std::uint8_t pick) {
    const Outcome plain = read_with(path, base);
    CsvConfig checked = base;
    checked.validate_utf8 = true;
    const Outcome got = read_with(path, checked);
    const bool valid = csv_detail::check_utf8(text.data(), text.size()).valid == text.size();
    if (valid) expect_same(plain, got, checked, "a UTF-8 check of valid text");
    else if (plain.ok && got.ok) fuzz_support::fail("invalid UTF-8 read without error", config_text(checked));
    expect_same(got, read_piped(text, checked), checked, "a UTF-8 check from a pipe");
    CsvConfig replaced = checked;
    replaced.encoding_errors = "replace";
    const Outcome lenient = read_with(path, replaced);
    if (valid) expect_same(plain, lenient, replaced, "\"replace\" on valid text");
    expect_same(lenient, read_piped(text, replaced), replaced, "\"replace\" from a pipe");
    constexpr const char* kEncodings[] = {"utf-8-sig", "latin-1", "cp1252", "utf-16", "utf-16-be"};
    CsvConfig decoded = base;
    decoded.source_encoding = kEncodings[(pick >> 3) % std::size(kEncodings)];
    for (const char* errors : {"strict", "replace"}) {
        decoded.encoding_errors = errors;
        expect_same(read_with(path, decoded), read_piped(text, decoded), decoded, "a decoded file from a pipe");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    fuzz_support::Bytes in(data, size);
    const std::uint8_t choice = in.byte();
    const std::uint8_t pick = in.byte();
    std::string text(in.rest());

    CsvConfig chosen;
    chosen.delimiter = kDelimiters[choice & 7];
    const bool long_file = (choice & 0x80) != 0;
    if (long_file) {
        std::optional<std::string> repeated = long_records(std::move(text), chosen.delimiter);
        if (!repeated) return -1;  // not worth keeping in the corpus
        text = std::move(*repeated);
    }
    file.write(text);

    chosen.has_header = (choice & 8) != 0;
    chosen.trim_headers = (choice & 16) != 0;
    if ((pick & 4) != 0) chosen.numbers = Numbers::STRICT;
    const unsigned usecols_form = (choice >> 5) & 3;
    check_config(file.path(), text, chosen, usecols_form, pick);
    if (chosen.has_header) expect_schema(file.path(), chosen);
    if (!long_file) {
        check_config(file.path(), text, CsvConfig{}, 0, pick);
        expect_schema(file.path(), CsvConfig{});
        check_encodings(file.path(), text, chosen, pick);
        CsvConfig options;
        options.delimiter = ';';
        options.decimal = ',';
        options.null_values = {"NA", "1", ""};
        options.empty_names = EmptyNames::NUMBER;
        if ((pick & 1) != 0) options.default_dtype = DType::STRING;
        // The front door's grammar for numbers, on the same texts.
        if ((pick & 2) != 0) options.numbers = Numbers::STRICT;
        check_config(file.path(), text, options, 0, pick);
        expect_schema(file.path(), options);
    }
    return 0;
}
