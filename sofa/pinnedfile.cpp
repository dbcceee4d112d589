/*
 * On POSIX builds, opens the path read-only and, where /proc/self/fd/N reaches the same device and
 * inode, names the file by that alias. The descriptor stays open until destruction, which keeps
 * the alias valid for the object's lifetime. Windows builds keep the path as given.
 */
#include "sofa/pinnedfile.h"
#include "sofa/sofafile.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace sofa
{

#if !defined(_WIN32)

namespace
{

bool SameFile(int descriptor, const std::string& name)
{
    struct stat held {};
    struct stat named {};
    // Device and inode must both match; on a system without /proc the stat of the alias fails, and
    // the plain path is kept.
    return ::fstat(descriptor, &held) == 0 && ::stat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev
           && held.st_ino == named.st_ino;
}

} // namespace

PinnedFile::PinnedFile(const std::string& path)
    : descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), name(path)
{
    if (descriptor < 0)
    {
        // In the words netCDF would have used.
        const int error = errno;
        // ncCheck turns the errno into the netCDF layer's exception; EIO is used when errno holds
        // no positive code.
        netCDF::ncCheck(error > 0 ? error : EIO, __FILE__, __LINE__);
    }
    const std::string alias = "/proc/self/fd/" + std::to_string(descriptor);
    if (SameFile(descriptor, alias))
        name = alias;
    else if (path.find('\\') != std::string::npos)
    {
        ::close(descriptor);
        // The descriptor is closed just above because a constructor that throws never runs its
        // destructor.
        throw Exception("netCDF reads a backslash in a name as a folder separator", __FILE__, __LINE__);
    }
}

PinnedFile::~PinnedFile()
{
    ::close(descriptor);
}

#else

PinnedFile::PinnedFile(const std::string& path) : name(path) {}

PinnedFile::~PinnedFile() = default;

#endif

} // namespace sofa
