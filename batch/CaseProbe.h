#pragma once

// Whether a folder tells names apart by letter case. Decided by trying, not by
// the system's name: a Linux folder may fold case (ext4's casefold, a mounted
// FAT or NTFS volume), a Windows folder may not.

#include <map>
#include <string>

class CaseProbe
{
public:
    // True when "a" and "A" name two files in folder, or, for a folder that
    // does not exist yet, in its nearest existing ancestor. A folder that
    // cannot be tried (no right to write there) counts as folding case: the
    // careful answer for names that must not overwrite each other.
    bool namesDifferByCase(const std::string& folder);

private:
    std::map<std::string, bool> known;
};
