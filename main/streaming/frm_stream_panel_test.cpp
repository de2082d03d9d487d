// The Stream mode through the main window on a small real iPod whose folder and songs carry
// blanks, quotes, "&", "<" and non-ASCII: the list and its files, the settings dialog, and
// the real server started and stopped from the panel with curl and ffprobe listening.
#include "main/streaming/frm_stream_panel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/extraction.h"
#include "common/extraction_test_support.h"
#include "common/globals.h"
#include "common/ini.h"
#include "common/ipod_session.h"
#include "controls/choice_box.h"
#include "drawn/active_button.h"
#include "main/app/ipod_session.h"
#include "main/app/mod_main_code.h"
#include "main/database/db_globals.h"
#include "main/database/identity_test_support.h"
#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "main/library/library_browser.h"
#include "main/library/music_view_install.h"
#include "main/library/song_grid_model.h"
#include "main/library/song_rows.h"
#include "main/shell/frm_main.h"
#include "main/shell/frm_message.h"
#include "main/shell/shell_globals.h"
#include "main/streaming/frm_stream_info.h"
#include "main/streaming/frm_stream_panel.h"
#include "main/streaming/stream_files.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/testing/pictures.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

namespace fs = std::filesystem;
using platform::ui::ListItem;
using streaming::frmStreamPanel;

namespace {

const std::string kTrickyTag = "Say \"Hi\" & <Bye> \xC3\x9Cn\xC3\xAF";
// The database keeps double quotes in tags as apostrophes.
const std::string kTrickyTitle = "Say 'Hi' & <Bye> \xC3\x9Cn\xC3\xAF";

// Every prompt is answered at once and kept, so a test can say which ones came.
class RecordingDialogs : public platform::ui::Dialogs {
public:
    QStringList messages;
    // Run while a message is up, as a real box runs the window system's events until answered.
    std::function<void()> whileShown;
    int messageBox(const QString& text, int style, const QString&) override {
        messages << text;
        if (whileShown) whileShown();
        const int buttons = style & 7;
        if (buttons == platform::ui::mb::YesNo || buttons == platform::ui::mb::YesNoCancel)
            return platform::ui::mb::No;
        return platform::ui::mb::Ok;
    }
    std::optional<QString> inputBox(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QString openFile(const QString&, const QString&, const QString&) override { return {}; }
    QStringList openFiles(const QString&, const QString&, const QString&) override { return {}; }
    QString saveFile(const QString&, const QString&, const QString&) override { return {}; }
    QString pickFolder(const QString&, const QString&) override { return {}; }
};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

bool waitFor(const std::function<bool()>& done, int ms = 8000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

bool alive(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0 &&
           !platform::process::executablePath(pid).isEmpty();
}

// The StreamTitles in the order an ICY client with metadata sees them change.
std::vector<std::string> titlesInStream(const std::string& bytes, std::string* head) {
    std::vector<std::string> out;
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) return out;
    *head = bytes.substr(0, end + 2);
    const auto at = head->find("icy-metaint:");
    if (at == std::string::npos) return out;
    const std::size_t metaint = std::stoul(head->substr(at + 12));
    std::size_t pos = end + 4;
    while (pos + metaint < bytes.size()) {
        pos += metaint;
        const std::size_t len = static_cast<unsigned char>(bytes[pos]) * 16u;
        ++pos;
        if (pos + len > bytes.size()) break;
        std::string block = bytes.substr(pos, len);
        pos += len;
        const auto t = block.find("StreamTitle='");
        if (t == std::string::npos) continue;
        const auto close = block.find("';", t + 13);
        const std::string title = block.substr(t + 13, close - t - 13);
        if (out.empty() || out.back() != title) out.push_back(title);
    }
    return out;
}

// Which songs an audio stream carries, in order: each song is recognised by a slice of its
// own bytes from the middle of its audio.
std::vector<std::size_t> songsInStream(const std::string& bytes,
                                       const std::vector<std::string>& songs) {
    std::vector<std::pair<std::size_t, std::size_t>> hits;
    for (std::size_t i = 0; i < songs.size(); ++i) {
        const std::string slice = songs[i].substr(songs[i].size() / 2, 512);
        for (auto at = bytes.find(slice); at != std::string::npos; at = bytes.find(slice, at + 1))
            hits.emplace_back(at, i);
    }
    std::sort(hits.begin(), hits.end());
    std::vector<std::size_t> out;
    for (const auto& h : hits)
        if (out.empty() || out.back() != h.second) out.push_back(h.second);
    return out;
}

// Each item follows the one before it in the list's order, round and round.
template <typename T>
void expectRoundInOrder(const std::vector<T>& seen, const std::vector<T>& order) {
    ASSERT_FALSE(seen.empty());
    auto first = std::find(order.begin(), order.end(), seen[0]);
    ASSERT_NE(first, order.end());
    std::size_t at = static_cast<std::size_t>(first - order.begin());
    for (const auto& item : seen) {
        EXPECT_EQ(item, order[at % order.size()]);
        ++at;
    }
}

// Holds the panel's reading of the saved list at its end until released: what a test does
// meanwhile meets a list still being read. A hold still in place when the test ends lets the
// reading go, or the window's end would wait for it.
class FillHold {
public:
    // The state is shared with the pause, which may still be called once the test has ended.
    explicit FillHold(frmStreamPanel& panel) : state_(std::make_shared<State>()) {
        panel.setFillPause([state = state_] {
            std::unique_lock lock(state->m);
            state->held = true;
            state->cv.notify_all();
            state->cv.wait(lock, [&] { return state->released; });
        });
    }
    ~FillHold() { release(); }
    FillHold(const FillHold&) = delete;
    FillHold& operator=(const FillHold&) = delete;

    bool waitHeld() {
        std::unique_lock lock(state_->m);
        return state_->cv.wait_for(lock, std::chrono::seconds(60), [this] { return state_->held; });
    }
    void release() {
        {
            std::lock_guard lock(state_->m);
            state_->released = true;
        }
        state_->cv.notify_all();
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool held = false, released = false;
    };
    std::shared_ptr<State> state_;
};

class StreamPanelTest : public ::testing::Test {
protected:
    // Declared first: whatever a test builds on it is gone before it.
    modDB::SongDatabase db_{{}, testing_support::iPodOnE()};

    void SetUp() override {
        const char* bin = std::getenv("MLW_BIN_DIR");
        ASSERT_TRUE(bin && fs::exists(fs::path(bin) / "addsong")) << "the iPod tools are not built";
        for (const char* tool : {"ffmpeg", "tunes2pod", "curl", "ffprobe"})
            ASSERT_TRUE(testing_support::requireProgram(tool));
        bin_ = bin;
        if (const char* t = std::getenv("TMPDIR")) oldTmp_ = t;
        // A folder name with what a path may hold that a file format might not.
        ipod_ = dir_.path() / "M\xC3\xBC \"iPod\" & <x> 'y'";
        auto made = testing_support::makeSmallDemoIpod(ipod_.string());
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const fs::path songs = dir_.path() / "songs";
        fs::create_directories(songs);
        fs::create_directories(dir_.path() / "tmp");
        auto tone = testing_support::run({"ffmpeg",
                                          "-nostdin",
                                          "-v",
                                          "error",
                                          "-y",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "sine=frequency=700:duration=1",
                                          "-metadata",
                                          "title=" + kTrickyTag,
                                          "-metadata",
                                          "artist=A & B",
                                          "-metadata",
                                          "album=<Live>",
                                          "-c:a",
                                          "libmp3lame",
                                          "-b:a",
                                          "128k",
                                          "-id3v2_version",
                                          "3",
                                          (songs / "tricky.mp3").string()});
        ASSERT_EQ(tone.exitCode, 0) << tone.err;
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod_.string() + ";F:=" + songs.string()).c_str(), 1);
        setenv("TMPDIR", (dir_.path() / "tmp").c_str(), 1);
        setenv("MLW_PROGRAM_FOLDER", bin, 1);
        setenv("MELLOWIN_REGISTRY", (dir_.path() / "registry.sqlite").c_str(), 1);
        setenv("MELLOWIN_STREAM_BIND", "127.0.0.1", 1);
        platform::fs::DriveMap::reload();
        ModMainCode::iPodForTests().root = "E:";
        ModMainCode::iPodForTests().name = "Demo iPod";
        ModMainCode::iPodForTests().model = "video";
        ModMainCode::setStartPhase(ModMainCode::StartPhase::Finishing);
        auto owned = std::make_unique<RecordingDialogs>();
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
        testing_support::extractDatabase("E:");
        auto add = testing_support::run({bin_ + "/addsong", "-m=E:", "F:\\tricky.mp3"});
        ASSERT_EQ(add.exitCode, 0) << add.err;
        auto write = testing_support::run({bin_ + "/toipod", "-m=E:"});
        ASSERT_EQ(write.exitCode, 0) << write.err;
        ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
        ModMainCode::CreateDefaultStreamConfig("E:");
    }
    void TearDown() override {
        window_.reset();
        ModMainCode::resetStartup();
        startup_.reset();
        ModMainCode::EndIPodSession();
        if (auto* d = streaming::frmStreamInfo::openWindow()) delete d;
        platform::ui::Dialogs::setInstance(nullptr);
        for (const char* v :
             {"MELLOWIN_DRIVES", "MLW_PROGRAM_FOLDER", "MELLOWIN_REGISTRY", "MELLOWIN_STREAM_BIND"})
            unsetenv(v);
        if (oldTmp_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        platform::fs::DriveMap::reload();
    }

    // A window with the music view and the stream panel, in Stream mode, its grid filled.
    frmStreamPanel* plainWindow() {
        window_ = std::make_unique<frmMain>(ModMainCode::iPod(), db_);
        frmStreamPanel* panel =
            streaming::PlugStreamPanel(*window_, *library::installMusicView(*window_));
        window_->resize(900, 650);
        window_->show();
        view()->requestRefill();
        window_->displayPlaylist(1, 0);
        return panel;
    }
    library::LibraryBrowser* view() const { return window_->findChild<library::LibraryBrowser*>(); }
    // "Open Skies" saved as the stream list (its path in `saved`), then a window made again
    // whose load of that list is held while it reads.
    frmStreamPanel* reloadWhileHeld(std::optional<FillHold>& hold, QStringList& saved) {
        frmStreamPanel* p = plainWindow();
        selectSongs({"Open Skies"});
        p->mnuAddToStream_Click();
        saved = paths(p);
        window_.reset();
        p = plainWindow();
        hold.emplace(*p);
        window_->hooks().StreamLoad();
        return p;
    }
    // Selects the song grid's rows of these titles, and only those.
    void selectSongs(const std::vector<std::string>& titles) {
        auto* v = view();
        ui(*v).grdMusic->clearSelection();
        const auto& rows = ui(*v).grdMusicModel->rows();
        for (const auto& t : titles) {
            bool found = false;
            for (size_t i = 0; i < rows.size(); ++i) {
                if (rows[i].text() != q(t)) continue;
                ui(*v).grdMusic->selectionModel()->select(
                    ui(*v).grdMusicModel->index(static_cast<int>(i), 0),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
                found = true;
            }
            if (!found)
                for (const auto& r : rows) std::cerr << "grid: " << r.text().toStdString() << "\n";
            ASSERT_TRUE(found) << t;
        }
    }
    static QStringList titles(frmStreamPanel* p) {
        QStringList out;
        auto& items = ui(*p).grdStream->ListItems();
        for (int i = 1; i <= items.Count(); ++i) out << items.Item(i).Text();
        return out;
    }
    static QStringList paths(frmStreamPanel* p) {
        QStringList out;
        auto& items = ui(*p).grdStream->ListItems();
        for (int i = 1; i <= items.Count(); ++i) out << items.Item(i).SubItems(4);
        return out;
    }
    QStringList musicTxt() const {
        std::ifstream in(ipod_ / "music.txt", std::ios::binary);
        if (!in) return {};
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        return streaming::musicTxtLines(QByteArray::fromStdString(bytes));
    }
    QString recLine() const { return streaming::recMp3Line(platform::process::programFolder()); }
    // Drops the list's current row at the middle of row `target` (0: below the last row).
    static void dropOn(frmStreamPanel* p, int target) {
        auto& items = ui(*p).grdStream->ListItems();
        QRect r = ui(*p).grdStream->ItemRect(target == 0 ? items.Count() : target);
        const QPoint at =
            target == 0 ? QPoint(r.center().x(), r.bottom() + r.height()) : r.center();
        platform::ui::DataObject data;
        int effect = platform::ui::vbDropEffectMove;
        p->grdStream_OLEStartDrag(data, effect);
        p->grdStream_OLEDragOver(data, effect, 1, 0, float(platform::gdi::pixelsToTwips(at.x())),
                                 float(platform::gdi::pixelsToTwips(at.y())), platform::ui::vbOver);
        p->grdStream_OLEDragDrop(data, effect, 1, 0, float(platform::gdi::pixelsToTwips(at.x())),
                                 float(platform::gdi::pixelsToTwips(at.y())));
        p->grdStream_OLECompleteDrag(effect);
    }

    testing_support::TempDir dir_;
    std::string bin_;
    std::string oldTmp_;
    fs::path ipod_;
    RecordingDialogs* dialogs_ = nullptr;
    std::unique_ptr<ModMainCode::Startup> startup_;
    std::unique_ptr<frmMain> window_;
};

TEST_F(StreamPanelTest, AddRemoveReorderAndCleanUpKeepMusicTxtInStep) {
    frmStreamPanel* p = plainWindow();
    window_->ResetButtons(6);
    ASSERT_EQ(ui(*window_).picStream, p);
    ASSERT_EQ(ui(*window_).grdStream, ui(*p).grdStream);
    EXPECT_TRUE(p->isVisible());
    EXPECT_TRUE(ui(*p).grdStream->isVisible());

    // One MP3 song, one AAC song: the AAC one is refused and named in the report window.
    selectSongs({kTrickyTitle, "Gravel"});
    p->mnuAddToStream_Click();
    EXPECT_EQ(titles(p), QStringList{q(kTrickyTitle)})
        << dialogs_->messages.join("\n").toStdString();
    const QString report = frmMessage::instance().text();
    EXPECT_TRUE(report.startsWith("Only MP3's can be added for streaming.\r\n\r\n"))
        << report.toStdString();
    EXPECT_TRUE(report.contains("Song: Gravel not type to stream, not added."))
        << report.toStdString();
    EXPECT_FALSE(report.contains("Say")) << report.toStdString();
    EXPECT_TRUE(view()->selectedRows() == std::vector<char>(view()->selectedRows().size(), 0));
    frmMessage::instance().hide();
    ASSERT_EQ(paths(p).size(), 1);
    EXPECT_TRUE(paths(p)[0].startsWith("E:\\iPod_Control\\Music\\")) << paths(p)[0].toStdString();
    EXPECT_EQ(musicTxt(), (QStringList{recLine(), paths(p)[0]}));

    // The same song again, with three new ones: only the new ones join, in grid order.
    selectSongs({kTrickyTitle, "Ouverture", "D\xC3\xA9j\xC3\xA0 vu", "Open Skies"});
    p->mnuAddToStream_Click();
    ASSERT_EQ(ui(*p).grdStream->ListItems().Count(), 4);
    EXPECT_EQ(p->streamTitles().size(), 4);
    QStringList order = titles(p);
    EXPECT_EQ(QStringList(musicTxt().mid(1)), paths(p));

    // Re-ordering: 1 on 3, 4 on 2, 2 below the last row, a row on itself.
    auto expectOrder = [&](QStringList want) {
        EXPECT_EQ(titles(p), want);
        EXPECT_EQ(QStringList(musicTxt().mid(1)), paths(p));
    };
    const QString a = order[0], b = order[1], c = order[2], d = order[3];
    ui(*p).grdStream->setSelectedItem(ui(*p).grdStream->ListItems().Item(1));
    dropOn(p, 3);
    expectOrder({b, a, c, d});
    ui(*p).grdStream->setSelectedItem(ui(*p).grdStream->ListItems().Item(4));
    dropOn(p, 2);
    expectOrder({b, d, a, c});
    ui(*p).grdStream->setSelectedItem(ui(*p).grdStream->ListItems().Item(2));
    dropOn(p, 0);
    expectOrder({b, a, c, d});
    fs::remove(ipod_ / "music.txt");
    ui(*p).grdStream->setSelectedItem(ui(*p).grdStream->ListItems().Item(3));
    dropOn(p, 3);
    expectOrder({b, a, c, d});  // nothing moved, and still saved

    // A drop that arrives as a real drop event on the list, with the list's own data.
    ui(*p).grdStream->setSelectedItem(ui(*p).grdStream->ListItems().Item(4));
    {
        platform::ui::DataObject data;
        int effect = 0;
        p->grdStream_OLEStartDrag(data, effect);
        data.SetData(d);
        auto mime = data.toMimeData();
        const QPoint at = ui(*p).grdStream->viewport()->mapFrom(
            ui(*p).grdStream, ui(*p).grdStream->ItemRect(1).center());
        QDragEnterEvent enter(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ui(*p).grdStream->viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ui(*p).grdStream->viewport(), &move);
        EXPECT_TRUE(ui(*p).dropMarker->isVisible());
        QDropEvent drop(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ui(*p).grdStream->viewport(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        p->grdStream_OLECompleteDrag(effect);
    }
    expectOrder({d, b, a, c});
    testing_support::saveSnapshot("streaming", window_->grab().toImage(), "stream_mode");

    // Delete removes the selected rows; any other key only saves.
    ui(*p).grdStream->SelectAll(false);
    ui(*p).grdStream->ListItems().Item(2).setSelected(true);
    fs::remove(ipod_ / "music.txt");
    p->grdStream_KeyUp(65, 0);
    expectOrder({d, b, a, c});
    p->grdStream_KeyUp(46, 0);
    expectOrder({d, a, c});

    // A song whose file is gone leaves the list at the clean-up, which does not save.
    const QString gone = ui(*p).grdStream->ListItems().Item(2).SubItems(4);
    fs::remove(*platform::fs::toNative(gone.toStdString()));
    const QStringList before = musicTxt();
    p->CleanStream();
    EXPECT_EQ(titles(p), (QStringList{d, c}));
    EXPECT_EQ(musicTxt(), before);

    // The load refills the list from music.txt and passes over the missing file.
    p->StreamLoad();
    ASSERT_TRUE(waitFor([&] { return !p->streamListFilling(); }));
    EXPECT_EQ(titles(p), (QStringList{d, c}));
    EXPECT_FALSE(ui(*p).lblStreamIP->text().isEmpty());

    // Emptied, the list leaves no music.txt and config.xml as it was.
    const std::string config = testing_support::readFile(ipod_ / "config.xml");
    ui(*p).grdStream->SelectAll(true);
    p->grdStream_KeyUp(46, 0);
    EXPECT_FALSE(fs::exists(ipod_ / "music.txt"));
    EXPECT_EQ(testing_support::readFile(ipod_ / "config.xml"), config);
    EXPECT_TRUE(dialogs_->messages.isEmpty()) << dialogs_->messages.join("\n").toStdString();
}

// A list save the disk refuses leaves the iPod the list it had, never none: a server starting
// then, or the next run, still finds it. The window says so and keeps the change for the next
// save.
TEST_F(StreamPanelTest, AListSaveTheDiskRefusesLeavesTheListTheIPodHad) {
    frmStreamPanel* p = plainWindow();
    selectSongs({kTrickyTitle});
    p->mnuAddToStream_Click();
    const std::string before = testing_support::readFile(ipod_ / "music.txt");
    ASSERT_FALSE(before.empty());
    dialogs_->messages.clear();
    {
        testing_support::FileSizeLimit full(before.size());
        ASSERT_TRUE(full.set());
        selectSongs({"Ouverture", "Open Skies"});
        p->mnuAddToStream_Click();
    }
    EXPECT_EQ(testing_support::readFile(ipod_ / "music.txt"), before);
    EXPECT_FALSE(dialogs_->messages.isEmpty());
    ASSERT_EQ(titles(p).size(), 3);
    p->cmdStreamSave_Click();
    EXPECT_EQ(QStringList(musicTxt().mid(1)), paths(p));
}

// A selection of thousands of rows, their titles repeated in other letter cases and with blanks
// around, some of them refused and one already listed: each title joins once, at its first
// row, in the grid's order, with that row's texts and path, as a title-by-title compare of
// Qt's finds them.
TEST_F(StreamPanelTest, ABigSelectionAddsEachTitleOnceInTheGridsOrder) {
    frmStreamPanel* p = plainWindow();
    selectSongs({"Ouverture"});
    p->mnuAddToStream_Click();
    ASSERT_EQ(titles(p), QStringList{"Ouverture"});
    const QString listed = paths(p)[0];

    const QStringList forms = {"Song %1",
                               "SONG %1",
                               "  song %1 ",
                               "Song %1 (live)",
                               QString::fromUtf8("\xC3\x89t\xC3\xA9 %1"),
                               QString::fromUtf8("\xC3\xA9T\xC3\x89 %1")};
    std::vector<library::SongGridRow> rows;
    for (int i = 0; i < 3000; ++i) {
        library::SongGridRow r;
        r.title =
            i == 1500 ? QStringLiteral("OUVERTURE ") : forms[i % forms.size()].arg((i * 7) % 400);
        r.artist = QStringLiteral("Artist %1").arg(i);
        r.album = QStringLiteral("Album %1").arg(i);
        r.genre = QStringLiteral("Genre %1").arg(i % 5);
        r.filename = QStringLiteral("\\iPod_Control\\Music\\F%1\\S%2.%3")
                         .arg(i % 20, 2, 10, QLatin1Char('0'))
                         .arg(i, 5, 10, QLatin1Char('0'))
                         .arg(i % 11 == 0 ? "m4a" : "mp3");
        r.index = QString::number(i + 1);
        rows.push_back(r);
    }
    // What the add must give, found the slow way: every title against every one kept before.
    QStringList kept = {"Ouverture"};
    QStringList wantTitles = {"Ouverture"}, wantPaths = {listed};
    QStringList wantArtists = {ui(*p).grdStream->ListItems().Item(1).SubItems(1)};
    for (const auto& r : rows) {
        if (r.filename.endsWith("m4a")) continue;
        const QString t = r.title.trimmed();
        if (std::any_of(kept.begin(), kept.end(), [&](const QString& k) {
                return k.size() == t.size() && k.compare(t, Qt::CaseInsensitive) == 0;
            }))
            continue;
        kept << t;
        wantTitles << r.title;
        wantPaths << "E:" + r.filename;
        wantArtists << r.artist;
    }
    ASSERT_GT(wantTitles.size(), 300);
    ASSERT_LT(wantTitles.size(), 2000);

    auto* v = view();
    ui(*v).grdMusicModel->setRows(library::SongRows(std::move(rows)));
    ui(*v).grdMusic->selectAll();
    p->mnuAddToStream_Click();
    EXPECT_EQ(titles(p), wantTitles);
    EXPECT_EQ(paths(p), wantPaths);
    QStringList artists;
    for (int i = 1; i <= ui(*p).grdStream->ListItems().Count(); ++i)
        artists << ui(*p).grdStream->ListItems().Item(i).SubItems(1);
    EXPECT_EQ(artists, wantArtists);
    EXPECT_EQ(QStringList(musicTxt().mid(1)), wantPaths);
    EXPECT_TRUE(view()->selectedRows() == std::vector<char>(view()->selectedRows().size(), 0));
    // The refused rows are named in the report, the first of them first.
    EXPECT_TRUE(frmMessage::instance().text().contains("Song: Song 0 not type to stream"))
        << frmMessage::instance().text().toStdString();
    frmMessage::instance().hide();
}

// The list saved in one run is the list the next run's window shows: the same rows in the same
// order with the texts the add gave them (the song database's, which keeps a tag's double
// quotes as apostrophes), and a song file the database does not know by the tags in its file.
TEST_F(StreamPanelTest, TheNextStartShowsTheSavedList) {
    frmStreamPanel* p = plainWindow();
    selectSongs({"Open Skies", kTrickyTitle, "Ouverture"});
    p->mnuAddToStream_Click();
    const QStringList savedTitles = titles(p), savedPaths = paths(p);
    ASSERT_EQ(savedTitles.size(), 3);
    ASSERT_TRUE(savedTitles.contains(q(kTrickyTitle)));
    QStringList artists;
    for (int i = 1; i <= 3; ++i) artists << ui(*p).grdStream->ListItems().Item(i).SubItems(1);

    const fs::path extra = ipod_ / "iPod_Control/Music/F00/EXTRA.mp3";
    fs::copy_file(dir_.path() / "songs/tricky.mp3", extra);
    {
        std::ofstream out(ipod_ / "music.txt", std::ios::binary | std::ios::app);
        out << "E:\\iPod_Control\\Music\\F00\\EXTRA.mp3\r\n"
            << "E:\\iPod_Control\\Music\\F00\\GONE.mp3\r\n";
    }

    window_.reset();
    p = plainWindow();
    ASSERT_EQ(ui(*p).grdStream->ListItems().Count(), 0);
    window_->hooks().StreamLoad();
    ASSERT_TRUE(waitFor([&] { return !p->streamListFilling(); }));
    EXPECT_EQ(titles(p), savedTitles + QStringList{q(kTrickyTag)});
    EXPECT_EQ(paths(p), savedPaths + QStringList{"E:\\iPod_Control\\Music\\F00\\EXTRA.mp3"});
    QStringList shownArtists;
    for (int i = 1; i <= 4; ++i) shownArtists << ui(*p).grdStream->ListItems().Item(i).SubItems(1);
    EXPECT_EQ(shownArtists, artists + QStringList{"A & B"});
}

// music.txt is read as the save writes it, beneath the iPod's root with no link followed: a
// link put at its name, leading to a list elsewhere, is read through nothing.
TEST_F(StreamPanelTest, ALinkAtTheSavedListsNameIsNotReadThrough) {
    frmStreamPanel* p = plainWindow();
    selectSongs({"Open Skies"});
    p->mnuAddToStream_Click();
    ASSERT_EQ(titles(p).size(), 1);
    const fs::path elsewhere = dir_.path() / "elsewhere.txt";
    fs::rename(ipod_ / "music.txt", elsewhere);
    fs::create_symlink(elsewhere, ipod_ / "music.txt");

    window_.reset();
    p = plainWindow();
    window_->hooks().StreamLoad();
    ASSERT_TRUE(waitFor([&] { return !p->streamListFilling(); }));
    EXPECT_EQ(titles(p), QStringList{});
}

// A saved list that cannot be taken in whole is the user's all the same: the window says it
// could not be read, naming the file and why, and no save replaces or removes it unseen. The
// next save keeps it beside the new list, byte for byte, under a name not yet taken. A list
// damaged in part shows the songs its sound lines name; one zeroed whole shows none, and even
// the save of the empty list (any key released) keeps it.
TEST_F(StreamPanelTest, ASavedListThatCannotBeReadIsToldAndKeptBeforeAnySave) {
    frmStreamPanel* p = plainWindow();
    selectSongs({"Open Skies", "Ouverture"});
    p->mnuAddToStream_Click();
    const QStringList savedPaths = paths(p);
    ASSERT_EQ(savedPaths.size(), 2);
    const std::string saved = testing_support::readFile(ipod_ / "music.txt");

    struct Case {
        const char* what;
        std::string bytes;  // music.txt as the next start finds it
        QStringList shown;
        const char* keptAs;
    };
    // The last line zeroed from its middle on, as an iPod unplugged while it was written
    // leaves it; then the whole file zeroed.
    std::string cut = saved;
    std::fill(cut.begin() + static_cast<std::ptrdiff_t>(saved.size() - 10), cut.end(), '\0');
    const Case cases[] = {
        {"damaged in part", cut, {savedPaths[0]}, "music.unread.txt"},
        {"zeroed whole", std::string(saved.size(), '\0'), {}, "music.unread-2.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::writeFile(ipod_ / "music.txt", c.bytes);
        window_.reset();
        p = plainWindow();
        dialogs_->messages.clear();
        window_->hooks().StreamLoad();
        ASSERT_TRUE(waitFor([&] { return !p->streamListFilling(); }));
        EXPECT_EQ(paths(p), c.shown);
        ASSERT_EQ(dialogs_->messages.size(), 1);
        EXPECT_TRUE(dialogs_->messages[0].contains("E:music.txt, could not be read: it is damaged"))
            << dialogs_->messages[0].toStdString();
        EXPECT_TRUE(dialogs_->messages[0].contains(c.keptAs))
            << dialogs_->messages[0].toStdString();
        EXPECT_EQ(testing_support::readFile(ipod_ / "music.txt"), c.bytes);

        // A key released in the list saves it: the file read in part or not at all goes aside
        // first, then the list shown is written (for an empty list, none).
        p->grdStream_KeyUp(65, 0);
        EXPECT_EQ(testing_support::readFile(ipod_ / c.keptAs), c.bytes);
        EXPECT_EQ(fs::exists(ipod_ / "music.txt"), !c.shown.isEmpty());
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(QStringList(musicTxt().mid(1)), c.shown);
        }
        // Kept once: later saves replace the new list only.
        p->grdStream_KeyUp(65, 0);
        EXPECT_EQ(testing_support::readFile(ipod_ / c.keptAs), c.bytes);
        EXPECT_EQ(dialogs_->messages.size(), 1) << dialogs_->messages.join("\n").toStdString();
    }
}

// A load made again while the last is still reading keeps the songs added meanwhile: they
// follow the saved list once this reading is in, each title once, and are saved with it.
TEST_F(StreamPanelTest, ALoadMadeAgainWhileTheListIsReadKeepsTheSongsAddedMeanwhile) {
    std::optional<FillHold> hold;
    QStringList saved;
    frmStreamPanel* p = reloadWhileHeld(hold, saved);
    ASSERT_EQ(saved.size(), 1);
    ASSERT_TRUE(hold->waitHeld());
    selectSongs({"Ouverture", "Open Skies"});
    p->mnuAddToStream_Click();
    ASSERT_EQ(titles(p).size(), 2);
    hold->release();
    window_->hooks().StreamLoad();
    ASSERT_TRUE(waitFor([&] { return !p->streamListFilling(); }));
    ASSERT_EQ(titles(p).size(), 2) << titles(p).join(" | ").toStdString();
    EXPECT_EQ(paths(p)[0], saved[0]);
    EXPECT_EQ(titles(p)[1], "Ouverture");
    EXPECT_EQ(QStringList(musicTxt().mid(1)), paths(p));
}

// The saved list is read beside the window's thread. What the user does to the list meanwhile
// waits for it or follows it: no save puts the part shown over the whole, songs added join
// behind the saved ones, each title once, and the first activation's auto start comes once
// the rows are in.
TEST_F(StreamPanelTest, WhatIsDoneWhileTheSavedListIsReadLosesNothing) {
    frmStreamPanel* p = plainWindow();
    selectSongs({"Open Skies", kTrickyTitle});
    p->mnuAddToStream_Click();
    const QStringList savedTitles = titles(p), savedPaths = paths(p);
    ASSERT_EQ(savedTitles.size(), 2);
    const std::string saved = testing_support::readFile(ipod_ / "music.txt");

    window_.reset();
    p = plainWindow();
    FillHold hold(*p);
    int starts = 0;
    window_->hooks().cmdStreamStart_Click = [&] { ++starts; };
    ui(*p).chkStreamAuto->setChecked(true);
    ASSERT_FALSE(window_->activatedOnce());
    window_->hooks().StreamLoad();
    ASSERT_TRUE(hold.waitHeld());
    EXPECT_TRUE(p->streamListFilling());
    EXPECT_FALSE(ui(*p).lblStreamFilling->isHidden());
    window_->Form_Activate();

    // An add, a removal and a save while the reading is held.
    selectSongs({"Open Skies", "Ouverture", "D\xC3\xA9j\xC3\xA0 vu"});
    p->mnuAddToStream_Click();
    ASSERT_EQ(titles(p), (QStringList{"Ouverture", q("D\xC3\xA9j\xC3\xA0 vu"), "Open Skies"}));
    ui(*p).grdStream->SelectAll(false);
    ui(*p).grdStream->ListItems().Item(2).setSelected(true);
    p->grdStream_KeyUp(46, 0);
    p->cmdStreamSave_Click();
    EXPECT_EQ(testing_support::readFile(ipod_ / "music.txt"), saved);
    EXPECT_EQ(starts, 0);

    hold.release();
    ASSERT_TRUE(waitFor([&] { return !p->streamListFilling(); }));
    EXPECT_TRUE(ui(*p).lblStreamFilling->isHidden());
    EXPECT_EQ(titles(p), savedTitles + QStringList{"Ouverture"});
    EXPECT_EQ(QStringList(musicTxt().mid(1)), paths(p));
    EXPECT_EQ(paths(p).mid(0, 2), savedPaths);
    EXPECT_EQ(starts, 1);
}

// A close that comes while the saved list is read, after songs were added: the saved songs and
// the added ones are on the iPod after it.
TEST_F(StreamPanelTest, ACloseWhileTheSavedListIsReadKeepsTheSongsAddedMeanwhile) {
    std::optional<FillHold> hold;
    QStringList saved;
    frmStreamPanel* p = reloadWhileHeld(hold, saved);
    ASSERT_EQ(saved.size(), 1);
    ASSERT_TRUE(hold->waitHeld());
    selectSongs({"Ouverture"});
    p->mnuAddToStream_Click();
    const QStringList added = paths(p);
    hold->release();
    // No events run between the release and the close: the reading's end is not taken in
    // before the close but by it.
    window_->close();
    window_.reset();
    EXPECT_EQ(QStringList(musicTxt().mid(1)), saved + added);
}

TEST_F(StreamPanelTest, SongsDroppedOnTheStreamButtonJoinTheList) {
    frmStreamPanel* p = plainWindow();
    selectSongs({"Ouverture", "Open Skies"});
    auto* v = view();
    QModelIndexList dragged;
    for (int i = 0; i < ui(*v).grdMusicModel->rowCount(); ++i)
        if (ui(*v).grdMusic->selectionModel()->isRowSelected(i, {}))
            dragged << ui(*v).grdMusicModel->index(i, 0);
    std::unique_ptr<QMimeData> mime(ui(*v).grdMusicModel->mimeData(dragged));
    QWidget* button = ui(*window_).butStream;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(button, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(button, &drop);
    EXPECT_EQ(titles(p).size(), 2);
    EXPECT_TRUE(titles(p).contains("Ouverture"));
    EXPECT_EQ(QStringList(musicTxt().mid(1)), paths(p));
    // Text from elsewhere is not taken.
    QMimeData text;
    text.setText("E:\\x.mp3");
    QDragEnterEvent other(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &other);
    EXPECT_FALSE(other.isAccepted());
}

TEST_F(StreamPanelTest, SettingsDialogValidatesThePortAndEscapesConfigXml) {
    frmStreamPanel* p = plainWindow();
    {
        Ambertrail::INI ini;
        ini.setFileName("E:Mellowin.ini");
        ini.WriteValue("STREAM", "GENRE", "Other");
        ini.WriteValue("STREAM", "BITRATE", "12");
        ini.WriteValue("STREAM", "StreamPort", "5555");
    }
    ui(*p).cmdStreamInfo->click();
    auto* d = streaming::frmStreamInfo::openWindow();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->windowTitle(), "Stream info");
    EXPECT_EQ(ui(*d).txtGenre->currentText(), "Other");
    EXPECT_EQ(ui(*d).txtGenre->itemText(0), "A capella");
    EXPECT_EQ(ui(*d).cboMP3Bitrate->currentText(), "Good Quality (128 kbps)");
    EXPECT_EQ(ui(*d).txtPort->text(), "5555");
    testing_support::saveSnapshot("streaming", d->grab().toImage(), "stream_info");

    const std::string config = testing_support::readFile(ipod_ / "config.xml");
    for (const char* bad : {"abc", "  ", "0", "65536", "12.5", "-3"}) {
        dialogs_->messages.clear();
        ui(*d).txtPort->setText(bad);
        ui(*d).cmdOK->click();
        ASSERT_EQ(dialogs_->messages.size(), 1) << bad;
        EXPECT_TRUE(dialogs_->messages[0].startsWith("Port must be a")) << bad;
        EXPECT_EQ(streaming::frmStreamInfo::openWindow(), d) << bad;
        EXPECT_TRUE(ui(*d).cmdOK->isEnabled());
        EXPECT_EQ(testing_support::readFile(ipod_ / "config.xml"), config);
    }
    dialogs_->messages.clear();
    ui(*d).txtName->setText(QString::fromUtf8("Zo\xC3\xAB \"Radio\" & <Co>"));
    ui(*d).txtGenre->setEditText("R&B");
    ui(*d).cboMP3Bitrate->setEditText("Low Quality (64 kbps)");
    ui(*d).TxtUrl->setText("  ");
    ui(*d).txtPort->setText(" 6123 ");
    ui(*d).cmdOK->click();
    EXPECT_EQ(dialogs_->messages,
              QStringList{"Stop and restart the stream server to apply the changes."});
    EXPECT_TRUE(waitFor([] { return streaming::frmStreamInfo::openWindow() == nullptr; }));
    EXPECT_EQ(ui(*p).txtPort->text(), " 6123 ");
    Ambertrail::INI ini;
    ini.setFileName("E:Mellowin.ini");
    QString v;
    ASSERT_TRUE(ini.ReadValue("STREAM", "NAME", v));
    EXPECT_EQ(v, QString::fromUtf8("Zo\xC3\xAB 'Radio' & <Co>"));
    ASSERT_TRUE(ini.ReadValue("STREAM", "StreamPort", v));
    EXPECT_EQ(v, "6123");
    ASSERT_TRUE(ini.ReadValue("STREAM", "BITRATE", v));
    EXPECT_EQ(v, "64");
    ASSERT_TRUE(ini.ReadValue("STREAM", "URL", v));
    EXPECT_EQ(v, streaming::makerWebAddress());
    const std::string written = testing_support::readFile(ipod_ / "config.xml");
    EXPECT_NE(written.find("<server>Zo\xC3\xAB 'Radio' &amp; &lt;Co&gt;</server>\r\n"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("<port>6123</port>\r\n"), std::string::npos);
    EXPECT_NE(written.find("<icy-genre>R&amp;B</icy-genre>\r\n"), std::string::npos);
    EXPECT_NE(written.find("<icy-br>64</icy-br>\r\n"), std::string::npos);
}

// OK ends with a message, and events run while it is shown; a close box or Alt+F4 that comes
// then must neither free the dialog under OK nor lose what OK stores: the dialog closes after.
TEST_F(StreamPanelTest, ACloseWhileOkRunsStoresTheSettingsAndClosesAfter) {
    frmStreamPanel* p = plainWindow();
    ui(*p).cmdStreamInfo->click();
    QPointer<streaming::frmStreamInfo> d = streaming::frmStreamInfo::openWindow();
    ASSERT_TRUE(d);
    dialogs_->messages.clear();
    ui(*d).txtName->setText("Closed Mid Ok");
    ui(*d).txtPort->setText("6124");
    QTimer::singleShot(0, d, [d] { d->close(); });
    dialogs_->whileShown = [] { QCoreApplication::processEvents(); };
    ui(*d).cmdOK->click();
    dialogs_->whileShown = nullptr;
    EXPECT_EQ(dialogs_->messages,
              QStringList{"Stop and restart the stream server to apply the changes."});
    EXPECT_TRUE(waitFor([&] { return d.isNull(); }));
    EXPECT_EQ(streaming::frmStreamInfo::openWindow(), nullptr);
    Ambertrail::INI ini;
    ini.setFileName("E:Mellowin.ini");
    QString v;
    ASSERT_TRUE(ini.ReadValue("STREAM", "NAME", v));
    EXPECT_EQ(v, "Closed Mid Ok");
    const std::string written = testing_support::readFile(ipod_ / "config.xml");
    EXPECT_NE(written.find("<port>6124</port>"), std::string::npos) << written;
}

// The whole way a user goes, in the program's own window: songs in, settings saved, the
// server started from the panel, real clients listening, stopped, and started again by
// itself at the next start.
TEST_F(StreamPanelTest, ServerStartedFromThePanelStreamsTheListAndStopsAgain) {
    const int port = freePort();
    ModMainCode::resetStartupServices();
    // The window is loaded as Main loads it: on the iPod session, its model read afresh.
    startup_ = std::make_unique<ModMainCode::Startup>();
    startup_->startSessionForTests();
    testing_support::extractDatabase("E:");
    modDB::SongDatabase& database = startup_->session()->database();
    ASSERT_TRUE(modDB::ParseDB(database, database.workFilePath()));
    auto load = [&] {
        QWidget* w = ModMainCode::startupServices().loadMainWindow(*startup_->session());
        window_.reset(qobject_cast<frmMain*>(w));
        EXPECT_TRUE(window_);
        window_->services().endProgram = [] {};
        ModMainCode::setStartPhase(ModMainCode::StartPhase::Finishing);
        window_->findChild<library::LibraryBrowser*>()->requestRefill();
        window_->displayPlaylist(1, 0);
        window_->show();
        // A desktop activates the shown window at once; here its first activation would come
        // whenever events next run, and start the server a second time in the story's middle.
        window_->Form_Activate();
        auto* panel = window_->findChild<frmStreamPanel*>();
        EXPECT_TRUE(panel && waitFor([&] { return !panel->streamListFilling(); }));
        return panel;
    };
    frmStreamPanel* p = load();
    ASSERT_TRUE(p);
    ASSERT_EQ(ui(*window_).grdStream, ui(*p).grdStream);
    ui(*window_).butStream->Click();
    EXPECT_EQ(window_->currentMode(), 6);
    EXPECT_TRUE(p->isVisible());

    // Songs through the grid's context menu entry, one re-ordered by dragging.
    selectSongs({kTrickyTitle, "Ouverture", "Open Skies"});
    ui(*view()).mnuAddToStream->trigger();
    ASSERT_EQ(ui(*p).grdStream->ListItems().Count(), 3);
    ui(*p).grdStream->setSelectedItem(ui(*p).grdStream->ListItems().Item(3));
    dropOn(p, 1);
    const QStringList files = paths(p);
    ASSERT_EQ(QStringList(musicTxt().mid(1)), files);

    // The settings: a free port, a station name with markup characters.
    ui(*p).cmdStreamInfo->click();
    auto* d = streaming::frmStreamInfo::openWindow();
    ASSERT_TRUE(d);
    ui(*d).txtName->setText(QString::fromUtf8("Caf\xC3\xA9 <Radio> & Co"));
    ui(*d).txtPort->setText(QString::number(port));
    ui(*d).cmdOK->click();
    EXPECT_EQ(ui(*p).txtPort->text(), QString::number(port));

    ui(*p).chkStreamAuto->setChecked(true);
    ui(*p).cmdStreamStart->click();
    ASSERT_TRUE(waitFor([&] { return listening(port); })) << "the server does not listen";
    const qint64 pid = p->server().startedPid();
    EXPECT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return ui(*p).lblStreamStatus->text() == "Service is running"; }));
    EXPECT_FALSE(ui(*p).cmdStreamStart->isEnabled());
    EXPECT_TRUE(ui(*p).cmdStreamStop->isEnabled());
    testing_support::saveSnapshot("streaming", window_->grab().toImage(), "stream_running");

    // curl hears exactly these songs in this order. The main program's config.xml asks for no
    // metadata, so the songs are told apart by their own bytes.
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::vector<std::string> songBytes, expectedTitles;
    std::vector<std::size_t> listOrder;
    for (const QString& f : files) {
        songBytes.push_back(testing_support::readFile(*platform::fs::toNative(f.toStdString())));
        const QString name = f.mid(f.lastIndexOf('\\') + 1);
        expectedTitles.push_back(name.left(name.lastIndexOf('.')).toStdString());
        listOrder.push_back(listOrder.size());
    }
    const fs::path capture = dir_.path() / "capture";
    auto listen = [&](bool metadata) {
        std::vector<std::string> argv = {"curl", "-s", "--http0.9", "--max-time", "9"};
        if (metadata) argv.insert(argv.end(), {"-H", "Icy-MetaData: 1"});
        argv.insert(argv.end(), {"-o", capture.string(), url});
        auto r = testing_support::run(argv);
        EXPECT_EQ(r.exitCode, 28) << "stopped by its time limit, the stream being endless";
        return testing_support::readFile(capture);
    };
    const std::string heard = listen(false);
    std::string head;
    titlesInStream(heard, &head);
    EXPECT_NE(head.find("icy-name: Caf\xC3\xA9 <Radio> & Co\r\n"), std::string::npos) << head;
    const auto songsHeard = songsInStream(heard, songBytes);
    EXPECT_GE(songsHeard.size(), files.size() + 1);
    expectRoundInOrder(songsHeard, listOrder);
    auto probe = testing_support::run({"ffprobe", "-v", "error", "-show_entries", "format_tags",
                                       "-of", "default=noprint_wrappers=1", url});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_NE(probe.out.find("TAG:icy-name=Caf\xC3\xA9 <Radio> & Co"), std::string::npos)
        << probe.out;

    // Stop ends the server this window started, and only that one: a server of the same
    // name from elsewhere keeps running.
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::copy_file("/bin/sleep", elsewhere / "brindle");
    const pid_t foreign = ::fork();
    if (foreign == 0) {
        ::execl((elsewhere / "brindle").c_str(), "brindle", "60", nullptr);
        ::_exit(127);
    }
    ui(*p).cmdStreamStop->click();
    EXPECT_FALSE(ui(*p).cmdStreamStart->isEnabled());
    EXPECT_FALSE(ui(*p).cmdStreamStop->isEnabled());
    EXPECT_TRUE(waitFor([&] { return !alive(pid); })) << "the server still runs";
    ASSERT_TRUE(waitFor([&] { return ui(*p).lblStreamStatus->text() == "Service has stopped"; }));
    EXPECT_TRUE(ui(*p).cmdStreamStart->isEnabled());
    EXPECT_FALSE(ui(*p).cmdStreamStop->isEnabled());
    EXPECT_EQ(::waitpid(foreign, nullptr, WNOHANG), 0) << "a server from elsewhere was ended";
    ::kill(foreign, SIGKILL);
    ::waitpid(foreign, nullptr, 0);

    // A server of our program folder started by hand counts as running, and Stop ends it.
    const pid_t byHand = ::fork();
    if (byHand == 0) {
        if (::chdir(ipod_.c_str()) != 0) ::_exit(126);
        const int quiet = ::open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) ::dup2(quiet, fd);
        ::execl((bin_ + "/brindle").c_str(), "brindle", "E:", "E:", nullptr);
        ::_exit(127);
    }
    ASSERT_TRUE(waitFor([&] { return listening(port); })) << "the hand-started server";
    window_->timers().tmrCheckSC->setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return ui(*p).lblStreamStatus->text() == "Service is running"; }));
    EXPECT_TRUE(ui(*p).cmdStreamStop->isEnabled());
    ui(*p).cmdStreamStop->click();
    EXPECT_TRUE(waitFor([&] { return ::waitpid(byHand, nullptr, WNOHANG) == byHand; }))
        << "Stop left the hand-started server running";
    ASSERT_TRUE(waitFor([&] { return ui(*p).lblStreamStatus->text() == "Service has stopped"; }));
    ::kill(byHand, SIGKILL);
    ::waitpid(byHand, nullptr, WNOHANG);

    // Someone else's music.txt: lines naming files outside the iPod, one of them a tagged MP3
    // that the list would otherwise show, and one reaching out through a link.
    std::ofstream(ipod_ / "music.txt", std::ios::binary | std::ios::app)
        << "Z:\\etc\\passwd\r\nF:\\tricky.mp3\r\nE:\\iPod_Control\\Music\\Out\\tricky.mp3\r\n";
    fs::create_directory_symlink(dir_.path() / "songs", ipod_ / "iPod_Control/Music/Out");

    // The next start brings the list back from music.txt and starts the server by itself.
    // This time config.xml asks for metadata, as a station's owner may set it by hand; the
    // list save leaves an existing config.xml alone.
    std::string config = testing_support::readFile(ipod_ / "config.xml");
    config.insert(config.find("</vellory_config>"), "<icy-metaint>8192</icy-metaint>\r\n");
    testing_support::writeFile(ipod_ / "config.xml", config);
    window_->close();
    window_.reset();
    p = load();
    ASSERT_TRUE(p);
    EXPECT_TRUE(ui(*p).chkStreamAuto->Checked());
    EXPECT_EQ(paths(p), files) << "the list shows the iPod's songs only";
    ASSERT_TRUE(waitFor([&] { return listening(port); })) << "no auto start";
    EXPECT_EQ(musicTxt(), QStringList{recLine()} + files) << "the server got what the list shows";
    const qint64 again = p->server().startedPid();
    EXPECT_GT(again, 0);
    ASSERT_TRUE(waitFor([&] { return ui(*p).lblStreamStatus->text() == "Service is running"; }));
    const std::string heardAgain = listen(true);
    EXPECT_EQ(heardAgain.find("root:"), std::string::npos) << "a file of the computer was sent";
    const auto titles = titlesInStream(heardAgain, &head);
    EXPECT_NE(head.find("icy-metaint: 8192\r\n"), std::string::npos) << head;
    EXPECT_GE(titles.size(), files.size() + 1);
    expectRoundInOrder(titles, expectedTitles);
    probe = testing_support::run({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                                  "default=noprint_wrappers=1", url});
    EXPECT_TRUE(std::any_of(expectedTitles.begin(), expectedTitles.end(), [&](const auto& t) {
        return probe.out.find("TAG:StreamTitle=" + t + "\n") != std::string::npos;
    })) << probe.out;
    window_->close();
    EXPECT_TRUE(waitFor([&] { return !alive(again); })) << "the close left the server running";
    EXPECT_TRUE(dialogs_->messages.filter("Please enter").isEmpty());
}

// The server's end is told when it happens, by the process itself: a start that fails shows
// the server's own reason, and a server ended from outside shows stopped without a later look.
TEST_F(StreamPanelTest, TheServersEndIsToldAtOnceWithItsReason) {
    frmStreamPanel* p = plainWindow();
    selectSongs({"Ouverture"});
    ui(*view()).mnuAddToStream->trigger();
    ASSERT_EQ(ui(*p).grdStream->ListItems().Count(), 1);
    const int port = freePort();
    ui(*p).cmdStreamInfo->click();
    auto* d = streaming::frmStreamInfo::openWindow();
    ASSERT_TRUE(d);
    ui(*d).txtPort->setText(QString::number(port));
    ui(*d).cmdOK->click();
    const QString failed = QStringLiteral("Service could not start");

    // Starts that fail, each for a reason the server gives.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    const fs::path config = ipod_ / "config.xml";
    const fs::path realConfig = dir_.path() / "config.xml";
    struct Case {
        const char* what;
        QString reason;
        std::function<void()> undo;
    } cases[] = {
        {"the port taken", QStringLiteral("Address already in use"), [&] { ::close(taken); }},
        {"config.xml a link", QStringLiteral("config.xml not read"),
         [&] {
             fs::remove(config);
             fs::rename(realConfig, config);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reason.startsWith(QStringLiteral("config.xml"))) {
            fs::rename(config, realConfig);
            fs::create_symlink(realConfig, config);
        }
        dialogs_->messages.clear();
        ui(*p).cmdStreamStart->click();
        ASSERT_TRUE(waitFor([&] { return !dialogs_->messages.isEmpty(); })) << "nothing said";
        EXPECT_EQ(ui(*p).lblStreamStatus->text(), failed);
        EXPECT_TRUE(ui(*p).lblStreamStatus->toolTip().contains(c.reason))
            << ui(*p).lblStreamStatus->toolTip().toStdString();
        ASSERT_EQ(dialogs_->messages.size(), 1);
        EXPECT_TRUE(dialogs_->messages[0].contains(c.reason))
            << dialogs_->messages[0].toStdString();
        EXPECT_TRUE(ui(*p).cmdStreamStart->isEnabled());
        EXPECT_FALSE(ui(*p).cmdStreamStop->isEnabled());
        c.undo();
    }

    // Servers that were serving and are ended from outside, politely and not.
    dialogs_->messages.clear();
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        ui(*p).cmdStreamStart->click();
        ASSERT_TRUE(waitFor([&] { return listening(port); })) << "the server does not listen";
        ASSERT_TRUE(
            waitFor([&] { return ui(*p).lblStreamStatus->text() == "Service is running"; }));
        const qint64 pid = p->server().startedPid();
        ASSERT_GT(pid, 0);
        ::kill(static_cast<pid_t>(pid), sig);
        EXPECT_TRUE(waitFor([&] {
            return ui(*p).lblStreamStatus->text() == "Service has stopped";
        })) << ui(*p).lblStreamStatus->text().toStdString();
        EXPECT_TRUE(ui(*p).cmdStreamStart->isEnabled());
        EXPECT_FALSE(ui(*p).cmdStreamStop->isEnabled());
    }
    EXPECT_TRUE(dialogs_->messages.isEmpty()) << dialogs_->messages.join("\n").toStdString();
}

}  // namespace
