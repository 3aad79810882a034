// The MSD's FFT method, and the unwrapping of one entry that it shares with
// the direct method.
#pragma once

#include <cstddef>

#include "analysis/msd.hpp"

namespace zelt {

// Unwrapped x, y and z series (n_frames values each) of one entry.
void unwrap_entry(const GroupSeries& series, std::size_t entry, double* x, double* y, double* z);

// Sums of lags 0 .. last over entries [first, first + count), per axis: for
// each entry and axis, Σ_k (x_k² + x_{k+τ}²) - 2 Σ_k x_k x_{k+τ}, the
// autocorrelation by a real FFT of the series zero-padded to at least 2F - 1
// values (FFTW). Entries are summed in a fixed number of blocks, each in
// entry order, and the blocks in order. Lag 0 is 0.
MsdSums fft_msd_sums(const GroupSeries& series, std::size_t last, std::size_t first, std::size_t count);

// Smallest length of at least n whose only prime factors are 2, 3, 5 and 7.
std::size_t fft_length(std::size_t n);

}  // namespace zelt
