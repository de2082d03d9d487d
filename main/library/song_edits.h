#pragma once
// The rating, year and comment edits of the selected songs, apart from any window: what
// an answer at the prompt means, and how the model and the rows change.
#include <QString>
#include <optional>
#include <vector>

#include "main/library/song_rows.h"

namespace library {

// The song the details dialog edits: its position in the model's songs and its grid row (1-based),
// set by the opener.
extern double gEditSongIndex;
extern double gEditSongRow;

struct InputCheck {
    enum class Outcome { Stop, AskAgain, Take };
    Outcome outcome = Outcome::Stop;
    QString message;  // shown before stopping or asking again; may be empty
    int value = 0;
};

// A number as the prompts take one: blanks around, a sign, digits and one decimal point.
bool isNumericInput(const QString& text);

// A year a song can take as typed: the iPod holds a year without a sign, so one below 0 is
// refused where it is typed (the year prompt, the details dialog) instead of showing in the
// grid with a sign the iPod drops.
inline bool isYearTheIpodHolds(double year) {
    return year >= 0;
}

InputCheck checkRatingInput(const std::optional<QString>& answer);
InputCheck checkYearInput(const std::optional<QString>& answer, int currentYear);
// The comment to store, or nothing when the answer is blank (a comment cannot be
// emptied this way): trimmed, double quotes turned into apostrophes.
std::optional<QString> commentFromInput(const std::optional<QString>& answer);

// Each sets the value in the song's kept line, its field and the row's cell for every
// selected row that has a title (rating and comment: only where it differs) and returns
// the positions (0-based) of the rows it changed. `selected` has one flag per row.
std::vector<int> applyRating(modDB::SongModel& model, SongRows& rows,
                             const std::vector<char>& selected, int stars);
std::vector<int> applyYear(modDB::SongModel& model, SongRows& rows,
                           const std::vector<char>& selected, int year);
std::vector<int> applyComment(modDB::SongModel& model, SongRows& rows,
                              const std::vector<char>& selected, const QString& comment);

// A song's identity that survives a new read of the work file (its id and its file).
QString songIdentity(const modDB::SongModel& model, qint32 position);
// After the model was read again, points each row's index cell at its song's new
// position and strips the leading marks of that song in the model, as the fill does for
// every song it shows; returns the positions (0-based) of rows whose song the model no
// longer holds, in ascending order. `identities` holds each row's identity from before
// the read.
std::vector<int> remapRows(modDB::SongModel& model, SongRows& rows,
                           const std::vector<QString>& identities);

}  // namespace library
