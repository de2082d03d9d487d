/*
 * Answers the arguments that need no work from the program: help, version and wrong arguments.
 * answer() goes over the command line twice, first for help and version, then for something to
 * refuse, so a request for help wins over a bad argument before it. Options are compared by bare
 * name, without dashes and value. An empty result tells main() to carry on.
 */
#include "platform/cli/command_line.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace platform::cli {

namespace {

// Qt's own options: a desktop or a test may start any program with a style or a platform.
// The first list takes a value as the next argument (or after '=').
constexpr std::array<std::string_view, 18> kQtWithValue = {"platform",
                                                           "platformpluginpath",
                                                           "platformtheme",
                                                           "plugin",
                                                           "qwindowgeometry",
                                                           "qwindowicon",
                                                           "qwindowtitle",
                                                           "style",
                                                           "stylesheet",
                                                           "session",
                                                           "display",
                                                           "name",
                                                           "title",
                                                           "visual",
                                                           "geometry",
                                                           "qmljsdebugger",
                                                           "font",
                                                           "fn"};
// These stand alone: unlike the list above, they leave the next argument to be judged by itself.
constexpr std::array<std::string_view, 6> kQtFlags = {"reverse", "widgetcount", "nograb",
                                                      "dograb",  "sync",        "testability"};

// "--set-title=x" -> "set-title"; "-m" -> "m"; "--" -> "".
std::string_view optionName(std::string_view arg) {
    // The min() keeps an empty argument from being cut past its end. Without a '=' find() gives
    // npos, and substr() then returns the whole name.
    arg.remove_prefix(std::min<std::size_t>(arg.size(), arg.starts_with("--") ? 2 : 1));
    return arg.substr(0, arg.find('='));
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

void printUsage(std::FILE* to, const Program& p) {
    std::string text = "usage: ";
    // Writes one output line per line of `usage`. Those after the first are indented by seven
    // blanks, the width of "usage: ", so the forms stand in one column. The last line needs no
    // newline of its own: min() turns npos into the end of the text.
    for (std::size_t at = 0; at < p.usage.size();) {
        const std::size_t eol = std::min(p.usage.find('\n', at), p.usage.size());
        if (at) text += "       ";
        text.append(p.usage, at, eol - at);
        text += '\n';
        at = eol + 1;
    }
    std::fputs(text.c_str(), to);
}

// `why` is a view that need not end in a zero byte, so its length is passed to "%.*s". The
// returned 2 becomes the exit code of the program.
int refuse(const Program& p, std::string_view why) {
    std::fprintf(stderr, "%s: %.*s\n", p.name.c_str(), int(why.size()), why.data());
    printUsage(stderr, p);
    std::fprintf(stderr, "Try '%s --help' for more.\n", p.name.c_str());
    std::fflush(stderr);
    return 2;
}

}  // namespace

std::optional<int> answer(int argc, const char* const* argv, const Program& p) {
    for (int i = 1; i < argc; ++i) {
        // A null entry is read as an empty argument, since a string_view must not be built from a
        // null pointer.
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg == "--help" || arg == "-h") {
            if (!p.about.empty()) std::printf("%s\n\n", p.about.c_str());
            printUsage(stdout, p);
            std::printf("       %s --help | --version\n", p.name.c_str());
            std::fflush(stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s (Mellowin) %s\n", p.name.c_str(), MLW_VERSION);
            std::fflush(stdout);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        // A lone "-" is not dashed, so it counts as a plain argument.
        const bool dashed = arg.size() > 1 && arg[0] == '-';
        if (dashed && p.qt) {
            const std::string_view name = optionName(arg);
            if (listed(kQtWithValue, name)) {
                // "-style Fusion" also steps over "Fusion"; "-style=Fusion" carries its value with
                // it. When the option is the last argument, the extra step just ends the loop.
                if (arg.find('=') == std::string_view::npos) ++i;
                continue;
            }
            if (listed(kQtFlags, name)) continue;
        }
        if (!p.takesArguments) return refuse(p, "takes no argument: '" + std::string(arg) + "'");
        // With no known options "-export" passes as a plain argument while "--export" is looked up
        // in an empty list and refused. With a list, "-x" is looked up as well.
        const bool option = p.options.empty() ? arg.starts_with("--") : dashed;
        if (option &&
            std::find(p.options.begin(), p.options.end(), optionName(arg)) == p.options.end())
            return refuse(p, "unknown option '" + std::string(arg) + "'");
    }
    return std::nullopt;
}

}  // namespace platform::cli
