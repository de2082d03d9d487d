#include "platform/media/cd.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/fs/fs.h"

namespace platform::media {

namespace fsys = std::filesystem;

namespace {

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

std::string homeFolder() {
    return envOr("HOME", "/");
}

std::vector<std::string> configuredImages() {
    std::vector<std::string> out;
    std::string list = envOr("MELLOWIN_CD_IMAGES", "");
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ';'))
        if (!item.empty()) out.push_back(item);
    std::ifstream file(platform::fs::configFolder() + "/cd-images");
    while (std::getline(file, item))
        if (!item.empty() && item[0] != '#') out.push_back(item);
    return out;
}

std::string trim(std::string s) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

std::string undoDoubleUtf8(const std::string& s) {
    std::string bytes;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && c <= 0xC3) {
            bytes +=
                static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F));
        } else {
            return s;  // a character beyond Latin-1: the text was not encoded twice
        }
    }
    bool multi = std::any_of(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; });
    return multi && platform::fs::isValidUtf8(bytes) ? bytes : s;
}

}  // namespace

// libcdio keeps state of its own between calls (its cue sheet reader splits lines with
// strtok): two threads in it at once read a sheet wrongly, call a disc gone that is there, or
// end the program on one of its asserts. The disc watch on the window's thread and a rip on
// its own meet there, so every call into it takes this lock.
//
// Its own log handler also ends the program on any error it reports, from whatever thread
// the call came on; one such error is a cue sheet that goes between the look for it and its
// reading, as when the disc leaves during a rip. The failed call says the same to its
// caller, which tells the user of a drive without a disc, so here the error is only written.
// A broken assertion still ends the program as the library has it: past one, its state
// cannot be trusted.
namespace {
cdio_log_handler_t libraryLogHandler = nullptr;

void onLibraryLog(cdio_log_level_t level, const char message[]) {
    if (level == CDIO_LOG_ERROR) {
        if (level >= cdio_loglevel_default) std::fprintf(stderr, "**ERROR: %s\n", message);
        return;
    }
    if (libraryLogHandler) libraryLogHandler(level, message);
}

std::recursive_mutex& cdioLock() {
    static std::recursive_mutex lock;
    // Every call into the library takes the lock first, so the handler is in place before any.
    static const bool handled = [] {
        libraryLogHandler = cdio_log_set_handler(onLibraryLog);
        return true;
    }();
    (void)handled;
    return lock;
}
}  // namespace

std::vector<CdDriveInfo> cdDrives() {
    const std::lock_guard hold(cdioLock());
    std::vector<CdDriveInfo> drives;
    static std::once_flag once;
    std::call_once(once, [] { cdio_init(); });
    if (char** devices = cdio_get_devices(DRIVER_DEVICE)) {
        for (char** d = devices; *d; ++d) {
            CdDriveInfo info;
            info.device = *d;
            cdio_hwinfo_t hw{};
            if (CdIo_t* p = cdio_open(*d, DRIVER_DEVICE)) {
                if (cdio_get_hwinfo(p, &hw))
                    info.description = trim(std::string(hw.psz_vendor) + " " + hw.psz_model);
                cdio_destroy(p);
            }
            if (info.description.empty()) info.description = info.device;
            drives.push_back(info);
        }
        cdio_free_device_list(devices);
    }
    for (const auto& cue : configuredImages()) {
        CdDriveInfo info;
        info.device = cue;
        info.image = true;
        info.description = "Disc image " + fsys::path(cue).filename().string();
        drives.push_back(info);
    }
    // Letters follow the drives the suite already maps, as Windows gives them.
    std::string used = platform::fs::logicalDriveStrings();
    char next = 'D';
    for (auto& d : drives) {
        while (next <= 'Z' && used.find(std::string(1, next) + ":") != std::string::npos) ++next;
        d.letter = next <= 'Z' ? next++ : '?';
    }
    return drives;
}

struct CdDisc::Impl {
    CdIo_t* cdio = nullptr;
    ~Impl() {
        const std::lock_guard hold(cdioLock());
        if (cdio) cdio_destroy(cdio);
    }
};

CdDisc::CdDisc() : d(std::make_unique<Impl>()) {}
CdDisc::~CdDisc() = default;

int CdDisc::open(const CdDriveInfo& drive) {
    const std::lock_guard hold(cdioLock());
    d = std::make_unique<Impl>();
    tracks_.clear();
    drive_ = drive;
    if (drive.image && !fsys::is_regular_file(drive.device)) return err::DriveNotReady;
    d->cdio = cdio_open(drive.device.c_str(), drive.image ? DRIVER_BINCUE : DRIVER_DEVICE);
    if (!d->cdio) return err::DriveNotReady;
    track_t first = cdio_get_first_track_num(d->cdio);
    track_t count = cdio_get_num_tracks(d->cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0)
        return err::DriveNotReady;
    for (track_t t = first; t < first + count; ++t) {
        CdTrack tr;
        tr.number = t;
        tr.audio = cdio_get_track_format(d->cdio, t) == TRACK_FORMAT_AUDIO;
        tr.firstLsn = cdio_get_track_lsn(d->cdio, t);
        lsn_t last = cdio_get_track_last_lsn(d->cdio, t);
        if (tr.firstLsn == CDIO_INVALID_LSN || last == CDIO_INVALID_LSN) return err::CdControl;
        tr.sectors = last - tr.firstLsn + 1;
        tracks_.push_back(tr);
    }
    return err::Ok;
}

const CdTrack* CdDisc::track(int number) const {
    for (const auto& t : tracks_)
        if (t.number == number) return &t;
    return nullptr;
}

std::uint32_t CdDisc::cddbDiscId() const {
    const std::lock_guard hold(cdioLock());
    if (!d->cdio || tracks_.empty()) return 0;
    auto digitSum = [](int n) {
        int s = 0;
        for (; n > 0; n /= 10) s += n % 10;
        return s;
    };
    int n = 0;
    for (const auto& t : tracks_) n += digitSum((t.firstLsn + 150) / 75);
    lsn_t leadout = cdio_get_track_lsn(d->cdio, CDIO_CDROM_LEADOUT_TRACK);
    int total = (leadout + 150) / 75 - (tracks_.front().firstLsn + 150) / 75;
    return (static_cast<std::uint32_t>(n % 0xff) << 24) | (static_cast<std::uint32_t>(total) << 8) |
           static_cast<std::uint32_t>(tracks_.size());
}

std::optional<CdInfo> CdDisc::cdText() const {
    const std::lock_guard hold(cdioLock());
    if (!d->cdio) return std::nullopt;
    cdtext_t* text = cdio_get_cdtext(d->cdio);
    if (!text) return std::nullopt;
    auto get = [&](cdtext_field_t f, track_t t) {
        const char* v = cdtext_get_const(text, f, t);
        if (!v) return std::string();
        // libcdio reads CD-TEXT as Latin-1; a cue sheet written in UTF-8 then comes back
        // encoded twice, which is undone here for images.
        return drive_.image ? undoDoubleUtf8(v) : std::string(v);
    };
    CdInfo info;
    info.album = get(CDTEXT_FIELD_TITLE, 0);
    info.artist = get(CDTEXT_FIELD_PERFORMER, 0);
    info.genre = get(CDTEXT_FIELD_GENRE, 0);
    for (const auto& t : tracks_) {
        std::string title = get(CDTEXT_FIELD_TITLE, static_cast<track_t>(t.number));
        if (!title.empty()) info.titles[t.number] = title;
    }
    if (info.album.empty() && info.artist.empty() && info.titles.empty()) return std::nullopt;
    return info;
}

int CdDisc::readTrack(int number, const std::function<int(const std::int16_t*, long)>& sink,
                      const std::function<void(int)>& progress,
                      const std::function<bool()>& cancel) {
    const CdTrack* t = track(number);
    if (!d->cdio) return err::DriveNotReady;
    if (!t) return err::InvalidTrack;
    if (!t->audio) return err::NotAudioTrack;
    const int framesPerSector = CDIO_CD_FRAMESIZE_RAW / kFrameBytes;
    int lastPercent = -1;
    auto report = [&](std::int32_t done) {
        int pct = t->sectors ? static_cast<int>(done * 100LL / t->sectors) : 100;
        if (pct != lastPercent) progress(lastPercent = pct);
    };
    if (drive_.image) {
        // An image has no read errors to correct; its sectors are read as they are.
        constexpr int chunk = 75;
        std::vector<std::int16_t> buf(static_cast<std::size_t>(chunk) * CDIO_CD_FRAMESIZE_RAW / 2);
        for (std::int32_t done = 0; done < t->sectors;) {
            if (cancel()) return err::Unknown;
            int n = std::min<std::int32_t>(chunk, t->sectors - done);
            {
                const std::lock_guard hold(cdioLock());
                if (cdio_read_audio_sectors(d->cdio, buf.data(), t->firstLsn + done, n) !=
                    DRIVER_OP_SUCCESS)
                    return err::CdControl;
            }
            int r = sink(buf.data(), static_cast<long>(n) * framesPerSector);
            if (r != 0) return r;
            done += n;
            report(done);
        }
        return err::Ok;
    }
    std::unique_lock hold(cdioLock());
    cdrom_drive_t* drive = cdio_cddap_identify_cdio(d->cdio, CDDA_MESSAGE_FORGETIT, nullptr);
    if (!drive) return err::CdControl;
    if (cdio_cddap_open(drive) != 0) {
        cdio_cddap_close_no_free_cdio(drive);
        return err::CdControl;
    }
    cdrom_paranoia_t* par = cdio_paranoia_init(drive);
    cdio_paranoia_modeset(par, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    cdio_paranoia_seek(par, t->firstLsn, SEEK_SET);
    hold.unlock();
    int result = err::Ok;
    for (std::int32_t done = 0; done < t->sectors; ++done) {
        if (cancel()) {
            result = err::Unknown;
            break;
        }
        hold.lock();
        std::int16_t* buf = cdio_paranoia_read(par, nullptr);
        hold.unlock();
        if (!buf) {
            result = err::CdControl;
            break;
        }
        result = sink(buf, framesPerSector);
        if (result != 0) break;
        if (done % 75 == 0 || done + 1 == t->sectors) report(done + 1);
    }
    hold.lock();
    cdio_paranoia_free(par);
    cdio_cddap_close_no_free_cdio(drive);
    return result;
}

bool CdDisc::eject(bool open) {
    if (drive_.image) return true;  // an image has no tray; the request succeeds
    const std::lock_guard hold(cdioLock());
    if (open) {
        if (d->cdio) {
            CdIo_t* p = d->cdio;
            d->cdio = nullptr;
            bool ok = cdio_eject_media(&p) == DRIVER_OP_SUCCESS;
            if (p) cdio_destroy(p);  // kept by the library when the tray did not open
            return ok;
        }
        return cdio_eject_media_drive(drive_.device.c_str()) == DRIVER_OP_SUCCESS;
    }
    driver_id_t driver = DRIVER_DEVICE;
    return cdio_close_tray(drive_.device.c_str(), &driver) == DRIVER_OP_SUCCESS;
}

std::optional<CdInfo> parseXmcd(const std::string& text) {
    CdInfo info;
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Long values continue on further lines with the same key.
        values[line.substr(0, eq)] += platform::fs::toUtf8(line.substr(eq + 1));
        any = true;
    }
    if (!any || !values.count("DTITLE")) return std::nullopt;
    const std::string& dtitle = values["DTITLE"];
    auto sep = dtitle.find(" / ");
    if (sep == std::string::npos) {
        info.artist = info.album = trim(dtitle);
    } else {
        info.artist = trim(dtitle.substr(0, sep));
        info.album = trim(dtitle.substr(sep + 3));
    }
    info.year = trim(values["DYEAR"]);
    info.genre = trim(values["DGENRE"]);
    for (const auto& [key, value] : values) {
        if (key.rfind("TTITLE", 0) != 0) continue;
        try {
            int n = std::stoi(key.substr(6));
            if (n >= 0 && n < 99) info.titles[n + 1] = trim(value);
        } catch (...) {
            // a damaged key is skipped; the rest of the entry still counts
        }
    }
    return info;
}

std::optional<CdInfo> cddbCacheLookup(std::uint32_t discId) {
    fsys::path root = envOr("MELLOWIN_CDDB_CACHE", homeFolder() + "/.cddb");
    char id[9];
    std::snprintf(id, sizeof id, "%08x", discId);
    std::error_code ec;
    for (const auto& cat : fsys::directory_iterator(root, ec)) {
        fsys::path file = cat.path() / id;
        if (!fsys::is_regular_file(file, ec)) continue;
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (auto info = parseXmcd(text)) return info;
    }
    return std::nullopt;
}

std::string findCover(const std::string& besideFolder, const std::string& artist,
                      const std::string& album) {
    std::error_code ec;
    if (!besideFolder.empty()) {
        for (const char* name : {"cover", "folder", "front", "Cover", "Folder", "Front"})
            for (const char* ext : {".jpg", ".jpeg", ".png"}) {
                fsys::path p = fsys::path(besideFolder) / (std::string(name) + ext);
                if (fsys::is_regular_file(p, ec)) return p.string();
            }
    }
    if (artist.empty() && album.empty()) return {};
    fsys::path root = envOr("MELLOWIN_COVERS", platform::fs::configFolder() + "/covers");
    std::string name = artist + " - " + album;
    // Tag texts name a file only: separators and dot-names cannot reach another folder.
    for (auto& c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '\0') c = '_';
    if (name.find_first_not_of('.') == std::string::npos) return {};
    for (const char* ext : {".jpg", ".jpeg", ".png"}) {
        fsys::path p = root / (name + ext);
        if (fsys::is_regular_file(p, ec)) return p.string();
    }
    return {};
}

}  // namespace platform::media
