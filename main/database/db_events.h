#pragma once
// What the views that show a database's songs hear of its reads.
#include <QObject>

#include "main/database/db_services.h"

namespace modDB {

// Tells every view that shows a database's songs about a new read of its work file: just
// before it, while the old song numbers still hold, and just after it. Each database has its
// own (SongDatabase::events). A read numbers the songs
// afresh, so a view that keeps song numbers must listen to both.
class DatabaseEvents : public QObject {
    Q_OBJECT
signals:
    void aboutToReread();
    void reread(modDB::AfterReread after);
    // The model was brought in step with the work file without a new read: every song
    // kept its position, values derived from the songs (ratings, the built-in smart
    // playlists) may have changed.
    void refreshed();
};

}  // namespace modDB
