#pragma once
// Bringing this copy's edits onto an iPod database that another program changed since this
// copy read it. Three work files are compared: the one this copy last read from or wrote
// to the iPod (the common start), this copy's own, and the iPod's as it is now. What each
// side changed since the start is kept; only a value both sides changed, each its own
// way, needs the user's word.
//
// Songs are known by their file on the iPod: the database's song numbers are made anew
// by every writer, the file's path is not. Playlists are known by their playlist id
// (podcast groups, whose ids are made up at every read, by their name).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace modDB {

struct MergeAnswer {
    std::string text;  // the merged work file
    // Values both sides changed differently, and what the user chose for them.
    int conflicts = 0;
    // Edits of this copy dropped because the other program deleted their song or playlist.
    int droppedEdits = 0;
    // Songs this copy added whose file is no longer on the iPod.
    int lostSongs = 0;
    // What the user is told of both, one line each ("the song 'Title'").
    std::vector<std::string> dropped, lost;
};

// What the merge needs to ask or look at.
struct MergeQuestions {
    // Whether the song added by this copy with this work-file path still has its file.
    std::function<bool(const std::string& colonPath)> fileExists;
    // Told how many values both sides changed and one of them ("the comment of 'Song'");
    // true keeps this copy's values, false the other program's.
    std::function<bool(int count, const std::string& example)> keepOurs;
};

// Throws ipoddb::ParseError when one of the files is no work file.
MergeAnswer MergeWorkFiles(std::string_view start, std::string_view ours, std::string_view theirs,
                           const MergeQuestions& questions);

}  // namespace modDB
