/*
 * Tests the progress reporter by handing it a recording listener and checking which updates reach
 * it. Each phase reports at its start and at its end, counts in between arrive no more often than
 * the interval allows, and nothing is reported once the listener has asked to stop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/progress.hpp"

using namespace zelt;

namespace {

struct Seen {
    std::string phase, unit;
    std::uint64_t done, total;
};

struct Recorder {
    std::vector<Seen> seen;
    // Defaults to the largest size_t, so the listener keeps returning true. With 2, the first call
    // returns true (1 < 2) and the second returns false (2 < 2 fails).
    std::size_t stop_after = static_cast<std::size_t>(-1);  // calls before asking to stop
    Progress::Listener listener() {
        return [this](const ProgressUpdate& u) {
            seen.push_back(Seen{std::string(u.phase), std::string(u.unit), u.done, u.total});
            return seen.size() < stop_after;
        };
    }
};

}  // namespace

TEST(Progress, WithoutListenerNothingHappens) {
    Progress& none = Progress::none();
    none.begin("a", "b", 10);
    none.advance(3);
    none.finish();
    EXPECT_FALSE(none.stopped());
}

TEST(Progress, PhasesAreReportedAtTheirStartAndEnd) {
    Recorder r;
    Progress p(r.listener(), std::chrono::hours(1));
    p.begin("placing", "molecules", 5);
    for (int k = 0; k < 5; ++k) p.advance();
    p.begin("relief", "steps", 100);  // finishes the first phase
    p.advance(40);
    p.finish();
    p.advance();  // no phase open: nothing
    p.finish();
    ASSERT_EQ(r.seen.size(), 4u);
    EXPECT_EQ(r.seen[0].phase, "placing");
    EXPECT_EQ(r.seen[0].unit, "molecules");
    EXPECT_EQ(r.seen[0].done, 0u);
    EXPECT_EQ(r.seen[0].total, 5u);
    EXPECT_EQ(r.seen[1].phase, "placing");
    EXPECT_EQ(r.seen[1].done, 5u);
    EXPECT_EQ(r.seen[2].phase, "relief");
    EXPECT_EQ(r.seen[2].done, 0u);
    EXPECT_EQ(r.seen[3].done, 100u);  // finished: the total, whatever was counted
}

TEST(Progress, CountsInBetweenAtMostOncePerInterval) {
    Recorder every;
    // A zero interval lets every advance report. The three updates are the begin at 0, then 2,
    // then 3. No finish is called, so there is no fourth.
    Progress p(every.listener(), std::chrono::steady_clock::duration::zero());
    p.begin("grow", "units", 3);
    p.advance(2);
    p.advance(5);  // never past the total
    ASSERT_EQ(every.seen.size(), 3u);
    EXPECT_EQ(every.seen[1].done, 2u);
    EXPECT_EQ(every.seen[2].done, 3u);

    Recorder slow;
    Progress q(slow.listener(), std::chrono::milliseconds(50));
    // A total of 2^62 cannot be reached in the loop, so the phase stays open and only the 50 ms
    // interval decides when counts are reported.
    q.begin("grow", "units", std::uint64_t{1} << 62);
    const auto start = std::chrono::steady_clock::now();
    std::size_t calls = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(260)) {
        q.advance();
        ++calls;
    }
    // About one report per 50 ms (the begin's and 5), not one per advance.
    EXPECT_GT(calls, 100u);
    EXPECT_GE(slow.seen.size(), 3u);
    EXPECT_LE(slow.seen.size(), 7u);
    // Each report carries the running count, so later reports show strictly larger counts.
    for (std::size_t k = 1; k < slow.seen.size(); ++k) EXPECT_GT(slow.seen[k].done, slow.seen[k - 1].done);
}

TEST(Progress, AListenerThatSaysStopIsNotCalledAgain) {
    Recorder r;
    r.stop_after = 2;
    Progress p(r.listener(), std::chrono::steady_clock::duration::zero());
    p.begin("a", "u", 10);
    EXPECT_FALSE(p.stopped());
    p.advance();
    // The second call to the listener, made by this advance, returned false.
    EXPECT_TRUE(p.stopped());
    p.advance();
    p.finish();
    p.begin("b", "u", 1);
    EXPECT_EQ(r.seen.size(), 2u);
}
