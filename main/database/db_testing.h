#pragma once
// For tests only: the session the database module works on now (the one an iPod session
// bound, else the module's own), and its model, for tests that stand a model up by hand.
// The program itself hands the model to whoever needs it.
#include "main/database/song_database.h"

namespace modDB {

SongDatabase& BoundSessionForTests();

inline SongModel& model() {
    return BoundSessionForTests().songs;
}

}  // namespace modDB
