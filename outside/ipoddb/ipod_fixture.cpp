/*
 * Builds small iPod folders on disk for tests and reads their databases back in forms that tests
 * can compare. One route encodes tones with ffmpeg and hands them to the gnuPod programs, whose
 * XML is then parsed; the other fills libgpod's structures in memory and lets it write them.
 * Reading back gives either playlist titles or maps from field name to text, and two such sets of
 * maps can be turned into lines of difference. The environment set for a test belongs to the whole
 * process, so a listener puts TMPDIR and HOME back when a test ends.
 */
#include "outside/ipoddb/ipod_fixture.h"

#include <gtest/gtest.h>

#include <gpod/itdb.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"

namespace ipodtest {

namespace fs = std::filesystem;
using testing_support::run;

namespace {
// The base class gives every other event an empty body. Once registered, the listener runs at the
// end of the current test and of each later one, whether or not that test changed the environment.
class RestoreEnvironment : public ::testing::EmptyTestEventListener {
public:
    // The values come in from outside because they have to be read before the first change; by the
    // time a test ends the environment already holds the test's folders.
    RestoreEnvironment(std::string tmp, std::string home)
        : tmp_(std::move(tmp)), home_(std::move(home)) {}
    // An empty saved TMPDIR stands for a variable that was not set, so it is removed rather than
    // set to nothing. The drive mapping is not put back: a test that needs a certain iPod calls
    // useDrive itself.
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (tmp_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", tmp_.c_str(), 1);
        ::setenv("HOME", home_.c_str(), 1);
    }

private:
    std::string tmp_, home_;
};
}  // namespace

// May be called many times in one process: each call replaces the drive, the temp folder and the
// home, while the originals are taken on the first call alone.
void useDrive(const fs::path& ipod, const fs::path& temp) {
    // Kept once so that each test can put the process's own temp folder back.
    static const std::string originalTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    // A static is initialised once, on the first call and so before the setenv calls below. Read
    // on a later call, it could pick up a test's own folder as the original.
    static const std::string originalHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    // Keeps a second call from appending a second listener. Google Test takes ownership of what is
    // appended and deletes it, so nothing here frees it.
    static bool registered = false;
    if (!registered) {
        registered = true;
        ::testing::UnitTest::GetInstance()->listeners().Append(
            new RestoreEnvironment(originalTmp, originalHome));
    }
    // The folder has to exist before TMPDIR and HOME name it, since programs expect to create
    // files there at once.
    fs::create_directories(temp);
    ::setenv("MELLOWIN_DRIVES", ("E:=" + ipod.string()).c_str(), 1);
    ::setenv("TMPDIR", temp.c_str(), 1);
    // gnupod-tools read ~/.gnupodrc; a private home keeps a developer's settings out.
    ::setenv("HOME", temp.c_str(), 1);
    // The map is reloaded after MELLOWIN_DRIVES changes; in the other order it would be read from
    // the previous value.
    platform::fs::DriveMap::reload();
}

// Failures come back as text instead of exceptions, so the caller chooses what to do with the
// reason. An early return leaves the environment untouched, because useDrive runs only once the
// iPod has been made.
std::string useDemoIpod(const fs::path& ipod, const fs::path& root) {
    const char* bin = std::getenv("MLW_BIN_DIR");
    // One program, toipod, stands for the whole set: its absence, or no MLW_BIN_DIR at all, is
    // reported as tools that are not built.
    if (!bin || !fs::exists(fs::path(bin) / "toipod")) return "the database tools are not built";
    const auto made = testing_support::makeSmallDemoIpod(ipod.string());
    if (made.exitCode != 0) return "make-demo-ipod: " + made.err;
    // Creating root/tmp creates root as well, so the folder that is to hold registry.sqlite exists
    // before its path is set.
    useDrive(ipod, root / "tmp");
    ::setenv("MLW_PROGRAM_FOLDER", bin, 1);
    ::setenv("MELLOWIN_REGISTRY", (root / "registry.sqlite").c_str(), 1);
    // useDrive has already loaded the map once; this second load comes after the program folder
    // and the registry have been named too.
    platform::fs::DriveMap::reload();
    return {};
}

fs::path workFile() {
    return platform::fs::tempFolderNative() / "E.TMPtunesDB.xml";
}

// MLW_BIN_DIR wins when it is set; otherwise the path falls back to the bin folder under the build
// directory fixed at compile time. Whether the program exists is not checked here.
std::string tool(const std::string& name) {
    const char* dir = std::getenv("MLW_BIN_DIR");
    return (fs::path(dir ? dir : MLW_BINARY_DIR "/bin") / name).string();
}

// The extension alone picks the codec, and the folder must already exist. Any name that does not
// end in .m4a is encoded as MP3.
void makeTone(const fs::path& folder, const Tone& tone) {
    // The size test keeps substr from being given a start before the beginning of a short name.
    // For "song.tmp.m4a", 12 characters long, the last four start at 8 and match.
    const bool m4a = tone.file.size() > 4 && tone.file.substr(tone.file.size() - 4) == ".m4a";
    // std::to_string writes a double with six decimals, so 440 Hz for one second becomes
    // "sine=frequency=440.000000:duration=1.000000".
    const std::string sine = "sine=frequency=" + std::to_string(tone.frequency) +
                             ":duration=" + std::to_string(tone.seconds);
    // -nostdin keeps ffmpeg from reading the test's input, and -y lets it replace a file of the
    // same name without asking, which matters when a scratch folder is reused.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y",
                                     "-f",     "lavfi",    "-i",        sine};
    // Tags come after the input and before the output path because ffmpeg applies such options to
    // the next output file named.
    for (const auto& [k, v] : tone.tags) {
        argv.push_back("-metadata");
        argv.push_back(k + "=" + v);
    }
    if (m4a) {
        argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "64k"});
    } else {
        // Version 3 asks for ID3v2.3 tags rather than ffmpeg's default of 2.4.
        argv.insert(argv.end(), {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3"});
    }
    argv.push_back((folder / tone.file).string());
    const auto r = run(argv);
    if (r.exitCode != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
}

// All four programs must be found. gnupod_INIT and mktunes do not vouch for each other, so each is
// looked up by name.
bool havePeers() {
    return testing_support::haveProgram("ffmpeg") && testing_support::haveProgram("gnupod_INIT") &&
           testing_support::haveProgram("mktunes") && testing_support::haveProgram("tunes2pod");
}

std::string readAll(const fs::path& file) {
    return testing_support::readFile(file);
}

// The order is fixed: the iPod is initialised, songs are added to gnuPod's XML, the extra block
// goes into that XML, and mktunes then turns the result into the database. Any step that fails
// throws and leaves the folders as they are.
void buildGnupodIpod(const fs::path& root, const fs::path& scratch, const PeerIpod& layout) {
    fs::create_directories(root);
    fs::create_directories(scratch);
    auto r = run({"gnupod_INIT", "-m", root.string()});
    // Success is judged by the Music folder being there, not by the exit code, which is not looked
    // at.
    if (!fs::exists(root / "iPod_Control/Music"))
        throw std::runtime_error("gnupod_INIT failed: " + r.out + r.err);
    // Each group is added by one run of gnupod_addsong before the next group's tones are made. Two
    // groups may therefore reuse a file name in the scratch folder, but within one group a
    // repeated name would overwrite the earlier tone before it is added.
    for (const auto& [playlist, tones] : layout.groups) {
        std::vector<std::string> argv = {"gnupod_addsong", "-m", root.string()};
        // An empty playlist name leaves the option out, so the songs join the iPod without joining
        // a list.
        if (!playlist.empty()) argv.push_back("--playlist=" + playlist);
        for (const Tone& t : tones) {
            makeTone(scratch, t);
            argv.push_back((scratch / t.file).string());
        }
        r = run(argv);
        if (r.exitCode != 0) throw std::runtime_error("gnupod_addsong failed: " + r.out + r.err);
    }
    // With no files the run is skipped, since gnupod_addsong would have nothing to add.
    if (!layout.podcastFiles.empty()) {
        std::vector<std::string> argv = {"gnupod_addsong", "-m", root.string(), "--playlist=Talks",
                                         "--playlist-is-podcast"};
        for (const std::string& f : layout.podcastFiles) {
            // The title is derived from the file name: "a.mp3" becomes "Episode a.mp3". The album
            // equals the playlist's name, Talks, for all of these.
            makeTone(scratch, Tone{f, {{"title", "Episode " + f}, {"album", "Talks"}}, 1.0});
            argv.push_back((scratch / f).string());
        }
        r = run(argv);
        if (r.exitCode != 0) throw std::runtime_error("gnupod_addsong failed: " + r.out + r.err);
    }
    // Unlike the fixed Talks list above, these episodes bring their own tags, so album and
    // playlist name may differ.
    for (const auto& [name, episodes] : layout.podcasts) {
        std::vector<std::string> argv = {"gnupod_addsong", "-m", root.string(),
                                         "--playlist=" + name, "--playlist-is-podcast"};
        for (const Tone& t : episodes) {
            makeTone(scratch, t);
            argv.push_back((scratch / t.file).string());
        }
        r = run(argv);
        if (r.exitCode != 0) throw std::runtime_error("gnupod_addsong failed: " + r.out + r.err);
    }
    if (!layout.extraBlock.empty()) {
        const fs::path xml = root / "iPod_Control/.gnupod/GNUtunesDB.xml";
        std::string text = readAll(xml);
        // The block goes just before the last closing tag, inside the root element. Were the tag
        // not found, rfind would give npos and insert would throw std::out_of_range.
        const auto end = text.rfind("</gnuPod>");
        text.insert(end, layout.extraBlock);
        testing_support::writeFile(xml, text);
    }
    // mktunes reads the XML as it stands now, so the block has to be written before this run to
    // reach the database.
    r = testing_support::runGnupod({"mktunes", "-m", root.string()});
    if (r.exitCode != 0)
        throw std::runtime_error("mktunes failed: " + r.out + r.err + "\nGNUtunesDB.xml:\n" +
                                 readAll(root / "iPod_Control/.gnupod/GNUtunesDB.xml"));
}

// Replaces gnuPod's XML with what tunes2pod reads from the database, so XML left by an earlier
// build does not survive as the answer.
ipoddb::WorkFile tunes2pod(const fs::path& root) {
    // An iPod written by another program has no .gnupod folder, and the XML needs one to be
    // written into.
    fs::create_directories(root / "iPod_Control/.gnupod");
    const auto r = run({"tunes2pod", "-m", root.string(), "--force"});
    if (r.exitCode != 0) throw std::runtime_error("tunes2pod failed: " + r.out + r.err);
    return ipoddb::parseWorkFile(readAll(root / "iPod_Control/.gnupod/GNUtunesDB.xml"));
}

// Keeps the playlist's order and its repeats. An id without a song stays visible as "<missing 7>"
// instead of shortening the list, so a comparison shows the gap at its place.
std::vector<std::string> memberTitles(const ipoddb::WorkFile& wf, const ipoddb::Playlist& pl) {
    std::map<std::string, std::string> titles;
    for (const auto& s : wf.songs)
        titles[ipoddb::attributeOr(s.attrs, "id")] = ipoddb::attributeOr(s.attrs, "title");
    std::vector<std::string> out;
    for (const auto& id : pl.ids)
        out.push_back(titles.count(id) ? titles[id] : "<missing " + id + ">");
    return out;
}

// Only the exact value "1" marks a podcast list. Lists that share a name share one entry, and the
// last one read fills it.
std::map<std::string, std::vector<std::string>> podcastTitles(const ipoddb::WorkFile& wf) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& pl : wf.playlists)
        if (ipoddb::attributeOr(pl.attrs, "podcast") == "1")
            out[ipoddb::attributeOr(pl.attrs, "name")] = memberTitles(wf, pl);
    return out;
}

// Gives the first list of that name, or null. The pointer leads into wf.playlists, so it is good
// only while wf lives and that vector is not changed.
const ipoddb::Playlist* findList(const ipoddb::WorkFile& wf, const std::string& name) {
    for (const auto& pl : wf.playlists)
        if (ipoddb::attributeOr(pl.attrs, "name") == name) return &pl;
    return nullptr;
}

namespace {

// Position -1 appends, so rules stay in the order they are added. The playlist owns the new rule,
// which is freed with it.
Itdb_SPLRule* addRule(Itdb_Playlist* pl, guint32 field, guint32 action) {
    Itdb_SPLRule* r = itdb_splr_add_new(pl, -1);
    r->field = field;
    r->action = action;
    return r;
}

// For rules with a plain value or range: no relative date and a unit of 1. A rule that compares
// with a single number gets it as both ends, as in 60 to 60.
void setRange(Itdb_SPLRule* r, guint64 from, guint64 to) {
    r->fromvalue = from;
    r->tovalue = to;
    r->fromdate = r->todate = 0;
    r->fromunits = r->tounits = 1;
}

}  // namespace

// The ASSERT returns from this function alone when the database cannot be read; the calling test
// goes on unless it checks for the failure.
void removeSmartPlaylists(const fs::path& root, bool podcastsToo) {
    Itdb_iTunesDB* db = itdb_parse(root.c_str(), nullptr);
    ASSERT_TRUE(db);
    // Playlists are gathered first and removed afterwards, because removal frees the list node
    // that the loop would still need for its next step.
    std::vector<Itdb_Playlist*> smart;
    for (GList* l = db->playlists; l; l = l->next) {
        auto* pl = static_cast<Itdb_Playlist*>(l->data);
        if (pl->is_spl || (podcastsToo && itdb_playlist_is_podcasts(pl))) smart.push_back(pl);
    }
    for (Itdb_Playlist* pl : smart) itdb_playlist_remove(pl);
    // itdb_parse recorded the mountpoint, so this writes over the same database that was read.
    EXPECT_TRUE(itdb_write(db, nullptr));
    itdb_free(db);
}

// The order of calls matters: the master playlist comes first, then the tracks, then lists that
// refer to them, and last the live update and the write. Values are mostly derived from the song's
// number, so that a swap between two songs or two fields shows.
void buildLibgpodIpod(const fs::path& root, bool tones) {
    fs::create_directories(root / "iPod_Control/iTunes");
    fs::create_directories(root / "iPod_Control/Music/F00");
    if (tones) {
        // What the programs look for on an iPod besides its database: a model that takes
        // an unsigned database.
        testing_support::writeFile(root / "iPod_Control/Device/SysInfo", "ModelNumStr: xA002\n");
    }
    Itdb_iTunesDB* db = itdb_new();
    itdb_set_mountpoint(db, root.c_str());
    Itdb_Playlist* mpl = itdb_playlist_new("Peer iPod", FALSE);
    // The list is marked as master before it is added and ahead of all others, as libgpod expects
    // the master list at the head.
    itdb_playlist_set_mpl(mpl);
    itdb_playlist_add(db, mpl, -1);
    struct Kind {
        const char* file;
        const char* filetype;
        guint32 mediatype;
        guint16 unk144;
    };
    // The order fixes the indexes used for playlist members further down: 0 is the MP3, 1 the AAC
    // song, 2 the podcast episode, 3 the video and 4 the audiobook.
    const Kind kinds[] = {{"song.mp3", "MPEG audio file", ITDB_MEDIATYPE_AUDIO, 0x0c},
                          {"song.m4a", "AAC audio file", ITDB_MEDIATYPE_AUDIO, 0x33},
                          {"episode.mp3", "MPEG audio file", ITDB_MEDIATYPE_PODCAST, 0x0c},
                          {"clip.m4v", "MPEG-4 video file", ITDB_MEDIATYPE_MOVIE, 0x33},
                          {"book.m4b", "AAC audio book", ITDB_MEDIATYPE_AUDIOBOOK, 0x33}};
    std::vector<Itdb_Track*> tracks;
    guint32 n = 0;
    for (const Kind& k : kinds) {
        // Counts from 1, while the tracks vector counts from 0: the song numbered 3 is tracks[2].
        ++n;
        if (tones) {
            // AAC in an MP4 file for every kind but MP3, named for its kind afterwards.
            const fs::path file(k.file);
            // makeTone chooses AAC by the .m4a ending, so "clip.m4v" is first encoded as
            // "clip.tmp.m4a" and then renamed.
            const fs::path made =
                file.extension() == ".mp3" ? file : fs::path(file).replace_extension(".tmp.m4a");
            makeTone(root / "iPod_Control/Music/F00",
                     Tone{made.string(), {{"title", k.file}}, 1.0});
            if (made != file)
                fs::rename(root / "iPod_Control/Music/F00" / made,
                           root / "iPod_Control/Music/F00" / file);
        } else {
            // Any content will do here, as only the database is under study and its size field is
            // set by hand below.
            testing_support::writeFile(root / "iPod_Control/Music/F00" / k.file, "sound");
        }
        Itdb_Track* t = itdb_track_new();
        // Gives each field its own g_strdup copy, such as "Artist 3", because libgpod frees every
        // string of a track with g_free.
        auto text = [&](const char* what) {
            return g_strdup((std::string(what) + " " + std::to_string(n)).c_str());
        };
        t->title = text("Title & <T> \"q\"");
        // An iPod path uses colons in place of slashes and starts with one.
        t->ipod_path = g_strdup((std::string(":iPod_Control:Music:F00:") + k.file).c_str());
        t->album = g_strdup(k.mediatype == ITDB_MEDIATYPE_PODCAST ? "Peer Album" : "Album");
        t->artist = text("Artist");
        t->genre = text("Genre");
        t->filetype = g_strdup(k.filetype);
        // Another program's text holds bytes a work file cannot carry: control characters.
        t->comment = n == 2 ? g_strdup("ctl\x01\x02\tComment 2") : text("Comment");
        t->category = text("Category");
        t->composer = text("Composer");
        t->grouping = text("Grouping");
        t->description = text("Description");
        t->podcasturl = text("http://example.org/guid");
        t->podcastrss = text("http://example.org/rss");
        t->subtitle = text("Subtitle");
        t->tvshow = text("Show");
        t->tvepisode = text("Episode");
        t->tvnetwork = text("Network");
        t->albumartist = text("Album artist");
        t->keywords = text("Keywords");
        t->sort_artist = text("Sort artist");
        t->sort_title = text("Sort title");
        t->sort_album = text("Sort album");
        t->sort_albumartist = text("Sort album artist");
        t->sort_composer = text("Sort composer");
        t->sort_tvshow = text("Sort show");
        t->size = 1000 + n;
        t->tracklen = gint32(61000 + n);
        t->cd_nr = 1;
        t->cds = 2;
        t->track_nr = gint32(n);
        t->tracks = 12;
        t->bitrate = 128;
        t->samplerate = 44100;
        t->year = gint32(1990 + n);
        // Covers both signs: the five songs get -20, -26, 11, 48 and 85. The formula alone would
        // give the first one -63.
        t->volume = n == 1 ? -20 : gint32(37 * n) - 100;
        t->soundcheck = 1234 + n;
        t->time_added = 1700000000 + n;
        t->time_modified = 1700001000 + n;
        t->time_played = 1700002000 + n;
        t->bookmark_time = 5000 + n;
        // libgpod counts 20 to a star, so songs 1 to 5 get one to five stars, 20 up to 100. A
        // sixth kind would wrap to 0.
        t->rating = 20 * (n % 6);
        t->playcount = 7;
        t->playcount2 = n == 2 ? 0 : 2;
        // Song 2 ends with a play count of 1 and a playcount2 of 0, the others with 7 and 2, so
        // the two counters cannot be mistaken for each other.
        if (n == 2) t->playcount = 1;
        t->BPM = gint16(120 + n);
        t->compilation = n % 2;
        t->starttime = 10;
        t->stoptime = 60000;
        t->checked = 0;
        t->time_released = 1600000000 + n;
        t->explicit_flag = 1;
        t->skipcount = 3 + n;
        t->last_skipped = 1700003000 + n;
        t->skip_when_shuffling = 1;
        t->remember_playback_position = k.mediatype != ITDB_MEDIATYPE_AUDIO;
        t->flag4 = k.mediatype == ITDB_MEDIATYPE_PODCAST;
        t->lyrics_flag = 1;
        t->movie_flag = k.mediatype == ITDB_MEDIATYPE_MOVIE;
        t->mark_unplayed = k.mediatype == ITDB_MEDIATYPE_PODCAST ? 2 : 1;
        t->pregap = 576;
        t->samplecount = 44100 + n;
        t->postgap = 1000 + n;
        t->mediatype = k.mediatype;
        t->season_nr = 2;
        t->episode_nr = n;
        t->gapless_data = 4000 + n;
        t->gapless_track_flag = 1;
        t->gapless_album_flag = 1;
        // The track joins the database before any playlist; from here on the database owns it.
        itdb_track_add(db, t, -1);
        // The values libgpod gives MP3 and AAC songs as it adds them, set here whatever
        // the version does.
        t->unk126 = 0xffff;
        t->unk144 = k.unk144;
        // Adding a track to the database does not put it on the master list; libgpod leaves that
        // to the caller.
        itdb_playlist_add_track(mpl, t, -1);
        tracks.push_back(t);
    }
    // Members are indexes into tracks, kept in the order given: {1, 0} puts the AAC song before
    // the MP3, which tells list order from database order.
    auto plain = [&](const char* name, std::vector<int> members) {
        Itdb_Playlist* pl = itdb_playlist_new(name, FALSE);
        itdb_playlist_add(db, pl, -1);
        for (int m : members) itdb_playlist_add_track(pl, tracks[std::size_t(m)], -1);
        return pl;
    };
    // The pointer is kept because a rule further down refers to this playlist by its id.
    Itdb_Playlist* rock = plain("Rock=Good", {1, 0});
    plain("A & B <c> \"d\" = e", {0, 3, 4});
    Itdb_Playlist* pods = itdb_playlist_new("Podcasts", FALSE);
    itdb_playlist_set_podcasts(pods);
    itdb_playlist_add(db, pods, -1);
    itdb_playlist_add_track(pods, tracks[2], -1);

    // Smart playlists: one of each kind of rule, and of each setting.
    Itdb_Playlist* words = itdb_playlist_new("Words", TRUE);
    itdb_playlist_add(db, words, -1);
    words->splpref.liveupdate = 1;
    words->splpref.checkrules = 1;
    words->splpref.checklimits = 1;
    words->splpref.limittype = ITDB_LIMITTYPE_SONGS;
    words->splpref.limitsort = ITDB_LIMITSORT_MOST_RECENTLY_ADDED;
    words->splpref.limitvalue = 25;
    words->splpref.matchcheckedonly = 1;
    // With OR a song needs to meet just one rule. The composer rule does that for all five, as
    // "Composer 1" to "Composer 5" differ from the text it excludes.
    words->splrules.match_operator = ITDB_SPLMATCH_OR;
    const std::pair<guint32, guint32> stringRules[] = {
        {ITDB_SPLFIELD_SONG_NAME, ITDB_SPLACTION_IS_STRING},
        {ITDB_SPLFIELD_ARTIST, ITDB_SPLACTION_CONTAINS},
        {ITDB_SPLFIELD_ALBUM, ITDB_SPLACTION_STARTS_WITH},
        {ITDB_SPLFIELD_GENRE, ITDB_SPLACTION_ENDS_WITH},
        {ITDB_SPLFIELD_COMPOSER, ITDB_SPLACTION_IS_NOT},
        {ITDB_SPLFIELD_COMMENT, ITDB_SPLACTION_DOES_NOT_CONTAIN}};
    for (const auto& [field, action] : stringRules) {
        Itdb_SPLRule* r = addRule(words, field, action);
        // Holds the characters that XML or a name=value form must escape. Each rule gets a copy of
        // its own, since each frees its string.
        r->string = g_strdup("A & <b> \"c\" = d");
    }
    Itdb_Playlist* numbers = itdb_playlist_new("Numbers", TRUE);
    itdb_playlist_add(db, numbers, -1);
    numbers->splpref.checkrules = 1;
    numbers->splpref.checklimits = 1;
    numbers->splpref.limittype = ITDB_LIMITTYPE_MB;
    numbers->splpref.limitsort = ITDB_LIMITSORT_HIGHEST_RATING;
    numbers->splpref.limitvalue = 300;
    setRange(addRule(numbers, ITDB_SPLFIELD_RATING, ITDB_SPLACTION_IS_GREATER_THAN), 60, 60);
    // A true range with two different ends; the songs' years, 1991 to 1995, fall inside it.
    setRange(addRule(numbers, ITDB_SPLFIELD_YEAR, ITDB_SPLACTION_IS_IN_THE_RANGE), 1990, 1999);
    setRange(addRule(numbers, ITDB_SPLFIELD_PLAYCOUNT, ITDB_SPLACTION_IS_LESS_THAN), 5, 5);
    setRange(addRule(numbers, ITDB_SPLFIELD_BPM, ITDB_SPLACTION_IS_NOT_INT), 120, 120);
    setRange(addRule(numbers, ITDB_SPLFIELD_COMPILATION, ITDB_SPLACTION_IS_INT), 1, 1);
    // The id is given when the playlist is added to the database, so Rock=Good has to be added
    // before this rule is made.
    setRange(addRule(numbers, ITDB_SPLFIELD_PLAYLIST, ITDB_SPLACTION_IS_INT), rock->id, rock->id);
    setRange(addRule(numbers, ITDB_SPLFIELD_VIDEO_KIND, ITDB_SPLACTION_BINARY_AND), 0x0e22, 0x0e22);
    Itdb_Playlist* dates = itdb_playlist_new("Dates", TRUE);
    itdb_playlist_add(db, dates, -1);
    dates->splpref.checkrules = 1;
    dates->splpref.liveupdate = 1;
    dates->splpref.checklimits = 1;
    dates->splpref.limittype = ITDB_LIMITTYPE_HOURS;
    dates->splpref.limitsort = ITDB_LIMITSORT_LEAST_OFTEN_PLAYED;
    dates->splpref.limitvalue = 2;
    // Date values as libgpod holds them: Unix times.
    setRange(addRule(dates, ITDB_SPLFIELD_DATE_ADDED, ITDB_SPLACTION_IS_GREATER_THAN),
             1700000000ULL, 1700000000ULL);
    // The one absolute date rule with two different ends, so that mixing up from and to would
    // show.
    setRange(addRule(dates, ITDB_SPLFIELD_LAST_PLAYED, ITDB_SPLACTION_IS_IN_THE_RANGE),
             1600000000ULL, 1700000000ULL);
    // Units are seconds: 86400 is a day and 604800 a week. With -30 below, the rules reach back 30
    // days (2592000 seconds) and 30 weeks (18144000 seconds).
    for (const auto& [action, units] :
         {std::pair<guint32, guint64>{ITDB_SPLACTION_IS_IN_THE_LAST, 86400},
          std::pair<guint32, guint64>{ITDB_SPLACTION_IS_NOT_IN_THE_LAST, 604800}}) {
        Itdb_SPLRule* r = addRule(dates, ITDB_SPLFIELD_DATE_ADDED, action);
        // The identifier in the value fields marks the rule as relative; the date and units fields
        // then carry the distance, negative for the past.
        r->fromvalue = r->tovalue = ITDB_SPL_DATE_IDENTIFIER;
        r->fromdate = r->todate = -30;
        r->fromunits = r->tounits = units;
    }
    // Live smart playlists hold the songs that match, as every libgpod program writes them.
    itdb_spl_update_live(db);
    if (!itdb_write(db, nullptr)) throw std::runtime_error("libgpod did not write the fixture");
    itdb_free(db);
}

namespace {

// Pads to 16 digits, so 255 becomes "00000000000000ff" and text order in a map equals numeric
// order. With the closing zero it needs 17 of the 24 bytes.
std::string hex64(guint64 v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Turns a track into text by field name. A field that is not listed here is not compared by
// differences, so a newly used one has to be added.
std::map<std::string, std::string> trackFields(const Itdb_Track* t) {
    std::map<std::string, std::string> f;
    auto str = [&](const char* name, const gchar* v) { f[name] = v ? v : "<none>"; };
    auto num = [&](const char* name, long long v) { f[name] = std::to_string(v); };
// The macros use the member's name both as map key and as access, so the two cannot drift apart.
#define MLW_S(m) str(#m, t->m)
#define MLW_N(m) num(#m, static_cast<long long>(t->m))
    MLW_S(title), MLW_S(ipod_path), MLW_S(album), MLW_S(artist), MLW_S(genre), MLW_S(filetype),
        MLW_S(comment), MLW_S(category), MLW_S(composer), MLW_S(grouping), MLW_S(description),
        MLW_S(podcasturl), MLW_S(podcastrss), MLW_S(subtitle), MLW_S(tvshow), MLW_S(tvepisode),
        MLW_S(tvnetwork), MLW_S(albumartist), MLW_S(keywords), MLW_S(sort_artist),
        MLW_S(sort_title), MLW_S(sort_album), MLW_S(sort_albumartist), MLW_S(sort_composer),
        MLW_S(sort_tvshow);
    MLW_N(size), MLW_N(tracklen), MLW_N(cd_nr), MLW_N(cds), MLW_N(track_nr), MLW_N(tracks),
        MLW_N(bitrate), MLW_N(samplerate), MLW_N(samplerate_low), MLW_N(year), MLW_N(volume),
        MLW_N(soundcheck), MLW_N(time_added), MLW_N(time_modified), MLW_N(time_played),
        MLW_N(bookmark_time), MLW_N(rating), MLW_N(playcount), MLW_N(playcount2),
        MLW_N(recent_playcount), MLW_N(transferred), MLW_N(BPM), MLW_N(app_rating), MLW_N(type1),
        MLW_N(type2), MLW_N(compilation), MLW_N(starttime), MLW_N(stoptime), MLW_N(checked),
        MLW_N(drm_userid), MLW_N(visible), MLW_N(filetype_marker), MLW_N(artwork_count),
        MLW_N(artwork_size), MLW_N(unk126), MLW_N(unk132), MLW_N(time_released), MLW_N(unk144),
        MLW_N(explicit_flag), MLW_N(unk148), MLW_N(unk152), MLW_N(skipcount),
        MLW_N(recent_skipcount), MLW_N(last_skipped), MLW_N(has_artwork),
        MLW_N(skip_when_shuffling), MLW_N(remember_playback_position), MLW_N(flag4),
        MLW_N(lyrics_flag), MLW_N(movie_flag), MLW_N(mark_unplayed), MLW_N(unk179), MLW_N(unk180),
        MLW_N(pregap), MLW_N(samplecount), MLW_N(unk196), MLW_N(postgap), MLW_N(unk204),
        MLW_N(mediatype), MLW_N(season_nr), MLW_N(episode_nr), MLW_N(unk220), MLW_N(unk224),
        MLW_N(unk228), MLW_N(unk232), MLW_N(unk236), MLW_N(unk240), MLW_N(unk244),
        MLW_N(gapless_data), MLW_N(unk252), MLW_N(gapless_track_flag), MLW_N(gapless_album_flag);
#undef MLW_S
#undef MLW_N
    f["dbid2"] = hex64(t->dbid2);
    // Kept out of the numeric macro because it is a float, whose fraction the cast to long long
    // would drop.
    f["samplerate2"] = std::to_string(t->samplerate2);
    return f;
}

}  // namespace

// Copies everything into strings before the database is freed, so the result holds no pointer into
// libgpod's memory. Throws when the database cannot be read.
LibgpodDump libgpodDump(const fs::path& root) {
    GError* err = nullptr;
    Itdb_iTunesDB* db = itdb_parse(root.c_str(), &err);
    if (!db) {
        // The message is copied first, because g_error_free releases the text it points to.
        const std::string why = err ? err->message : "unknown error";
        if (err) g_error_free(err);
        throw std::runtime_error("libgpod cannot read the database: " + why);
    }
    LibgpodDump out;
    // A playlist rule that names a playlist names it by its id, which every write may give
    // anew: it is shown by the playlist's name.
    std::map<guint64, std::string> listNames;
    // Names are gathered in a pass of their own, since a rule may refer to a playlist that comes
    // later in the list.
    for (GList* l = db->playlists; l; l = l->next) {
        auto* pl = static_cast<Itdb_Playlist*>(l->data);
        listNames[pl->id] = pl->name ? pl->name : "";
    }
    for (GList* l = db->tracks; l; l = l->next) {
        auto* t = static_cast<Itdb_Track*>(l->data);
        out.songs[hex64(t->dbid)] = trackFields(t);
    }
    for (GList* l = db->playlists; l; l = l->next) {
        auto* pl = static_cast<Itdb_Playlist*>(l->data);
        std::map<std::string, std::string> f;
        const std::string name = pl->name ? pl->name : "";
        f["mpl"] = std::to_string(itdb_playlist_is_mpl(pl));
        f["type"] = std::to_string(pl->type);
        f["flags"] = std::to_string(pl->flag1) + "," + std::to_string(pl->flag2) + "," +
                     std::to_string(pl->flag3);
        f["is_spl"] = std::to_string(pl->is_spl);
        f["podcastflag"] = std::to_string(pl->podcastflag);
        f["id"] = std::to_string(pl->id);
        f["sortorder"] = std::to_string(pl->sortorder);
        std::string members;
        // Ids are joined in list order, so a changed order counts as a difference even when the
        // members are the same.
        for (GList* m = pl->members; m; m = m->next)
            members += hex64(static_cast<Itdb_Track*>(m->data)->dbid) + " ";
        f["members"] = members;
        if (pl->is_spl) {
            const Itdb_SPLPref& p = pl->splpref;
            f["splpref"] = std::to_string(p.liveupdate) + "," + std::to_string(p.checkrules) + "," +
                           std::to_string(p.checklimits) + "," + std::to_string(p.limittype) + "," +
                           std::to_string(p.limitsort) + "," + std::to_string(p.limitvalue) + "," +
                           std::to_string(p.matchcheckedonly);
            f["match"] = std::to_string(pl->splrules.match_operator);
            int k = 0;
            // The position is part of the key, "rule 0", "rule 1" and so on, so rules that change
            // places show up as changed.
            for (GList* r = pl->splrules.rules; r; r = r->next, ++k) {
                const auto* rule = static_cast<const Itdb_SPLRule*>(r->data);
                std::string from = std::to_string(rule->fromvalue);
                std::string to = std::to_string(rule->tovalue);
                if (rule->field == ITDB_SPLFIELD_PLAYLIST) {
                    // An id that belongs to no playlist stays as its number.
                    from = listNames.count(rule->fromvalue) ? listNames[rule->fromvalue] : from;
                    to = listNames.count(rule->tovalue) ? listNames[rule->tovalue] : to;
                }
                // Laid out as field, action, quoted text, then value, date and units for each end.
                // A rule from 60 to 60 made by setRange ends in "'' 60 0 1 60 0 1".
                f["rule " + std::to_string(k)] =
                    std::to_string(rule->field) + " " + std::to_string(rule->action) + " '" +
                    (rule->string ? rule->string : "") + "' " + from + " " +
                    std::to_string(rule->fromdate) + " " + std::to_string(rule->fromunits) + " " +
                    to + " " + std::to_string(rule->todate) + " " + std::to_string(rule->tounits);
            }
        }
        // The master list has a fixed key, so an ordinary list with the same name does not take
        // its entry. Ordinary lists that share a name leave the last one.
        out.playlists[itdb_playlist_is_mpl(pl) ? std::string("<master>") : name] = f;
    }
    itdb_free(db);
    return out;
}

// Songs are listed before playlists. Within each, entries gone or changed come first and new ones
// after, in key order, so the output is the same on each run.
std::vector<std::string> differences(const LibgpodDump& before, const LibgpodDump& after) {
    std::vector<std::string> out;
    // Takes its maps as auto because songs and playlists have the same shape: key, then field
    // name, then text.
    auto compare = [&](const char* what, const auto& a, const auto& b) {
        for (const auto& [key, fields] : a) {
            auto it = b.find(key);
            if (it == b.end()) {
                out.push_back(std::string(what) + " " + key + " is gone");
                // An entry that is gone gives one line; its fields are not listed one by one.
                continue;
            }
            for (const auto& [name, value] : fields) {
                auto v = it->second.find(name);
                const std::string now = v == it->second.end() ? "<absent>" : v->second;
                if (now != value)
                    out.push_back(std::string(what) + " " + key + " " + name + ": " + value +
                                  " -> " + now);
            }
        }
        for (const auto& [key, fields] : b)
            if (!a.count(key)) out.push_back(std::string(what) + " " + key + " is new");
    };
    compare("song", before.songs, after.songs);
    compare("playlist", before.playlists, after.playlists);
    return out;
}

}  // namespace ipodtest
