// unmount E: -- hands the iPod on that drive back to the user: flush, unmount, power off.
#include <iostream>
#include <string>

#include "outside/unmount/unmount_tool.h"

int main(int argc, char** argv) {
    const std::string drive = argc > 1 ? argv[1] : std::string();
    return unmount_tool::run(platform::volume::defaultSystem(), platform::fs::DriveMap::current(),
                             drive, std::cerr);
}
