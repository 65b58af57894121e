#pragma once
// Command-line options shared by every subcommand of the vxogc program.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// A mistake on the command line: main prints the reason and the command's usage and
// exits 2, which scripts tell apart from a failed service (1).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CliOptions {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // --name value
    std::map<std::string, bool> flags;          // --name
    std::map<std::string, std::vector<std::string>> repeated;  // --header, --param: every value
    bool help = false;                          // --help or -h: nothing else was checked
    int timeout = 10;
    std::string user, password;

    bool flag(const std::string& n) const { return flags.count(n) != 0; }
    std::string value(const std::string& n, const std::string& def = "") const {
        auto it = values.find(n);
        return it == values.end() ? def : it->second;
    }
    bool has(const std::string& n) const { return values.count(n) != 0; }
};

// The whole number of option `name` from min to max (def when not given); a UsageError
// "--name needs min to max<unit>" otherwise.
int wholeOption(const CliOptions& o, const std::string& name, int min, int max, int def, const char* unit = "");

// Parses argv after the subcommand. valueOptions take a value, flagOptions do not (the
// common options are added to both); any other option is a UsageError, as is a missing
// value. -o stands for --o, the output file.
CliOptions parseCliOptions(int argc, char** argv, int first, const std::vector<std::string>& valueOptions,
                           const std::vector<std::string>& flagOptions);
