#include "main/streaming/frm_stream_panel.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <array>
#include <vector>

#include "audio-info/clsAudioFile.h"
#include "common/globals.h"
#include "common/ini.h"
#include "common/itunes_text.h"
#include "common/name_helpers.h"
#include "common/paths.h"
#include "common/settings_keys.h"
#include "common/whole_file.h"
#include "controls/choice_box.h"
#include "drawn/active_button.h"
#include "main/database/db_globals.h"
#include "main/library/library_browser.h"
#include "main/library/song_rows.h"
#include "main/shell/frm_main.h"
#include "main/shell/frm_message.h"
#include "main/shell/shell_layout.h"
#include "main/streaming/frm_stream_info.h"
#include "main/streaming/stream_files.h"
#include "platform/errors/errors.h"
#include "platform/fs/native_path.h"
#include "platform/net/net.h"
#include "platform/process/process.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

namespace streaming {

namespace {

using platform::ui::ListItem;

const QString kCrLf = QStringLiteral("\r\n");
const QColor kRed(0xFF, 0, 0);
const QColor kGreen(0, 0x80, 0);

using platform::gdi::twipsToWholePixels;

// A blue chevron pointing right, 16 x 16, on a clear background.
QPixmap chevron() {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0, 0, 0xFF));
    g.drawPolygon(QPolygon({{2, 1}, {9, 1}, {15, 8}, {9, 15}, {2, 15}, {8, 8}}));
    return p;
}

void setLabelColour(QLabel* l, const QColor& c) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
}

// The stream's files are on the iPod: written and removed beneath its root, never through a
// link planted under their names.
bool writeWhole(const QString& windowsPath, const QByteArray& bytes) {
    const QString file = platform::fs::nativePath(windowsPath);
    if (file.isEmpty()) return false;
    return !ModMainCode::WriteFileWhole(file.toStdString(), bytes);
}

// Songs dragged from the song grid onto the Stream button join the list.
class SongDropFilter : public QObject {
public:
    SongDropFilter(frmStreamPanel* panel) : QObject(panel), panel_(panel) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        const auto songs = [](const QMimeData* m) {
            return m && m->hasFormat(QString::fromLatin1(library::kSongsMimeType));
        };
        switch (e->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* d = static_cast<QDragMoveEvent*>(e);
                if (!songs(d->mimeData())) return false;
                d->setDropAction(Qt::CopyAction);
                d->accept();
                return true;
            }
            case QEvent::Drop: {
                auto* d = static_cast<QDropEvent*>(e);
                if (!songs(d->mimeData())) return false;
                d->setDropAction(Qt::CopyAction);
                d->accept();
                panel_->mnuAddToStream_Click();
                return true;
            }
            default:
                return false;
        }
    }

private:
    frmStreamPanel* panel_;
};

// What the list's reading needs of a song of the database, copied on the window's thread: the
// reading runs beside it while the database may change.
struct KnownSong {
    QString fileName;
    std::array<QString, 4> fields;  // title, artist, album, genre as stored
};

std::vector<KnownSong> knownSongs(const modDB::SongModel& model) {
    std::vector<KnownSong> out;
    out.reserve(model.songs.size());
    for (size_t i = 1; i < model.songs.size(); ++i) {
        const clsDbSong& song = model.songs[i];
        if (song.FlagDelete || song.FileName.isEmpty()) continue;
        out.push_back({song.FileName, {song.title, song.artist, song.album, song.genre}});
    }
    return out;
}

// The songs of the database by their paths on the iPod as a stream line names them (the
// drive, then the song's path), with the texts the song grid shows for them. A song deleted
// or without a title is not known: its line is read from the file as before.
class ListedSongs {
public:
    ListedSongs(const std::vector<KnownSong>& songs, const QString& drive) : songs_(songs) {
        byLine_.reserve(static_cast<qsizetype>(songs.size()));
        for (size_t i = 0; i < songs.size(); ++i) byLine_.insert(drive + songs[i].fileName, i);
    }
    // Title, artist, album and genre of the song the line names; false when none is known.
    bool texts(const QString& line, std::array<QString, 4>& out) const {
        const auto found = byLine_.constFind(line);
        if (found == byLine_.constEnd()) return false;
        const auto& fields = songs_[*found].fields;
        for (size_t f = 0; f < fields.size(); ++f)
            out[f] = modFindiTunesXML::DecodeNumericEntities(fields[f]);
        return !out[0].isEmpty();
    }

private:
    const std::vector<KnownSong>& songs_;
    QHash<QString, size_t> byLine_;
};

// Whether a list's line names a file inside the iPod's music folder (FolderBounds). The
// folder part of a line is found on this machine once for all its files: a long list names
// tens of thousands of files in a few dozen folders, and finding each line's whole path, letter
// case aside, took the start a second. A file not there as named under its folder is found
// whole, as before.
class ListedFiles {
public:
    explicit ListedFiles(const FolderBounds& music) : music_(music) {}
    bool held(const QString& line) {
        const qsizetype cut = line.lastIndexOf(QLatin1Char('\\'));
        if (cut > 0) {
            const QString folder = line.left(cut);
            auto found = folders_.constFind(folder);
            if (found == folders_.constEnd())
                found = folders_.insert(folder, platform::fs::nativePath(folder));
            if (!found->isEmpty() && music_.holds(*found + QLatin1Char('/') + line.mid(cut + 1)))
                return true;
        }
        return music_.holds(platform::fs::nativePath(line));
    }

private:
    const FolderBounds& music_;
    QHash<QString, QString> folders_;  // a line's folder -> its native path
};

}  // namespace

// The saved list as its reading made it: the rows to show and their titles by titleKey, and
// why the file was not taken in whole (empty when it was, or when there is none).
struct FilledStreamList {
    std::vector<platform::ui::ListRow> rows;
    QSet<QString> keys;
    QString unread;
};

namespace {

// The rows of music.txt on the iPod at `root`: the iPod's own songs only, each with the texts
// the database knows for it, else those of its tags. Touches nothing of a window; ends early,
// with the rows made so far, once `stop` is set.
FilledStreamList readStreamList(const QString& root, const std::vector<KnownSong>& songs,
                                const std::atomic<bool>& stop) {
    FilledStreamList out;
    QString list = root + QStringLiteral("music.txt");
    if (!ModMainCode::PathExists(list)) return out;
    // Read as the save writes it, beneath the iPod's root with no link followed.
    const QString file = platform::fs::nativePath(list);
    if (file.isEmpty()) {
        out.unread = QStringLiteral("its drive is not found on this computer");
        return out;
    }
    const std::optional<QByteArray> bytes =
        ModMainCode::ReadFileWhole(file.toStdString(), &out.unread);
    if (!bytes) return out;
    // No list the save writes holds a zero byte: a file that does was cut short or overwritten
    // (an iPod unplugged while it was written leaves zeros where the text was). The lines
    // that still name songs are shown, but the file is not the list.
    if (bytes->contains('\0'))
        out.unread = QStringLiteral("it is damaged (it holds bytes no stream list holds)");
    const QStringList lines = musicTxtLines(*bytes);
    const ListedSongs known(songs, root.left(2));
    out.rows.reserve(static_cast<size_t>(lines.size()));
    const FolderBounds music(
        platform::fs::nativePath(root + QStringLiteral("\\iPod_Control\\Music")));
    ListedFiles listed(music);
    clsAudioFile tags;
    for (const QString& line : lines) {
        if (stop.load(std::memory_order_relaxed)) break;
        // The list shows the iPod's own songs only: a line naming any other file of the
        // computer is neither read nor shown, and the next save leaves it out. A file held
        // is there: it was resolved to its place.
        if (!listed.held(line)) continue;
        // The song database already holds the tags of the iPod's songs: a file is opened
        // only for a line it does not know, so a long list costs the start no reading.
        std::array<QString, 4> shown;
        if (!known.texts(line, shown)) {
            tags = clsAudioFile();
            tags.LoadInfo(line);
            shown = {tags.title, tags.artist, tags.album, tags.genre};
        }
        if (!takesStreamLine(line, true, shown[0])) continue;
        const int icon = ModMainCode::FileTypeCode(line, QString());
        out.keys.insert(titleKey(shown[0]));
        out.rows.push_back({shown[0], {shown[1], shown[2], shown[3], line}, {}, {}, icon, icon});
    }
    return out;
}

using designed::kept;
using Row = designed::Row<StreamPanelControls>;
using Panel = StreamPanelControls;

// Texts read from the top left, over as many lines as they need.
QLabel* textLabel(QWidget* container) {
    auto* l = new QLabel(container);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}
QWidget* plainText(Panel&, QWidget* container) {
    return textLabel(container);
}
QWidget* portLabel(Panel& p, QWidget* container) {
    auto* l = new QLabel(container);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return p.txtPort = l;
}
QWidget* statusLabel(Panel& p, QWidget* container) {
    QLabel* l = textLabel(container);
    l->setAlignment(Qt::AlignCenter);
    QFont bold = container->font();
    bold.setBold(true);
    l->setFont(bold);
    setLabelColour(l, kRed);
    return p.lblStreamStatus = l;
}
QWidget* addresses(Panel& p, QWidget* container) {
    QLabel* l = textLabel(container);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return p.lblStreamIP = l;
}
QWidget* autoStart(Panel& p, QWidget* container) {
    p.chkStreamAuto = new CheckBox_Zol(container);
    p.chkStreamAuto->setCaption(QStringLiteral("Auto start service"));
    return p.chkStreamAuto;
}

// The panel's designed controls, in twips inside the panel.
const Row kControls[] = {
    {{"Label11(0)",
      {120, 120, 2055, 1140},
      "Add songs and click Start to stream music. Click 'Edit stream info' to change Listen port "
      "and streaming server info."},
     plainText},
    {{"Label10(0)", {120, 1320, 900, 225}, "Port"}, plainText},
    {{"txtPort", {1020, 1320, 1155, 225}, "5555"}, portLabel},
    {{"Label11(1)",
      {120, 1620, 2055, 1140},
      "From the music list, select/drag and drop music onto 'Steam' in Lyrabox panel. Restart "
      "service after changes."},
     plainText},
    {{"lblStreamStatus", {120, 2820, 2055, 255}, "Service is stopped"}, statusLabel},
    {{"cmdStreamStart",
      {120, 3180, 990, 420},
      "Start",
      "Start streaming servers and listen for clients"},
     kept<&Panel::cmdStreamStart>},
    {{"cmdStreamStop",
      {1185, 3180, 990, 420},
      "Stop",
      "Stop service and disconnect any connected clients"},
     kept<&Panel::cmdStreamStop>},
    {{"cmdStreamInfo", {120, 3690, 2055, 420}, "Edit Stream info", "Edit service information"},
     kept<&Panel::cmdStreamInfo>},
    {{"chkStreamAuto",
      {120, 4200, 2055, 285},
      "",
      "Tick this box if you want the service to auto start when you start Mellowin"},
     autoStart},
    {{"Label11(2)",
      {120, 4620, 2055, 840},
      "Configure your clients to open this URL to listen to your music stream"},
     plainText},
    {{"lblStreamIP", {120, 5520, 2055, 1500}, "http://127.0.0.1:5555"}, addresses},
};

}  // namespace

frmStreamPanel::frmStreamPanel(frmMain& window, library::LibraryBrowser& music, QWidget* parent)
    : QWidget(parent), window_(window), music_(music), ipod_(window.ipod()) {
    setObjectName(QStringLiteral("picStream"));
    buildControls();
    window.installEventFilter(this);
    // The server's end is told when it happens: a start that failed or a server ended from
    // outside does not show "running" until the next look.
    server_.setOnEnded([this](const QString& failure) {
        serverFailure_ = failure;
        tmrCheckSC_Timer();
        if (!failure.isEmpty()) tellStartFailure();
    });
}

frmStreamPanel::~frmStreamPanel() {
    // The list's reading touches nothing of the panel but its stop flag and pause.
    stopFill_ = true;
    fill_.join();
}

void frmStreamPanel::buildControls() {
    designed::build<StreamPanelControls>(*this, this, kControls);
    // The buttons go through the window's hooks, so whoever owns them there is asked.
    connect(cmdStreamStart, &QPushButton::clicked, this, [this] {
        if (window_.hooks().cmdStreamStart_Click) window_.hooks().cmdStreamStart_Click();
    });
    connect(cmdStreamStop, &QPushButton::clicked, this, [this] {
        if (window_.hooks().cmdStreamStop_Click) window_.hooks().cmdStreamStop_Click();
    });
    connect(cmdStreamInfo, &QPushButton::clicked, this, &frmStreamPanel::cmdStreamInfo_Click);

    grdStream = new platform::ui::ListView(nullptr);
    grdStream->setObjectName(QStringLiteral("grdStream"));
    grdStream->setMultiSelect(true);
    grdStream->setView(platform::ui::lvwReport);
    grdStream->setSorted(false);
    auto& cols = grdStream->ColumnHeaders();
    cols.Add(0, {}, QStringLiteral("Title"), 3000);
    cols.Add(0, {}, QStringLiteral("Artist"), 3000);
    cols.Add(0, {}, QStringLiteral("Album"), 3000);
    cols.Add(0, {}, QStringLiteral("Genre"), 1000);
    cols.Add(0, {}, QStringLiteral("Filename"), 1);
    grdStream->setOLEDragMode(platform::ui::ccOLEDragAutomatic);
    grdStream->setOLEDropMode(platform::ui::ccOLEDropManual);
    connect(grdStream, &platform::ui::ListView::KeyPress, this,
            &frmStreamPanel::grdStream_KeyPress);
    connect(grdStream, &platform::ui::ListView::KeyUp, this,
            [this](short& key, short shift) { grdStream_KeyUp(key, shift); });
    connect(grdStream, &platform::ui::ListView::MouseDown, this,
            &frmStreamPanel::grdStream_MouseDown);
    connect(grdStream, &platform::ui::ListView::MouseMove, this,
            &frmStreamPanel::grdStream_MouseMove);
    connect(grdStream, &platform::ui::ListView::OLEStartDrag, this,
            &frmStreamPanel::grdStream_OLEStartDrag);
    connect(grdStream, &platform::ui::ListView::OLEDragOver, this,
            &frmStreamPanel::grdStream_OLEDragOver);
    connect(grdStream, &platform::ui::ListView::OLEDragDrop, this,
            &frmStreamPanel::grdStream_OLEDragDrop);
    connect(grdStream, &platform::ui::ListView::OLECompleteDrag, this,
            &frmStreamPanel::grdStream_OLECompleteDrag);

    mnuOther = new QMenu(QStringLiteral("menuOther"), this);
    mnuRemoveSelected = mnuOther->addAction(QStringLiteral("&Remove select files"), this,
                                            &frmStreamPanel::mnuRemoveSelected_Click);
    mnuEditSong = mnuOther->addAction(QStringLiteral("&Edit Song description"));
    mnuEditSong->setVisible(false);

    dropMarker = new QLabel(&window_);
    dropMarker->setObjectName(QStringLiteral("streamDropMarker"));
    dropMarker->setPixmap(chevron());
    dropMarker->setFixedSize(16, 16);
    dropMarker->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropMarker->hide();

    lblStreamFilling =
        new QLabel(QStringLiteral("Reading the stream list..."), grdStream->viewport());
    lblStreamFilling->setObjectName(QStringLiteral("lblStreamFilling"));
    lblStreamFilling->setAlignment(Qt::AlignCenter);
    lblStreamFilling->setAutoFillBackground(true);
    lblStreamFilling->setAttribute(Qt::WA_TransparentForMouseEvents);
    lblStreamFilling->hide();
    grdStream->viewport()->installEventFilter(this);
}

QString frmStreamPanel::iPodFile(const char* name) const {
    return ipod_.root + QString::fromLatin1(name);
}

void frmStreamPanel::armStatusCheck() {
    window_.timers().tmrCheckSC->setEnabled(true);
}

// ---------------------------------------------------------------- the list

void frmStreamPanel::ResetStream() {
    mStreamTitles.clear();
    mStreamKeys.clear();
    auto& items = grdStream->ListItems();
    for (int i = items.Count(); i >= 1; --i) {
        const QString title = items.Item(i).Text().trimmed();
        mStreamTitles << title;
        mStreamKeys.insert(titleKey(title));
    }
}

void frmStreamPanel::mnuAddToStream_Click() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.mnuAddToStream_Click"));
    QString report = QStringLiteral("Only MP3's can be added for streaming.") + kCrLf + kCrLf;
    bool refused = false;
    ResetStream();
    auto* model = &music_.gridModel();
    const auto selected = music_.selectedRows();
    const int count = model->rowCount();
    const QString drive = ipod_.root.left(2);
    // The new rows join the list at once after the visit: a selection of every song is one
    // change of the list, not one per song.
    std::vector<platform::ui::ListRow> added;
    bool visited = false;
    for (int i = 0; i < count && i < static_cast<int>(selected.size()); ++i) {
        if (!selected[static_cast<size_t>(i)]) continue;
        visited = true;
        proc.step(10, [&] {
            const library::SongRows& rows = model->rows();
            const auto at = static_cast<size_t>(i);
            const QString file = rows.cell(at, library::colFilename);
            const QString title = rows.cell(at, library::colTitle);
            if (refusedForStreaming(file)) {
                refused = true;
                report += QStringLiteral("Song: ") + title +
                          QStringLiteral(" not type to stream, not added.") + kCrLf;
                return;
            }
            // Whole titles are compared: "Road" is not in the list because "Open Road" is.
            QString key = titleKey(title);
            if (mStreamKeys.contains(key)) return;
            const int icon = ModMainCode::FileTypeCode(file, file);
            added.push_back({title,
                             {rows.cell(at, library::colArtist), rows.cell(at, library::colAlbum),
                              rows.cell(at, library::colGenre), drive + file},
                             {},
                             {},
                             icon,
                             icon});
            mStreamKeys.insert(std::move(key));
            mStreamTitles << title.trimmed();
        });
    }
    proc.step(12, [&] { grdStream->ListItems().AddRows(std::move(added)); });
    // Every row visited is deselected, whatever became of it.
    if (visited) music_.clearSelection();
    window_.unsetCursor();
    if (refused) {
        proc.step(20, [&] {
            frmMessage& m = frmMessage::instance();
            QFont f = m.textBox()->font();
            f.setBold(false);
            f.setPointSize(8);
            m.textBox()->setFont(f);
            m.setText(report);
            m.show();
        });
    }
    armStatusCheck();
    if (grdStream->ListItems().Count() > 0) cmdStreamSave_Click();
    music_.focusGrid();
}

void frmStreamPanel::grdStream_KeyPress(short& KeyAscii) {
    if (KeyAscii == 1) grdStream->SelectAll(true);
}

void frmStreamPanel::grdStream_KeyUp(short KeyCode, short Shift) {
    Q_UNUSED(Shift);
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.grdStream_KeyUp"));
    if (KeyCode == 46) proc.step(2, [&] { grdStream->ListItems().RemoveSelected(); });
    cmdStreamSave_Click();
}

void frmStreamPanel::grdStream_MouseDown(short Button, short Shift, float x, float y) {
    Q_UNUSED(Shift);
    Q_UNUSED(x);
    Q_UNUSED(y);
    if (Button == 2) mnuOther->popup(QCursor::pos());
}

void frmStreamPanel::grdStream_MouseMove(short, short, float, float) {
    window_.unsetCursor();
}

void frmStreamPanel::mnuRemoveSelected_Click() {
    grdStream_KeyUp(46, 0);
}

void frmStreamPanel::CleanStream() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.CleanStream"));
    // The saved rows are not in yet: the clean-up is made on the whole list once they are.
    if (filling_) {
        cleanAfterFill_ = true;
        return;
    }
    auto& items = grdStream->ListItems();
    for (int i = items.Count(); i >= 1; --i) {
        proc.step(2, [&] {
            QString path = items.Item(i).SubItems(4);
            if (!ModMainCode::PathExists(path)) items.Remove(i);
        });
    }
    ResetStream();
}

QString frmStreamPanel::unreadListAsideName() const {
    QString aside = iPodFile("music.unread.txt");
    for (int n = 2; ModMainCode::PathExists(aside); ++n)
        aside = iPodFile("music.unread-") + QString::number(n) + QStringLiteral(".txt");
    return aside;
}

void frmStreamPanel::tellListUnread() {
    platform::ui::MsgBox(
        QStringLiteral("The stream list on the iPod, %1, could not be read: %2.\r\n\r\nThe file "
                       "is left as it is. When the stream list is next changed, this file is "
                       "first kept beside the new list as %3, so none of its songs are lost.")
            .arg(iPodFile("music.txt"), unreadList_, unreadListAsideName()),
        platform::ui::mb::Exclamation);
}

bool frmStreamPanel::keepUnreadListAside() {
    if (unreadList_.isEmpty()) return true;
    QString list = iPodFile("music.txt");
    // Gone meanwhile: there is nothing left to replace.
    if (!ModMainCode::PathExists(list)) {
        unreadList_.clear();
        return true;
    }
    const QString aside = unreadListAsideName();
    const QString from = platform::fs::nativePath(list), to = platform::fs::nativePath(aside);
    std::optional<QString> failure;
    if (from.isEmpty() || to.isEmpty())
        failure = QStringLiteral("the iPod's drive is not found on this computer");
    else
        failure = ModMainCode::MoveFileAside(from.toStdString(), to.toStdString());
    if (failure) {
        platform::ui::MsgBox(
            QStringLiteral("The stream list was not saved: %1, which could not be read, is "
                           "kept before a new list replaces it, and it could not be moved to "
                           "%2.\r\n%3\r\n\r\nThe list shown stays as it is and is saved "
                           "with its next change.")
                .arg(list, aside, *failure),
            platform::ui::mb::Exclamation);
        return false;
    }
    unreadList_.clear();
    return true;
}

bool frmStreamPanel::cmdStreamSave_Click() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.cmdStreamSave_Click"));
    // Every save of the list comes here. While the saved list is still being read the list
    // shown is a part of it at most: written now, that part would replace the whole. The save
    // is made once the list is in.
    if (filling_) {
        saveAfterFill_ = true;
        return false;
    }
    const auto remove = [this](const char* name) {
        const QString file = platform::fs::nativePath(iPodFile(name));
        if (!file.isEmpty()) ModMainCode::RemoveFile(file.toStdString());
    };
    remove("Stream.bin");
    // A list on the iPod that was never read in is replaced by no save, an empty list's
    // included: it is kept aside first, or the save is not made.
    if (!keepUnreadListAside()) return false;
    auto& items = grdStream->ListItems();
    // A list with rows replaces music.txt whole, in one step: taken away first, the file
    // would be missing to a server starting meanwhile, and lost when the write then fails.
    if (items.Count() == 0) {
        remove("music.txt");
        return true;
    }
    proc.step(6, [&] {
        QString config = iPodFile("config.xml");
        if (ModMainCode::PathExists(config)) return;
        Ambertrail::INI ini;
        ini.setFileName(iPodFile("Mellowin.ini"));
        const auto read = [&](const settings::Key& key) -> std::optional<QString> {
            QString v;
            if (ini.ReadValue(key.section(), key.key(), v)) return v;
            return std::nullopt;
        };
        const auto name = read(settings::kStreamName);
        const auto url = read(settings::kStreamUrl);
        const auto genre = read(settings::kStreamGenre);
        const auto bitrate = read(settings::kStreamBitrate);
        const auto port = read(settings::kStreamPort);
        if (!writeWhole(config, configXml(settingsForListSave(name, url, genre, bitrate, port))))
            throw std::runtime_error("Path/File access error");
    });
    bool written = false;
    proc.step(12, [&] {
        if (ipod_.root.trimmed().isEmpty()) throw std::runtime_error("Path not found");
        QStringList paths;
        for (int i = 1; i <= items.Count(); ++i) paths << items.Item(i).SubItems(4);
        QStringList skipped;
        const QByteArray bytes =
            musicTxt(recMp3Line(platform::process::programFolder()), paths, &skipped);
        if (!writeWhole(iPodFile("music.txt"), bytes))
            throw std::runtime_error("Path/File access error");
        written = true;
        if (!skipped.isEmpty())
            throw std::runtime_error("A song's path holds a line break and was left out");
    });
    armStatusCheck();
    return written;
}

void frmStreamPanel::StreamLoad() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.StreamLoad"),
                                     platform::errors::Procedure::Mode::Silent);
    // A reading still going is of the list this one replaces. The rows shown meanwhile are
    // songs added since it began, not saved yet: they follow the list read now as they would
    // have followed that one, and what was asked of the list waits for this reading instead.
    const bool addedMeanwhile = filling_;
    stopFill_ = true;
    fill_.join();
    stopFill_ = false;
    filling_ = false;
    grdStream->setSorted(false);
    if (!addedMeanwhile) {
        saveAfterFill_ = startAfterFill_ = cleanAfterFill_ = false;
        grdStream->ListItems().Clear();
    }
    fillBeforeActivation_ = (addedMeanwhile && fillBeforeActivation_) || !window_.activatedOnce();
    // Known again by this reading: until it ends, no save is made.
    unreadList_.clear();
    proc.step(2, [&] {
        // Reading, checking and making the rows of a long list takes seconds: done beside the
        // window's thread, the window takes input at once, and the rows join in one change.
        // Without a saved list there is nothing to read, and the songs are not copied for it.
        QString list = iPodFile("music.txt");
        if (!ModMainCode::PathExists(list)) return;
        filled_ = std::make_shared<FilledStreamList>();
        filling_ = fill_.start(
            [this, root = ipod_.root, saved = filled_,
             songs = knownSongs(window_.songModel())]() -> platform::process::WorkerThread::Then {
                // A list that cannot be read shows empty; the panel says why, and keeps the
                // file from being replaced unseen.
                try {
                    *saved = readStreamList(root, songs, stopFill_);
                } catch (const std::exception& e) {
                    *saved = {};
                    saved->unread = QString::fromUtf8(e.what());
                } catch (...) {
                    *saved = {};
                    saved->unread = QStringLiteral("its reading failed");
                }
                if (fillPause_) fillPause_();
                return [this] { streamListFilled(); };
            });
    });
    showFilling(filling_);
    // No list to read after all: what waited for one is done on the rows there are.
    if (!filling_ && addedMeanwhile) {
        filled_ = std::make_shared<FilledStreamList>();
        streamListFilled();
    }
    lblStreamIP->clear();
    proc.step(8, [&] {
        lblStreamIP->setText(listenAddressText(platform::net::enabledAdapters(), txtPort->text()));
    });
    if (lblStreamIP->text().trimmed().isEmpty()) {
        lblStreamIP->setText(QStringLiteral("No network found"));
        setLabelColour(lblStreamIP, kRed);
        QFont f = lblStreamIP->font();
        f.setBold(true);
        lblStreamIP->setFont(f);
    }
}

void frmStreamPanel::finishFill() {
    if (!filling_) return;
    fill_.join();
    streamListFilled();
}

void frmStreamPanel::streamListFilled() {
    FilledStreamList& saved = *filled_;
    filling_ = false;
    showFilling(false);
    auto& items = grdStream->ListItems();
    // Songs added while the list was read follow the saved ones, a title already saved left
    // out: the add compared them with a part of the list only.
    std::vector<platform::ui::ListRow> rows = std::move(saved.rows);
    if (items.Count() > 0) {
        for (int i = 1; i <= items.Count(); ++i) {
            const ListItem added = items.Item(i);
            if (saved.keys.contains(titleKey(added.Text()))) continue;
            QStringList cells;
            for (int s = 1; s <= 4; ++s) cells << added.SubItems(s);
            rows.push_back(
                {added.Text(), cells, added.Key(), added.Tag(), added.Icon(), added.SmallIcon()});
        }
        mDragItem = {};
        items.Clear();
    }
    items.AddRows(std::move(rows));
    unreadList_ = saved.unread;
    if (!unreadList_.isEmpty()) tellListUnread();
    if (cleanAfterFill_) CleanStream();
    if (saveAfterFill_ && items.Count() > 0) cmdStreamSave_Click();
    // The window's first activation starts the server on a list with rows; one that came
    // while the list was read saw it empty.
    const bool autoStart =
        fillBeforeActivation_ && window_.activatedOnce() && chkStreamAuto->Checked();
    if ((startAfterFill_ || autoStart) && items.Count() >= 1 &&
        window_.hooks().cmdStreamStart_Click)
        window_.hooks().cmdStreamStart_Click();
    saveAfterFill_ = startAfterFill_ = cleanAfterFill_ = false;
    armStatusCheck();
}

void frmStreamPanel::showFilling(bool filling) {
    if (filling) placeFillingNote();
    lblStreamFilling->setVisible(filling);
}

// Along the list's foot, below any rows added meanwhile, whatever size the list takes.
void frmStreamPanel::placeFillingNote() {
    const QRect area = grdStream->viewport()->rect();
    const int height = lblStreamFilling->sizeHint().height() + 8;
    lblStreamFilling->setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
}

bool frmStreamPanel::eventFilter(QObject* watched, QEvent* e) {
    if (watched == grdStream->viewport() && e->type() == QEvent::Resize) placeFillingNote();
    // Songs added while the list is read are saved with it: a close meanwhile waits for the
    // reading rather than leave them unsaved.
    if (watched == &window_ && e->type() == QEvent::Close && saveAfterFill_) finishFill();
    return QWidget::eventFilter(watched, e);
}

// ---------------------------------------------------------------- the server

void frmStreamPanel::cmdStreamStart_Click() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.cmdStreamStart_Click"));
    cmdStreamStart->setEnabled(false);
    cmdStreamStop->setEnabled(false);
    // The server reads music.txt as the list saves it: it starts once the list is in.
    if (filling_) {
        startAfterFill_ = true;
        return;
    }
    if (!validTcpPort(txtPort->text())) {
        platform::ui::MsgBox(QStringLiteral("Please enter a valid port."));
        return;
    }
    if (grdStream->ListItems().Count() == 0) {
        platform::ui::MsgBox(
            QStringLiteral("Drag music files from the Music tab to the Stream option in the "
                           "Lyrabox window first."));
        return;
    }
    // The server gets the list as shown, never lines of music.txt the list left out: when
    // the list could not be saved (the save has said why), the file there is not started on.
    if (!cmdStreamSave_Click()) {
        armStatusCheck();
        return;
    }
    const QFileInfo list(platform::fs::nativePath(iPodFile("music.txt")));
    if (!list.isFile() || list.size() == 0) {
        platform::ui::MsgBox(
            QStringLiteral("The Streaming song list is missing or not saved. Check available "
                           "space on the iPod and make sure songs are added to the stream list."));
        return;
    }
    const QFileInfo config(platform::fs::nativePath(iPodFile("config.xml")));
    if (!config.isFile() || config.size() < 10) {
        platform::ui::MsgBox(
            QStringLiteral("Unable to build the stream configuration file. . Check available "
                           "space on the iPod."));
    } else if (server_.startedPid() == 0) {
        serverFailure_.clear();
        proc.step(12, [&] {
            QString why;
            if (!server_.start(ipod_.root, &why)) serverFailure_ = why;
        });
        if (!serverFailure_.isEmpty()) {
            tmrCheckSC_Timer();
            tellStartFailure();
            return;
        }
    }
    armStatusCheck();
}

void frmStreamPanel::cmdStreamStop_Click() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.cmdStreamStop_Click"));
    cmdStreamStart->setEnabled(false);
    cmdStreamStop->setEnabled(false);
    proc.step(4, [&] { server_.stop(); });
    armStatusCheck();
}

void frmStreamPanel::tmrCheckSC_Timer() {
    window_.timers().tmrCheckSC->setEnabled(false);
    if (server_.isRunning()) {
        lblStreamStatus->setText(QStringLiteral("Service is running"));
        lblStreamStatus->setToolTip({});
        setLabelColour(lblStreamStatus, kGreen);
        cmdStreamStart->setEnabled(false);
        cmdStreamStop->setEnabled(true);
    } else {
        cmdStreamStop->setEnabled(false);
        lblStreamStatus->setText(serverFailure_.isEmpty()
                                     ? QStringLiteral("Service has stopped")
                                     : QStringLiteral("Service could not start"));
        lblStreamStatus->setToolTip(serverFailure_);
        setLabelColour(lblStreamStatus, kRed);
        if (grdStream->ListItems().Count() >= 1 && !filling_) cmdStreamStart->setEnabled(true);
    }
}

void frmStreamPanel::tellStartFailure() {
    platform::ui::MsgBox(
        QStringLiteral("The streaming server could not start: %1").arg(serverFailure_),
        platform::ui::mb::Exclamation);
}

void frmStreamPanel::cmdStreamInfo_Click() {
    QPointer<QLabel> port = txtPort;
    frmStreamInfo::showWindow(ipod_, [port](const QString& text) {
        if (port) port->setText(text);
    });
}

// ---------------------------------------------------------------- re-ordering

void frmStreamPanel::grdStream_OLEStartDrag(platform::ui::DataObject& Data, int& AllowedEffects) {
    Q_UNUSED(Data);
    Q_UNUSED(AllowedEffects);
    dragFromList_ = true;
    if (grdStream->ListItems().Count() < 2) return;
    mDragItem = grdStream->SelectedItem();
}

void frmStreamPanel::grdStream_OLEDragOver(platform::ui::DataObject& Data, int& Effect, short,
                                           short, float x, float y, short State) {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.grdStream_OLEDragOver"));
    // Songs from the song grid may be dropped here too; they join the list at its end.
    if (Data.GetFormat(platform::ui::vbCFText) == false && !dragFromList_) {
        Effect = platform::ui::vbDropEffectCopy;
        return;
    }
    if (State == platform::ui::vbLeave) {
        dropMarker->hide();
        return;
    }
    if (!dragFromList_) {
        Effect = platform::ui::vbDropEffectNone;
        return;
    }
    auto& items = grdStream->ListItems();
    if (items.Count() < 2) return;
    proc.step(4, [&] {
        if (y <= 100)
            grdStream->ScrollLines(-1);
        else if (y >= platform::gdi::pixelsToTwips(grdStream->height()) - 100)
            grdStream->ScrollLines(1);
    });
    proc.step(6, [&] {
        const ListItem hit = grdStream->HitTest(x, y);
        QRect row;
        int markerY = 0;
        if (hit) {
            row = grdStream->ItemRect(hit.Index());
            markerY = row.top();
        } else {
            row = grdStream->ItemRect(items.Count());
            const int pointer = twipsToWholePixels(y);
            if (row.isNull() || row.top() >= pointer) return;
            markerY = row.bottom() + 1;
        }
        // The marker's point lies on the line where the row will land.
        const QPoint at = grdStream->mapTo(&window_, QPoint(0, markerY));
        if (at.y() == mDropMarkerY && dropMarker->isVisible()) return;
        mDropMarkerY = at.y();
        dropMarker->move(at.x() - 16 < 0 ? 0 : at.x() - 16, at.y() - 8);
        dropMarker->raise();
        dropMarker->show();
    });
}

void frmStreamPanel::moveDraggedRowBefore(int target) {
    auto& items = grdStream->ListItems();
    const ListItem dragged = mDragItem;
    ListItem copy = items.Add(target, {}, dragged.Text(), dragged.Icon(), dragged.SmallIcon());
    for (int s = 1; s <= 4; ++s) copy.setSubItems(s, dragged.SubItems(s));
    grdStream->SelectAll(false);
    copy.setSelected(true);
    items.Remove(dragged);
    mDragItem = copy;
}

void frmStreamPanel::grdStream_OLEDragDrop(platform::ui::DataObject& Data, int& Effect, short,
                                           short, float x, float y) {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.grdStream_OLEDragDrop"));
    dropMarker->hide();
    if (!dragFromList_) {
        // Not a row of this list: songs from the song grid are added, anything else ignored.
        if (!Data.GetFormat(platform::ui::vbCFText)) {
            Effect = platform::ui::vbDropEffectCopy;
            mnuAddToStream_Click();
        } else {
            Effect = platform::ui::vbDropEffectNone;
        }
        return;
    }
    auto& items = grdStream->ListItems();
    if (items.Count() < 2) return;
    proc.step(4, [&] {
        if (!mDragItem) return;
        const ListItem hit = grdStream->HitTest(x, y);
        if (hit) {
            if (hit == mDragItem) return;
            moveDraggedRowBefore(hit.Index());
        } else {
            const QRect last = grdStream->ItemRect(items.Count());
            const int pointer = twipsToWholePixels(y);
            if (!last.isNull() && pointer > last.top()) moveDraggedRowBefore(0);
        }
    });
    Effect = platform::ui::vbDropEffectMove;
    cmdStreamSave_Click();
}

void frmStreamPanel::grdStream_OLECompleteDrag(int& Effect) {
    Q_UNUSED(Effect);
    dragFromList_ = false;
    dropMarker->hide();
    window_.update();
}

// ---------------------------------------------------------------- the window

frmStreamPanel* PlugStreamPanel(frmMain& window, library::LibraryBrowser& music) {
    auto* panel = new frmStreamPanel(window, music, &window);
    window.plugList(window.streamControls().grdStream, panel->grdStream);
    window.plugPanel(window.streamControls().picStream, panel);
    auto& h = window.hooks();
    h.StreamLoad = [panel] { panel->StreamLoad(); };
    h.cmdStreamStart_Click = [panel] { panel->cmdStreamStart_Click(); };
    h.cmdStreamStop_Click = [panel] { panel->cmdStreamStop_Click(); };
    QObject::connect(window.timers().tmrCheckSC, &platform::ui::IntervalTimer::Timer, panel,
                     &frmStreamPanel::tmrCheckSC_Timer);
    music.hooks().addToStream = [panel] { panel->mnuAddToStream_Click(); };
    music.hooks().cleanStream = [panel] {
        if (panel->grdStream->ListItems().Count() > 0) panel->CleanStream();
    };
    if (QWidget* button = window.modeButtonControls().butStream) {
        button->setAcceptDrops(true);
        button->installEventFilter(new SongDropFilter(panel));
    }
    return panel;
}

}  // namespace streaming
