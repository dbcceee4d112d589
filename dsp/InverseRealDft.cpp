/*
 * Wraps one FFTW complex-to-real plan of fixed size n over arrays that State owns; they come from
 * FFTW's allocator and are freed through FftwFree. The constructor allocates n/2+1 complex bins
 * and n reals, then plans while holding plannerLock. The destructor destroys the plan under the
 * same lock. Callers fill spectrum() and then call run.
 */
#include "dsp/InverseRealDft.h"

#include <fftw3.h>

#include <mutex>
#include <new>
#include <stdexcept>

namespace
{
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

struct FftwFree
{
    void operator()(void* p) const { fftw_free(p); }
};
} // namespace

struct InverseRealDft::State
{
    std::unique_ptr<fftw_complex[], FftwFree> in;
    std::unique_ptr<double[], FftwFree> out;
    fftw_plan plan = nullptr;
};

InverseRealDft::InverseRealDft(std::size_t n) : n(n), state(std::make_unique<State>())
{
    if (n < 2 || n > static_cast<std::size_t>(1) << 30)  // FFTW takes an int
        throw std::length_error("transform size out of range");
    state->in.reset(fftw_alloc_complex(n / 2 + 1));
    state->out.reset(fftw_alloc_real(n));
    // Throwing here, before planning, lets the unique_ptrs release whichever array was allocated.
    if (!state->in || !state->out)
        throw std::bad_alloc();
    const std::lock_guard<std::mutex> hold(plannerLock());
    // Estimated, not measured: a file's worth of transforms costs milliseconds
    // either way, and estimation leaves the arrays alone.
    state->plan = fftw_plan_dft_c2r_1d(static_cast<int>(n), state->in.get(), state->out.get(), FFTW_ESTIMATE);
    if (state->plan == nullptr)
        throw std::bad_alloc();
}

InverseRealDft::~InverseRealDft()
{
    if (state->plan == nullptr)
        return;
    const std::lock_guard<std::mutex> hold(plannerLock());
    fftw_destroy_plan(state->plan);
}

double* InverseRealDft::spectrum()
{
    return &state->in[0][0];
}

void InverseRealDft::run(double* out)
{
    state->in[0][1] = 0.0;
    if (n % 2 == 0)
        state->in[n / 2][1] = 0.0;
    fftw_execute(state->plan);
    // FFTW's c2r output is unscaled; for n = 8 each sample is multiplied by 0.125.
    const double scale = 1.0 / static_cast<double>(n);
    for (std::size_t t = 0; t < n; ++t)
        out[t] = state->out[t] * scale;
}
