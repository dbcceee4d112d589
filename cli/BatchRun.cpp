/*
 * Runs a batch for the command line, sending worker output and status text to standard output and
 * failures and worker error output to standard error. An optional "N of M files done" line on
 * standard error is redrawn after each finished file. The progress state lives in file-scope
 * variables, and every write first clears a visible progress line so that text never runs into it.
 * enableProgress must come before runCliBatch for that line to appear.
 */
#include "cli/BatchRun.h"

#include "batch/Worker.h"
#include "cli/Interrupts.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <string>

namespace
{
BatchControl control;

int progressTotal = 0;
int progressDone = 0;
bool progressEnabled = false;

void clearProgress()
{
    // exchange both clears the flag and tells whether the line was shown, so a second clear writes
    // nothing.
    if (progressVisible.exchange(false))
    {
        std::fputs(kClearLine, stderr);
        std::fflush(stderr);
    }
}

void drawProgress()
{
    if (!progressEnabled)
        return;
    // The carriage return moves to the start of the line, so each draw overwrites the one before.
    std::fprintf(stderr, "\r%d of %d files done", progressDone, progressTotal);
    std::fflush(stderr);
    progressVisible = true;
}

// A path as standard error shows it: bytes that are not UTF-8 as \xHH.
std::string shownPath(const std::string& path)
{
    if (juce::CharPointer_UTF8::isValidString(path.c_str(), static_cast<int>(path.size())))
        return path;
    std::string shown;
    for (std::size_t i = 0; i < path.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(path[i]);
        // The length comes from the leading byte, and a stray continuation byte gives 0. For 0xE9
        // followed by "a", a length of 3 is tried, validation fails and \xE9 is printed.
        std::size_t length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3
                                               : (byte & 0xF8) == 0xF0 ? 4 : 0;
        if (length > 0 && i + length <= path.size()
            && juce::CharPointer_UTF8::isValidString(path.c_str() + i, static_cast<int>(length)))
        {
            shown.append(path, i, length);
            i += length - 1;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
    }
    return shown;
}

class CliListener : public BatchListener
{
public:
    void statusText(const std::string& text) override { writeStdout(text); }
    void workerOutput(const std::string& text) override { writeStdout(text); }

    void workerErrorOutput(const std::string& text) override
    {
        clearProgress();
        // Flushing standard output first keeps earlier output ahead of this error text.
        std::fflush(stdout);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }

    void stepFailed(const std::string& path, const std::string& reason) override
    {
        clearProgress();
        std::fflush(stdout);
        std::fprintf(stderr, "quillon-convert: %s: %s\n", shownPath(path).c_str(), reason.c_str());
        std::fflush(stderr);
    }

    void fileFinished() override
    {
        ++progressDone;
        drawProgress();
    }

private:
    static void writeStdout(const std::string& text)
    {
        if (text.empty())
            return;
        clearProgress();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
};
} // namespace

BatchControl& batchControl()
{
    return control;
}

void enableProgress(int filesToConvert)
{
    progressEnabled = true;
    progressTotal = filesToConvert;
    progressDone = 0;
    drawProgress();
}

int runCliBatch(const std::vector<BatchStep>& steps, const ConversionSettings& settings, const char* argv0)
{
    CliListener listener;
    const BatchResult result = runBatch(settings, steps, listener, control, thisProgramAsWorker(argv0));
    clearProgress();
    if (progressEnabled)
        std::fprintf(stderr, "%d of %d files done\n", progressDone, progressTotal);
    // The number of failed files becomes the tool's exit status.
    return result.failed;
}
