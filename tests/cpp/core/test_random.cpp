/*
 * Checks that seeded generators repeat for equal inputs and differ across seeds and streams. It
 * also checks that a seed scope replaces only the calling thread's generator and puts the earlier
 * state back when it ends.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/random.hpp"

using namespace zelt;

TEST(Random, SeededStreamsRepeatAndDiffer) {
    auto a = seeded_rng(42, 0), b = seeded_rng(42, 0);
    for (int k = 0; k < 100; ++k) EXPECT_EQ(a(), b());
    // Neighbouring seeds and streams start unrelated generators.
    std::set<std::uint64_t> first;
    // Four seeds times eight streams give 32 first outputs, and all of them must differ.
    for (std::uint64_t seed : {0ULL, 1ULL, 2ULL, ~0ULL})
        for (std::uint64_t stream = 0; stream < 8; ++stream) first.insert(seeded_rng(seed, stream)());
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(derive_seed(1, 0), derive_seed(0, 1));
}

TEST(Random, ThreadSeedScopeReplacesTheThreadsGeneratorAndRestoresIt) {
    // A copy of the state, compared after the scope to show it came back unchanged and was not
    // drawn from.
    const std::mt19937_64 before = thread_rng();
    std::uint64_t inside = 0;
    {
        const ThreadSeedScope scope(7, 3);
        inside = thread_rng()();
    }
    EXPECT_EQ(inside, seeded_rng(7, 3)());
    EXPECT_TRUE(thread_rng() == before);  // the earlier state, not advanced
    {
        const ThreadSeedScope none(std::nullopt, 3);  // no seed: nothing changes
        EXPECT_TRUE(thread_rng() == before);
    }
    // Another thread's generator is its own.
    std::uint64_t other = 0;
    {
        const ThreadSeedScope scope(7, 3);
        std::thread t([&] { other = thread_rng()(); });
        t.join();
    }
    EXPECT_NE(other, seeded_rng(7, 3)());
}
