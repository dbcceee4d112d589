#pragma once

// The blocks that a file's responses are read into, and their check.

#include "dsp/FreeDeleter.h"

#include <cstddef>
#include <memory>

// count samples (double or float), zero-filled. Throws std::length_error when
// the size cannot be addressed and std::bad_alloc when the memory is not there.
template <typename Sample>
class Block
{
public:
    Block() = default;
    explicit Block(std::size_t count);

    Sample* data() const { return values; }
    std::size_t size() const { return count; }
    const Sample& operator[](std::size_t i) const { return values[i]; }

private:
    std::unique_ptr<void, FreeDeleter> memory;
    Sample* values = nullptr;
    std::size_t count = 0;
};

using SampleBlock = Block<double>;

// What samples hold that no response may.
struct SampleFaults
{
    bool unusable = false;  // a value that is not finite as a 32-bit float (NaN is not)
    bool fill = false;      // the fill value (asked for; a NaN fill value never matches)

    bool any() const { return unusable || fill; }
};

SampleFaults findFaults(const double* samples, std::size_t count, bool lookForFill, double fillValue);

// Large freed blocks (such as the netCDF library's buffer for each chunk that
// it decompresses) go back to the system at once instead of staying in the
// allocator's heap. glibc otherwise raises its threshold for that to the
// largest block freed, and a read of many large chunks keeps several of them.
void returnLargeBlocksAtOnce();

// count samples rounded to 32-bit floats (as a cast rounds them).
void toFloats(const double* samples, std::size_t count, float* floats);
