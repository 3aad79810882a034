// The calling thread's pseudo-random generator, seeded from the operating
// system, and the seeded streams of reproducible runs.
#pragma once

#include <cstdint>
#include <optional>
#include <random>

namespace zelt {

inline std::mt19937_64& thread_rng() {
    thread_local std::mt19937_64 rng{[] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }()};
    return rng;
}

// A well-mixed 64-bit value for stream `stream` of a user's seed (the
// splitmix64 finaliser over both): neighbouring seeds and neighbouring
// streams give unrelated generators.
inline std::uint64_t derive_seed(std::uint64_t seed, std::uint64_t stream) {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL * (stream + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The generator of stream `stream` of `seed`. Work split into tasks takes
// one stream per task index, so that what a task draws does not depend on
// which thread runs it or in which order.
inline std::mt19937_64 seeded_rng(std::uint64_t seed, std::uint64_t stream) {
    const std::uint64_t s = derive_seed(seed, stream);
    std::seed_seq seq{static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(s >> 32)};
    return std::mt19937_64(seq);
}

// For its lifetime, and with a seed only, the calling thread's generator is
// that of stream `stream` of the seed; its previous state comes back at the
// end. Code that draws from thread_rng() on the calling thread (the SMILES
// embedding) becomes reproducible without a generator parameter.
class ThreadSeedScope {
public:
    ThreadSeedScope(std::optional<std::uint64_t> seed, std::uint64_t stream) {
        if (!seed) return;
        saved_ = thread_rng();
        thread_rng() = seeded_rng(*seed, stream);
    }
    ~ThreadSeedScope() {
        if (saved_) thread_rng() = *saved_;
    }
    ThreadSeedScope(const ThreadSeedScope&) = delete;
    ThreadSeedScope& operator=(const ThreadSeedScope&) = delete;

private:
    std::optional<std::mt19937_64> saved_;
};

}  // namespace zelt
