/*
 * Writes the report's two files through one StagedFiles set. Each text is written complete into a
 * staged temporary, and only after both are staged does the commit put them in place together, so
 * a failure partway never leaves one new file beside an old one. Every failure comes back as a
 * text in error and the system's reason in cause, built either from errno or from the staged set's
 * failure record.
 */
#include "report/Report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool stageWhole(const std::string& path, const std::string& text, StagedFiles& files, std::string& error,
                std::string& cause)
{
    std::FILE* file = files.stage(path);
    if (file != nullptr)
    {
        // The write counts only if every byte went out and the flush succeeded, so an error held
        // in the stdio buffer shows up here. errno is saved at once because the close that follows
        // may overwrite it.
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
        const int writeError = errno;
        // Success needs both a good write and a good close. A failed close after a good write
        // falls through to the staged set's own failure record below.
        if (files.close(file) && written)
            return true;
        if (!written)
        {
            cause = std::strerror(writeError);
            error = "error writing " + path + " (" + cause + ")";
            return false;
        }
    }
    // Reached when stage gave no file or the close failed: the staged set recorded which step
    // failed, on which path, and why.
    error = reportFileError(files.failure());
    cause = files.failure().cause;
    return false;
}

std::string reportJsonPath(const std::string& basePath)
{
    return basePath + ".report.json";
}

std::string reportPagePath(const std::string& basePath)
{
    return basePath + ".report.html";
}

std::string reportFileError(const StagedFiles::Failure& failure)
{
    const char* what = failure.step == StagedFiles::Step::create  ? "can't create "
                       : failure.step == StagedFiles::Step::write ? "error writing "
                                                                  : "can't replace ";
    return what + failure.path + " (" + failure.cause + ")";
}

bool stageReport(const ReportContent& report, const std::string& basePath, StagedFiles& files, std::string& error,
                 std::string& cause)
{
    // The && stops at the first failure, so the page is neither built nor staged when the JSON
    // could not be staged.
    return stageWhole(reportJsonPath(basePath), reportJson(report), files, error, cause)
           && stageWhole(reportPagePath(basePath), reportPage(report), files, error, cause);
}

bool writeReport(const ReportContent& report, const std::string& basePath, std::string& error, std::string& cause)
{
    StagedFiles files(basePath);
    if (!stageReport(report, basePath, files, error, cause))
        return false;
    // Nothing is in place until commit succeeds; a commit failure is reported from the staged
    // set's record, like a staging failure.
    if (files.commit())
        return true;
    error = reportFileError(files.failure());
    cause = files.failure().cause;
    return false;
}
