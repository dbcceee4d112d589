#pragma once

// The file a path names, held open and reached by the libraries through a
// name that they cannot rewrite.
//
// netCDF does not open the name it is given: for an HDF5-based file it first
// passes it through NCpathcvt (libdispatch/dpathmgr.c), which turns every
// backslash into a slash, so 'mix/x\y.sofa' opens mix/x/y.sofa. On POSIX
// systems a backslash is an ordinary character in a name; there the file is
// opened here and named to HDF5 and netCDF as /proc/self/fd/N, which holds
// nothing to rewrite and reaches the very file held, however the path
// changes meanwhile.

#include <string>

namespace sofa
{

class PinnedFile
{
public:
    // Raises the netCDF layer's exception when path cannot be opened, and
    // sofa::Exception for a name holding a backslash where no such alias
    // exists (a system without /proc).
    explicit PinnedFile(const std::string& path);
    ~PinnedFile();
    PinnedFile(const PinnedFile&) = delete;
    PinnedFile& operator=(const PinnedFile&) = delete;

    // The name that opens the file held, while this object exists: the alias
    // where there is one, else the path itself (always on Windows, where a
    // backslash is a separator).
    const std::string& Name() const { return name; }

private:
    int descriptor = -1;
    std::string name;
};

} // namespace sofa
