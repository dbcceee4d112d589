// Names, the process's own temporaries and the order of a commit; the system
// calls are in FileSystem_*.cpp.

#include "files/StagedFiles.h"

#include "files/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <utility>

namespace
{
// A temporary's name: "." NAME "." kMark, six random letters or digits, kEnd;
// or kMark, the letters and kEnd after a lone "." when NAME would make it too long.
constexpr char kMark[] = "quillon-";
constexpr char kEnd[] = ".tmp";
// sizeof on a char array counts its terminating null, so one is taken off to get the visible
// length; the fixed tail of a temporary's name is then kMarkLength + 6 + kEndLength characters.
constexpr std::size_t kMarkLength = sizeof kMark - 1;
constexpr std::size_t kEndLength = sizeof kEnd - 1;
constexpr std::size_t kRandomLength = 6;
// Names taken, or creations lost to a cleaner in the moment before the hold,
// before giving up.
constexpr int kAttempts = 100;

// Checks from the end: the tail must be preceded by a '.' and the name must start with '.'. For
// the short form ".<tail>" these are the same character, which is why the minimum size is tail +
// 1.
bool isTemporaryName(const std::string& name)
{
    const std::size_t tail = kMarkLength + kRandomLength + kEndLength;
    if (name.size() < tail + 1 || name[0] != '.')
        return false;
    const std::size_t mark = name.size() - tail;
    if (name[mark - 1] != '.' || name.compare(mark, kMarkLength, kMark) != 0
        || name.compare(name.size() - kEndLength, kEndLength, kEnd) != 0)
        return false;
    // Only the six random characters between the mark and the end are checked; the cast to
    // unsigned char keeps isalnum defined for bytes above 127.
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(mark + kMarkLength),
                       name.end() - static_cast<std::ptrdiff_t>(kEndLength),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Each thread seeds its own generator once, so concurrent stagings share no generator state;
// sizeof kLetters - 2 is the index of the last letter because sizeof includes the null.
std::string randomLetters()
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{ std::random_device{}() };
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string letters(kRandomLength, ' ');
    for (char& c : letters)
        c = kLetters[pick(generator)];
    return letters;
}

// For a bare name the folder is ".". Otherwise it is everything before the last separator: "d/e/f"
// gives "d/e", "/x" gives "/", and "C:\a" gives "C:\" only when '\\' is one of the separators.
std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of(files::kPathSeparators);
    if (slash == std::string::npos)
        return ".";
    // A root keeps its separator ("/", "C:\").
    const bool root = slash == 0 || (slash == 2 && path[1] == ':' && std::strchr(files::kPathSeparators, '\\'));
    return path.substr(0, root ? slash + 1 : slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of(files::kPathSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A separator is added only when the folder lacks one, so the root "/" yields "/name" rather than
// "//name".
std::string pathIn(const std::string& folder, const std::string& name)
{
    const bool separated = !folder.empty() && std::strchr(files::kPathSeparators, folder.back()) != nullptr;
    return separated ? folder + name : folder + "/" + name;
}

// What this process knows about its temporaries.
struct ProcessFiles
{
    // owner is the data path given to StagedFiles, and removeTemporaryFiles matches on it; held is
    // the temporary's hold.
    struct Live
    {
        std::string owner;
        files::HeldFile held;
    };
    // Guards both containers, which every StagedFiles object in the process shares.
    std::mutex mutex;
    std::set<std::string> cleanedFolders;
    std::map<std::string, Live> live;  // by temporary path
};

// The function-local static is built on first use, and its initialisation is thread-safe.
ProcessFiles& processFiles()
{
    static ProcessFiles files;
    return files;
}

void forget(const std::string& temporary)
{
    const std::lock_guard<std::mutex> guard(processFiles().mutex);
    processFiles().live.erase(temporary);
}

// Safe at any time: a temporary that can be removed has no writer.
void removeDeadTemporaries(const std::string& folder)
{
    // Only names of the temporary form are passed on, as full paths; which of them have no living
    // writer is left to removeDead.
    std::vector<std::string> temporaries;
    for (const std::string& name : files::namesIn(folder))
        if (isTemporaryName(name))
            temporaries.push_back(pathIn(folder, name));
    if (!temporaries.empty())
        files::removeDead(folder, temporaries);
}

// Before this process's first temporary in a folder.
void cleanFolderOnce(const std::string& folder)
{
    {
        const std::lock_guard<std::mutex> guard(processFiles().mutex);
        // insert's second is false when the folder was already recorded, so only the first caller
        // sweeps. The sweep runs after the lock is released, so other stagings are not blocked by
        // file-system work.
        if (!processFiles().cleanedFolders.insert(folder).second)
            return;
    }
    removeDeadTemporaries(folder);
}
} // namespace

struct StagedFiles::Entry
{
    // The stream is closed before the temporary is removed. An entry whose open failed, or which
    // commit already put in place, has an empty tempPath, so *held is dereferenced only after open
    // has succeeded.
    ~Entry()
    {
        if (stream != nullptr)
            std::fclose(stream);
        if (!tempPath.empty())
        {
            forget(tempPath);
            files::removeHeld(*held, tempPath);
        }
    }

    // Creates and holds the temporary; false with errno set.
    bool open(const std::string& folder, const std::string& name)
    {
        // Every attempt draws fresh letters. EEXIST and EAGAIN retry, a first ENAMETOOLONG
        // switches to the short form, and any other error, including ENAMETOOLONG on the short
        // form, ends at once with errno as createHeld left it.
        bool shortName = false;
        for (int attempt = 0; attempt < kAttempts; ++attempt)
        {
            const std::string path
                = pathIn(folder, (shortName ? std::string() : "." + name) + "." + kMark + randomLetters() + kEnd);
            held = files::createHeld(path, finalPath, stream);
            if (held != nullptr)
            {
                tempPath = path;
                return true;
            }
            if (errno == ENAMETOOLONG && !shortName)
                shortName = true;
            else if (errno != EEXIST && errno != EAGAIN)
                return false;
        }
        errno = EEXIST;
        return false;
    }

    std::string finalPath;
    std::string tempPath;  // empty once in place
    files::HeldFile held;
    std::FILE* stream = nullptr;
    bool removeOldFirst = false;
};

StagedFiles::StagedFiles(std::string owner) : owner(std::move(owner)) {}

StagedFiles::~StagedFiles() = default;

// Always returns false, so a caller can write return fail(...).
bool StagedFiles::fail(Step step, const std::string& path, int error)
{
    lastFailure = { step, path, std::strerror(error) };
    return false;
}

std::FILE* StagedFiles::stage(const std::string& finalPath, bool removeOldFirst)
{
    // A temporary with a shorter name could be made, its rename could not.
    if (const int error = files::checkReplaceable(finalPath))
    {
        // ENAMETOOLONG is reported as a failure to create the temporary; any other error counts as
        // a failure to replace.
        fail(error == ENAMETOOLONG ? Step::create : Step::replace, finalPath, error);
        return nullptr;
    }

    const std::string folder = directoryOf(finalPath);
    cleanFolderOnce(folder);
    // On a failed open, the unique_ptr destroys the entry, and its empty tempPath leaves nothing
    // to remove.
    auto entry = std::make_unique<Entry>();
    entry->finalPath = finalPath;
    entry->removeOldFirst = removeOldFirst;
    if (!entry->open(folder, nameOf(finalPath)))
    {
        fail(Step::create, finalPath, errno);
        return nullptr;
    }
    {
        const std::lock_guard<std::mutex> guard(processFiles().mutex);
        // Registered only after open succeeded, so removeTemporaryFiles can reach this temporary
        // through its owner.
        processFiles().live[entry->tempPath] = { owner, entry->held };
    }
    entries.push_back(std::move(entry));
    return entries.back()->stream;
}

void StagedFiles::removeAtCommit(const std::string& path)
{
    removals.push_back(path);
}

bool StagedFiles::close(std::FILE* stream)
{
    for (const auto& entry : entries)
    {
        if (entry->stream != stream)
            continue;
        // Cleared before fclose, so neither commit nor ~Entry closes the stream again, even when
        // fclose fails.
        entry->stream = nullptr;
        return std::fclose(stream) == 0 || fail(Step::write, entry->finalPath, errno);
    }
    // A stream that stage did not return, or one already closed, fails with EBADF and an empty
    // path.
    return fail(Step::write, "", EBADF);
}

bool StagedFiles::commit()
{
    std::vector<std::string> folders;
    for (const auto& entry : entries)
        folders.push_back(directoryOf(entry->finalPath));
    for (const std::string& path : removals)
        folders.push_back(directoryOf(path));
    // Folders are sorted and deduplicated, so each is locked once and any two commits take the
    // locks of shared folders in the same order.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    // The locks live until commit returns, on every path.
    std::vector<std::unique_ptr<files::FolderLock>> locks;
    for (const std::string& folder : folders)
        locks.push_back(std::make_unique<files::FolderLock>(folder));

    // Every temporary still there (removeTemporaryFiles may have taken it).
    for (const auto& entry : entries)
    {
        if (entry->stream != nullptr && !close(entry->stream))
            return false;
        // An entry put in place by an earlier commit has an empty tempPath and fails here with
        // ENOENT.
        if (entry->tempPath.empty() || !files::stillNamed(*entry->held, entry->tempPath))
            return fail(Step::replace, entry->finalPath, ENOENT);
    }
    // Every temporary is checked before any old file is removed, and every removeOldFirst file is
    // removed before anything moves; an old file already missing is not a failure.
    for (const auto& entry : entries)
        if (entry->removeOldFirst && !files::removeFile(entry->finalPath) && errno != ENOENT)
            return fail(Step::replace, entry->finalPath, errno);
    for (const auto& entry : entries)
    {
        // After a successful move the entry is unregistered and tempPath is cleared, so ~Entry
        // leaves the placed file alone. After a failed move tempPath is kept.
        files::releaseForMove(*entry->held);
        if (!files::moveIntoPlace(entry->tempPath, entry->finalPath))
            return fail(Step::replace, entry->finalPath, errno);
        forget(entry->tempPath);
        entry->tempPath.clear();
    }
    for (const std::string& path : removals)
        if (!files::removeFile(path) && errno != ENOENT)
            return fail(Step::replace, path, errno);
    return true;
}

void removeTemporaryFiles(const std::string& dataPath)
{
    const std::string folder = directoryOf(dataPath);
    bool own = false;
    {
        const std::lock_guard<std::mutex> guard(processFiles().mutex);
        // This first scan takes no folder lock; the folder is locked only when this process has
        // temporaries of the set.
        for (const auto& entry : processFiles().live)
            own = own || entry.second.owner == dataPath;
    }
    // This process's own are still held: removed between commits only.
    if (own)
    {
        // The folder lock is taken before the mutex, the same order in which commit calls forget
        // while holding its folder locks.
        const files::FolderLock lock(folder);
        const std::lock_guard<std::mutex> guard(processFiles().mutex);
        for (auto& [temporary, live] : processFiles().live)
            if (live.owner == dataPath)
                files::removeHeld(*live.held, temporary);
    }
    // Runs whether or not the folder was swept before.
    removeDeadTemporaries(folder);
}
