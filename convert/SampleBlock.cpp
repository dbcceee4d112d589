#include "convert/SampleBlock.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__linux__) && defined(MADV_HUGEPAGE)
namespace
{
constexpr std::size_t kHugePage = std::size_t(2) << 20;
}
#endif

// calloc takes a large block from fresh pages, which are zero already, instead
// of writing zeros; on Linux a block of 2 MiB or more is also aligned to and
// advised onto 2 MiB pages, so that the read which fills it faults in a handful
// of huge pages instead of thousands of small ones (on a virtual machine the
// faults cost more than the read itself).
template <typename Sample>
Block<Sample>::Block(std::size_t count) : count(count)
{
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(Sample))
        throw std::length_error("Data.IR is too large");
    const std::size_t bytes = count * sizeof(Sample);
    std::size_t slack = 0;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= kHugePage)
        slack = kHugePage;
#endif
    if (bytes > std::numeric_limits<std::size_t>::max() - slack)
        throw std::length_error("Data.IR is too large");
    memory.reset(std::calloc(bytes + slack == 0 ? 1 : bytes + slack, 1));
    if (!memory)
        throw std::bad_alloc();
    values = static_cast<Sample*>(memory.get());
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (slack != 0)
    {
        const auto address = reinterpret_cast<std::uintptr_t>(memory.get());
        const std::uintptr_t aligned = (address + kHugePage - 1) & ~static_cast<std::uintptr_t>(kHugePage - 1);
        values = reinterpret_cast<Sample*>(aligned);
        ::madvise(values, bytes, MADV_HUGEPAGE);  // advice only: its failure changes nothing
    }
#endif
}

template class Block<double>;
template class Block<float>;

SampleFaults findFaults(const double* samples, std::size_t count, bool lookForFill, double fillValue)
{
    SampleFaults faults;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Two samples per step, the verdicts gathered over a stretch before one test.
    const __m128d magnitudeMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    const __m128d largest = _mm_set1_pd(FLT_MAX);
    const __m128d fill = _mm_set1_pd(fillValue);
    constexpr std::size_t stretch = 1024;
    while (i + 1 < count)
    {
        const std::size_t end = std::min(count - (count - i) % 2, i + stretch);
        __m128d usable = _mm_castsi128_pd(_mm_set1_epi32(-1));
        __m128d filled = _mm_setzero_pd();
        for (; i < end; i += 2)
        {
            const __m128d value = _mm_loadu_pd(samples + i);
            usable = _mm_and_pd(usable, _mm_cmple_pd(_mm_and_pd(value, magnitudeMask), largest));
            filled = _mm_or_pd(filled, _mm_cmpeq_pd(value, fill));
        }
        faults.unusable = faults.unusable || _mm_movemask_pd(usable) != 3;
        faults.fill = faults.fill || (lookForFill && _mm_movemask_pd(filled) != 0);
    }
#endif
    for (; i < count; ++i)
    {
        faults.unusable = faults.unusable || !(std::fabs(samples[i]) <= FLT_MAX);
        faults.fill = faults.fill || (lookForFill && samples[i] == fillValue);
    }
    return faults;
}

void returnLargeBlocksAtOnce()
{
#if defined(__GLIBC__)
    constexpr int kLargeBlock = 1 << 20;  // smaller ones are reused from the heap, as usual
    ::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
#endif
}

void toFloats(const double* samples, std::size_t count, float* floats)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // Two per instruction, with the rounding of the scalar conversion.
    for (; i + 1 < count; i += 2)
        _mm_storel_pi(reinterpret_cast<__m64*>(floats + i), _mm_cvtpd_ps(_mm_loadu_pd(samples + i)));
#endif
    for (; i < count; ++i)
        floats[i] = static_cast<float>(samples[i]);
}
