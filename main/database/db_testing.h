#pragma once
// For tests only: the database the tests of one program share where they stand a model up
// by hand, and its model. The program makes its database in the iPod session and hands it
// to whoever needs it; a test that builds its own hands that one instead.
#include "main/database/song_database.h"

namespace modDB {

inline SongDatabase& testDatabase() {
    static SongDatabase database;
    return database;
}

inline SongModel& model() {
    return testDatabase().songs;
}

}  // namespace modDB
