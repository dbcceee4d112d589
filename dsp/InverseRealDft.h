#pragma once

// The inverse real DFT of one length of any size (FFTW, double precision),
// planned once and run for many spectra: the lengths our own FFT does not take.

#include <cstddef>
#include <memory>

class InverseRealDft
{
public:
    // A transform of n samples (2 .. 2^30; else std::length_error). Throws
    // std::bad_alloc when FFTW can neither allocate nor plan it. Plans are made and destroyed under one
    // lock, as FFTW's planner is not thread-safe; running is.
    explicit InverseRealDft(std::size_t n);
    ~InverseRealDft();
    InverseRealDft(const InverseRealDft&) = delete;
    InverseRealDft& operator=(const InverseRealDft&) = delete;

    std::size_t size() const { return n; }

    // Bins 0 .. n/2 as (real, imaginary) pairs, to be filled before each run;
    // a run leaves them undefined.
    double* spectrum();

    // out[t] = 1/n sum over k of X(k) exp(i 2 pi k t / n), X completed to the
    // whole Hermitian spectrum; the imaginary part of bin 0 (and of bin n/2
    // for even n) counts as zero. out receives n samples.
    void run(double* out);

private:
    struct State;
    std::size_t n;
    std::unique_ptr<State> state;
};
