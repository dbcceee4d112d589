/*
 * Each check builds its one status line with formatMessage. Paths are read as UTF-8 through
 * u8path, so names outside ASCII reach the filesystem intact.
 */
#include "batch/PathChecks.h"

#include "messages/MessageText.h"

#include <juce_core/juce_core.h>

#include <filesystem>

std::string notAbsoluteProblem(const std::string& what, const std::string& path)
{
    return juce::File::isAbsolutePath(juce::String::fromUTF8(path.c_str()))
               ? std::string()
               : formatMessage("Error, %s '%s' is not an absolute path\n", what.c_str(), path.c_str());
}

std::string missingInputProblem(const std::string& input)
{
    std::error_code error;
    // An empty input counts as missing, and an error leaves exists false, so a path that cannot be
    // examined is also reported as missing.
    return !input.empty() && std::filesystem::exists(std::filesystem::u8path(input), error)
               ? std::string()
               : formatMessage("Error, input '%s' doesn't exist\n", input.c_str());
}

std::string outputDirProblem(const std::string& outputDir)
{
    std::error_code error;
    const auto path = std::filesystem::u8path(outputDir);
    if (!outputDir.empty())
        std::filesystem::create_directories(path, error);
    return !outputDir.empty() && std::filesystem::is_directory(path, error)
               ? std::string()
               : formatMessage("Error creating output dir '%s'\n", outputDir.c_str());
}
