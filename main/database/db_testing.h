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

// A test stands a model up by hand, as a read would leave it: what it sets marks no edit, and
// it may set what the database keeps of the work file and the iPod's database too.
struct ModelForTests {
    static SongModel& of(SongDatabase& db) { return db.model_; }
    static WriteBack& writeBackOf(SongDatabase& db) { return db.writeBack_; }
};
inline SongModel& modelOf(SongDatabase& db) {
    return ModelForTests::of(db);
}
inline const SongModel& modelOf(const SongDatabase& db) {
    return db.songs();
}
inline WriteBack& writeBackOf(SongDatabase& db) {
    return ModelForTests::writeBackOf(db);
}
inline const WriteBack& writeBackOf(const SongDatabase& db) {
    return db.writeBack();
}

inline SongModel& model() {
    return modelOf(testDatabase());
}

}  // namespace modDB
