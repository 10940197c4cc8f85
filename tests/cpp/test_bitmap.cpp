// The row bitmap held against a std::vector<bool> model: sizes on and around
// word ends, bits of every density, seeded at random.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tolvi/bitmap.hpp"

using namespace tolvi;

namespace {

using Bools = std::vector<bool>;

// Sizes sit on and around 64-bit word ends: 63, 64 and 65 give a partial last word, an exactly
// full one, and one bit spilling into a new word. Size 0 gives a bitmap with no words at all.
const std::size_t kSizes[] = {0, 1, 2, 63, 64, 65, 127, 128, 129, 511, 512, 513, 1000};
// The end densities 0.0 and 1.0 make every bit clear or every bit set, which is where any() and
// all() change their answer.
const double kDensities[] = {0.0, 0.05, 0.5, 0.95, 1.0};

// Each bit is an independent draw from the shared generator, so the seed and the order of calls
// fix every bitmap. A density of 0 or 1 gives a uniform result.
Bools random_bits(std::mt19937_64& rng, std::size_t n, double density) {
    std::bernoulli_distribution bit(density);
    Bools out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = bit(rng);
    return out;
}

// Returns the indices holding value in ascending order, which is the order for_each_set and
// for_each_clear must visit them in.
std::vector<std::size_t> positions(const Bools& bits, bool value) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == value) out.push_back(i);
    return out;
}

// Every observer of the bitmap against the model, the clear tail included.
void expect_matches(const Bitmap& b, const Bools& model) {
    ASSERT_EQ(b.size(), model.size());
    // The word count rounds up: 65 bits need (65 + 63) / 64 = 2 words, and 0 bits need 0 words.
    ASSERT_EQ(b.word_count(), (model.size() + 63) / 64);
    const auto set = positions(model, true);
    for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(b.test(i), model[i]) << i;
    EXPECT_EQ(b.count(), set.size());
    EXPECT_EQ(b.count_clear(), model.size() - set.size());
    EXPECT_EQ(b.any(), !set.empty());
    EXPECT_EQ(b.all(), set.size() == model.size());
    EXPECT_EQ(b.to_bools(), model);
    // Bits past the size in the last word must read zero. For 65 bits, word 1 shifted right by 1
    // must be 0. A size that is a multiple of 64 has no tail, and the shift would be 64, so it is
    // skipped.
    if (model.size() % 64 != 0) EXPECT_EQ(b.word(b.word_count() - 1) >> (model.size() % 64), 0u);
    std::size_t before = 0;
    // i runs through size inclusive, and the expected rank is taken before model[i] is added. At i
    // == size, count_before equals count().
    for (std::size_t i = 0; i <= model.size(); ++i) {
        ASSERT_EQ(b.count_before(i), before) << i;
        if (i < model.size()) before += model[i];
    }
    std::vector<std::size_t> seen;
    b.for_each_set([&](std::size_t i) { seen.push_back(i); });
    EXPECT_EQ(seen, set);
    seen.clear();
    b.for_each_clear([&](std::size_t i) { seen.push_back(i); });
    EXPECT_EQ(seen, positions(model, false));
}

}  // namespace

TEST(Bitmap, MatchesTheModelAtEverySizeAndDensity) {
    std::mt19937_64 rng(11);
    for (const std::size_t n : kSizes) {
        for (const double density : kDensities) {
            SCOPED_TRACE(::testing::Message() << n << " bits, density " << density);
            const Bools model = random_bits(rng, n, density);
            expect_matches(Bitmap(model), model);
            // From words with bits set past the size: they are dropped.
            std::vector<Bitmap::Word> words = Bitmap(model).words();
            // An extra all-ones word past what n needs, plus the high bits of the partial last
            // word set on the next line. The (words, n) constructor must drop both, so the result
            // still equals the model. For n = 65, bits 1 through 63 of words[1] are set.
            words.push_back(~Bitmap::Word{0});
            if (n % 64 != 0) words[n / 64] |= ~Bitmap::Word{0} << (n % 64);
            expect_matches(Bitmap(words, n), model);
        }
        // The all-set constructor must set only n bits, so the clear-tail check in expect_matches
        // still holds.
        expect_matches(Bitmap(n, true), Bools(n, true));
        expect_matches(Bitmap(n), Bools(n, false));
    }
}

TEST(Bitmap, MissingWordsReadClear) {
    Bools model(200, false);
    model[3] = true;
    // One word with only bit 3 set stands in for a 200-bit bitmap that needs 4 words. The three
    // words not given must read as clear.
    expect_matches(Bitmap(std::vector<Bitmap::Word>{8}, 200), model);
}

TEST(Bitmap, SetResetPushAndPopAcrossWordEnds) {
    std::mt19937_64 rng(12);
    Bitmap b;
    Bools model;
    for (std::size_t i = 0; i < 300; ++i) {
        // About one bit in three is set.
        const bool bit = rng() % 3 == 0;
        b.push_back(bit);
        model.push_back(bit);
    }
    expect_matches(b, model);
    // i reaches at most 294, so i + 1 = 295 stays inside the 300 bits.
    for (std::size_t i = 0; i < 300; i += 7) {
        b.set(i);
        model[i] = true;
        b.reset(i + 1);
        model[i + 1] = false;
    }
    expect_matches(b, model);
    while (model.size() > 120) {
        b.pop_back();
        model.pop_back();
        // The check runs only when the size mod 64 is 0 or 1, that is at 257, 256, 193, 192, 129
        // and 128. These sizes are right at or just after a word end, where pop_back must clear
        // the dropped bit.
        if (model.size() % 64 < 2) expect_matches(b, model);
    }
    expect_matches(b, model);
}

TEST(Bitmap, SelectGathersTheTakenBitsInOrder) {
    std::mt19937_64 rng(13);
    for (const std::size_t n : kSizes) {
        for (const double density : kDensities) {
            for (const double taken_density : kDensities) {
                const Bools bits = random_bits(rng, n, density);
                // The taken bitmap can be shorter than bits. Positions past its end are not taken,
                // so the model only gathers bits[i] for set positions of taken.
                const std::size_t taken_size = n == 0 ? 0 : rng() % (n + 1);  // may end early
                const Bools taken = random_bits(rng, taken_size, taken_density);
                Bools model;
                for (const std::size_t i : positions(taken, true)) model.push_back(bits[i]);
                SCOPED_TRACE(::testing::Message() << n << " bits, " << taken_size << " taken");
                expect_matches(Bitmap(bits).select(Bitmap(taken)), model);
            }
        }
    }
}

TEST(Bitmap, AndNotClearsTheOtherSetBits) {
    std::mt19937_64 rng(14);
    for (const std::size_t n : kSizes) {
        const Bools a = random_bits(rng, n, 0.6);
        // other is 70 bits longer than a. Its extra bits must not grow the result or set the tail,
        // so the model stops at n.
        const Bools other = random_bits(rng, n + 70, 0.4);  // longer is allowed
        Bools model(n);
        for (std::size_t i = 0; i < n; ++i) model[i] = a[i] && !other[i];
        Bitmap b(a);
        b.and_not(Bitmap(other));
        expect_matches(b, model);
    }
}

TEST(Bitmap, ClearRankCountsClearBitsBeforeAscendingPositions) {
    std::mt19937_64 rng(15);
    for (const std::size_t n : kSizes) {
        for (const double density : kDensities) {
            const Bools model = random_bits(rng, n, density);
            const Bitmap b(model);
            ClearRank rank(b);
            std::size_t clear = 0;
            for (std::size_t i = 0; i < n; ++i) {
                // The rank is checked only at about a third of ascending positions, so ClearRank
                // must stay right when it skips forward. It is compared with the number of clear
                // bits strictly before i.
                if (rng() % 3 == 0) ASSERT_EQ(rank(i), clear) << n << " " << i;
                clear += !model[i];
            }
        }
    }
}

TEST(Bitmap, EqualityComparesSizeAndBits) {
    EXPECT_EQ(Bitmap(Bools{true, false}), Bitmap(Bools{true, false}));
    // The same leading bits with a different size are unequal, as are the same size with different
    // bits.
    EXPECT_NE(Bitmap(Bools{true, false}), Bitmap(Bools{true, false, false}));
    EXPECT_NE(Bitmap(Bools{true, false}), Bitmap(Bools{false, false}));
}
