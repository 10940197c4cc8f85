#include "csv/row_estimate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "csv/simd_internal.hpp"

namespace tolvi::csv_detail {

// Every record but the last ends in an LF (or a lone CR, in files without
// LF). Column storage reserved too small is copied to grow and too large is
// copied to shrink, so the count should be close. Loaded whole, the input's
// LFs are counted. A larger file is not read whole for it: the LFs of evenly
// spread samples are scaled up, with a margin of four standard errors; when
// the samples disagree too much for that, the scaled mean is taken as it is
// and storage grows past it as the rows come. Compressed data of known size
// scales the records loaded by the share of it decoded for them. An input
// that cannot be sampled (a pipe) gives the records loaded so far.
std::size_t estimate_records(const Input& in, std::size_t at_most) {
    constexpr std::size_t sample = 4096;
    constexpr std::size_t samples = 64;
    const std::size_t loaded = 1 + count_byte(in.data(), in.size(), '\n');
    if (!in.complete() && in.compressed_size() != 0 && in.compressed_read() != 0 && loaded < at_most) {
        const double share = static_cast<double>(in.compressed_read()) / static_cast<double>(in.compressed_size());
        const double scaled = static_cast<double>(loaded) / share;
        return scaled >= static_cast<double>(at_most) ? at_most : static_cast<std::size_t>(scaled);
    }
    if (in.complete() || !in.seekable() || loaded >= at_most) return std::min(loaded, at_most);
    const std::uint64_t size = in.input_size();
    std::array<char, sample> bytes;
    double sum = 0.0;
    double squares = 0.0;
    for (std::size_t k = 0; k < samples; ++k) {
        const std::size_t got = in.read_sample(k * (size / samples), bytes.data(), sample);
        const auto lines = static_cast<double>(count_byte(bytes.data(), got, '\n'));
        sum += lines;
        squares += lines * lines;
    }
    const double mean = sum / samples;
    const double variance = std::max(0.0, (squares - sum * mean) / (samples - 1));
    const double relative_error = std::sqrt(variance / samples) / mean;  // NaN without LFs
    const double lines = mean * static_cast<double>(size) / sample;
    const double sure = relative_error <= 0.005 ? lines * (1.005 + 4 * relative_error) : lines;
    return std::min(static_cast<std::size_t>(sure) + 64, at_most);
}

}  // namespace tolvi::csv_detail
