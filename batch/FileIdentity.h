#pragma once

// Which file a path names, whatever its spelling, links or letter case: two
// paths name the same file when their identities are equal.

#include <cstdint>
#include <string>

struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t file = 0;

    bool operator==(const FileIdentity& other) const { return device == other.device && file == other.file; }
    bool operator<(const FileIdentity& other) const
    {
        return device != other.device ? device < other.device : file < other.file;
    }
};

// False when path names nothing that exists (or cannot be examined).
bool identityOf(const std::string& path, FileIdentity& identity);
