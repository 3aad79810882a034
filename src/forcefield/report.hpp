// The optimizer's progress report: header, one row per reported iteration
// and the summary, each line as it is printed (widths count characters).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelt::forcefield::report {

struct Settings {
    std::uint64_t atoms;
    std::uint64_t bonds;
    double cutoff;
    double threshold;
    std::uint64_t max_iterations;
    std::uint64_t num_threads;  // 0 prints "Auto"
};

struct Summary {
    std::string status;
    double elapsed_seconds;
    std::uint64_t iterations;  // iterations run, at least 1
    double final_energy;
    double final_fmax;
    double final_frms;
};

// Lines 1 to 8: banner, settings, the table's heading between dashes.
std::vector<std::string> header(const Settings& s);

// "{:>6} | {:>14.4} | {:>14.4} | {:>16.4} | {:<10}\n".
std::string row(std::uint64_t iteration, double fmax, double frms, double energy, const std::string& status);

// The closing dashes, the reason, timing, final energy and forces.
std::vector<std::string> summary(const Summary& s);

// Three decimals and a unit: "s" from one second, "ms" from one millisecond,
// "µs" from one microsecond, else "ns".
std::string duration(double seconds);

// Writes one line to the process's standard output and flushes it, or,
// while a LineSink is set on the calling thread, hands it to the sink.
void print_line(const std::string& line);

// Redirects the report lines printed on the constructing thread to `sink`
// for the guard's lifetime (the report is printed by the thread that runs
// the optimizer). Guards nest.
class LineSink {
public:
    explicit LineSink(std::function<void(const std::string&)> sink);
    ~LineSink();
    LineSink(const LineSink&) = delete;
    LineSink& operator=(const LineSink&) = delete;

private:
    friend void print_line(const std::string& line);
    std::function<void(const std::string&)> sink_;
    LineSink* previous_;
};

}  // namespace zelt::forcefield::report
