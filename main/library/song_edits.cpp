/*
 * Turns what was typed at a prompt into a rating, year or comment, and writes it to the songs
 * behind the selected grid rows. The check functions judge only the text; a caller goes on to an
 * apply function with the value of a Take. The apply functions share one loop over the rows and
 * keep three copies in step: the song's line, its field in the model and the row's cell. Rows
 * refer to songs by position, so identities must be gathered before the model is read again and
 * handed to remapRows afterwards.
 */
#include "main/library/song_edits.h"

#include <QLocale>
#include <cmath>
#include <unordered_map>

#include "main/database/mod_db.h"

namespace library {

// 0 stands for no song: positions in the model's songs count from 1.
double gEditSongIndex = 0;
double gEditSongRow = 0;

bool isNumericInput(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    qsizetype i = 0;
    if (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-')) ++i;
    // Both the system's decimal sign and a plain point pass, but only one in total: with a comma
    // locale "3,5" and "3.5" are numbers, "1.234,5" is not.
    const QChar point = QLocale::system().decimalPoint().at(0);
    bool digits = false, seenPoint = false;
    for (; i < t.size(); ++i) {
        if (t[i].isDigit() && t[i].unicode() < 0x80) {
            digits = true;
        } else if ((t[i] == point || t[i] == QLatin1Char('.')) && !seenPoint) {
            seenPoint = true;
        } else {
            return false;
        }
    }
    // A sign or point alone, such as "-" or ".", is no number.
    return digits;
}

namespace {

// A whole number as the prompts convert one: halves to the even neighbour.
int wholeNumber(const QString& text) {
    QString t = text.trimmed();
    t.replace(QLocale::system().decimalPoint(), QStringLiteral("."));
    return static_cast<int>(std::nearbyint(t.toDouble()));
}

InputCheck stop(const QString& message = {}) {
    return {InputCheck::Outcome::Stop, message, 0};
}

}  // namespace

InputCheck checkRatingInput(const std::optional<QString>& answer) {
    if (!answer || answer->trimmed().isEmpty()) return stop();
    if (!isNumericInput(*answer)) return stop(QStringLiteral("You must enter a number only!"));
    // The length is that of the untrimmed answer, so " 4" and "10" both stop here. What passes is
    // a single digit, and 6 to 9 ask again.
    if (answer->size() != 1) return stop(QStringLiteral("Rating must be value 0,1,2,3,4 or 5"));
    const int n = wholeNumber(*answer);
    if (n < 0 || n > 5)
        return {InputCheck::Outcome::AskAgain,
                QStringLiteral("Invalid rating, re-enter new value of 0, 1, 2 ,3 ,4 or 5"), 0};
    return {InputCheck::Outcome::Take, {}, n};
}

InputCheck checkYearInput(const std::optional<QString>& answer, int currentYear) {
    if (!answer || answer->trimmed().isEmpty()) return stop();
    if (!isNumericInput(*answer)) return stop(QStringLiteral("Year must be a number!"));
    if (answer->size() != 4) return stop(QStringLiteral("Year format must be YYYY"));
    const int y = wholeNumber(*answer);
    // 0 is taken as a year, so "0000" passes. "-500" also has four characters and is turned down
    // here, as is "19.5", which rounds to 20.
    if (!isYearTheIpodHolds(y) || (y > 0 && (y > currentYear || y < 1900)))
        return {InputCheck::Outcome::AskAgain, QStringLiteral("Invalid year, re-enter new value"),
                0};
    return {InputCheck::Outcome::Take, {}, y};
}

std::optional<QString> commentFromInput(const std::optional<QString>& answer) {
    if (!answer || answer->trimmed().isEmpty()) return std::nullopt;
    QString c = answer->trimmed();
    c.replace(QLatin1Char('"'), QLatin1Char('\''));
    return c;
}

namespace {

// `change` gets the row and its song and returns whether it altered them; only then is the row
// reported. A bad position throws midway, and rows handled before it stay changed.
template <typename Change>
std::vector<int> applyToSelected(modDB::SongModel& model, SongRows& rows,
                                 const std::vector<char>& selected, Change change) {
    std::vector<int> changed;
    for (size_t i = 0; i < rows.size() && i < selected.size(); ++i) {
        // Rows without a title are passed over before their song position is looked at, so they
        // cannot cause the throw below.
        if (!selected[i] || rows.textIsEmpty(i)) continue;
        const qint32 position = rows.songIndex(i);
        if (position < 1 || static_cast<size_t>(position) >= model.songs.size())
            throw std::runtime_error("Subscript out of range");
        if (change(i, model.songs[static_cast<size_t>(position)]))
            changed.push_back(static_cast<int>(i));
    }
    return changed;
}

}  // namespace

std::vector<int> applyRating(modDB::SongModel& model, SongRows& rows,
                             const std::vector<char>& selected, int stars) {
    const QString value = QString::number(stars);
    // The rows are set here; the songs' lines, each its own, are edited on all cores after.
    std::vector<clsDbSong*> edited;
    // Moves the list away, so it runs once: after the loop, or on the way out of a failure.
    const auto editLines = [&] {
        modDB::EditSongsAttribute(model, std::move(edited), QStringLiteral("rating"), value);
    };
    // A row that shows its song shows the rating as starsText makes it: made once for each
    // rating the songs hold, not twice for each of tens of thousands of rows.
    std::vector<std::pair<double, bool>> shownAsStars;
    const auto showsStars = [&](size_t row, const clsDbSong& song) {
        // A blank cell converts to 0, so a rating of 0 leaves such a row unchanged.
        if (!rows.showsItsSong(row)) return rows.cell(row, colRating).trimmed().toDouble() == stars;
        for (const auto& [rating, same] : shownAsStars)
            if (rating == song.rating) return same;
        const bool same = starsText(song.rating).trimmed().toDouble() == stars;
        shownAsStars.emplace_back(song.rating, same);
        return same;
    };
    // When the stars text equals the plain number, a row that shows its song needs no cell of its
    // own: setting the song's rating is enough.
    const bool shownAsValue = starsText(stars) == value;
    std::vector<int> changed;
    try {
        changed = applyToSelected(model, rows, selected, [&](size_t row, clsDbSong& song) {
            // Must come before the rating is overwritten, since it compares the old one.
            if (showsStars(row, song)) return false;
            edited.push_back(&song);
            song.rating = stars;
            if (!shownAsValue || !rows.showsItsSong(row)) rows.setCell(row, colRating, value);
            return true;
        });
    } catch (...) {
        // The songs set before the failure keep their edit, as their rows show it.
        editLines();
        throw;
    }
    editLines();
    return changed;
}

std::vector<int> applyYear(modDB::SongModel& model, SongRows& rows,
                           const std::vector<char>& selected, int year) {
    const QString value = QString::number(year);
    // Unlike rating and comment there is no comparison, so a row already showing this year is
    // written and reported too.
    return applyToSelected(model, rows, selected, [&](size_t row, clsDbSong& song) {
        modDB::EditSongAttribute(model, song.fileLine(), QStringLiteral("year"), value);
        song.year = year;
        rows.setCell(row, colYear, value);
        return true;
    });
}

std::vector<int> applyComment(modDB::SongModel& model, SongRows& rows,
                              const std::vector<char>& selected, const QString& comment) {
    return applyToSelected(model, rows, selected, [&](size_t row, clsDbSong& song) {
        // Case is ignored: "Live" over "live" counts as no change.
        if (rows.cell(row, colComments).compare(comment, Qt::CaseInsensitive) == 0) return false;
        modDB::EditSongAttribute(model, song.fileLine(), QStringLiteral("comment"), comment);
        song.comment = comment;
        rows.setCell(row, colComments, comment);
        return true;
    });
}

QString songIdentity(const modDB::SongModel& model, qint32 position) {
    if (position < 1 || static_cast<size_t>(position) >= model.songs.size()) return {};
    const clsDbSong& song = model.songs[static_cast<size_t>(position)];
    // The line break keeps id and file name apart: "1" with "2a" differs from "12" with "a". It
    // also means a valid position never yields an empty identity.
    return song.ID + QLatin1Char('\n') + song.FileName.toLower();
}

std::vector<int> remapRows(modDB::SongModel& model, SongRows& rows,
                           const std::vector<QString>& identities) {
    std::unordered_map<QString, qint32> where;
    where.reserve(model.songs.size());
    // emplace keeps the first entry, so of songs with equal identities the lowest position wins.
    for (size_t p = 1; p < model.songs.size(); ++p)
        where.emplace(songIdentity(model, static_cast<qint32>(p)), static_cast<qint32>(p));
    std::vector<int> gone;
    for (size_t i = 0; i < rows.size(); ++i) {
        auto it = i < identities.size() ? where.find(identities[i]) : where.end();
        // The end test comes first because `identities` may be shorter than the rows; indexing it
        // for such a row would run past its end. A row that is gone keeps its old index cell, so
        // the caller has to deal with it.
        if (it == where.end() || identities[i].isEmpty()) {
            gone.push_back(static_cast<int>(i));
            continue;
        }
        rows.setCell(i, colIndex, QString::number(it->second));
        clsDbSong& song = model.songs[static_cast<size_t>(it->second)];
        stripLeadingMarks(song.title, song.album, song.artist);
    }
    return gone;
}

}  // namespace library
