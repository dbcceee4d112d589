// quillon-convert: the window's batch conversion without a window.
// Standard output carries exactly what the status box would show; failures
// are named on standard error as well. Three stages: parse, planAndConvert, exitStatus.

#include "batch/BatchPlan.h"
#include "batch/ChildProcess.h"
#include "batch/Worker.h"
#include "batch/DefaultOutputDir.h"
#include "batch/PathChecks.h"
#include "messages/MessageText.h"
#include "cli/BatchRun.h"
#include "cli/CliOptions.h"
#include "cli/Interrupts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int usageError(const std::string& problem)
{
    std::fprintf(stderr, "quillon-convert: %s\n%sTry 'quillon-convert --help' for more information.\n",
                 problem.c_str(), usageText().c_str());
    return kExitUsage;
}

// A check that fails before the batch: its status line, and the same on standard error.
int checkFailed(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "quillon-convert: %s", line.c_str());
    return kExitFailed;
}

// Everything written to standard output must have arrived.
int withOutputChecked(int status)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    {
        std::fprintf(stderr, "quillon-convert: error writing standard output: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    return status;
}

// path made absolute against the current directory, "." and ".." resolved
// by name, without a trailing separator.
std::string absolutePath(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::u8path(path), error).lexically_normal();
    if (!absolute.has_filename() && absolute.has_relative_path())
        absolute = absolute.parent_path();
    return absolute.u8string();
}

// Stage 1: the arguments into settings. Returns -1 to go on, or the exit status.
int parse(int argc, char* argv[], CliOptions& options, ConversionSettings& settings)
{
    std::string problem;
    if (!parseArguments(argc, argv, options, problem))
        return usageError(problem);
    if (options.showHelp)
    {
        std::fputs(helpText().c_str(), stdout);
        return withOutputChecked(kExitOk);
    }
    if (options.showVersion)
    {
        std::printf("quillon-convert %s\n", QUILLON_VERSION_STRING);
        return withOutputChecked(kExitOk);
    }

    // Names are taken as they are: nothing in them is expanded.
    const std::string input = absolutePath(options.input);
    const std::string output = options.outputDir.empty() ? getDefaultOutputDir().getFullPathName().toStdString()
                                                         : absolutePath(options.outputDir);
    for (const std::string& problem : { missingInputProblem(input), outputDirProblem(output) })
        if (!problem.empty())
            return checkFailed(problem);

    settings.inFile = input;
    settings.outDir = output;
    settings.recurse = options.recurse;
    settings.request = options.request;
    settings.keepGoing = options.keepGoing;
    settings.jobs = options.jobs;
    return -1;
}

// Stage 2: plan the walk (interruptible, cycle-safe) and convert; the number
// of failed steps.
int planAndConvert(const ConversionSettings& settings, const char* argv0)
{
    std::vector<BatchStep> steps;
    if (!planBatch(settings, steps, [] { return batchControl().stop.load(); }))
    {
        std::fputs("Aborted by user\n", stdout);
        return 0;
    }
    const bool nothing = std::none_of(steps.begin(), steps.end(), [](const BatchStep& step) {
        return step.kind != BatchStep::Kind::makeDir;
    });
    if (nothing)
        std::fprintf(stderr, "quillon-convert: no SOFA file to convert in '%s'\n", settings.inFile.c_str());
    if (juce::File(juce::String::fromUTF8(settings.inFile.c_str())).isDirectory() && standardErrorIsTerminal())
        enableProgress(countConversions(steps));
    return runCliBatch(steps, settings, argv0);
}

// Stage 3: the exit status, or death by the signal that interrupted the batch.
int exitStatus(int failed)
{
    const int status = withOutputChecked(failed > 0 ? kExitFailed : kExitOk);
    endByInterrupt();
    return status;
}
} // namespace

int main(int argc, char* argv[])
{
    useBinaryStandardStreams();
    if (isWorkerInvocation(argc, argv))
        return runWorker(argv[2], realConverter());
    CliOptions options;
    ConversionSettings settings;
    const int status = parse(argc, argv, options, settings);
    if (status >= 0)
        return status;
    installInterruptHandler(batchControl());
    return exitStatus(planAndConvert(settings, argv[0]));
}
