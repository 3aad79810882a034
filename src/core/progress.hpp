// Progress of a long operation, phase by phase. Each phase counts units done
// out of a total known when it begins; a listener receives the counts on the
// thread that does the work: when a phase begins, when it ends and, in
// between, at most once per interval, so that counting costs nothing
// measurable however often it is done. The listener may ask the work to stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zelt {

struct ProgressUpdate {
    std::string_view phase;  // what is being done, e.g. "placing molecules"
    std::string_view unit;   // what is counted, e.g. "molecules"
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

class Progress {
public:
    // Returns false to ask the work to stop.
    using Listener = std::function<bool(const ProgressUpdate&)>;

    static constexpr std::chrono::milliseconds default_interval{100};

    // Without a listener nothing is counted and the work never stops.
    Progress() = default;
    explicit Progress(Listener listener, std::chrono::steady_clock::duration interval = default_interval);

    // The shared instance without a listener, for callers that watch nothing.
    static Progress& none();

    // A new phase of `total` units (the previous one, if any, is finished first).
    void begin(std::string_view phase, std::string_view unit, std::uint64_t total);
    // `n` more units of the phase done (never past its total).
    void advance(std::uint64_t n = 1);
    // The phase done: its count set to the total and reported.
    void finish();

    // Whether the listener asked the work to stop; the work then returns as
    // soon as it can, with a failure (`stopped_failure`).
    bool stopped() const { return stopped_; }

private:
    void report();

    Listener listener_;
    std::chrono::steady_clock::duration interval_{default_interval};
    std::chrono::steady_clock::time_point last_{};
    std::string phase_, unit_;
    std::uint64_t done_ = 0, total_ = 0;
    bool open_ = false;
    bool stopped_ = false;
};

// The message of work that stopped because its listener asked it to.
inline constexpr const char* stopped_failure = "Stopped on request";

}  // namespace zelt
