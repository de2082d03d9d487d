#pragma once
// What every program of the suite answers on its command line before it does anything
// else: "--help" (its usage, exit 0), "--version" (exit 0) and a wrong argument (a message
// and exit 2). The command lines the programs are started with by the suite itself keep
// their meaning: only what a program does not take is refused.
#include <optional>
#include <string>
#include <vector>

namespace platform::cli {

struct Program {
    std::string name{};  // as the user types it: "mellowin"
    // The lines after "usage: ", one form a line; a line starting with blanks goes on with
    // the form before it.
    std::string usage{};
    std::string about{};  // one line on what the program is
    // Whether the program takes arguments of its own. One that takes none refuses any;
    // one that does refuses only an option it does not know.
    bool takesArguments = false;
    // The options it knows, without their dashes and "=value" ("m", "set-title"). Empty:
    // it takes no option, only plain arguments (a folder, a drive, a switch such as
    // "/export"), and only an argument starting with "--" counts as an option.
    std::vector<std::string> options{};
    // Qt's own options (-style, -platform, ...) pass through to the toolkit.
    bool qt = false;
};

// The exit code the program ends with after having answered, or nothing when it goes on.
// Writes the answer to standard output (help, version) or standard error (a wrong
// argument). Called first in main(): `if (auto code = answer(...)) return *code;`
std::optional<int> answer(int argc, const char* const* argv, const Program& program);

}  // namespace platform::cli
