// unmount E: -- hands the iPod on that drive back to the user: flush, unmount, power off.
#include <iostream>
#include <string>

#include "outside/unmount/unmount_tool.h"
#include "platform/cli/command_line.h"

int main(int argc, char** argv) {
    const platform::cli::Program commandLine{
        .name = "unmount",
        .usage = "unmount E:",
        .about =
            "Flushes, unmounts and powers off the iPod on drive E: (exit 0 done, 1 refused, 2 "
            "busy, 3 failed).",
        .takesArguments = true};
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
    const std::string drive = argc > 1 ? argv[1] : std::string();
    return unmount_tool::run(platform::volume::defaultSystem(), platform::fs::DriveMap::current(),
                             drive, std::cerr);
}
