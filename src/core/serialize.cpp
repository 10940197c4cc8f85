/*
 * Encodes a Column or a Frame as bytes behind a four-byte tag, and decodes them back. write_column
 * and read_column keep the same field order. Reader walks the input as a shrinking string_view and
 * checks every count against the bytes left before anything is allocated. Truncated input,
 * oversized counts, a wrong tag or trailing bytes all throw std::invalid_argument "Damaged tolvi
 * data".
 */
#include "tolvi/serialize.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "tolvi/bitmap.hpp"

// Layout, all integers little-endian:
//   "TLC1" column | "TLF1" u64 columns, column...
//   column: u64 name length, name, u32 type, u64 rows, null words, values
//   values: INT64, FLOAT64: rows x 8 bytes; BOOL: words; STRING: rows x u64
//   lengths, then the texts; NULL_TYPE and others: nothing.
namespace tolvi {
namespace {

constexpr std::string_view kColumnTag = "TLC1";
constexpr std::string_view kFrameTag = "TLF1";

void put_u64(std::string& out, std::uint64_t v) {
    char bytes[8];
    // Bytes go out least significant first whatever the host's byte order, and u64() reassembles
    // them the same way.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    out.append(bytes, 8);
}

void put_words(std::string& out, const std::vector<Bitmap::Word>& words) {
    for (const auto w : words) put_u64(out, w);
}

[[noreturn]] void damaged() { throw std::invalid_argument("Damaged tolvi data"); }

class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}

    std::string_view take(std::uint64_t n) {
        if (n > rest_.size()) damaged();
        const auto out = rest_.substr(0, static_cast<std::size_t>(n));
        rest_.remove_prefix(static_cast<std::size_t>(n));
        return out;
    }
    std::uint64_t u64() {
        const auto bytes = take(8);
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
        return v;
    }
    // A count of items of `size` bytes each that the rest can still hold.
    std::uint64_t count(std::uint64_t size) {
        const std::uint64_t n = u64();
        // With 100 bytes left and size 8, any count above 12 is refused. A size of 0 skips the
        // check and so avoids dividing by zero.
        if (size != 0 && n > rest_.size() / size) damaged();
        return n;
    }
    // The bytes of n items of `size` bytes each.
    std::string_view items(std::uint64_t n, std::uint64_t size) {
        // Comparing with a quotient instead of multiplying keeps a huge n from the input from
        // wrapping n * size to a small product.
        if (n > rest_.size() / size) damaged();
        return take(n * size);
    }
    Bitmap bits(std::uint64_t size) {
        // One word per 64 bits, rounded up: 130 rows take 3 words, which is 24 bytes.
        const std::uint64_t n = size / 64 + (size % 64 != 0 ? 1 : 0);
        Reader in(items(n, 8));
        std::vector<Bitmap::Word> words(static_cast<std::size_t>(n));
        for (auto& w : words) w = in.u64();
        return Bitmap(std::move(words), static_cast<std::size_t>(size));
    }
    bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

void write_column(std::string& out, const Column& column) {
    column.assert_type_consistency();
    const std::size_t n = column.size();
    put_u64(out, column.name().size());
    out += column.name();
    const auto type = static_cast<std::uint32_t>(column.dtype());
    put_u64(out, type);
    put_u64(out, n);
    put_words(out, column.null_bits().words());
    switch (column.dtype()) {
        case DType::INT64:
            // Negative values keep their two's-complement bits, and the static_cast in read_column
            // restores them.
            for (const auto v : std::get<std::vector<std::int64_t>>(column.data())) put_u64(out, static_cast<std::uint64_t>(v));
            break;
        case DType::FLOAT64:
            // bit_cast carries every bit, so NaN payloads, infinities and -0.0 come back exactly.
            for (const auto v : std::get<std::vector<double>>(column.data())) put_u64(out, std::bit_cast<std::uint64_t>(v));
            break;
        // Booleans are packed 64 to a word through a Bitmap, not stored a byte each.
        case DType::BOOL: put_words(out, Bitmap(std::get<std::vector<bool>>(column.data())).words()); break;
        case DType::STRING: {
            const auto texts = column.texts();
            // All lengths come first, then the texts back to back, so a text's end follows from
            // the length block alone.
            for (const auto text : texts->cells()) put_u64(out, text.size());
            for (const auto text : texts->cells()) out += text;
            break;
        }
        default: break;
    }
}

Column read_column(Reader& in) {
    // count(1) checks the name length against the bytes left before the name is copied.
    const std::string name(in.take(in.count(1)));
    const std::uint64_t type = in.u64();
    // Any value from 0 through NULL_TYPE is accepted as a DType.
    if (type > static_cast<std::uint64_t>(DType::NULL_TYPE)) damaged();
    const auto dtype = static_cast<DType>(type);
    // The null words bound the row count by the bytes there are.
    const std::uint64_t n = in.u64();
    Bitmap nulls = in.bits(n);
    switch (dtype) {
        case DType::INT64:
        case DType::FLOAT64: {
            // The bytes for all n values are checked to be present before a vector of n elements
            // is allocated.
            const auto bytes = in.items(n, 8);
            Reader values(bytes);
            if (dtype == DType::INT64) {
                std::vector<std::int64_t> v(static_cast<std::size_t>(n));
                for (auto& x : v) x = static_cast<std::int64_t>(values.u64());
                return Column::from_values(name, dtype, std::move(v), std::move(nulls));
            }
            std::vector<double> v(static_cast<std::size_t>(n));
            for (auto& x : v) x = std::bit_cast<double>(values.u64());
            return Column::from_values(name, dtype, std::move(v), std::move(nulls));
        }
        case DType::BOOL:
            return Column::from_values(name, dtype, in.bits(n).to_bools(), std::move(nulls));
        case DType::STRING: {
            // The lengths are read through their own Reader, while each text is taken from the
            // main one, so every take checks its length against the bytes that remain.
            const auto lengths = in.items(n, 8);
            Reader sizes(lengths);
            TextCellsBuilder texts;
            texts.reserve(static_cast<std::size_t>(n));
            for (std::uint64_t i = 0; i < n; ++i) texts.add(in.take(sizes.u64()));
            return Column::from_texts(name, std::move(texts).finish(), std::move(nulls));
        }
        // Other types carry no values; only the name, row count and null words are stored.
        default: return Column::from_values(name, dtype, std::monostate{}, std::move(nulls));
    }
}

Reader tagged(std::string_view bytes, std::string_view tag) {
    // A column's bytes passed to frame_from_bytes, or a frame's passed to column_from_bytes, fail
    // here because the tags differ.
    if (!bytes.starts_with(tag)) damaged();
    return Reader(bytes.substr(tag.size()));
}

}  // namespace

std::string to_bytes(const Column& column) {
    std::string out(kColumnTag);
    write_column(out, column);
    return out;
}

std::string to_bytes(const Frame& frame) {
    std::string out(kFrameTag);
    put_u64(out, frame.num_cols());
    for (const auto& column : frame.columns()) write_column(out, column);
    return out;
}

Column column_from_bytes(std::string_view bytes) {
    Reader in = tagged(bytes, kColumnTag);
    Column column = read_column(in);
    if (!in.done()) damaged();
    return column;
}

Frame frame_from_bytes(std::string_view bytes) {
    Reader in = tagged(bytes, kFrameTag);
    // A column takes at least 24 bytes: its name length, type and rows.
    const std::uint64_t n = in.count(24);
    std::vector<Column> columns;
    // count(24) has bounded n by the bytes left, so 100 remaining bytes allow a reserve of at most
    // 4 columns.
    columns.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) columns.push_back(read_column(in));
    if (!in.done()) damaged();
    return Frame(std::move(columns));
}

}  // namespace tolvi
