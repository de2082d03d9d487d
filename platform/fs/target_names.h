#pragma once
// The names of the files the suite writes for songs (the export, the sync, the data disc):
// one rule, here, that every one of them calls. Kept apart from fs.h, which nearly every file
// includes. No Qt here.
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::fs {

// A file name (UTF-8) folded to one letter case in every script, as sameNameIgnoringCase
// compares names: the key a name is known by whatever its letter case.
std::string foldedName(std::string_view name);

// The name a file written by the suite takes in its folder, from the name asked for (UTF-8):
// always one name inside that folder (a '/' or '\' becomes '-', control characters go, never
// "." or ".."); a name that is empty, only dots and blanks, or a bare extension (".mp3") is
// "Title" with its extension, or with `extension` (".mp3") when it has none; `suffix` goes
// before the extension, and the whole is cut after a whole character to fit kMaxNameBytes.
std::string targetFileName(std::string_view wanted, std::string_view extension = {},
                           std::string_view suffix = {});

// The names one run gives the files it writes, folder by folder: the rule of the export, the
// sync and the data disc alike. A name another song of this run has taken in that folder, in
// any letter case (the suite's targets are read as Windows reads them: FAT and exFAT, Joliet,
// the drive map), is not shared: the song gets the first free " (2)", " (3)", ... before the
// extension, so two songs never end up as one file. The same song asking again for the same
// name gets what it was given.
class TargetNames {
public:
    // The name `song` (any text that tells the run's songs apart) gets in `folder` (any text
    // that names the folder the same way for the whole run), through targetFileName.
    std::string claim(const std::string& folder, std::string_view wanted, const std::string& song,
                      std::string_view extension = {});
    void clear() { folders_.clear(); }

private:
    struct Folder {
        std::unordered_map<std::string, std::string> songOf;  // folded name -> its song
        // The next number to try, by the folded name asked for: a thousand songs of one title
        // cost a thousand steps, not a million.
        std::unordered_map<std::string, int> nextNumber;
        // What each song was given, by the song and the folded name it asked for.
        std::unordered_map<std::string, std::string> given;
    };
    std::unordered_map<std::string, Folder> folders_;
};

}  // namespace platform::fs
