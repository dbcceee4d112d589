#pragma once

// The command line of quillon-convert: the conversion's options
// (convert/RequestOptions.h) and the batch's own, read into CliOptions. The
// usage line and --help are generated from the same table.

#include "convert/ConvertSofaFile.h"

#include <cstdint>
#include <string>

struct CliOptions
{
    ConversionRequest request;
    bool recurse = false;
    bool keepGoing = false;
    int jobs = 1;
    std::string input;
    std::string outputDir;   // empty: the default output directory
    bool showHelp = false;
    bool showVersion = false;
};

constexpr int kMaxJobs = 64;

// Fills options from argv; false with the problem in error for a usage error.
bool parseArguments(int argc, char* const argv[], CliOptions& options, std::string& error);

std::string usageText();
std::string helpText();
