#pragma once
// What the three database tools share: their command lines, the iPod drive they name, and
// the files they keep in the private temp folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/fs/ipod_root.h"

namespace ipoddb {

// Options as "-m=E:", "--set-title=Song", "--force", or "-m E:"; a value wrapped in one pair
// of double quotes loses them (a batch line passes them through). Everything not starting
// with '-' is a plain argument.
struct CommandLine {
    std::map<std::string, std::string> options;  // keyed without dashes; flags map to ""
    std::vector<std::string> plain;
    bool has(const std::string& key) const { return options.count(key) != 0; }
    std::string value(const std::string& key) const;
};
// `takesValue` lists the options whose value may follow as the next argument.
CommandLine parseCommandLine(int argc, char** argv, const std::vector<std::string>& takesValue);

struct IpodDrive {
    char letter = 0;                   // upper case
    std::filesystem::path mountpoint;  // native
    // The iPod as found at the tool's start (or as the starting program handed it): every
    // write on the iPod goes through it.
    platform::fs::IpodRoot root;
};
// "E:", "E:\" or "E" through the drive map; a native folder is accepted as well and named by
// the letter the map gives it. Throws std::runtime_error when it names no iPod.
IpodDrive resolveIpodDrive(const std::string& arg);

// The size of the iTunesDB on the iPod `arg` names (as resolveIpodDrive takes it), or 0
// when there is none to be found.
std::uintmax_t databaseSize(const std::string& arg);

// <temp>\E.TMPtunesDB.xml
std::filesystem::path workFilePath(char letter);
// <temp>\load.txt: its first line is the count of records done.
void writeProgress(std::size_t done);
// The model class from <temp>\iPodModel.txt ("classic", "nano_3g", "video", "nano"), or "".
std::string readModelClass();

// A file name made only of what every file system takes.
std::string safeFileName(const std::string& name, std::size_t maxLength);

}  // namespace ipoddb
