#pragma once

// The options of a conversion, each described once, as data: its name (the
// command line's --NAME), the settings key the window stores it under, its
// help line, the window's control for it, and its value as text: as the
// command line spells it (checked, with the problem) and as it is stored (the
// settings file and a worker's job carry the stored form). The command line
// and its --help, the worker protocol and the window's settings all go
// through this table. Two places stay made by hand: the window's control
// (named in the row) and the report's facts (report/Report.h).
//
// Adding an option: a field of ConversionOptions, a row here, the code that
// uses it, its tests, and the window's control when it has one.

#include "convert/ConvertSofaFile.h"

#include <functional>
#include <string>
#include <vector>

struct RequestOption
{
    const char* name;        // --name on the command line
    const char* valueName;   // the value in the usage and --help; nullptr for a flag
    const char* settingsKey; // where the window stores it
    bool seeded;             // written into the settings file at the first start
    const char* control;     // the window's control(s) for it
    std::string help;        // one line of --help, its defaults and ranges filled in
    // The command line's value (empty for a flag) into request: "" or the problem.
    std::function<std::string(const std::string& text, ConversionRequest& request)> parse;
    // The stored form of request's value, and back: any stored text gives a
    // value, as an old or edited settings file may hold anything.
    std::function<std::string(const ConversionRequest& request)> store;
    std::function<void(const std::string& stored, ConversionRequest& request)> restore;
};

// Every option, in the order the window stores them (a new settings file
// gets its keys in this order).
const std::vector<RequestOption>& requestOptions();

// The row called name; nullptr for none.
const RequestOption* findRequestOption(const std::string& name);

// Whole decimal integer with optional sign as a 32-bit int; false for
// anything else (the command line's numbers).
bool parseWholeNumber(const std::string& text, std::int32_t& value);
