// The libgpod peer for the scenario stories: makes an iPod whose database libgpod wrote, or
// prints libgpod's reading of an iPod, one field a line.
//   libgpod_peer make FOLDER
//   libgpod_peer dump FOLDER
#include <cstdio>
#include <exception>
#include <string>

#include "outside/ipoddb/ipod_fixture.h"

int main(int argc, char** argv) {
    const std::string what = argc == 3 ? argv[1] : "";
    try {
        if (what == "make") {
            ipodtest::buildLibgpodIpod(argv[2], true);
            return 0;
        }
        if (what == "dump") {
            const ipodtest::LibgpodDump dump = ipodtest::libgpodDump(argv[2]);
            for (const auto& [kind, items] :
                 {std::pair{"song", &dump.songs}, std::pair{"playlist", &dump.playlists}})
                for (const auto& [key, fields] : *items)
                    for (const auto& [name, value] : fields)
                        std::printf("%s %s | %s | %s\n", kind, key.c_str(), name.c_str(),
                                    value.c_str());
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "libgpod_peer: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: libgpod_peer make|dump FOLDER\n");
    return 2;
}
