#pragma once
// CD drives on libcdio: the machine's own drives and disc images (.cue/.bin) configured as
// drives, so that listing, CD information and ripping behave the same on a machine without
// a drive and in tests. Plain C++; the controls call it from their worker threads.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/codec.h"

namespace platform::media {

struct CdDriveInfo {
    char letter = 0;          // the drive letter the suite shows
    std::string description;  // model or image name
    std::string device;       // device node or .cue path
    bool image = false;
};

// The drives in the order the controls index them: real drives first, then the images
// named by MELLOWIN_CD_IMAGES ("a.cue;b.cue") and the settings folder's cd-images (one a line;
// $XDG_CONFIG_HOME/mellowin, else ~/.config/mellowin).
std::vector<CdDriveInfo> cdDrives();

struct CdTrack {
    int number = 0;
    bool audio = true;
    std::int32_t firstLsn = 0;
    std::int32_t sectors = 0;
    std::int64_t lengthMs() const { return sectors * 1000LL / 75; }
};

// Disc information from CD-TEXT or the local CD information cache.
struct CdInfo {
    std::string album, artist, year, genre;
    std::map<int, std::string> titles;  // by track number
};

class CdDisc {
public:
    CdDisc();
    ~CdDisc();
    CdDisc(const CdDisc&) = delete;
    CdDisc& operator=(const CdDisc&) = delete;

    // 0, or DriveNotReady when no disc (or image) is there.
    int open(const CdDriveInfo& drive);
    const std::vector<CdTrack>& tracks() const { return tracks_; }
    const CdTrack* track(int number) const;
    std::uint32_t cddbDiscId() const;
    std::optional<CdInfo> cdText() const;

    // Reads an audio track as working PCM in pieces; progress gets the percentage done.
    // Stops with Unknown when cancel() turns true. Real drives read through paranoia.
    int readTrack(int number, const std::function<int(const std::int16_t*, long)>& sink,
                  const std::function<void(int)>& progress, const std::function<bool()>& cancel);

    bool eject(bool open);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    std::vector<CdTrack> tracks_;
    CdDriveInfo drive_;
};

// The local CD information cache in libcddb's layout: <folder>/<category>/<8-hex disc id>,
// xmcd text. The folder is MELLOWIN_CDDB_CACHE, else ~/.cddb.
std::optional<CdInfo> cddbCacheLookup(std::uint32_t discId);
std::optional<CdInfo> parseXmcd(const std::string& text);

// A cover picture for an album from local sources: a picture beside the image or sound
// (cover/folder/front .jpg/.png), then MELLOWIN_COVERS (else the settings folder's covers)
// holding "<artist> - <album>.jpg". The names stay inside that folder.
std::string findCover(const std::string& besideFolder, const std::string& artist,
                      const std::string& album);

}  // namespace platform::media
