#pragma once
// The text stage of the input: what the bytes of a file go through as they
// are read, before any scanner sees them. Nothing, by default. A check that
// they are UTF-8, on the bytes as read, so that the input can still be read
// at any offset. Or decoding to UTF-8 (from another encoding, past a byte
// order mark, or with invalid sequences replaced by U+FFFD): the decoded
// text has offsets of its own, so the input is then read once, front to back.
//
// An invalid sequence under encoding_errors="strict" fails the read with
// std::range_error (ValueError in Python), naming the line, the column and
// the byte offset, once the text before it has been read. Checking costs a pass over the bytes; the line and the
// column are found only then, from the text before the fault.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/transcode.hpp"
#include "tolvi/csv_config.hpp"

namespace tolvi::csv_detail {

// The reader's text options, checked.
struct TextOptions {
    bool active = false;  // false: the bytes pass as they are
    Encoding encoding = Encoding::UTF8;
    bool check = false;    // UTF-8 input is checked (other encodings always are)
    bool replace = false;  // an invalid sequence becomes U+FFFD instead of failing
    // For the messages: where the fields and the column names are.
    char delimiter = ',';
    bool has_header = true;
};

// Throws std::invalid_argument for an unknown source_encoding, and for
// encoding_errors other than "strict" and "replace".
TextOptions text_options(const CsvConfig& config);

class TextStage {
public:
    explicit TextStage(const TextOptions& options = {}) : options_(options) {}

    // Settles how an input is read, seekable or not, `size` bytes long if
    // seekable. True when its bytes are decoded, so that it must be read
    // front to back.
    bool start(bool seekable, std::uint64_t size);
    // Whether an input read in place starts past a UTF-8 byte order mark
    // (under utf-8-sig), and the bytes to skip given its first three.
    bool skips_mark() const { return mode_ != Mode::DECODE && options_.active && options_.encoding == Encoding::UTF8_SIG; }
    std::size_t mark_length(std::string_view first) const;

    // Reads from `pull` and hands the text on: up to n bytes at `to`, the
    // text's offset `at`. Returns what `pull` would: the count, 0 at the end
    // of the input, -1 on a read error. `walk` gives the text before an
    // offset, in pieces, for the message of an invalid sequence.
    using Pull = std::function<std::ptrdiff_t(char*, std::size_t)>;
    using Feed = std::function<void(std::string_view)>;
    using Walk = std::function<void(std::uint64_t until, const Feed&)>;
    std::ptrdiff_t read(char* to, std::size_t n, std::uint64_t at, const Pull& pull, const Walk& walk);
    // Whether the text handed on reaches an invalid sequence: the next read
    // raises it. The reader takes the text before it first, so that faults
    // there are found before this one.
    bool stalled() const;

private:
    enum class Mode { PASS, CHECK, DECODE };

    // An invalid sequence: its offset in the file and its bytes.
    struct Fault {
        std::uint64_t file_offset = 0;
        std::string bytes;
    };

    std::ptrdiff_t check(char* to, std::size_t n, std::uint64_t at, const Pull& pull, const Walk& walk);
    std::optional<Fault> check_bytes(const char* p, std::size_t n, std::uint64_t at);
    std::ptrdiff_t decode(char* to, std::size_t n, std::uint64_t at, const Pull& pull, const Walk& walk);
    void decode_step();
    [[noreturn]] void fail(const Fault& fault, std::uint64_t text_offset, const Walk& walk) const;

    TextOptions options_;
    Mode mode_ = Mode::PASS;

    // Checking in place: the offset checked up to, and the bytes before it
    // that begin a sequence the next ones finish.
    std::uint64_t checked_ = 0;
    std::uint64_t end_ = 0;  // the input's size, when known
    bool end_known_ = false;
    std::array<unsigned char, 4> carry_{};
    std::size_t carry_size_ = 0;

    // Decoding: raw bytes not yet decoded, from file offset raw_offset_, and
    // decoded text not yet handed on.
    Encoding encoding_ = Encoding::UTF8;  // with the byte order mark read
    bool started_ = false;
    bool raw_end_ = false;
    std::vector<char> raw_;
    std::size_t raw_size_ = 0;
    std::uint64_t raw_offset_ = 0;
    std::vector<char> text_;
    std::size_t text_pos_ = 0;
    std::size_t text_size_ = 0;
    // Met while checking or decoding, raised once the text before it is
    // handed on and more is asked for.
    std::optional<Fault> fault_;
};

}  // namespace tolvi::csv_detail
