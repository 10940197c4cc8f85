// Reading a CSV file into a frame: the orchestration of the stages. The
// input (input.hpp) is read a window at a time; the header stage
// (header.hpp) names the columns; records go through the block scanner
// (block_scanner.hpp) where it can place every quote, else through the exact
// record scanner (record_scanner.hpp); their field texts are gathered in
// chunks, column by column, and each column builder (column_builder.hpp)
// infers its type and stores its values in one pass. With more than one
// thread and an input of more than one chunk, workers read chunks of the
// records into pieces of the columns, which are joined in order
// (chunked_read.hpp), which also keeps the pieces and their storage.

#include "tolvi/csv_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv/block_scanner.hpp"
#include "csv/chunked_read.hpp"
#include "csv/column_builder.hpp"
#include "csv/column_slots.hpp"
#include "core/message_text.hpp"
#include "tolvi/errors.hpp"
#include "core/run_control.hpp"
#include "csv/header.hpp"
#include "csv/input.hpp"
#include "csv/null_texts.hpp"
#include "csv/read_options.hpp"
#include "csv/read_tuning_internal.hpp"
#include "csv/record_scanner.hpp"
#include "csv/row_estimate.hpp"

namespace tolvi {

csv_detail::ReadTuning& csv_detail::thread_read_tuning() {
    static thread_local ReadTuning tuning;
    return tuning;
}

namespace {

using csv_detail::BlockScanner;
using csv_detail::ColumnBuilder;
using csv_detail::Scan;

// The state of one read, from the open file to the frame.
//
// Rows are gathered in chunks, field texts column by column, and each
// column then takes its chunk in one go. The texts are views into the loaded
// bytes, so a chunk is handed over (flushed) before those bytes move. Texts
// the scanner had to rebuild are copied to the chunk's arena, which must
// stop growing before they are looked at. A chunk holds at most 256 Ki
// texts, so wide files take fewer rows at a time.
//
// Faults found in the data (a text its given type cannot read, a record
// with too many fields) are noted by row; the line of a row is found when
// it is reported, by scanning the records again from the first data record.
class ReadJob {
public:
    // `source`: a path, or csv_detail::MemoryBytes.
    template <class Source>
    ReadJob(const CsvConfig& config, const Source& source, ReadNotes& notes)
        : ReadJob(config, csv_detail::thread_read_tuning(),
                  csv_detail::Input(source, csv_detail::thread_read_tuning().input, csv_detail::text_options(config),
                                    config.decompress),
                  notes) {}

    // A read of one chunk, by a worker: its input shares the file of the whole read.
    ReadJob(const CsvConfig& config, const csv_detail::ReadTuning& tuning, csv_detail::Input in, ReadNotes& notes)
        : config_(config),
          notes_(notes),
          nulls_(config.null_values),
          tuning_(tuning),
          in_(std::move(in)),
          scanner_(config.delimiter),
          blocks_(config.delimiter),
          // A double quote as the delimiter is the exact scanner's alone.
          use_blocks_(config.delimiter != csv_detail::kQuote && tuning_.block_scanner) {}

    Frame run() {
        if (config_.has_header)
            header_ = csv_detail::read_header(in_, scanner_, pos_, config_.trim_headers, config_.empty_names);
        data_start_ = in_.offset() + pos_;
        // Storage follows the data: the records the input holds, and no more
        // than the caller wants.
        expected_ = csv_detail::estimate_records(in_, config_.nrows.value_or(std::numeric_limits<std::size_t>::max()));
        if (in_chunks()) return run_chunked();
        // Without a header the first row fixes the width and the names.
        if (config_.has_header) start_columns();
        read_records();
        if (!width_known_) start_columns();  // no rows: no columns
        throw_if_missing();
        refetch_texts();
        if (long_records_ != 0 && config_.extra_fields == ExtraFields::WARN) {
            notes_.long_records = long_records_;
            notes_.first_long_line = locate(first_long_row_).line;
        }
        return build_frame();
    }

    // The columns of the records of one chunk.
    struct Piece {
        std::vector<ColumnBuilder> columns;
        std::uint64_t end = 0;  // the input offset past its last record
        csv_detail::Input::Buffer buffer;  // the memory its bytes were loaded into
        std::size_t long_records = 0;      // records with extra fields, under ExtraFields::WARN
        std::uint64_t first_long_line = 0;
    };

    // Reads the records of the input that start before `stop`, each column
    // taking texts as its type in `at_least` or wider.
    // `spare` holds builders of an earlier piece, whose room is used again.
    Piece read_piece(const std::vector<std::string>& header, std::size_t expected, std::uint64_t stop,
                     const std::vector<DType>& at_least, std::vector<ColumnBuilder> spare) {
        header_ = header;
        expected_ = expected;
        data_start_ = in_.offset();
        stop_ = stop;
        start_columns();
        if (spare.size() == builders_.size()) builders_ = std::move(spare);
        const auto given = csv_detail::given_types(header_, config_);
        for (std::size_t b = 0; b < builders_.size(); ++b) {
            ColumnBuilder& builder = builders_[b];
            builder.recycle();
            builder.reserve(expected);
            builder.make_piece();
            // This job's options: a spare builder still points at its last job's.
            builder.configure(
                {given[slots_.position_of(b)], config_.decimal == ',', config_.numbers == Numbers::STRICT, &nulls_});
        }
        for (std::size_t b = 0; b < builders_.size() && b < at_least.size(); ++b) builders_[b].start_as(at_least[b]);
        read_records();
        const std::uint64_t end = in_.offset() + pos_;
        refetch_texts();
        const std::uint64_t first_long_line = long_records_ != 0 ? locate(first_long_row_).line : 0;
        return Piece{std::move(builders_), end, std::move(in_).release_buffer(), long_records_, first_long_line};
    }

private:
    struct Rebuilt {
        std::size_t at, offset, length;
    };

    // One builder per distinct selected position, and where each field
    // position's texts go in the chunk, if anywhere.
    void start_columns() {
        slots_ = csv_detail::ColumnSlots(header_, config_.usecols, config_.extra_fields == ExtraFields::DROP);
        const auto given = csv_detail::given_types(header_, config_);
        for (std::size_t b = 0; b < slots_.builders(); ++b) {
            builders_.emplace_back().reserve(expected_);
            builders_.back().configure(
                {given[slots_.position_of(b)], config_.decimal == ',', config_.numbers == Numbers::STRICT, &nulls_});
        }
        chunk_capacity_ =
            std::clamp<std::size_t>((std::size_t{1} << 18) / std::max<std::size_t>(builders_.size(), 1), 1, 1024);
        chunk_.resize(builders_.size() * chunk_capacity_);
        slots_.place(chunk_.data(), chunk_capacity_);
        column_of_ = slots_.cells();
        width_known_ = true;
        if (config_.columns_first) throw_if_missing();
    }

    bool rows_done() const { return config_.nrows && rows_ >= *config_.nrows; }

    // A fault the scanner or the input meets (an open quote, bytes invalid
    // in the encoding, a record too long) is raised after the rows before it
    // are handed to the columns, whose own faults (a text their given type
    // cannot read) come first in the file.
    void read_records() {
        try {
            scan_records();
        } catch (const ErrorInfo& e) {
            if (e.kind() == ErrorKind::UNTERMINATED_QUOTE || e.kind() == ErrorKind::INVALID_ENCODING ||
                e.kind() == ErrorKind::RECORD_TOO_LONG)
                flush();
            throw;
        }
    }

    void scan_records() {
        for (;;) {
            if (in_.offset() + pos_ >= stop_) break;  // a chunk's last record is read
            if (rows_done()) {
                read_record_after_last();
                break;
            }
            if (use_blocks_ && width_known_ && exact_records_ == 0 && !in_.past_stop()) {
                if (!scan_blocks()) break;
                continue;
            }
            const Scan s = scan_exact();
            if (s == Scan::END) break;
            if (s == Scan::BLANK) continue;
            if (exact_records_ != 0) --exact_records_;
            if (!width_known_) start_from_first_row();
            check_width(fields_);
            end_row();
            ++rows_;
        }
        flush();
    }

    // Runs the block scanner over the loaded bytes; false at the end of the input.
    bool scan_blocks() {
        const std::size_t max_rows = config_.nrows ? *config_.nrows - rows_ : std::numeric_limits<std::size_t>::max();
        const auto stop = blocks_.scan(
            std::string_view(in_.data(), in_.size()), in_.complete(), pos_, max_rows, slots_.scan_width(),
            slots_.width(),
            [cells = column_of_](std::size_t i) { return cells[i] != nullptr; },
            [this](std::size_t i, std::string_view text, bool rebuilt) { take(i, text, rebuilt); },
            [this](std::size_t count) { end_walked_row(count); },
            [this](const BlockScanner::Table& t) { take_table(t); });
        pos_ = stop.pos;
        switch (stop.reason) {
            case BlockScanner::Stop::END: return false;
            case BlockScanner::Stop::ROWS: return true;  // rows_done() now holds
            case BlockScanner::Stop::MORE:
                flush();  // the texts gathered point into the bytes about to move
                in_.load_more(pos_);
                return true;
            case BlockScanner::Stop::IRREGULAR:
                // After each quote the block scanner cannot place, the exact
                // scanner reads twice as many records as the time before.
                exact_records_ = std::exchange(after_irregular_, after_irregular_ * 2);
                return true;
            case BlockScanner::Stop::LONG_RECORD:
                exact_records_ = 1;
                return true;
        }
        return true;
    }

    // Reads one record with the exact scanner.
    Scan scan_exact() {
        fields_ = 0;
        if (width_known_)
            return csv_detail::next_record(
                in_, scanner_, pos_, [this](std::size_t i, std::string_view text) { collect(i, text); },
                [this] { flush(); });
        return csv_detail::next_record(in_, scanner_, pos_,
                                       [this](std::size_t i, std::string_view text) { keep_first(i, text); });
    }

    // The record after the last one wanted is still read (and may fail).
    void read_record_after_last() {
        csv_detail::next_record(in_, scanner_, pos_, [](std::size_t, std::string_view) {}, [this] { flush(); });
    }

    // A file without a header: its first row names the columns, then joins them.
    void start_from_first_row() {
        header_ = csv_detail::generated_names(first_row_.size());
        start_columns();
        for (std::size_t i = 0; i < first_row_.size(); ++i) collect(i, first_row_[i]);
    }

    void keep_first(std::size_t i, std::string_view text) {
        if (i == 0) first_row_.clear();  // the record is scanned again after a load
        first_row_.emplace_back(text);
    }

    // A field of the exact scanner.
    void collect(std::size_t i, std::string_view text) {
        fields_ = i + 1;
        if (i >= slots_.width() || column_of_[i] == nullptr) return;
        std::string_view* const cell = column_of_[i] + chunk_rows_;
        if (scanner_.rebuilt(text)) keep_rebuilt(cell, text);
        else *cell = text;
    }

    // A field of the block scanner, which hands over only the wanted ones.
    void take(std::size_t i, std::string_view text, bool rebuilt) {
        std::string_view* const cell = column_of_[i] + chunk_rows_;
        if (rebuilt) [[unlikely]] keep_rebuilt(cell, text);
        else *cell = text;
    }

    void keep_rebuilt(std::string_view* cell, std::string_view text) {
        rebuilt_.push_back({static_cast<std::size_t>(cell - chunk_.data()), arena_.size(), text.size()});
        arena_.append(text);
    }

    // A row the block scanner walked; one that reaches the last selected field lacks none.
    void end_walked_row(std::size_t count) {
        check_width(count);
        fields_ = count >= slots_.scan_width() ? slots_.width() : count;
        end_row();
        ++rows_;
    }

    // The fields a short row lacks are null, like empty ones.
    void end_row() {
        if (fields_ < slots_.width())
            for (std::size_t b = 0; b < builders_.size(); ++b)
                if (slots_.position_of(b) >= fields_) chunk_[b * chunk_capacity_ + chunk_rows_] = std::string_view();
        if (++chunk_rows_ == chunk_capacity_) flush();
    }

    // A window of rows of the header's width goes to the columns straight from the loaded bytes.
    void take_table(const BlockScanner::Table& t) {
        if (chunk_rows_ != 0) flush();
        else pace();
        for (std::size_t b = 0; b < builders_.size(); ++b) {
            std::size_t cursor = 0;
            builders_[b].add_all(csv_detail::TableColumn{t, slots_.position_of(b), scratch_, cursor}, t.rows);
        }
        rows_ += t.rows;
        check_texts();
    }

    // Between chunks: a stop asked for by the caller's run, and how far the read is.
    void pace() {
        detail::checkpoint();
        detail::report_progress(in_.offset() + in_.size(), in_.seekable() ? in_.input_size() : 0);
    }

    void flush() {
        pace();
        for (const auto& r : rebuilt_) chunk_[r.at] = std::string_view(arena_.data() + r.offset, r.length);
        for (std::size_t b = 0; b < builders_.size(); ++b)
            builders_[b].add_all(csv_detail::ChunkColumn{&chunk_[b * chunk_capacity_]}, chunk_rows_);
        chunk_rows_ = 0;
        arena_.clear();
        rebuilt_.clear();
        check_texts();
    }

    // A record with more fields than the header: noted, and under
    // ExtraFields::ERROR the read stops at it.
    void check_width(std::size_t fields) {
        if (fields <= slots_.width() || config_.extra_fields == ExtraFields::DROP) return;
        if (long_records_++ == 0) first_long_row_ = rows_;
        if (config_.extra_fields == ExtraFields::ERROR) {
            flush();  // the rows before it, which may hold a text their column cannot read
            const Located at = locate(first_long_row_);
            throw csv_detail::too_many_fields(at.line, at.fields, slots_.width(), config_.has_header);
        }
    }

    // The first text that a column of given type could not read, by row.
    void check_texts() {
        const ColumnBuilder* first = nullptr;
        std::size_t first_b = 0;
        for (std::size_t b = 0; b < builders_.size(); ++b) {
            const auto& bad = builders_[b].bad_text();
            if (bad && (first == nullptr || bad->row < first->bad_text()->row)) {
                first = &builders_[b];
                first_b = b;
            }
        }
        if (first == nullptr) return;
        const auto& bad = *first->bad_text();
        throw csv_detail::unreadable_text(header_[slots_.position_of(first_b)], locate(bad.row).line, bad.text,
                                          first->type());
    }

    struct Located {
        std::uint64_t line;  // where the record starts
        std::size_t fields;
    };

    // The data record of a row (0-based, blank lines not counted), scanned
    // again. Only for reporting: the read does not go on afterwards.
    Located locate(std::size_t row) {
        in_.rewind(data_start_, pos_);
        for (std::size_t r = 0;;) {
            const std::uint64_t at = in_.offset() + pos_;
            std::size_t fields = 0;
            const Scan s = csv_detail::next_record(in_, scanner_, pos_, [&fields](std::size_t i, std::string_view) {
                fields = i + 1;
            });
            if (s == Scan::END) in_.throw_changed();
            if (s == Scan::RECORD && r++ == row) return {in_.line_at(at), fields};
        }
    }

    // Columns that turned to string after holding values need those rows' texts again.
    void refetch_texts() {
        std::size_t rows = 0;
        for (const auto& b : builders_) rows = std::max(rows, b.refetch_rows());
        if (rows == 0) return;
        in_.rewind(data_start_, pos_);
        for (std::size_t row = 0; row < rows;) {
            const Scan s = csv_detail::next_record(in_, scanner_, pos_, [this, row](std::size_t i, std::string_view text) {
                refetch_field(row, i, text);
            });
            if (s == Scan::RECORD && ++row % 4096 == 0) detail::checkpoint();
            if (s == Scan::END) in_.throw_changed();  // fewer records than the first time
        }
    }

    void refetch_field(std::size_t row, std::size_t i, std::string_view text) {
        if (slots_.wanted(i)) builders_[slots_.builder_of(i)].refetch(row, text);
    }

    // Whether the records are read in chunks on several threads: not for a
    // read of a few rows, nor from an input that cannot be read anywhere, nor
    // for data of less than two chunks.
    bool in_chunks() const {
        return detail::run_threads() > 1 && !config_.nrows && in_.seekable() &&
               csv_detail::chunk_count(in_, data_start_, tuning_.chunk_bytes) > 1;
    }

    Frame run_chunked() {
        if (!config_.has_header) {
            // The first row fixes the width; every chunk reads it as data.
            std::size_t pos = pos_;
            for (Scan s = Scan::BLANK; s == Scan::BLANK;)
                s = csv_detail::next_record(in_, scanner_, pos, [this](std::size_t i, std::string_view text) { keep_first(i, text); });
            header_ = csv_detail::generated_names(first_row_.size());
            if (first_row_.empty()) {  // no rows: no columns
                start_columns();
                throw_if_missing();
                return build_frame();
            }
            first_row_.clear();
        }
        start_columns();
        const std::size_t count = csv_detail::chunk_count(in_, data_start_, tuning_.chunk_bytes);
        // Texts are stored for the rows expected, so a low guess costs a
        // block more and a high one room that a piece gives back by copying.
        per_chunk_ = expected_ / count + expected_ / (32 * count) + 64;
        csv_detail::read_pieces<Piece>(
            in_, data_start_, tuning_.chunk_bytes, detail::run_threads(),
            [this](const csv_detail::ChunkSpan& span, Piece spare) { return read_chunk(span, std::move(spare), {}); },
            [this](Piece& piece, const csv_detail::ChunkSpan& span, const auto& spare) {
                join_piece(piece, [&](const std::vector<DType>& at_least) {
                    return read_chunk(span, spare(), at_least);
                });
            });
        throw_if_missing();
        pos_ = 0;
        refetch_texts();
        // Noted only for a read that succeeds, as on one thread.
        notes_.long_records = long_records_;
        notes_.first_long_line = first_long_line_;
        return build_frame();
    }

    // A chunk's records read by a job of their own (on a worker), each
    // column taking texts as its type in `at_least` or wider.
    Piece read_chunk(const csv_detail::ChunkSpan& span, Piece spare, const std::vector<DType>& at_least) const {
        ReadNotes unused;
        csv_detail::Input in(in_, span.start, span.stop, span.reach, std::move(spare.buffer));
        ReadJob job(config_, tuning_, std::move(in), unused);
        return job.read_piece(header_, per_chunk_, span.stop, at_least, std::move(spare.columns));
    }

    // Joins a piece to the columns, in chunk order. Values that would join a
    // string column are read again as texts first (read_again(at_least)).
    template <class ReadAgain>
    void join_piece(Piece& piece, const ReadAgain& read_again) {
        std::vector<DType> at_least(builders_.size(), DType::NULL_TYPE);
        bool again = false;
        for (std::size_t b = 0; b < builders_.size(); ++b) {
            if (builders_[b].joins(piece.columns[b])) continue;
            at_least[b] = DType::STRING;
            again = true;
        }
        if (again) piece = read_again(at_least);
        for (std::size_t b = 0; b < builders_.size(); ++b) builders_[b].append(std::move(piece.columns[b]));
        if (piece.long_records != 0 && long_records_ == 0) first_long_line_ = piece.first_long_line;
        long_records_ += piece.long_records;
    }

    void throw_if_missing() const {
        if (slots_.missing()) throw csv_detail::column_not_found(*slots_.missing());
    }

    // A column selected more than once is copied for all but its last use.
    Frame build_frame() {
        std::vector<Column> built;
        built.reserve(builders_.size());
        for (std::size_t b = 0; b < builders_.size(); ++b)
            built.push_back(std::move(builders_[b]).finish(header_[slots_.position_of(b)]));
        std::vector<std::size_t> uses(built.size(), 0);
        for (const auto p : slots_.output()) ++uses[slots_.builder_of(p)];
        std::vector<Column> out;
        out.reserve(slots_.output().size());
        for (const auto p : slots_.output()) {
            const auto b = slots_.builder_of(p);
            if (--uses[b] == 0) out.push_back(std::move(built[b]));
            else out.push_back(built[b].clone());
        }
        return Frame(std::move(out));
    }

    const CsvConfig& config_;
    ReadNotes& notes_;
    const csv_detail::NullTexts nulls_;
    const csv_detail::ReadTuning tuning_;
    csv_detail::Input in_;
    csv_detail::RecordScanner scanner_;
    BlockScanner blocks_;
    const bool use_blocks_;

    std::size_t pos_ = 0;           // the next record, as a window offset of the input
    std::uint64_t data_start_ = 0;  // the first data record, as an input offset
    std::size_t expected_ = 0;      // rows to reserve storage for
    // A chunk's records end with the first that ends at or past this input offset.
    std::uint64_t stop_ = std::numeric_limits<std::uint64_t>::max();

    std::vector<std::string> header_;
    csv_detail::ColumnSlots slots_;
    std::vector<ColumnBuilder> builders_;
    bool width_known_ = false;

    std::size_t chunk_capacity_ = 1;
    std::vector<std::string_view> chunk_;     // texts of the chunk, column after column
    std::string_view* const* column_of_ = nullptr;  // slots_.cells(): each position's run in the chunk, or null
    std::size_t chunk_rows_ = 0;
    std::string arena_;
    std::vector<Rebuilt> rebuilt_;

    std::size_t fields_ = 0;  // fields of the current record
    std::vector<std::string> first_row_;
    std::size_t rows_ = 0;
    std::string scratch_;  // a table text whose doubled quotes were rebuilt
    // Records the exact scanner reads before the block scanner takes over again.
    std::size_t exact_records_ = 0;
    std::size_t after_irregular_ = 1;
    std::size_t long_records_ = 0;  // records with more fields than the header
    std::size_t first_long_row_ = 0;
    std::uint64_t first_long_line_ = 0;  // of a read in chunks, from its pieces
    std::size_t per_chunk_ = 0;          // rows a chunk's storage is reserved for
};

}  // namespace

Frame CsvReader::read(const std::string& path) const {
    ReadNotes notes;
    return read(path, notes);
}

Frame CsvReader::read(const std::string& path, ReadNotes& notes) const {
    csv_detail::check_options(config_);
    const detail::ThreadBudget budget(config_.threads);
    return ReadJob(config_, path, notes).run();
}

Frame CsvReader::read_bytes(std::string_view data) const {
    ReadNotes notes;
    return read_bytes(data, notes);
}

Frame CsvReader::read_bytes(std::string_view data, ReadNotes& notes) const {
    csv_detail::check_options(config_);
    const detail::ThreadBudget budget(config_.threads);
    return ReadJob(config_, csv_detail::MemoryBytes{data}, notes).run();
}

}  // namespace tolvi
