/*
 * Builds the batch's list of steps, then refuses the conversions whose output sets would collide.
 * planBatch walks the input with a Walk, which appends convert, notRegular, makeDir and refused
 * steps depth-first, keeps a stack of the directories on the current path to find cycles, and
 * skips the output directory. refuseOverlaps then makes two passes over the finished list: the
 * first maps every input's file identity, the second refuses colliding outputs in walk order.
 * runNonConversionStep later carries out the steps that are not conversions, and stepPath names a
 * step when it fails.
 */
#include "batch/BatchPlan.h"

#include "batch/CaseProbe.h"
#include "batch/FileIdentity.h"
#include "messages/MessageText.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace
{
// Paths travel as byte strings (UTF-8 on Windows, where the system's names
// are wide); these two are the only conversions.
fs::path toPath(const std::string& bytes)
{
    return fs::u8path(bytes);
}

std::string toBytes(const fs::path& path)
{
    return path.u8string();
}

// Lower-cases only the last five bytes (ASCII) and compares them with the extension, so "a.SoFa"
// matches. A name shorter than the extension, such as "sofa", is rejected before any indexing.
bool isSofaName(const std::string& name)
{
    constexpr char extension[] = ".sofa";
    // sizeof counts the terminating null, so length is 5.
    constexpr std::size_t length = sizeof extension - 1;
    if (name.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - length + i])) != extension[i])
            return false;
    return true;
}

// A spelling that equal names share on a file system that folds case.
std::string caseFolded(const std::string& path)
{
    // Valid UTF-8 is lower-cased as Unicode text through juce::String, so non-ASCII letters fold
    // as well. Other byte strings are lower-cased byte by byte with std::tolower and otherwise
    // left as they are.
    if (juce::CharPointer_UTF8::isValidString(path.c_str(), static_cast<int>(path.size())))
        return juce::String::fromUTF8(path.c_str(), static_cast<int>(path.size())).toLowerCase().toStdString();
    std::string folded = path;
    for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

// State for one recursive walk: references to the caller's settings, step list and stop callback,
// the output directory's identity (usable only when outputKnown), and the identities of the
// directories on the current path.
struct Walk
{
    const ConversionSettings& settings;
    std::vector<BatchStep>& steps;
    const std::function<bool()>& stop;
    FileIdentity output {};
    bool outputKnown = false;
    std::vector<FileIdentity> ancestors;  // the directories being walked

    // A path whose type cannot be read makes is_regular_file false, so it becomes a notRegular
    // step with an empty outPath. Every other regular file becomes a convert step into
    // outputBasePath.
    void addFile(const fs::path& path, const std::string& outDir)
    {
        std::error_code error;
        const bool regular = fs::is_regular_file(path, error);
        const std::string inPath = toBytes(path);
        steps.push_back({ regular ? BatchStep::Kind::convert : BatchStep::Kind::notRegular, inPath,
                          regular ? outputBasePath(inPath, outDir) : std::string(), {} });
    }

    // When the output directory's identity could not be read, no directory counts as the output.
    bool isOutput(const FileIdentity& directory) const { return outputKnown && directory == output; }

    // Returns false only when stop answered true, here or deeper down. An unreadable identity or a
    // cycle returns true and adds nothing, so the walk goes on with the siblings.
    bool directory(const fs::path& inDir, const std::string& outDir)
    {
        if (stop && stop())
            return false;
        FileIdentity identity;
        if (!identityOf(toBytes(inDir), identity))
            return true;
        // Comparing identities rather than paths catches a link that leads back to an ancestor
        // under a different spelling.
        if (std::find(ancestors.begin(), ancestors.end(), identity) != ancestors.end())
            return true;  // a link back up the tree: a cycle
        // The identity is pushed before listing and popped only after all sub-directories are
        // done. Only the current path is held, so a directory reached by two separate paths is
        // entered both times.
        ancestors.push_back(identity);

        std::vector<fs::path> files, subDirs;
        std::error_code error;
        // is_directory follows links, so a link to a directory is walked as a sub-directory. At
        // the first listing error iteration stops, the entries already gathered are still planned,
        // and the error becomes a refused step below.
        for (fs::directory_iterator it(inDir, error), end; !error && it != end; it.increment(error))
        {
            const fs::path& entry = it->path();
            std::error_code typeError;
            if (fs::is_directory(entry, typeError))
                subDirs.push_back(entry);
            else if (isSofaName(toBytes(entry.filename())))
                files.push_back(entry);
        }
        if (error)
        {
            steps.push_back({ BatchStep::Kind::refused, toBytes(inDir), {},
                              formatMessage("Error, can't read directory '%s' (%s)\n", toBytes(inDir).c_str(),
                                            error.message().c_str()) });
        }
        // Sorting removes any dependence on the order the system lists entries. All entries share
        // inDir, so they compare by their file names.
        std::sort(files.begin(), files.end());
        std::sort(subDirs.begin(), subDirs.end());
        for (const fs::path& file : files)
            addFile(file, outDir);

        // A makeDir step comes before the sub-directory's own steps, so the mirrored folder exists
        // before any set is written into it. It is emitted even when the sub-tree turns out to
        // hold no SOFA files.
        if (settings.recurse)
            for (const fs::path& subDir : subDirs)
            {
                FileIdentity sub;
                if (identityOf(toBytes(subDir), sub) && isOutput(sub))
                    continue;
                const std::string outSubDir = toBytes(toPath(outDir) / subDir.filename());
                steps.push_back({ BatchStep::Kind::makeDir, {}, outSubDir, {} });
                if (!directory(subDir, outSubDir))
                    return false;
            }
        ancestors.pop_back();
        return true;
    }
};

// Turns the step into a refused step in place. inPath is kept, so stepPath still names the input.
void refuse(BatchStep& step, std::string reason)
{
    step.kind = BatchStep::Kind::refused;
    step.refusal = std::move(reason);
}

// A set must never land on an input of the batch (compared as files, so any
// spelling or link counts), nor on files that an earlier input's set claims
// (compared as paths, case-folded where the output folder folds case). The
// first input in walk order keeps its names.
void refuseOverlaps(std::vector<BatchStep>& steps, const ConversionOptions& options)
{
    // Keys an output by its exact bytes where its folder tells case apart, and by caseFolded
    // otherwise. So "d/x" and "d/X" collide only where one file would answer to both names. The
    // probe caches its answer per folder across all steps.
    CaseProbe probe;
    const auto claimKey = [&probe](const std::string& output) {
        const std::string folder = toBytes(toPath(output).parent_path());
        return probe.namesDifferByCase(folder) ? output : caseFolded(output);
    };
    // Every input is mapped before any check, so a set is refused even when the input it would
    // overwrite comes later in walk order. emplace keeps the first path seen for an identity.
    std::map<FileIdentity, std::string> inputs;
    for (const BatchStep& step : steps)
        if (step.kind == BatchStep::Kind::convert)
        {
            FileIdentity identity;
            if (identityOf(step.inPath, identity))
                inputs.emplace(identity, step.inPath);
        }

    std::map<std::string, std::string> claimed;  // output path as its folder compares it, input claiming it
    for (BatchStep& step : steps)
    {
        if (step.kind != BatchStep::Kind::convert)
            continue;
        const std::vector<std::string> outputs = outputFilesOf(step.outPath, options);
        for (const std::string& output : outputs)
        {
            FileIdentity identity;
            // An output that does not exist yet has no identity, so it cannot be an input and is
            // skipped.
            if (!identityOf(output, identity))
                continue;
            if (const auto input = inputs.find(identity); input != inputs.end())
            {
                refuse(step, formatMessage("Error, output '%s' would overwrite the input '%s'\n", output.c_str(),
                                           input->second.c_str()));
                break;
            }
        }
        // After each pass, a step already refused is neither checked again nor allowed to claim
        // names. For example, if a and b map to the same names, a claims them and b is refused
        // naming a.
        if (step.kind != BatchStep::Kind::convert)
            continue;
        for (const std::string& output : outputs)
            if (const auto owner = claimed.find(claimKey(output)); owner != claimed.end())
            {
                refuse(step, formatMessage("Error, '%s' would write the same files as '%s'\n", step.inPath.c_str(),
                                           owner->second.c_str()));
                break;
            }
        if (step.kind != BatchStep::Kind::convert)
            continue;
        for (const std::string& output : outputs)
            claimed.emplace(claimKey(output), step.inPath);
    }
}
} // namespace

// Clears steps, so a reused vector starts empty. A path that is not a directory, even one that
// does not exist, becomes a single addFile step whatever its name. When stopped, it returns false
// without the overlap pass, leaving the partial plan in steps.
bool planBatch(const ConversionSettings& settings, std::vector<BatchStep>& steps, const std::function<bool()>& stop)
{
    steps.clear();
    const fs::path in = toPath(settings.inFile);
    Walk walk { settings, steps, stop, {}, false, {} };
    walk.outputKnown = identityOf(settings.outDir, walk.output);
    std::error_code error;
    if (!fs::is_directory(in, error))
        walk.addFile(in, settings.outDir);
    else if (!walk.directory(in, settings.outDir))
        return false;
    refuseOverlaps(steps, settings.request.options);
    return true;
}

int countConversions(const std::vector<BatchStep>& steps)
{
    return static_cast<int>(std::count_if(steps.begin(), steps.end(), [](const BatchStep& step) {
        return step.kind == BatchStep::Kind::convert;
    }));
}

// Cuts at the last dot unless there is no dot or it is the first character. "take.v2.sofa" gives
// "take.v2", ".sofa" stays ".sofa", and "raw" stays "raw". The result is joined onto outDir.
std::string outputBasePath(const std::string& inPath, const std::string& outDir)
{
    const std::string name = toBytes(toPath(inPath).filename());
    const std::size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return toBytes(toPath(outDir) / toPath(base));
}

// A convert step does nothing here and returns true.
bool runNonConversionStep(const BatchStep& step, PrintMsgI& sink)
{
    switch (step.kind)
    {
    case BatchStep::Kind::notRegular:
        sink.printMsg("Error, '%s' is not a regular file\n", step.inPath.c_str());
        return false;
    case BatchStep::Kind::refused:
        sink.printMsg("%s", step.refusal.c_str());
        return false;
    case BatchStep::Kind::makeDir:
    {
        std::error_code error;
        // An existing directory counts as success. create_directory makes no parents, so this
        // relies on the earlier makeDir steps in walk order.
        if (fs::is_directory(toPath(step.outPath), error) || fs::create_directory(toPath(step.outPath), error))
            return true;
        sink.printMsg("Error creating output dir '%s'\n", step.outPath.c_str());
        return false;
    }
    case BatchStep::Kind::convert:
        break;
    }
    return true;
}

const std::string& stepPath(const BatchStep& step)
{
    return step.kind == BatchStep::Kind::makeDir ? step.outPath : step.inPath;
}
