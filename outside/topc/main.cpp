// topc: the iPod's database as the XML work file in the temp folder.
//   topc -m=E: [--force]
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/tool_support.h"
#include "outside/ipoddb/work_file.h"
#include "platform/cli/command_line.h"
#include "platform/memory/huge_pages.h"

int main(int argc, char** argv) {
    const platform::cli::Program commandLine{
        .name = "topc",
        .usage = "topc -m=E: [--force]",
        .about = "Writes the iPod's database on drive E: as the XML work file in the temp folder.",
        .takesArguments = true,
        .options = {"m", "mount", "force"}};
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
    using namespace ipoddb;
    const CommandLine cl = parseCommandLine(argc, argv, {"m", "mount"});
    const std::string mount = cl.has("m") ? cl.value("m") : cl.value("mount");
    // Before any file is opened or thread started: the tool may start itself once more.
    platform::memory::useHugePagesFor(argv, databaseSize(mount));
    if (mount.empty() || cl.has("h") || cl.has("help")) {
        std::fprintf(stderr, "usage: topc -m=E: [--force]\n");
        return 2;
    }
    try {
        const IpodDrive drive = resolveIpodDrive(mount);
        writeProgress(0);
        std::size_t songs = 0;
        const std::vector<std::string> parts = readWorkFileParts(
            drive.mountpoint.string(), [&songs](std::size_t done, std::size_t total) {
                songs = total;
                writeProgress(done);
            });
        // Made anew at every start, so a power cut costs nothing that waiting for the disk
        // saves; never while the song adder is changing the one there. Written from the parts
        // as they were made: joined first, the text would stand in memory twice.
        replaceWorkFile(workFilePath(drive.letter).string(),
                        std::vector<std::string_view>(parts.begin(), parts.end()));
        writeProgress(songs);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "topc: %s\n", e.what());
        return 1;
    }
}
