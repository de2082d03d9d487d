#pragma once
// The outside unmount tool: given the iPod's drive ("E:"), it flushes and unmounts that
// drive's own mount and powers the device off, so the user can unplug it. It touches
// nothing but a removable device's mount that is exactly the drive's folder and holds
// iPod_Control.
#include <ostream>
#include <string>

#include "platform/fs/fs.h"
#include "platform/volume/volume.h"

namespace unmount_tool {

enum Exit { Done = 0, Refused = 1, Busy = 2, Failed = 3 };

struct Options {
    int busyRetries = 10;  // further attempts while some program still holds a file
    int retryPauseMs = 500;
};

int run(platform::volume::System& system, const platform::fs::DriveMap& drives,
        const std::string& driveArgument, std::ostream& err, const Options& options = {});

}  // namespace unmount_tool
