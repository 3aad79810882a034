#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>

#include "core/pool.hpp"

using namespace zelt;

namespace {
// The distinct threads that ran `pieces` pieces. Each piece, once counted,
// waits (up to ten seconds) until `expected` threads have joined, so a
// worker that wakes late on a loaded machine still takes its share; a pool
// that runs more threads than it should still shows them.
template <class Run>
std::size_t distinct_threads(std::size_t pieces, std::size_t expected, Run&& run) {
    std::mutex m;
    std::condition_variable joined;
    std::set<std::thread::id> ids;
    run(pieces, [&] {
        std::unique_lock lock(m);
        ids.insert(std::this_thread::get_id());
        joined.notify_all();
        joined.wait_for(lock, std::chrono::seconds(10), [&] { return ids.size() >= expected; });
    });
    return ids.size();
}

// The module's start-up with the thread count variable set to `value`
// (unset for nullptr): writes the process-wide pool's size and the distinct
// threads that a loop on it used to stderr, then ends the process.
[[noreturn]] void report_pool_from_environment(const char* value) {
    if (value)
        setenv(pool::thread_count_variable, value, 1);
    else
        unsetenv(pool::thread_count_variable);
    pool::init_at_import();
    const std::size_t configured = pool::global_thread_count();
    const auto seen = distinct_threads(4 * configured, configured, [](std::size_t pieces, auto&& f) {
        pool::for_chunks(pieces, pieces, [&](std::size_t, std::size_t, std::size_t) { f(); });
    });
    std::fprintf(stderr, "pool of %zu threads, %zu seen\n", configured, seen);
    std::fflush(stderr);
    std::_Exit(0);
}
}  // namespace

// Each value in a fresh process, as at the import of the Python module: the
// variable sets the pool's size, and the pool really runs that many threads.
TEST(PoolDeathTest, VariableSetsTheThreadsOfTheProcessWidePool) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        std::size_t threads;
    };
    const Case cases[] = {{nullptr, 4}, {"2", 2},  {"+8", 8}, {"8 ", 4},
                          {"-1", 4},    {"eight", 4}, {"", 4}, {"0", std::thread::hardware_concurrency()}};
    for (const auto& c : cases) {
        const std::string n = std::to_string(c.threads);
        EXPECT_EXIT(report_pool_from_environment(c.value), testing::ExitedWithCode(0),
                    "pool of " + n + " threads, " + n + " seen")
            << (c.value ? c.value : "unset");
    }
}

// Runs first: it builds the process-wide pool that the later tests use.
TEST(Pool, ProcessWidePoolRunsItsThreadCount) {
    pool::init_parallelism(3);
    EXPECT_EQ(pool::global_thread_count(), 3u);
    pool::init_parallelism(7);  // already built: unchanged
    EXPECT_EQ(pool::global_thread_count(), 3u);
    const auto n = distinct_threads(24, 3, [](std::size_t pieces, auto&& f) {
        pool::for_chunks(pieces, pieces, [&](std::size_t, std::size_t, std::size_t) { f(); });
    });
    EXPECT_EQ(n, 3u);
}

TEST(Pool, ThreadCountText) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {{"2", 2},          {"+8", 8},           {"0", 0},
                          {"8 ", std::nullopt}, {"-1", std::nullopt}, {"eight", std::nullopt},
                          {"", std::nullopt},   {"+", std::nullopt},  {"-", std::nullopt},
                          {"++1", std::nullopt}, {"18446744073709551616", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(pool::parse_thread_count(c.text), c.value) << c.text;
}

TEST(Pool, ChunksAreContiguousOrderedAndComplete) {
    for (std::size_t n : {0u, 1u, 7u, 1000u}) {
        std::vector<int> seen(n, 0);
        std::vector<std::pair<std::size_t, std::size_t>> ranges(5);
        pool::for_chunks(n, 5, [&](std::size_t c, std::size_t b, std::size_t e) {
            ranges[c] = {b, e};
            for (std::size_t i = b; i < e; ++i) ++seen[i];
        });
        for (int v : seen) EXPECT_EQ(v, 1);
        if (n >= 5) {
            for (std::size_t c = 1; c < 5; ++c) EXPECT_EQ(ranges[c].first, ranges[c - 1].second);
        }
    }
}

TEST(Pool, MapKeepsIndexOrderAndReduceCombinesInOrder) {
    const auto sq = pool::map<std::size_t>(10000, [](std::size_t i) { return i * i; });
    for (std::size_t i = 0; i < sq.size(); ++i) ASSERT_EQ(sq[i], i * i);

    // Concatenation is not commutative: the result shows the combination order.
    const auto order = pool::reduce(
        100, 7, std::vector<std::size_t>{},
        [](std::size_t b, std::size_t e, std::vector<std::size_t>& acc) {
            for (std::size_t i = b; i < e; ++i) acc.push_back(i);
        },
        [](std::vector<std::size_t> a, std::vector<std::size_t> b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        });
    std::vector<std::size_t> expected(100);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

TEST(Pool, PrivatePoolRunsExactlyItsThreadsAndNestedLoopsStayInIt) {
    pool::PrivatePool priv(5);
    std::size_t seen_count = 0;
    const auto n = distinct_threads(40, 5, [&](std::size_t pieces, auto&& f) {
        priv.run([&] {
            seen_count = pool::current_thread_count();
            pool::for_chunks(pieces, pieces, [&](std::size_t, std::size_t, std::size_t) { f(); });
        });
    });
    EXPECT_EQ(seen_count, 5u);
    EXPECT_EQ(n, 5u);
}

// Each piece adds into its own array, zeroed on every call (the arrays are
// kept and reused), the arrays reach `sum` in piece order, and the pieces'
// values are added in piece order: 1e16 first swallows each later 1.0,
// which added among themselves first would show.
TEST(Pool, AccumulateZeroesEachPiecesArrayAndSumsInPieceOrder) {
    pool::Accumulators acc;
    for (const std::size_t chunks : {1u, 3u, 7u, 50u}) {
        for (int round = 0; round < 2; ++round) {
            std::vector<double> firsts;
            double items = 0.0;
            const double total = pool::accumulate(
                acc, 20, chunks, 2,
                [](std::size_t b, std::size_t e, double* a) {
                    a[0] += static_cast<double>(e - b);
                    a[1] += static_cast<double>(b);
                    return b == 0 ? 1e16 : 1.0;
                },
                [&](const double* a) {
                    items += a[0];
                    firsts.push_back(a[1]);
                });
            const std::size_t pieces = std::min<std::size_t>(chunks, 20);
            ASSERT_EQ(firsts.size(), pieces) << chunks;
            EXPECT_TRUE(std::is_sorted(firsts.begin(), firsts.end()) && firsts.front() == 0.0) << chunks;
            EXPECT_EQ(items, 20.0) << chunks << " round " << round;
            EXPECT_EQ(total, 1e16) << chunks;
        }
    }
    const double none = pool::accumulate(
        acc, 0, 4, 2, [](std::size_t, std::size_t, double*) { return 1.0; },
        [](const double*) { ADD_FAILURE() << "no pieces, no sums"; });
    EXPECT_EQ(none, 0.0);
}
