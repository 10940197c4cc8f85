#include "tolvi/csv_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/bit_words.hpp"
#include "core/huge_pages.hpp"
#include "csv/block_scanner.hpp"
#include "csv/number_text.hpp"

namespace tolvi {
namespace {

using csv_detail::NumberKind;

constexpr char kQuote = '"';
constexpr std::size_t kSchemaRecords = 100;
constexpr std::size_t kFirstChunk = 64 * 1024;

[[noreturn]] void throw_unterminated() { throw std::runtime_error("Unterminated quoted CSV record"); }

// An open file descriptor, closed at scope end.
class FileHandle {
public:
    explicit FileHandle(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A read-only private mapping of a whole file, unmapped at scope end.
class Mapping {
public:
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (addr_ != nullptr) ::munmap(addr_, size_);
    }
    bool map(int fd, std::size_t size) {
        void* addr = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (addr == MAP_FAILED) return false;
        addr_ = addr;
        size_ = size;
        ::madvise(addr_, size_, MADV_WILLNEED);  // read ahead of the scan
        return true;
    }
    const char* data() const { return static_cast<const char*>(addr_); }

    // Gives back the pages of bytes [begin, end), which the reader is done
    // with: a file then never sits in memory whole next to its columns. The
    // mapping is read-only, so a later look at those bytes reads them again.
    void release(std::size_t begin, std::size_t end) {
        constexpr std::size_t page = 4096;
        begin = (begin + page - 1) / page * page;
        end = std::min(end, size_) / page * page;
        if (addr_ != nullptr && begin < end) ::madvise(static_cast<char*>(addr_) + begin, end - begin, MADV_DONTNEED);
    }

    // Maps in the pages of bytes [begin, end) in one call, ahead of the scan:
    // much cheaper than a page fault every few pages.
    void populate(std::size_t begin, std::size_t end) {
#if defined(MADV_POPULATE_READ)
        constexpr std::size_t page = 4096;
        begin = begin / page * page;
        end = std::min(end, size_);
        if (addr_ != nullptr && begin < end) ::madvise(static_cast<char*>(addr_) + begin, end - begin, MADV_POPULATE_READ);
#else
        (void)begin;
        (void)end;
#endif
    }

private:
    void* addr_ = nullptr;
    std::size_t size_ = 0;
};

// The bytes of one file read so far: a regular file read whole is mapped;
// otherwise it is read in large blocks, whole or in doubling chunks when a
// caller needs just its start. Offsets into the data stay valid as it grows;
// pointers do not.
class Input {
public:
    explicit Input(const std::string& path) : path_(path), file_(path) {
        struct stat info {};
        // A directory opens but cannot be read: it is no file to read either.
        if (file_.get() < 0 || ::fstat(file_.get(), &info) != 0 || S_ISDIR(info.st_mode)) throw_cannot_open();
        regular_size_ = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
        regular_ = S_ISREG(info.st_mode);
    }

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool complete() const { return complete_; }

    void load_all() {
        if (regular_ && size_ == 0 && regular_size_ != 0 && mapping_.map(file_.get(), regular_size_)) {
            data_ = mapping_.data();
            size_ = regular_size_;
            complete_ = true;
            release_before(0);
            return;
        }
        while (!complete_) read_chunk(std::max({size_, regular_size_ + 1, kFirstChunk}));
    }

    void load_more() {
        if (!complete_) read_chunk(std::max(size_, kFirstChunk));
    }

    // The bytes before `end` are not needed for now (see Mapping::release),
    // and the next ones are mapped in ahead of the scan. Both happen a few
    // MiB at a time: a call costs far more than the pages it covers.
    void release_before(std::size_t end) {
        if (end >= released_ + kAhead / 2) {
            mapping_.release(released_, end);
            released_ = end / 4096 * 4096;
        }
        if (end + kAhead / 2 > populated_) {
            populated_ = std::max(populated_, end);
            mapping_.populate(populated_, end + kAhead);
            populated_ = end + kAhead;
        }
    }
    // Nor are any of them: nothing has been scanned yet.
    void release_all() {
        mapping_.release(0, size_);
        released_ = 0;
        populated_ = 0;
        release_before(0);
    }

private:
    [[noreturn]] void throw_cannot_open() const { throw std::runtime_error("Cannot open file: " + path_); }

    // Reads up to `want` more bytes; fewer means the end of the file.
    void read_chunk(std::size_t want) {
        if (size_ + want > capacity_) {
            auto grown = std::make_unique_for_overwrite<char[]>(size_ + want);
            if (size_ != 0) std::memcpy(grown.get(), buf_.get(), size_);
            buf_ = std::move(grown);
            capacity_ = size_ + want;
            data_ = buf_.get();
        }
        std::size_t got = 0;
        while (got < want) {
            const ::ssize_t n = ::read(file_.get(), buf_.get() + size_ + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw_cannot_open();
            if (n == 0) {
                complete_ = true;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        size_ += got;
    }

    std::string path_;
    FileHandle file_;
    bool regular_ = false;
    std::size_t regular_size_ = 0;
    static constexpr std::size_t kAhead = 4 << 20;

    Mapping mapping_;
    std::size_t released_ = 0;
    std::size_t populated_ = 0;
    std::unique_ptr<char[]> buf_;
    const char* data_ = "";
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool complete_ = false;
};

// Readies the storage of a vector that is about to be filled: huge pages
// where they fit, and every page mapped in at once.
template <class T>
void ready_storage(const std::vector<T>& v) {
    const std::size_t bytes = v.capacity() * sizeof(T);
    detail::advise_huge_pages(v.data(), bytes);
    detail::prefault(v.data(), bytes);
}

enum class Scan {
    END,     // no record left
    BLANK,   // an empty line, skipped by every caller
    RECORD,  // a record; its fields were handed over
    MORE,    // the record runs past the bytes loaded so far; load more and scan again
};

// Finds logical records and their fields in the loaded bytes. Outside a
// quoted section LF, CR LF and a lone CR end a line; a double quote opens a
// quoted section only as the first byte of a field; inside one, a doubled
// quote is one quote and a lone quote closes it, and line-end bytes are kept.
// After the closing quote the bytes up to the next delimiter or line end
// belong to the field as they are.
class RecordScanner {
public:
    explicit RecordScanner(char delimiter)
        // A double quote never acts as the delimiter; LF stands in (it stops a field anyway).
        : delimiter_(delimiter == kQuote ? '\n' : delimiter) {
        stops_.fill(false);
        stops_[static_cast<unsigned char>('\n')] = true;
        stops_[static_cast<unsigned char>('\r')] = true;
        stops_[static_cast<unsigned char>(delimiter_)] = true;
    }

    // Scans the record at `pos`. For each field in order it calls
    // on_field(index, text); the text is valid until the next call. `pos`
    // moves past the record and its line end on BLANK and RECORD only; on
    // MORE the fields before the cut have been handed over already.
    template <class OnField>
    Scan next(const Input& in, std::size_t& pos, OnField&& on_field) {
        const char* const base = in.data();
        const char* const end = base + in.size();
        const bool eof = in.complete();
        const char* p = base + pos;
        if (p == end) return eof ? Scan::END : Scan::MORE;
        if (*p == '\n' || *p == '\r') {
            const char* after = line_end(p, end, eof);
            if (after == nullptr) return Scan::MORE;
            pos = static_cast<std::size_t>(after - base);
            return Scan::BLANK;
        }
        for (std::size_t index = 0;; ++index) {
            std::string_view text;
            const char* stop = nullptr;
            if (p != end && *p == kQuote) {
                if (!quoted_field(p + 1, end, eof, text, stop)) return Scan::MORE;
            } else {
                stop = find_stop(p, end);
                text = std::string_view(p, static_cast<std::size_t>(stop - p));
            }
            if (stop == end) {
                if (!eof) return Scan::MORE;
                on_field(index, text);
                pos = in.size();
                return Scan::RECORD;
            }
            if (*stop == '\n' || *stop == '\r') {
                const char* after = line_end(stop, end, eof);
                if (after == nullptr) return Scan::MORE;
                on_field(index, text);
                pos = static_cast<std::size_t>(after - base);
                return Scan::RECORD;
            }
            on_field(index, text);
            p = stop + 1;
        }
    }

    // Whether a field text lives in the scanner's own buffer (and so only
    // until the next field).
    bool rebuilt(std::string_view text) const { return !text.empty() && text.data() == scratch_.data(); }

private:
    // Past the line end at p (LF, CR LF or CR); null when a CR ends the loaded
    // bytes and the next byte could still be its LF.
    static const char* line_end(const char* p, const char* end, bool eof) {
        if (*p == '\n') return p + 1;
        if (p + 1 == end) return eof ? end : nullptr;
        return p[1] == '\n' ? p + 2 : p + 1;
    }

    // First delimiter, CR or LF at or after p, or end; sixteen bytes at a time.
    const char* find_stop(const char* p, const char* end) const {
#if defined(__SSE2__)
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i delimiter = _mm_set1_epi8(delimiter_);
        while (end - p >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, cr)),
                                              _mm_cmpeq_epi8(block, delimiter));
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
            if (mask != 0) return p + std::countr_zero(mask);
            p += 16;
        }
#endif
        return find_stop_near_end(p, end);
    }

    // find_stop for the last bytes (or without SSE2), kept apart so that the
    // common case above stays small enough to inline. Eight bytes at a time:
    // the lowest flagged byte of the zero-byte test is always a true match.
    const char* find_stop_near_end(const char* p, const char* end) const {
        if constexpr (std::endian::native == std::endian::little) {
            constexpr std::uint64_t ones = 0x0101010101010101ULL;
            constexpr std::uint64_t highs = 0x8080808080808080ULL;
            const auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
            while (end - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, sizeof word);
                const std::uint64_t hits = zero_bytes(word ^ (ones * '\n')) | zero_bytes(word ^ (ones * '\r')) |
                                           zero_bytes(word ^ (ones * static_cast<unsigned char>(delimiter_)));
                if (hits != 0) return p + std::countr_zero(hits) / 8;
                p += sizeof word;
            }
        }
        while (p != end && !stops_[static_cast<unsigned char>(*p)]) ++p;
        return p;
    }

    // The quoted field whose content starts at p. The text is a view into the
    // input unless quotes were doubled or bytes follow the closing quote; then
    // it is rebuilt in the scratch buffer. False when more bytes are needed.
    bool quoted_field(const char* p, const char* end, bool eof, std::string_view& text, const char*& stop) {
        const char* const content = p;
        bool rebuilt = false;
        for (;;) {
            const char* hit = csv_detail::find_quote(p, end, end);
            if (hit == nullptr || (hit + 1 == end && !eof)) {
                if (hit == nullptr && eof) throw_unterminated();
                return false;
            }
            if (hit + 1 != end && hit[1] == kQuote) {
                if (!rebuilt) scratch_.assign(content, hit + 1);
                else scratch_.append(p, hit + 1);
                rebuilt = true;
                p = hit + 2;
                continue;
            }
            if (rebuilt) scratch_.append(p, hit);
            const char* after = hit + 1;
            stop = find_stop(after, end);
            if (stop != after) {
                if (!rebuilt) scratch_.assign(content, hit);
                scratch_.append(after, stop);
                rebuilt = true;
            }
            text = rebuilt ? std::string_view(scratch_)
                           : std::string_view(content, static_cast<std::size_t>(hit - content));
            return true;
        }
    }

    char delimiter_;
    std::array<bool, 256> stops_{};
    std::string scratch_;
};

// Scans one record, loading more of the file until it is whole. While the
// file is only partly loaded the record is first measured without handing
// anything over, so that no field is ever seen twice; `before_load` runs
// before the loaded bytes move.
template <class OnField, class BeforeLoad>
Scan next_record(Input& in, RecordScanner& scanner, std::size_t& pos, OnField&& on_field, BeforeLoad&& before_load) {
    if (!in.complete()) {
        const auto ignore = [](std::size_t, std::string_view) {};
        for (std::size_t probe = pos; scanner.next(in, probe, ignore) == Scan::MORE; probe = pos) {
            before_load();
            in.load_more();
        }
    }
    return scanner.next(in, pos, on_field);
}

template <class OnField>
Scan next_record(Input& in, RecordScanner& scanner, std::size_t& pos, OnField&& on_field) {
    return next_record(in, scanner, pos, on_field, [] {});
}

void trim_in_place(std::string& name) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto first = std::find_if_not(name.begin(), name.end(), space);
    name.erase(name.begin(), first);
    const auto last = std::find_if_not(name.rbegin(), name.rend(), space);
    name.erase(last.base(), name.end());
}

void validate_header(const std::vector<std::string>& names) {
    std::unordered_set<std::string> seen;
    seen.max_load_factor(1.0f);
    for (const auto& name : names) {
        if (name.empty()) throw std::runtime_error("CSV header contains an empty column name");
        if (!seen.insert(name).second) throw std::runtime_error("Duplicate column name: " + name);
    }
}

// The names of the first record (the byte order mark is not part of them),
// trimmed if asked and validated; empty when the file is empty. `pos` ends
// past the record.
std::vector<std::string> read_header(Input& in, RecordScanner& scanner, std::size_t& pos, bool trim) {
    while (in.size() < 3 && !in.complete()) in.load_more();
    const bool bom = in.size() >= 3 && std::memcmp(in.data(), "\xEF\xBB\xBF", 3) == 0;
    std::vector<std::string> names;
    pos = bom ? 3 : 0;
    const Scan s = next_record(in, scanner, pos, [&](std::size_t, std::string_view text) {
        names.emplace_back(text);
    });
    if (s == Scan::END && !bom) return names;
    if (s != Scan::RECORD) names.assign(1, std::string());  // a blank first line, or the mark alone
    if (trim)
        for (auto& name : names) trim_in_place(name);
    validate_header(names);
    return names;
}

std::vector<std::string> generated_names(std::size_t count) {
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t k = 0; k < count; ++k) names.push_back("col_" + std::to_string(k));
    validate_header(names);
    return names;
}

// The header positions of the selection, in output order, and the first
// wanted name the header lacks.
struct Selection {
    std::vector<std::size_t> positions;
    std::optional<std::string> missing;
};

Selection select_columns(const std::vector<std::string>& header,
                         const std::optional<std::vector<std::string>>& usecols) {
    Selection sel;
    if (!usecols) {
        sel.positions.resize(header.size());
        for (std::size_t i = 0; i < header.size(); ++i) sel.positions[i] = i;
        return sel;
    }
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(header.size());
    for (std::size_t i = 0; i < header.size(); ++i) index.emplace(header[i], i);
    for (const auto& name : *usecols) {
        const auto it = index.find(name);
        if (it != index.end()) sel.positions.push_back(it->second);
        else if (!sel.missing) sel.missing = name;
    }
    return sel;
}

DType promote(DType a, DType b) {
    if (a == b) return a;
    if (a == DType::NULL_TYPE) return b;
    if (b == DType::NULL_TYPE) return a;
    if ((a == DType::INT64 && b == DType::FLOAT64) || (a == DType::FLOAT64 && b == DType::INT64))
        return DType::FLOAT64;
    return DType::STRING;
}

DType infer_text(std::string_view text) {
    if (text.empty()) return DType::NULL_TYPE;
    if (bool flag = false; csv_detail::bool_text(text, flag)) return DType::BOOL;
    switch (csv_detail::classify_number(text)) {
        case NumberKind::INT64: return DType::INT64;
        case NumberKind::FLOAT64: return DType::FLOAT64;
        case NumberKind::NONE: break;
    }
    return DType::STRING;
}

// The texts of one column for ColumnBuilder::add_all: a column of a chunk
// of gathered texts, or a column of a table of the block scanner.
// limit(text) is how far past its text the bytes may be read.
struct ChunkColumn {
    const std::string_view* texts;
    [[gnu::always_inline]] std::string_view operator()(std::size_t row) const { return texts[row]; }
    static const char* limit(std::string_view text) { return text.data() + text.size(); }
};

struct TableColumn {
    const csv_detail::BlockScanner::Table& table;
    std::size_t column;
    std::string& scratch;
    std::size_t& cursor;  // rows are asked for in order
    [[gnu::always_inline]] std::string_view operator()(std::size_t row) const {
        return table.text(row, column, scratch, cursor);
    }
    const char* limit(std::string_view text) const {
        return text.data() == scratch.data() ? text.data() + text.size() : table.limit;
    }
};

// One output column, typed and filled in the same pass: each text is
// inferred and folded into the column's type, then stored as that type. The
// type only widens. Widening from no values or from int64 to float64 keeps
// what is stored (an int64 converts to the double the float conversion of its
// text gives, apart from the sign of a zero, which is remembered); widening to
// string leaves the texts of the earlier non-null rows to be fetched again.
class ColumnBuilder {
public:
    void reserve(std::size_t rows) { room_ = std::max(room_, rows); }

    void add(std::string_view text) {
        if (text.empty()) return add_null();
        if (!add_fitting(text)) add_other(text);
        ++texts_seen_;
    }

    // The texts of consecutive rows, texts(i) for i below n. A run of texts
    // that fit the column's type goes through a loop for that type alone; any
    // other text takes `add`. Not inlined: it runs once per chunk or table, and
    // inlined it crowds the helpers of the scanning loop out of line.
    template <class Texts>
    [[gnu::noinline]] void add_all(const Texts& texts, std::size_t n) {
        std::size_t i = 0;
        while (i < n) {
            switch (type_) {
                case DType::INT64:
                    i = run(texts, i, n, ints_, [](std::string_view t, std::int64_t& v) { return csv_detail::plain_int64(t, v); });
                    break;
                case DType::FLOAT64:
                    i = run(texts, i, n, reals_, [](std::string_view t, double& v) { return csv_detail::plain_double(t, v); });
                    break;
                case DType::BOOL:
                    i = run(texts, i, n, flags_, [](std::string_view t, bool& v) { return csv_detail::bool_text(t, v); });
                    break;
                case DType::STRING: {
                    const std::size_t first = i;
                    for (; i < n; ++i) {
                        const std::string_view text = texts(i);
                        texts_.add(text, texts.limit(text));
                        if (text.empty()) mark_null(rows_ + (i - first));
                    }
                    rows_ += i - first;
                    break;
                }
                default:
                    for (; i < n && texts(i).empty(); ++i) mark_null(rows_++);
                    break;
            }
            if (i < n) add(texts(i++));
        }
    }

    // A null row: an empty text or a field the row lacks.
    void add_null() {
        switch (type_) {
            case DType::INT64: ints_.push_back(0); break;
            case DType::FLOAT64: reals_.push_back(0.0); break;
            case DType::BOOL: flags_.push_back(false); break;
            case DType::STRING: texts_.add_view({}); break;
            default: break;
        }
        mark_null(rows_++);
    }

    // Rows before this one lack their texts (see widen).
    std::size_t refetch_rows() const { return refetch_; }
    // Stores an earlier row's text once more, for a column that became string
    // (a text its former type could not convert was null then and is not now).
    void refetch(std::size_t row, std::string_view text) {
        if (row < refetch_ && !text.empty()) {
            texts_.set(row, text);
            const std::size_t word = row / 64;
            if (word < null_words_.size()) null_words_[word] &= ~(std::uint64_t{1} << (row % 64));
        }
    }

    Column finish(const std::string& name) && {
        switch (type_) {
            case DType::INT64: return Column(name, type_, fitted(std::move(ints_)), mask());
            case DType::FLOAT64: return Column(name, type_, fitted(std::move(reals_)), mask());
            case DType::BOOL: return Column(name, type_, std::move(flags_), mask());
            default: {
                // A column with no text at all is a string column of nulls.
                if (type_ == DType::NULL_TYPE) texts_.cells().resize(rows_);
                return Column(name, std::move(texts_).finish(), mask());
            }
        }
    }

private:
    // Stores texts from i on while `parse` takes them; returns where it
    // stopped. Counts are kept in locals and stored once at the end.
    template <class Texts, class T, class Parse>
    std::size_t run(const Texts& texts, std::size_t i, std::size_t n, std::vector<T>& values, Parse parse) {
        const std::size_t first = i;
        const std::size_t row = rows_ - first;  // the row of text i
        std::size_t seen = 0;
        for (; i < n; ++i) {
            const std::string_view text = texts(i);
            T v{};
            if (text.empty()) {
                values.push_back(v);
                mark_null(row + i);
                continue;
            }
            if (!parse(text, v)) break;
            if constexpr (std::is_same_v<T, std::int64_t>)
                if (v == 0 && text.front() == '-') negative_zeros_.push_back(row + i);
            values.push_back(v);
            ++seen;
        }
        rows_ += i - first;
        texts_seen_ += seen;
        return i;
    }

    template <class T, class V>
    void push(std::vector<T>& values, V v) {
        values.push_back(v);
        ++rows_;
    }

    // Nulls are few as a rule: a bit each, in words made as far as the last one.
    void mark_null(std::size_t row) {
        const std::size_t word = row / 64;
        if (word >= null_words_.size()) null_words_.resize(std::max(word + 1, 2 * null_words_.size()));
        null_words_[word] |= std::uint64_t{1} << (row % 64);
    }

    // The usual case: a text that fits the type the column already has.
    bool add_fitting(std::string_view text) {
        switch (type_) {
            case DType::INT64: {
                std::int64_t v = 0;
                if (!csv_detail::plain_int64(text, v)) return false;
                if (v == 0 && text.front() == '-') negative_zeros_.push_back(rows_);
                push(ints_, v);
                return true;
            }
            case DType::FLOAT64: {
                double v = 0.0;
                if (!csv_detail::plain_double(text, v)) return false;
                push(reals_, v);
                return true;
            }
            case DType::BOOL: {
                bool yes = false;
                if (!csv_detail::bool_text(text, yes)) return false;
                push(flags_, yes);
                return true;
            }
            case DType::STRING:
                texts_.add(text);
                ++rows_;
                return true;
            default: return false;
        }
    }

    // Any text: infer, widen the column if needed, convert.
    void add_other(std::string_view text) {
        const std::size_t row = rows_;
        const DType wider = promote(type_, infer_text(text));
        if (wider != type_) widen(wider, row);
        switch (type_) {
            case DType::INT64: {
                std::int64_t v = 0;
                csv_detail::parse_int64(text, v);  // an INT64 text always converts
                if (v == 0 && text.find('-') != std::string_view::npos) negative_zeros_.push_back(row);
                return push(ints_, v);
            }
            case DType::FLOAT64: {
                double v = 0.0;
                if (csv_detail::parse_double(text, v)) return push(reals_, v);
                reals_.push_back(0.0);  // out of range: null
                mark_null(rows_++);
                return;
            }
            case DType::BOOL: return push(flags_, csv_detail::equals_ascii_lower(text, "true"));
            default: texts_.add(text); ++rows_; return;
        }
    }

    void widen(DType wider, std::size_t rows) {
        const std::size_t room = std::max(room_, rows);
        if (type_ == DType::INT64 && wider == DType::FLOAT64) {
            reals_.reserve(room);
            ready_storage(reals_);
            reals_.assign(ints_.begin(), ints_.end());
            for (const auto r : negative_zeros_) reals_[r] = -0.0;
        } else {
            // Every earlier row is null (from NULL_TYPE) or its text is needed again (to STRING).
            if (wider == DType::STRING && texts_seen_ != 0) refetch_ = rows;
            switch (wider) {
                case DType::INT64: placeholders(ints_, room, rows); break;
                case DType::FLOAT64: placeholders(reals_, room, rows); break;
                case DType::BOOL: placeholders(flags_, room, rows); break;
                default:
                    texts_.reserve(room);
                    texts_.cells().resize(rows);
                    break;
            }
        }
        if (wider != DType::INT64) std::vector<std::int64_t>().swap(ints_);
        if (wider != DType::FLOAT64) std::vector<double>().swap(reals_);
        if (wider != DType::BOOL) std::vector<bool>().swap(flags_);
        negative_zeros_.clear();
        type_ = wider;
    }

    template <class T>
    static void placeholders(std::vector<T>& v, std::size_t room, std::size_t rows) {
        v.reserve(room);
        if constexpr (!std::is_same_v<T, bool>) ready_storage(v);  // bits are few pages anyway
        v.resize(rows);
    }

    std::vector<bool> mask() const { return detail::bits_of(null_words_, rows_); }

    // Spare room left by a generous row estimate is given back.
    template <class T>
    static std::vector<T> fitted(std::vector<T> v) {
        if (v.capacity() - v.size() > v.size() / 8 + 64) v.shrink_to_fit();
        return v;
    }

    DType type_ = DType::NULL_TYPE;
    std::size_t rows_ = 0;
    std::size_t room_ = 0;                   // rows expected
    detail::BitWords null_words_;            // a set bit for each null row
    std::vector<std::int64_t> ints_;
    std::vector<double> reals_;
    std::vector<bool> flags_;
    TextCellsBuilder texts_;
    std::vector<std::size_t> negative_zeros_;  // int64 rows whose text was a signed zero
    std::size_t texts_seen_ = 0;               // non-empty texts so far
    std::size_t refetch_ = 0;
};

// LF bytes among the n at p.
std::size_t count_lines(const char* p, std::size_t n) {
    std::size_t count = 0;
    const char* const end = p + n;
#if defined(__SSE2__)
    // Byte counters, summed before any of them can pass 255.
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16 * 255) {
        __m128i counts = _mm_setzero_si128();
        for (int i = 0; i < 255; ++i, p += 16)
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf));
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
        ++count;
        ++p;
    }
    return count;
}

// About the number of records in the loaded bytes, rather more than fewer:
// every record but the last ends in an LF (or a lone CR, in files without
// LF). Column storage reserved too small is copied to grow and too large is
// copied to shrink, so the count must be close. A large file whose lines are
// evenly long is not read whole for it: the LFs of evenly spread samples are
// scaled up, with a margin of four standard errors; when the samples
// disagree too much for that, every LF is counted.
// Counting every LF brings every page of the file in; they are given back at
// once (the scan reads them again when it gets there).
std::size_t estimate_records(Input& in) {
    constexpr std::size_t sample = 4096;
    constexpr std::size_t samples = 64;
    const char* const data = in.data();
    const std::size_t size = in.size();
    const auto count_all = [&] {
        const std::size_t records = 1 + count_lines(data, size);
        in.release_all();
        return records;
    };
    if (size <= 4 * samples * sample) return count_all();
    double sum = 0.0;
    double squares = 0.0;
    for (std::size_t k = 0; k < samples; ++k) {
        const auto lines = static_cast<double>(count_lines(data + k * (size / samples), sample));
        sum += lines;
        squares += lines * lines;
    }
    const double mean = sum / samples;
    const double variance = std::max(0.0, (squares - sum * mean) / (samples - 1));
    const double relative_error = std::sqrt(variance / samples) / mean;  // NaN without LFs
    if (!(relative_error <= 0.005)) return count_all();
    const double lines = mean * static_cast<double>(size) / sample;
    return static_cast<std::size_t>(lines * (1.005 + 4 * relative_error)) + 64;
}

}  // namespace

std::vector<std::string> CsvReader::parse_line(const std::string& line) const {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    bool field_start = true;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != kQuote) {
                field.push_back(c);
            } else if (i + 1 < line.size() && line[i + 1] == kQuote) {
                field.push_back(kQuote);  // a doubled quote is one quote
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        const bool at_start = field_start;
        field_start = false;
        if (c == kQuote) {
            if (at_start) quoted = true;
            else field.push_back(c);
        } else if (c == config_.delimiter) {
            fields.push_back(std::move(field));
            field.clear();
            field_start = true;
        } else if (c != '\r') {
            field.push_back(c);
        }
    }
    fields.push_back(std::move(field));
    return fields;
}

DType CsvReader::infer_type(const std::string& text) { return infer_text(text); }

DType CsvReader::promote_type(DType a, DType b) { return promote(a, b); }

CellValue CsvReader::parse_value(const std::string& text, DType dtype) {
    if (text.empty()) return std::monostate{};
    switch (dtype) {
        case DType::STRING: return text;
        case DType::INT64: {
            std::int64_t v = 0;
            if (csv_detail::parse_int64(text, v)) return v;
            return std::monostate{};
        }
        case DType::FLOAT64: {
            double v = 0.0;
            if (csv_detail::parse_double(text, v)) return v;
            return std::monostate{};
        }
        case DType::BOOL: return csv_detail::equals_ascii_lower(text, "true");
        default: return std::monostate{};
    }
}

Frame CsvReader::read(const std::string& path) const {
    Input in(path);
    if (!config_.nrows) in.load_all();
    RecordScanner scanner(config_.delimiter);
    csv_detail::BlockScanner blocks(config_.delimiter);
    // The block scanner needs the whole file; it never sees the header or a headerless first row.
    const bool use_blocks = !config_.nrows && config_.delimiter != kQuote && !csv_detail::ExactScanOnly::active();

    std::size_t pos = 0;
    std::vector<std::string> header;
    if (config_.has_header) header = read_header(in, scanner, pos, config_.trim_headers);
    const std::size_t data_start = pos;

    // One builder per distinct selected position; without a header the first
    // row fixes the width and the names.
    Selection sel;
    std::vector<ColumnBuilder> builders;
    std::vector<int> slot_of;
    std::vector<std::size_t> slot_position;
    // nrows is only a bound, maybe far past the data: columns read with it
    // start small and grow with the rows they get.
    const std::size_t expected = config_.nrows ? std::min<std::size_t>(*config_.nrows, 64) : estimate_records(in);
    // Rows are gathered in chunks, field texts column by column, and each
    // column then takes its chunk in one go. Texts the scanner had to rebuild
    // are copied to the chunk's arena, which must stop growing before they are
    // looked at. A chunk holds at most 256 Ki texts, so wide files take fewer rows at a time.
    std::size_t chunk_capacity = 1;
    std::vector<std::string_view> chunk;
    std::vector<std::string_view*> column_of;
    const auto fix_columns = [&] {
        sel = select_columns(header, config_.usecols);
        slot_of.assign(header.size(), -1);
        for (const auto p : sel.positions) {
            if (slot_of[p] >= 0) continue;
            slot_of[p] = static_cast<int>(builders.size());
            builders.emplace_back().reserve(expected);
            slot_position.push_back(p);
        }
        chunk_capacity = std::clamp<std::size_t>((std::size_t{1} << 18) / std::max<std::size_t>(builders.size(), 1), 1, 1024);
        chunk.resize(builders.size() * chunk_capacity);
        // Where each field position's texts go in the chunk, if anywhere.
        column_of.assign(header.size(), nullptr);
        for (std::size_t p = 0; p < header.size(); ++p)
            if (slot_of[p] >= 0) column_of[p] = chunk.data() + static_cast<std::size_t>(slot_of[p]) * chunk_capacity;
    };
    bool width_known = config_.has_header;
    if (width_known) fix_columns();

    std::size_t chunk_rows = 0;
    std::string arena;
    struct Rebuilt {
        std::size_t at, offset, length;
    };
    std::vector<Rebuilt> rebuilt;
    // The file bytes before the chunk's last texts are copied into the
    // columns now, so their pages are given back (see Input::release_before).
    const auto flush = [&] {
        for (const auto& r : rebuilt) chunk[r.at] = std::string_view(arena.data() + r.offset, r.length);
        for (std::size_t b = 0; b < builders.size(); ++b) builders[b].add_all(ChunkColumn{&chunk[b * chunk_capacity]}, chunk_rows);
        std::size_t done = pos;
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(in.data());
        for (std::size_t b = 0; chunk_rows != 0 && b < builders.size(); ++b) {
            const auto at = reinterpret_cast<std::uintptr_t>(chunk[b * chunk_capacity + chunk_rows - 1].data());
            if (at >= first && at - first <= in.size()) done = std::max<std::size_t>(done, at - first);
        }
        in.release_before(done);
        chunk_rows = 0;
        arena.clear();
        rebuilt.clear();
    };

    std::size_t fields = 0;
    const auto keep_rebuilt = [&](std::string_view* cell, std::string_view text) {
        rebuilt.push_back({static_cast<std::size_t>(cell - chunk.data()), arena.size(), text.size()});
        arena.append(text);
    };
    const auto collect = [&](std::size_t i, std::string_view text) {
        fields = i + 1;
        if (i >= column_of.size() || column_of[i] == nullptr) return;
        std::string_view* const cell = column_of[i] + chunk_rows;
        if (scanner.rebuilt(text)) keep_rebuilt(cell, text);
        else *cell = text;
    };
    // The block scanner hands over only the fields it was told are wanted.
    const auto take = [&](std::size_t i, std::string_view text, bool rebuilt_text) {
        std::string_view* const cell = column_of[i] + chunk_rows;
        if (rebuilt_text) [[unlikely]] keep_rebuilt(cell, text);
        else *cell = text;
    };
    // The fields a short row lacks are null, like empty ones.
    const auto end_row = [&] {
        if (fields < slot_of.size())
            for (std::size_t b = 0; b < builders.size(); ++b)
                if (slot_position[b] >= fields) chunk[b * chunk_capacity + chunk_rows] = std::string_view();
        if (++chunk_rows == chunk_capacity) flush();
    };
    std::vector<std::string> first_row;
    const auto keep_first = [&](std::size_t, std::string_view text) { first_row.emplace_back(text); };
    const auto ignore = [](std::size_t, std::string_view) {};

    std::size_t rows = 0;
    std::string scratch;  // a table text whose doubled quotes were rebuilt
    // Records the exact scanner reads before the block scanner takes over again;
    // after each quote the block scanner cannot place, twice as many as before.
    std::size_t exact_records = 0;
    std::size_t after_irregular = 1;
    for (;;) {
        if (config_.nrows && rows >= *config_.nrows) {
            // The record after the last one wanted is still read (and may fail).
            next_record(in, scanner, pos, ignore, flush);
            break;
        }
        if (use_blocks && width_known && exact_records == 0) {
            std::size_t width = column_of.size();  // past the last selected field
            while (width != 0 && column_of[width - 1] == nullptr) --width;
            const auto wanted = [cells = column_of.data()](std::size_t i) { return cells[i] != nullptr; };
            // A row that reaches the last selected field lacks none.
            const auto row_done = [&](std::size_t count) {
                fields = count >= width ? slot_of.size() : count;
                end_row();
                ++rows;
            };
            // A window of rows of the header's width goes to the columns straight from the file.
            const auto table = [&](const csv_detail::BlockScanner::Table& t) {
                if (chunk_rows != 0) flush();
                for (std::size_t b = 0; b < builders.size(); ++b) {
                    std::size_t cursor = 0;
                    builders[b].add_all(TableColumn{t, slot_position[b], scratch, cursor}, t.rows);
                }
                rows += t.rows;
                in.release_before(static_cast<std::size_t>(t.base - in.data()) + t.ends[t.rows * t.width - 1]);
            };
            const auto stop = blocks.scan(std::string_view(in.data(), in.size()), pos, width, slot_of.size(), wanted,
                                          take, row_done, table);
            pos = stop.pos;
            if (stop.reason == csv_detail::BlockScanner::Stop::END) break;
            exact_records = stop.reason == csv_detail::BlockScanner::Stop::IRREGULAR
                                ? std::exchange(after_irregular, after_irregular * 2)
                                : 1;
            continue;
        }
        fields = 0;
        // Views into the loaded bytes must be used up before those bytes move.
        const Scan s = width_known ? next_record(in, scanner, pos, collect, flush)
                                   : next_record(in, scanner, pos, keep_first);
        if (s == Scan::END) break;
        if (s == Scan::BLANK) continue;
        if (exact_records != 0) --exact_records;
        if (!width_known) {
            header = generated_names(first_row.size());
            fix_columns();
            width_known = true;
            for (std::size_t i = 0; i < first_row.size(); ++i) collect(i, first_row[i]);
        }
        end_row();
        ++rows;
    }
    flush();
    if (!width_known) fix_columns();  // no rows: no columns
    if (sel.missing) throw std::runtime_error("Column not found: " + *sel.missing);

    // Columns that turned to string after holding values need those rows' texts again.
    std::size_t refetch = 0;
    for (const auto& b : builders) refetch = std::max(refetch, b.refetch_rows());
    if (refetch != 0) {
        pos = data_start;
        std::size_t row = 0;
        const auto again = [&](std::size_t i, std::string_view text) {
            if (i < slot_of.size() && slot_of[i] >= 0) builders[static_cast<std::size_t>(slot_of[i])].refetch(row, text);
        };
        while (row < refetch)
            if (next_record(in, scanner, pos, again) == Scan::RECORD) ++row;
    }

    std::vector<Column> built;
    built.reserve(builders.size());
    for (std::size_t b = 0; b < builders.size(); ++b)
        built.push_back(std::move(builders[b]).finish(header[slot_position[b]]));
    // A column selected more than once is copied for all but its last use.
    std::vector<std::size_t> uses(built.size(), 0);
    for (const auto p : sel.positions) ++uses[static_cast<std::size_t>(slot_of[p])];
    std::vector<Column> out;
    out.reserve(sel.positions.size());
    for (const auto p : sel.positions) {
        const auto b = static_cast<std::size_t>(slot_of[p]);
        if (--uses[b] == 0) out.push_back(std::move(built[b]));
        else out.push_back(built[b].clone());
    }
    return Frame(std::move(out));
}

std::vector<std::pair<std::string, std::string>> CsvReader::scan_schema(const std::string& path) const {
    Input in(path);
    RecordScanner scanner(config_.delimiter);
    std::size_t pos = 0;
    const std::vector<std::string> header = read_header(in, scanner, pos, config_.trim_headers);
    std::vector<DType> types(header.size(), DType::NULL_TYPE);
    const auto fold = [&](std::size_t i, std::string_view text) {
        if (i < types.size() && types[i] != DType::STRING) types[i] = promote(types[i], infer_text(text));
    };
    for (std::size_t examined = 0; examined < kSchemaRecords;) {
        const Scan s = next_record(in, scanner, pos, fold);
        if (s == Scan::END) break;
        if (s == Scan::RECORD) ++examined;
    }
    std::vector<std::pair<std::string, std::string>> schema;
    schema.reserve(header.size());
    for (std::size_t i = 0; i < header.size(); ++i)
        schema.emplace_back(header[i], dtype_to_string(types[i] == DType::NULL_TYPE ? DType::STRING : types[i]));
    return schema;
}

}  // namespace tolvi
