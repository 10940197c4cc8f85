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
// and storage grows past it as the rows come. An input that cannot be
// sampled (a pipe) gives the records loaded so far.
std::size_t estimate_records(const Input& in) {
    constexpr std::size_t sample = 4096;
    constexpr std::size_t samples = 64;
    if (in.complete() || !in.seekable()) return 1 + count_byte(in.data(), in.size(), '\n');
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
    if (!(relative_error <= 0.005)) return static_cast<std::size_t>(lines) + 64;
    return static_cast<std::size_t>(lines * (1.005 + 4 * relative_error)) + 64;
}

}  // namespace tolvi::csv_detail
