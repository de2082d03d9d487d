#pragma once
// Where libgpod writes a database it writes whole, standing for the iPod.
#include <gpod/itdb.h>

#include <filesystem>
#include <string>

#include "outside/ipoddb/ipod_db.h"

namespace ipoddb {

// Where libgpod writes a database it writes whole (signed, compressed, with what some iPods
// keep beside it: a shuffle's iTunesSD, an SQLite library): a private folder that stands for
// the iPod, holding an iTunes folder of its own and, as links, the iPod's other folders
// (libgpod reads the device's description there and writes the cover art in place). libgpod
// renames its files into place without a look at what the name holds; here it can rename
// nothing of the iPod's, and each file it wrote is put on the iPod afterwards, the database
// through the same checked replacement as every other write.
class LibgpodStaging {
public:
    LibgpodStaging(Itdb_iTunesDB* db, const std::string& mountpoint, const WriteOptions& opts);
    ~LibgpodStaging();
    LibgpodStaging(const LibgpodStaging&) = delete;
    LibgpodStaging& operator=(const LibgpodStaging&) = delete;

    // Puts what libgpod wrote on the iPod: the database first, and only while its name holds
    // what the caller checked (DatabaseChanged else, with nothing of the write on the iPod);
    // then the files beside it.
    void place(const std::string& checkedDatabase);

private:
    void setGuid();
    void restoreMountpoint();

    Itdb_iTunesDB* db_;
    std::string mountpoint_;
    const WriteOptions& opts_;
    std::filesystem::path root_;
    bool restored_ = false;
};

}  // namespace ipoddb
