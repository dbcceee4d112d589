/*
 * Reads the command line into CliOptions from one ordered table that joins the conversion's
 * request options with the batch's own, and builds the usage line and --help from that same table.
 * parseArguments walks argv once: long options as --name or --name=value, short ones as -x or
 * -xVALUE, a missing value taken from the next argument, and up to two positionals, INPUT and
 * OUTPUT_DIR. Each value goes through its option's apply, which hands it either to the request
 * option's parser or to a batch option's lambda, and the first problem reported stops parsing.
 */
#include "cli/CliOptions.h"

#include "convert/RequestOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// A batch's own option: sets options from its value (empty for a flag);
// returns a problem or "".
using Apply = std::string (*)(CliOptions&, const std::string&);

// One row of the batch's option table; apply is a plain function pointer, which each captureless
// lambda below converts to.
struct BatchOption
{
    const char* name;
    char letter;
    const char* value; // nullptr for a flag
    const char* help;
    Apply apply;
};

// The batch's own options, found by name through fromBatch; a letter of 0, as for version, means
// no short form.
const BatchOption batchOptions[] = {
    { "recursive", 'r', nullptr, "also convert sub-directories into a mirrored tree",
      [](CliOptions& o, const std::string&) -> std::string {
          o.recurse = true;
          return "";
      } },
    { "keep-going", 'k', nullptr, "go on after a file that fails; exit status 1 at the end",
      [](CliOptions& o, const std::string&) -> std::string {
          o.keepGoing = true;
          return "";
      } },
    { "jobs", 'j', "N", "convert up to N files at once in N worker processes (default 1)",
      [](CliOptions& o, const std::string& v) -> std::string {
          std::int32_t jobs = 0;
          // A failed parse, zero, negatives and anything above kMaxJobs all get one message: "-j
          // 65" gives "jobs '65' is not a number from 1 to 64".
          if (!parseWholeNumber(v, jobs) || jobs < 1 || jobs > kMaxJobs)
              return "jobs '" + v + "' is not a number from 1 to " + std::to_string(kMaxJobs);
          o.jobs = jobs;
          return "";
      } },
    { "help", 'h', nullptr, "show this help",
      [](CliOptions& o, const std::string&) -> std::string {
          o.showHelp = true;
          return "";
      } },
    { "version", 0, nullptr, "show the version",
      [](CliOptions& o, const std::string&) -> std::string {
          o.showVersion = true;
          return "";
      } },
};

// One option of the command line: a conversion's or a batch's own.
struct Option
{
    const char* name;    // long name without "--"
    char letter;         // short name, or 0
    const char* value;   // the value's name in the help, or nullptr for a flag
    std::string help;
    const RequestOption* request = nullptr;
    const BatchOption* batch = nullptr;
    // False keeps an option out of the usage line only; helpText still lists it.
    bool inUsage = true;

    std::string apply(CliOptions& options, const std::string& text) const
    {
        // The factories below set exactly one of request and batch. A request option parses into
        // options.request, while a batch option may set any field of options.
        return request != nullptr ? request->parse(text, options.request) : batch->apply(options, text);
    }
};

// Request options get no short letter; the name, value name and help come from the request
// option's own entry.
Option fromRequest(const char* name)
{
    const RequestOption* option = findRequestOption(name);
    return { option->name, 0, option->valueName, option->help, option, nullptr, true };
}

// Linear search of batchOptions by name; the returned Option points into that static table.
Option fromBatch(const char* name, bool inUsage = true)
{
    for (const BatchOption& option : batchOptions)
        if (std::strcmp(option.name, name) == 0)
            return { option.name, option.letter, option.value, option.help, nullptr, &option, inUsage };
    return {};
}

// The order of the usage line and --help.
const std::vector<Option>& options()
{
    // Built once, on the first call, so the pointers that findLong and findShort return stay valid
    // for the rest of the run; help and version come last and are left out of the usage line.
    static const std::vector<Option> all = {
        fromRequest("treatment"), fromRequest("threshold"), fromRequest("rate"),  fromRequest("normalize"),
        fromRequest("mapping"),   fromRequest("spacing"),  fromRequest("equalize"),
        fromBatch("recursive"),   fromBatch("keep-going"),  fromRequest("report"), fromRequest("lenient"),
        fromBatch("jobs"),        fromBatch("help", false),  fromBatch("version", false),
    };
    return all;
}

// Exact match on the long name; no abbreviation is accepted.
const Option* findLong(const std::string& name)
{
    for (const Option& option : options())
        if (name == option.name)
            return &option;
    return nullptr;
}

// Letter 0 marks options without a short form, so it is never matched.
const Option* findShort(char letter)
{
    for (const Option& option : options())
        if (option.letter != 0 && option.letter == letter)
            return &option;
    return nullptr;
}

} // namespace

bool parseArguments(int argc, char* const argv[], CliOptions& result, std::string& error)
{
    int positional = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const Option* option = nullptr;
        std::string value;
        bool hasValue = false;
        // Only the first bare "--" ends the options; after it even "--" or "-x" is taken as a
        // positional.
        if (!optionsEnded && arg == "--")
        {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && arg.size() > 2 && arg.compare(0, 2, "--") == 0)
        {
            const std::size_t equals = arg.find('=');
            // The name stops at the first '=': for "--jobs=4" equals is 6, so substr(2, 4) gives
            // "jobs" and the value is "4". Without '=' the rest of the argument is the name.
            option = findLong(arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
            if (option == nullptr)
            {
                error = "unknown option '" + arg + "'";
                return false;
            }
            if (equals != std::string::npos)
            {
                // A flag given '=' is refused, even with an empty value as in "--recursive=".
                if (option->value == nullptr)
                {
                    error = "option '--" + std::string(option->name) + "' takes no value";
                    return false;
                }
                value = arg.substr(equals + 1);
                hasValue = true;
            }
        }
        else if (!optionsEnded && arg.size() > 1 && arg[0] == '-')
        {
            // One short option per argument: text after a flag's letter is refused as an unknown
            // option, so "-rk" is not two flags; after a valued option's letter it is the value,
            // as in "-j4".
            option = findShort(arg[1]);
            if (option == nullptr || (option->value == nullptr && arg.size() > 2))
            {
                error = "unknown option '" + arg + "'";
                return false;
            }
            if (arg.size() > 2)
            {
                value = arg.substr(2);
                hasValue = true;
            }
        }
        else
        {
            // Reached by plain words, by a lone "-", and by everything after "--"; an empty
            // argument is named by the position it would fill.
            if (arg.empty())
            {
                error = positional == 0 ? "INPUT is empty" : "OUTPUT_DIR is empty";
                return false;
            }
            if (positional == 0)
                result.input = arg;
            else if (positional == 1)
                result.outputDir = arg;
            else
            {
                error = "too many arguments";
                return false;
            }
            ++positional;
            continue;
        }

        // A valued option without an inline value takes the whole next argument, even one that
        // starts with '-': "-j -3" hands "-3" to jobs, which refuses it.
        if (option->value != nullptr && !hasValue)
        {
            if (i + 1 >= argc)
            {
                error = "--" + std::string(option->name) + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        // An empty string from apply means success; any other stops parsing with that problem.
        error = option->apply(result, value);
        if (!error.empty())
            return false;
    }
    // --help or --version alone needs no INPUT; every other run does, while OUTPUT_DIR stays
    // optional.
    if (positional == 0 && !result.showHelp && !result.showVersion)
    {
        error = "missing INPUT";
        return false;
    }
    return true;
}

// Greedy wrap: each item joins the current line while the line stays within kWidth columns;
// otherwise a new, indented line starts.
std::string usageText()
{
    // Wrapped where a line would pass this many columns, below the program's name.
    constexpr std::size_t kWidth = 92;
    // "usage: quillon-convert " is 23 columns; indent.substr(1) gives 22 spaces, and the " "
    // before each item brings wrapped items to column 23, under the first item after the name.
    const std::string indent(std::strlen("usage: quillon-convert "), ' ');
    std::string text = "usage: quillon-convert", line = text;
    std::vector<std::string> items;
    for (const Option& option : options())
        if (option.inUsage)
            items.push_back("[--" + std::string(option.name) + (option.value != nullptr ? " " + std::string(option.value) : "")
                            + "]");
    // The positionals form one item, so they wrap together.
    items.push_back("[--] INPUT [OUTPUT_DIR]");
    for (const std::string& item : items)
    {
        // line holds only the current line, so this asks whether a space and the next item still
        // fit in it.
        if (line.size() + 1 + item.size() > kWidth)
        {
            text += "\n" + indent.substr(1);
            line = indent.substr(1);
        }
        text += " " + item;
        line += " " + item;
    }
    return text + "\n";
}

std::string helpText()
{
    std::string text = usageText();
    text += "Converts SOFA HRIR files (SimpleFreeFieldHRIR) into Tarnfield HRTF sets.\n"
            "\n"
            "INPUT is one SOFA file, or a directory whose *.sofa files are converted.\n"
            "OUTPUT_DIR defaults to the folder the Tarnfield spatialiser scans for user\n"
            "HRTFs (Kelvane/TarnfieldHRTFs in the user's application-data directory);\n"
            "it is created when missing. Inside the input tree it is never converted.\n"
            "Standard output carries the status text; each failed file is also named on\n"
            "standard error as 'quillon-convert: PATH: REASON'.\n"
            "\n"
            "options:\n";
    for (const Option& option : options())
    {
        // Options without a letter get four spaces in place of "-x, ", so all long names line up.
        std::string names = option.letter != 0 ? std::string("-") + option.letter + ", " : std::string("    ");
        names += "--" + std::string(option.name);
        if (option.value != nullptr)
            names += " " + std::string(option.value);
        // Names shorter than 34 columns are padded so that help starts at column 36 (two leading
        // spaces plus 34); a longer name puts its help on the next line at that column.
        if (names.size() < 34)
            names.resize(34, ' ');
        else
            names += "\n" + std::string(34, ' ');
        text += "  " + names + option.help + "\n";
    }
    text += "\n"
            "exit status: 0 all files converted, 1 a check or a file failed (or standard\n"
            "output could not be written), 2 usage error.\n"
            "Ctrl-C stops between files; a second Ctrl-C abandons the running files without\n"
            "writing them; the tool then ends by SIGINT. A third Ctrl-C ends it at once.\n"
            "SIGTERM abandons the running files; the tool then ends by SIGTERM.\n";
    return text;
}
