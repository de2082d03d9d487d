/*
 * Starts the program: a command line that platform::cli::answer deals with ends the run with the
 * code it returns, and any other goes on to brindleMain.
 */
#include "platform/cli/command_line.h"
#include "stream-server/stream_server.h"

int main(int argc, char** argv) {
    const platform::cli::Program commandLine{
        .name = "brindle",
        .usage = "brindle [CONFIG-FOLDER [MUSIC-FOLDER]]",
        .about =
            "Brindle: the radio station; streams the songs of music.txt as set in config.xml (each "
            "folder defaults to the current one). Q stops it.",
        .takesArguments = true};
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
    return brindle::brindleMain(argc, argv);
}
