/*
 * Decides case sensitivity per folder by creating a probe file with a random lower-case name and
 * looking it up under an upper-cased name. Results are cached per existing folder.
 */
#include "batch/CaseProbe.h"

#include "batch/FileIdentity.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace
{
// Makes a file with a lower-case name in folder and asks for it in upper case.
bool tryFolder(const fs::path& folder)
{
    // Eight random letters keep the probe from meeting a file already there. If one exists, or the
    // probe cannot be created, the answer is false (folds case).
    std::mt19937 generator { std::random_device {}() };
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string name = ".quillon-case-";
    for (int i = 0; i < 8; ++i)
        name += static_cast<char>(letter(generator));
    const fs::path lower = folder / (name + ".tmp");
    std::string upperName = name + ".TMP";
    for (char& c : upperName)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::error_code error;
    if (fs::exists(lower, error) || !std::ofstream(lower).good())
        return false;
    FileIdentity made, other;
    // True only when the made file has an identity and the upper-case spelling has none or a
    // different one.
    const bool differ = identityOf(lower.u8string(), made)
                        && !(identityOf((folder / upperName).u8string(), other) && other == made);
    fs::remove(lower, error);
    return differ;
}
} // namespace

bool CaseProbe::namesDifferByCase(const std::string& folder)
{
    fs::path path = fs::u8path(folder);
    std::error_code error;
    // Climbs to the nearest existing directory, stopping at the root. That ancestor is the cache
    // key, so missing sibling folders share one probe.
    while (!fs::is_directory(path, error) && path.has_relative_path())
        path = path.parent_path();
    const std::string key = path.u8string();
    if (const auto found = known.find(key); found != known.end())
        return found->second;
    return known[key] = tryFolder(path);
}
