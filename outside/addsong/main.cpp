// addsong: one music file onto the iPod and into the work file.
//   addsong -m=E: [--duplicate] [--playlist="name"] [--playlist-is-podcast]
//           [--set-title="t"] [--set-artist="a"] [--set-album="b"] [--set-genre="g"]
//           [--set-year=1999] [--set-songnum=3] "file"
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "outside/ipoddb/song_adder.h"
#include "outside/ipoddb/tool_support.h"

int main(int argc, char** argv) {
    using namespace ipoddb;
    // A file that may not grow further is a write error to report, not the end of the tool.
    std::signal(SIGXFSZ, SIG_IGN);
    const CommandLine cl = parseCommandLine(argc, argv, {"m", "mount"});
    const std::string mount = cl.has("m") ? cl.value("m") : cl.value("mount");
    if (mount.empty() || cl.plain.empty() || cl.has("h") || cl.has("help")) {
        std::fprintf(
            stderr,
            "usage: addsong -m=E: [--duplicate] [--playlist=NAME] [--playlist-is-podcast]\n"
            "               [--set-title=T] [--set-artist=A] [--set-album=B] [--set-genre=G]\n"
            "               [--set-year=N] [--set-songnum=N] FILE...\n");
        return 2;
    }
    AddRequest base;
    base.allowDuplicate = cl.has("duplicate") || cl.has("d");
    base.playlist = cl.value("playlist");
    base.podcast = cl.has("playlist-is-podcast");
    for (const char* key : {"set-title", "set-artist", "set-album", "set-genre"}) {
        if (!cl.has(key)) continue;
        const std::string v = cl.value(key);
        if (std::string(key) == "set-title")
            base.title = v;
        else if (std::string(key) == "set-artist")
            base.artist = v;
        else if (std::string(key) == "set-album")
            base.album = v;
        else
            base.genre = v;
    }
    // Numbers for a file whose own tags have none; a value that is not a number is ignored.
    auto number = [&](const char* key) -> std::optional<unsigned> {
        if (!cl.has(key)) return std::nullopt;
        try {
            const std::string v = cl.value(key);
            std::size_t used = 0;
            const unsigned long n = std::stoul(v, &used);
            if (used != v.size() || n > 99999) return std::nullopt;
            return static_cast<unsigned>(n);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    base.year = number("set-year");
    base.track = number("set-songnum");
    int failed = 0;
    try {
        const IpodDrive drive = resolveIpodDrive(mount);
        for (const std::string& file : cl.plain) {
            AddRequest req = base;
            req.source = file;
            try {
                const AddResult r = addSong(drive, req);
                if (r.copied)
                    std::printf("added %s as song %s (%s)\n", file.c_str(), r.id.c_str(),
                                r.ipodPath.c_str());
                else
                    std::printf("%s is on the iPod already as song %s; not copied again\n",
                                file.c_str(), r.id.c_str());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "addsong: %s\n", e.what());
                ++failed;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "addsong: %s\n", e.what());
        return 1;
    }
    return failed ? 1 : 0;
}
