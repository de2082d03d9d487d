/*
 * Lists the tracks of the CD in the chosen drive, names them from an online lookup and runs the
 * rip through a RipJob. A drive choice, a refresh or a newly reported disc fills the list from the
 * disc and requests the album information; the answer sets the hidden album labels and fills the
 * list again with names. cmdRipCD_Click copies list and labels into the job's inputs, the job
 * reports back through the hooks from ripHooks, and ripFinished gives the window back.
 * wireControls must have found both the player and the recorder before a job exists. The flags
 * cdInfoKnown_, mTrackRipping, importRunning_ and mRipRunning keep disc events and the run from
 * disturbing each other.
 */
#include "main/ripping/frm_rip_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "common/globals.h"
#include "common/jpeg_saving.h"
#include "common/settings_keys.h"
#include "controls/choice_box.h"
#include "drawn/active_button.h"
#include "drawn/xp_progress_bar.h"
#include "main/database/db_globals.h"
#include "main/importing/frm_import_panel.h"
#include "main/jobs/burn_panel.h"
#include "main/jobs/disc_dialogs.h"
#include "main/ripping/frm_change_album_details.h"
#include "main/ripping/rip_rules.h"
#include "main/shell/frm_main.h"
#include "platform/fs/fs.h"
#include "platform/media/player.h"
#include "platform/media/recorder.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/control_support/control_support.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"

using namespace ripping;

namespace {

const QString kProgram = QStringLiteral("Mellowin");

// Columns of grdRipCD: the item text and its sub-items.
enum Column { cIndex = 0, cDuration, cTitle, cPath, cArtist, cAlbum, cYear, cGenre, cComments };

bool sameText(const QString& a, const char* b) {
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

using designed::kept;
using designed::keptAt;
using designed::unkept;
using Row = designed::Row<RipPanelControls>;
using Panel = RipPanelControls;

// The designed panel, in twips inside picRipCD, in the order its controls stack and take the
// focus. The album fields at its corner are hidden labels the listing, the dialog and the rip
// share.
const Row kRipPanel[] = {
    {{"Label8(0)", {120, 150, 2055, 225}, "CD drive"}, unkept<QLabel>},
    {{"ComboCDPlayers", {120, 390, 2055, 315}}, kept<&Panel::ComboCDPlayers>},
    {{"Label8(1)", {120, 780, 2055, 225}, "Rip to"}, unkept<QLabel>},
    {{"opCDrecordType(0)", {120, 1020, 680, 285}, "AAC"}, keptAt<&Panel::opCDrecordType, 0>},
    {{"opCDrecordType(1)", {820, 1020, 680, 285}, "MP3"}, keptAt<&Panel::opCDrecordType, 1>},
    {{"opCDrecordType(2)", {1520, 1020, 680, 285}, "WAV"}, keptAt<&Panel::opCDrecordType, 2>},
    {{"Label8(2)", {120, 1380, 2055, 225}, "Quality"}, unkept<QLabel>},
    {{"cboRipCDoptions", {120, 1620, 2055, 315}, "", "Set quality of track to be created"},
     kept<&Panel::cboRipCDoptions>},
    {{"Label8(3)", {120, 2040, 2055, 225}, "Import to playlist"}, unkept<QLabel>},
    {{"cboCDplaylist", {120, 2280, 2055, 315}}, kept<&Panel::cboCDplaylist>},
    {{"Label8(4)", {120, 2700, 2055, 225}, "or enter new playlist"}, unkept<QLabel>},
    {{"txtCDplaylist", {120, 2940, 2055, 315}}, kept<&Panel::txtCDplaylist>},
    {{"chkEjectRipCd", {120, 3360, 2055, 285}, "Eject CD after Rip"}, kept<&Panel::chkEjectRipCd>},
    {{"cmdRipCD", {120, 3720, 2055, 420}, "Rip CD", "Start CD read process"},
     kept<&Panel::cmdRipCD>},
    {{"cmdEditRipCD",
      {120, 4200, 2055, 420},
      "Change details",
      "Change details of CD information including track names"},
     kept<&Panel::cmdEditRipCD>},
    {{"cmdRefreshCD1", {120, 4680, 2055, 420}, "Refresh tracks"}, kept<&Panel::cmdRefreshCD1>},
    {{"cmdOpenCD", {120, 5160, 990, 315}, "Open", nullptr, false}, kept<&Panel::cmdOpenCD>},
    {{"cmdCloseCD", {1185, 5160, 990, 315}, "Close", nullptr, false}, kept<&Panel::cmdCloseCD>},
    {{"progRipProgress", {120, 5220, 2055, 240}, "", "Progress of track being read"},
     kept<&Panel::progRipProgress>},
    {{"progRipTotal", {120, 5520, 2055, 240}, "", "Progress of entire CD being read"},
     kept<&Panel::progRipTotal>},
    {{"picAlbumCover", {250, 5880, 1780, 1780}, "", nullptr, false}, kept<&Panel::picAlbumCover>},
    {{"picRipCDcover", {180, 5880, 1935, 1815}, "", nullptr, false}, kept<&Panel::picRipCDcover>},
    {{"LabelAuthor", {0, 0, 10, 10}, "No information.", nullptr, false}, kept<&Panel::LabelAuthor>},
    {{"LabelAlbumTitle", {0, 0, 10, 10}, "No information.", nullptr, false},
     kept<&Panel::LabelAlbumTitle>},
    {{"LabelGenre", {0, 0, 10, 10}, "No information.", nullptr, false}, kept<&Panel::LabelGenre>},
    {{"LabelYear", {0, 0, 10, 10}, "2000", nullptr, false}, kept<&Panel::LabelYear>},
    {{"LabelComment", {0, 0, 10, 10}, "", nullptr, false}, kept<&Panel::LabelComment>},
};

// A picture of the tree image list: a small disc, coloured by what the row is doing.
QPixmap rowPicture(const QColor& colour) {
    // A new pixmap has undefined content, so it is made transparent before the disc is painted;
    // otherwise the corners would show whatever was there.
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(colour);
    g.setPen(colour.darker(150));
    g.drawEllipse(1, 1, 14, 14);
    g.setBrush(Qt::white);
    g.drawEllipse(6, 6, 4, 4);
    return p;
}

}  // namespace

frmRipPanel::frmRipPanel(frmMain& window, QWidget* parent)
    : QWidget(parent),
      window_(window),
      ui_(window.ripControls()),
      modes_(window.modeButtonControls()),
      model_(window.songModel()) {
    setObjectName(QStringLiteral("picRipCD"));
    platform::ui::setColours(this, QPalette::Window, QColor(0xF5, 0xF6, 0xFA));

    // Pictures 20 (listed), 21 (imported), 23 (failed), 26 (ripping) and 27 (ripped).
    for (int i = 1; i <= 27; ++i) {
        // Rows refer to pictures by their position in the list, so the unused numbers get a grey
        // disc to keep 20 to 27 in their places.
        QColor c = Qt::lightGray;
        if (i == 20) c = QColor(70, 110, 200);
        if (i == 21) c = QColor(60, 170, 80);
        if (i == 23) c = QColor(210, 50, 50);
        if (i == 26) c = QColor(240, 170, 30);
        if (i == 27) c = QColor(40, 140, 60);
        imlTree.Add(rowPicture(c));
    }

    // The list gets no parent here. PlugRipPanel passes it to the window separately from the
    // panel.
    grdRipCD = new platform::ui::ListView();
    grdRipCD->setObjectName(QStringLiteral("grdRipCD"));
    grdRipCD->setView(platform::ui::lvwReport);
    grdRipCD->setFullRowSelect(true);
    grdRipCD->setSmallIcons(&imlTree);
    grdRipCD->setIcons(&imlTree);
    // The order must match the Column enum, because cell and setCell use the enum value as the
    // sub-item number. Moving a caption alone would put it over the wrong data.
    const struct {
        const char* caption;
        int width;
    } columns[] = {{"Index", 700}, {"Duration", 900}, {"Title", 2600},
                   {"Path", 1200}, {"Artist", 1500},  {"Album", 1500},
                   {"Year", 600},  {"Genre", 900},    {"Comments", 900}};
    for (const auto& c : columns)
        grdRipCD->ColumnHeaders().Add(0, {}, QLatin1String(c.caption), c.width);

    // The remaining setup uses the controls this call creates, so it cannot move above it.
    designed::build<RipPanelControls>(*this, this, kRipPanel);
    // The Tag holds the index of the drive last listed. No drive has been listed yet, and 99 keeps
    // the first choice, such as index 0, from being taken for a repeat in ComboCDPlayers_Click.
    ComboCDPlayers->setProperty("Tag", QStringLiteral("99"));
    for (int i = 0; i < 3; ++i) {
        // This is the panel's background F5 F6 FA with its bytes in the opposite order, blue
        // first, so the option boxes blend into it.
        opCDrecordType[i]->setBackColor(0xFAF6F5);
        connect(opCDrecordType[i], &OptionBox_Zol::Click, this,
                [this, i] { opCDrecordType_Click(i); });
    }
    opCDrecordType[FormatMp3]->setChecked(true);
    cboCDplaylist->addItem(QStringLiteral("All songs"));
    chkEjectRipCd->setChecked(true);
    // The button stays off until a fill of the list has produced at least one row.
    cmdRipCD->setEnabled(false);
    progRipProgress->setMax(100);
    progRipTotal->setMax(100);
    picAlbumCover->setScaledContents(true);
    picRipCDcover->setScaledContents(true);

    // The activated signal comes from a user's choice only, so filling the box or setting its
    // index in code does not start a listing.
    connect(ComboCDPlayers, &QComboBox::activated, this, [this](int) { ComboCDPlayers_Click(); });
    connect(cmdRipCD, &QPushButton::clicked, this, &frmRipPanel::cmdRipCD_Click);
    connect(cmdEditRipCD, &QPushButton::clicked, this, &frmRipPanel::cmdEditRipCD_Click);
    connect(cmdRefreshCD1, &QPushButton::clicked, this, &frmRipPanel::cmdRefreshCD1_Click);
    connect(cmdOpenCD, &QPushButton::clicked, this, &frmRipPanel::cmdOpenCD_Click);
    connect(cmdCloseCD, &QPushButton::clicked, this, &frmRipPanel::cmdCloseCD_Click);
    // Fills the quality box for the MP3 choice made above, without relying on setChecked to raise
    // a Click.
    opCDrecordType_Click(FormatMp3);
}

frmRipPanel::~frmRipPanel() = default;

platform::media::PlaybackControl* frmRipPanel::amp() const {
    return window_.AmpCD();
}
platform::media::SoundRecorder* frmRipPanel::recorder() const {
    return window_.ActiveSoundRecorder1();
}

// Connects the player's signals and creates the rip job once. The event handlers call it first,
// because the player and recorder may not exist yet when the panel is built.
void frmRipPanel::wireControls() {
    if (wired_) return;
    auto* a = amp();
    auto* r = recorder();
    // With either control missing, wired_ stays false and nothing is connected, so a later call
    // tries again without doubling connections.
    if (!a || !r) return;
    wired_ = true;
    using PC = platform::media::PlaybackControl;
    connect(a, &PC::CddbAlbumInfoAvailable, this, &frmRipPanel::AmpCD_CddbAlbumInfoAvailable);
    connect(a, &PC::CdCoverPictureFileAvailable, this,
            &frmRipPanel::AmpCD_CdCoverPictureFileAvailable);
    connect(a, &PC::CdCoverURLsAvailable, this, &frmRipPanel::AmpCD_CdCoverURLsAvailable);
    connect(a, &PC::CddbServersListAvailable, this, &frmRipPanel::AmpCD_CddbServersListAvailable);
    connect(a, &PC::CdPlayerStatusChanged, this, &frmRipPanel::AmpCD_CdPlayerStatusChanged);
    if (auto* song = window_.AmpMP3())
        connect(song, &PC::CdPlayerStatusChanged, this, [this](int, int status) {
            if (status == 0) picRipCDcover->clear();
        });
    // This is where job_ is created. Until then it is null, which is why cmdRipCD_Click and the
    // disc status handler test it.
    job_ = std::make_unique<RipJob>(
        RipJob::Peers{*r, *window_.timers().tmrStartRipCd, *window_.timers().TimerRip,
                      window_.ipod(), window_.database()},
        ripHooks());
    connect(job_.get(), &RipJob::finished, this, &frmRipPanel::ripFinished);
}

// ---------------------------------------------------------------- list helpers

QString frmRipPanel::cell(int row, int column) const {
    // Rows count from 1. A row outside the list reads as empty text, so callers need no check when
    // the list has been cleared under them.
    if (row < 1 || row > grdRipCD->ListItems().Count()) return {};
    const auto item = grdRipCD->ListItems().Item(row);
    return column == cIndex ? item.Text() : item.SubItems(column);
}

void frmRipPanel::setCell(int row, int column, const QString& text) {
    // A write to a missing row is dropped. The job's hooks pass row numbers, and the list can be
    // emptied by a removed disc while a run is on.
    if (row < 1 || row > grdRipCD->ListItems().Count()) return;
    auto item = grdRipCD->ListItems().Item(row);
    if (column == cIndex)
        item.setText(text);
    else
        item.setSubItems(column, text);
}

// The track number is the row's own text, since the row position can differ: if track 2 has no
// length, tracks 1 and 3 fill rows 1 and 2, and row 2 gives 3. Text that is not a positive number
// falls back to the row position.
int frmRipPanel::trackOfRow(int row) const {
    bool ok = false;
    const int track = cell(row, cIndex).toInt(&ok);
    return ok && track > 0 ? track : row;
}

// The reverse of trackOfRow, by search. It returns 0 for a track that is not listed, which is free
// to mean that because rows start at 1.
int frmRipPanel::rowOfTrack(int track) const {
    for (int r = 1; r <= grdRipCD->ListItems().Count(); ++r)
        if (trackOfRow(r) == track) return r;
    return 0;
}

void frmRipPanel::setRowImage(int row, int image) {
    if (row < 1 || row > grdRipCD->ListItems().Count()) return;
    auto item = grdRipCD->ListItems().Item(row);
    item.setIcon(image);
    item.setSmallIcon(image);
}

// This is -1 while no drive is chosen, and fillTrackRows then lists nothing.
int frmRipPanel::driveIndex() const {
    return ComboCDPlayers->currentIndex();
}

// The position of an option box is also its format value, so the three boxes and the format
// constants must keep the same order. MP3 is the answer if none is checked.
int frmRipPanel::chosenFormat() const {
    for (int i = 0; i < 3; ++i)
        if (opCDrecordType[i]->Checked()) return i;
    return FormatMp3;
}

// The values must follow the field order of RipAlbumControls. The first five are all labels, so
// the compiler would not notice two of them swapped.
RipAlbumControls frmRipPanel::albumControls() {
    return {LabelAuthor, LabelAlbumTitle, LabelGenre, LabelYear, LabelComment, grdRipCD, &imlTree};
}

void frmRipPanel::setControlsEnabled(std::initializer_list<QWidget*> controls, bool on) {
    for (QWidget* w : controls)
        if (w) w->setEnabled(on);
}

// Either pointer may be null, and the code that uses them tests for it.
void frmRipPanel::setHeldPanels(frmImportPanel* import, BurnPanel* burn) {
    importPanel_ = import;
    burnPanel_ = burn;
}

void frmRipPanel::setImportAddingEnabled(bool on) {
    if (importPanel_) importPanel_->setAddButtonsEnabled(on);
}

BurnPanel* frmRipPanel::burnPanel() const {
    return burnPanel_;
}

void frmRipPanel::setPlaylistChoices(const QStringList& playlists) {
    // Refilling drops the user's earlier choice, and the first entry becomes the current one.
    cboCDplaylist->clear();
    // Without a playlist read the box still names the whole library, as it did at first.
    cboCDplaylist->addItems(playlists.isEmpty() ? QStringList{QStringLiteral("All songs")}
                                                : playlists);
}

void frmRipPanel::setModeButtonsEnabled(std::initializer_list<ActiveButton*> buttons, bool on) {
    for (ActiveButton* b : buttons)
        if (b) b->setEnabledProperty(on);
}

// The hook belongs to the window and may not be set, so it is tested before the call.
void frmRipPanel::runButtonCheck() {
    if (window_.hooks().tmr_ControlButtons_Timer) window_.hooks().tmr_ControlButtons_Timer();
}

// ---------------------------------------------------------------- drives and track list

void frmRipPanel::ComboCDPlayers_Click() {
    wireControls();
    if (ModMainCode::formLoading()) return;
    // Choosing the drive that is already listed does nothing, so its names and any edits are kept.
    if (ComboCDPlayers->property("Tag").toString().toInt() == driveIndex()) return;
    picAlbumCover->clear();
    grdRipCD->ListItems().Clear();
    // Playback is stopped before the disc is read again, if the window has supplied a stop hook.
    if (amp() && amp()->GetPlayerStatus(0) != platform::media::PlaybackControl::Stopped &&
        window_.hooks().cmdStopCD_Click)
        window_.hooks().cmdStopCD_Click();
    // Neutral texts replace the previous disc's album data, so they cannot be copied into the new
    // drive's rows if its lookup fails.
    LabelAuthor->setText(QStringLiteral("Artist"));
    LabelAlbumTitle->setText(QStringLiteral("Album"));
    LabelGenre->setText(QStringLiteral("Other"));
    LabelYear->setText(QStringLiteral("Unknown"));
    cdInfoKnown_ = false;
    ComboCDPlayers->setProperty("Tag", QString::number(driveIndex()));
    window_.Form_Resize();
    cmdRefreshCD_Click();
}

// Unlike a change of drive, a refresh leaves the album labels as they are until the lookup
// answers.
void frmRipPanel::cmdRefreshCD1_Click() {
    wireControls();
    if (amp() && amp()->GetPlayerStatus(0) != platform::media::PlaybackControl::Stopped &&
        window_.hooks().cmdStopCD_Click)
        window_.hooks().cmdStopCD_Click();
    cmdRefreshCD_Click();
}

// Lists the disc in two stages. The rows appear at once with what the disc itself offers, and
// AmpCD_CddbAlbumInfoAvailable fills them again when the request made at the end is answered.
void frmRipPanel::cmdRefreshCD_Click() {
    wireControls();
    // The rows filled now carry none of the disc's information: it is known again only once
    // it comes back for them, so a rip started meanwhile does not take their empty cells
    // for it.
    cdInfoKnown_ = false;
    FillTracksList();
    const int rows = grdRipCD->ListItems().Count();
    for (int r = 1; r <= rows; ++r)
        setCell(r, cTitle, PlainListTitle(cell(r, cTitle), trackOfRow(r)));
    if (rows > 0 && amp()) amp()->CddbRequestAlbumInfo(driveIndex(), 0);
}

void frmRipPanel::FillTracksList() {
    fillTrackRows([](platform::media::PlaybackControl* a, int d, int t, const QString& duration) {
        // One entry for each column after the index, in enum order. Only duration and title are
        // known at this stage.
        return QStringList{duration, a->GetCdTrackText(d, t), {}, {}, {}, {}, {}, {}};
    });
    cmdRipCD->setEnabled(grdRipCD->ListItems().Count() > 0);
}

void frmRipPanel::FillNamedTracksList(int nCdDriveIndex) {
    // The album labels are copied into every row, so they must be set before this runs. Titles are
    // read for the drive that answered, lengths for the chosen drive; the caller has checked that
    // their drive letters agree.
    fillTrackRows([&](platform::media::PlaybackControl* a, int, int t, const QString& duration) {
        return QStringList{duration,
                           NamedListTitle(a->CddbGetTrackTitle(nCdDriveIndex, t), t),
                           {},
                           LabelAuthor->text(),
                           LabelAlbumTitle->text(),
                           LabelYear->text(),
                           LabelGenre->text(),
                           LabelComment->text()};
    });
    if (grdRipCD->ListItems().Count() > 0) grdRipCD->setSelectedItem(grdRipCD->ListItems().Item(1));
    cmdRipCD->setEnabled(grdRipCD->ListItems().Count() > 0);
}

// One row per track of the disc that has a length; `cells` gives the row's sub-items.
void frmRipPanel::fillTrackRows(
    const std::function<QStringList(platform::media::PlaybackControl*, int drive, int track,
                                    const QString& duration)>& cells) {
    // Clearing comes before the checks, so a missing player, drive or disc leaves an empty list
    // and not the previous disc's tracks.
    grdRipCD->ListItems().Clear();
    auto* a = amp();
    const int d = driveIndex();
    if (!a || d < 0) return;
    const int n = a->GetCdTrackCount(d);
    if (n <= 0) return;
    // Rows are listed by the disc's own track numbers, which need not start at 1.
    const int first = std::max(1, a->GetCdFirstTrack(d));
    std::vector<platform::ui::ListRow> rows;
    // The count runs on from the first number: a disc that starts at 3 and has 4 tracks gives 3,
    // 4, 5 and 6.
    for (int t = first; t < first + n; ++t) {
        // The length is multiplied by 1000 for FormatLength, so 215 is passed as 215000. A track
        // of zero or negative length gets no row, and from there on row and track numbers differ.
        const int ms = a->GetCdTrackLength(d, t) * 1000;
        if (ms <= 0) continue;
        platform::ui::ListRow r;
        r.text = QString::number(t);
        r.subItems = cells(a, d, t, a->FormatLength(0, ms, -1, 0));
        r.icon = r.smallIcon = 20;
        rows.push_back(std::move(r));
    }
    grdRipCD->ListItems().AddRows(std::move(rows));
}

void frmRipPanel::cmdOpenCD_Click() {
    // The second argument gives the direction: 0 opens the tray here and 1 closes it in
    // cmdCloseCD_Click.
    if (auto* song = window_.AmpMP3()) song->CdTray(driveIndex(), 0);
}

void frmRipPanel::cmdCloseCD_Click() {
    if (auto* song = window_.AmpMP3()) song->CdTray(driveIndex(), 1);
}

// ---------------------------------------------------------------- CD information and covers

namespace {
// Compares the first character only, ignoring case, so "d:" matches "D:\". An empty text on either
// side never matches, which keeps "no drive chosen" from equalling "no name".
bool sameDriveLetter(const QString& comboItem, const QString& driveName) {
    return !comboItem.isEmpty() && !driveName.isEmpty() &&
           comboItem.left(1).compare(driveName.left(1), Qt::CaseInsensitive) == 0;
}
}  // namespace

void frmRipPanel::AmpCD_CddbAlbumInfoAvailable(int nCdDriveIndex, int bSuccess) {
    auto* a = amp();
    if (!a) return;
    // The request may be answered after the user has moved to another drive. Such an answer must
    // not name the tracks now listed, so it is dropped.
    if (!sameDriveLetter(ComboCDPlayers->currentText(), a->GetCdDriveName(nCdDriveIndex))) {
        cdInfoKnown_ = false;
        return;
    }
    cdInfoKnown_ = false;
    // Only a successful answer marks the information as known and replaces the labels. After a
    // failure the list is still filled again, from the labels as they stand.
    if (bSuccess == 1) {
        cdInfoKnown_ = true;
        // Field 0 is the album and field 1 the artist.
        LabelAuthor->setText(a->CddbGetAlbumInfo(nCdDriveIndex, 1));
        LabelAlbumTitle->setText(a->CddbGetAlbumInfo(nCdDriveIndex, 0));
        LabelGenre->setText(a->CddbGetAlbumInfo(nCdDriveIndex, 3));
        LabelYear->setText(a->CddbGetAlbumInfo(nCdDriveIndex, 2));
        update();
    }
    LabelAuthor->setText(LabelOrDefault(LabelAuthor->text(), QStringLiteral("Artist")));
    LabelAlbumTitle->setText(LabelOrDefault(LabelAlbumTitle->text(), QStringLiteral("Album")));
    LabelGenre->setText(LabelOrDefault(LabelGenre->text(), QStringLiteral("Other")));
    // The album details dialog treats a year of "0" as unknown and suggests 2007 for it.
    LabelYear->setText(LabelOrDefault(LabelYear->text(), QStringLiteral("0")));
    // This comes last because the new rows take artist, album, year and genre from the labels set
    // above.
    FillNamedTracksList(nCdDriveIndex);
}

void frmRipPanel::AmpCD_CdCoverPictureFileAvailable(int nCdDriveIndex, int nSize) {
    if (nSize != 1 || !amp()) return;
    const QString path = amp()->GetCoverPictureFilePath(nCdDriveIndex, nSize);
    QImage picture;
    if (path.isEmpty() || !picture.load(path)) return;
    // The picture is shown whatever its size; the width test below decides only about the cached
    // copy.
    picAlbumCover->setPixmap(QPixmap::fromImage(picture));
    picAlbumCover->show();
    // Wider than 90 twips: a picture worth keeping in the cover cache.
    if (picture.width() * 15 <= 90) return;
    const QString cache =
        QString::fromStdString((platform::fs::tempFolderNative() / "Mlw_img").string());
    QDir().mkpath(cache);
    const QString file = CoverCacheFile(cache, amp()->CddbGetAlbumInfo(nCdDriveIndex, 1),
                                        amp()->CddbGetAlbumInfo(nCdDriveIndex, 0));
    // The result of mkpath is not looked at, so the folder's presence is tested here before a file
    // is written into it.
    if (file.isEmpty() || !QDir(cache).exists()) return;
    // The view handed to the JPEG writer expects blue, green, red bytes with the bottom row first,
    // so the image is converted and flipped top to bottom.
    const QImage bgr = picture.convertToFormat(QImage::Format_BGR888).mirrored();
    platform::jpeg::BottomUpBgrView view;
    view.width = bgr.width();
    view.height = bgr.height();
    // The stride is taken from the image because Qt pads each row to four bytes: 7 pixels use 21
    // bytes but the row takes 24.
    view.bytesPerScanLine = static_cast<int>(bgr.bytesPerLine());
    // The view only points into bgr, which must stay alive and unchanged until the save is done.
    view.bits = bgr.constBits();
    try {
        mIntelJPEGLibrary::SaveJPG(
            view, QString::fromStdString(platform::fs::toWindows(file.toStdString())), 90);
    } catch (const std::exception&) {
        // A cover that cannot be saved is only not cached.
    }
}

void frmRipPanel::AmpCD_CdCoverURLsAvailable(int nCdDriveIndex) {
    auto* artist = ui_.lblArtist;
    if (!artist || artist->text().isEmpty() || !amp() || !recorder()) return;
    // A picture too small to be a cover is looked at twice. After the second time the artist label
    // is cleared, and the test at the top then ends later calls until the label has text again.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const QString path = amp()->GetCoverPictureFilePath(nCdDriveIndex, 1);
        if (path.isEmpty() || !QFile::exists(path)) return;
        QImage picture;
        if (!picture.load(path)) return;
        // At 15 twips to the pixel, a width of 6 gives 90 and fails, while 7 gives 105 and passes.
        if (picture.width() * 15 > 90) {
            QImage ripCover;
            // The picture shown comes from the recorder's own cover path; the player's file served
            // only for the size test. If it does not load, the earlier cover stays.
            if (ripCover.load(recorder()->CdGetCoverPicturePath(nCdDriveIndex, 1)))
                picRipCDcover->setPixmap(QPixmap::fromImage(ripCover));
            return;
        }
        picRipCDcover->clear();
        if (attempt == 2) artist->clear();
    }
}

void frmRipPanel::AmpCD_CddbServersListAvailable(int nServersCount) {
    if (nServersCount != 0 || mCddbServersWarned) return;
    // Set before the message, because signals can still arrive while the box is open and would
    // bring up a second one.
    mCddbServersWarned = true;
    platform::ui::MsgBox(
        QStringLiteral("Unable to find internet CD tag servers.  This error is possible if the "
                       "servers are busy or if this computer is not connected to the internet. "
                       "Mellowin will try again later."),
        platform::ui::mb::OkOnly, QStringLiteral("Warning"));
}

void frmRipPanel::AmpCD_CdPlayerStatusChanged(int nDrive, int nCdStatus) {
    // For status 0 or 1 the track list is emptied, even in the middle of a run.
    if (nCdStatus == 0 || nCdStatus == 1) {
        // The list goes with the disc, and with it what the rip would hand over.
        if (job_ && grdRipCD->ListItems().Count() > 0) job_->discLeft();
        if (!model_.busy && window_.hooks().cmdStopCD_Click) window_.hooks().cmdStopCD_Click();
        picAlbumCover->hide();
        grdRipCD->ListItems().Clear();
        return;
    }
    // Listing again during a track or an import would replace the rows the job is reporting on, so
    // the event is ignored then.
    if (window_.skipCDWriter() || mTrackRipping || importRunning_) return;
    if (!amp()) return;
    amp()->CdSelectDrive(nDrive);
    // Remembered for the coverFile hook, which asks for the cover of this drive.
    mLastCdDrive = nDrive;
    if (sameDriveLetter(ComboCDPlayers->currentText(), amp()->GetCdDriveName(nDrive))) {
        cmdRefreshCD_Click();
        return;
    }
    // A disc in a drive other than the chosen one is not listed, but it lets the missing-servers
    // message appear once more.
    mCddbServersWarned = false;
}

// ---------------------------------------------------------------- format choice

void frmRipPanel::opCDrecordType_Click(int) {
    // The index passed in is not used; the checked box decides. WAV leaves the quality box
    // disabled.
    wireControls();
    cboRipCDoptions->clear();
    const int format = chosenFormat();
    cboRipCDoptions->addItems(QualityEntries(format));
    cboRipCDoptions->setCurrentIndex(0);
    cboRipCDoptions->setEnabled(format != FormatWav);
}

// ---------------------------------------------------------------- album details

void frmRipPanel::cmdEditRipCD_Click() {
    if (grdRipCD->ListItems().Count() == 0) {
        platform::ui::MsgBox(QStringLiteral("Load CD first."), platform::ui::mb::OkOnly, kProgram);
        return;
    }
    auto* dialog = new frmChangeAlbumDetails(*this, this->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The fields are filled before the dialog is shown. It then stays open beside the panel
    // without blocking it, and deletes itself when closed.
    dialog->Form_Load();
    dialog->show();
    if (hooks_.detailsShown) hooks_.detailsShown(dialog);
}

// ---------------------------------------------------------------- the rip run

void frmRipPanel::cmdRipCD_Click() {
    wireControls();
    const int rows = grdRipCD->ListItems().Count();
    // No rows, no job yet or a job already running: the click has no effect.
    if (rows == 0 || !job_ || job_->running()) return;
    window_.database().markEdited();
    // When the first row names both album and artist "unknown", the lookup counts as having found
    // nothing, and the job is told so through its inputs.
    if (sameText(cell(1, cAlbum), "unknown") && sameText(cell(1, cArtist), "unknown"))
        cdInfoKnown_ = false;

    const bool wav = chosenFormat() == FormatWav;
    const qint64 estimate = SpaceEstimate(wav, rows);
    const auto free =
        hooks_.freeBytes ? hooks_.freeBytes() : importing::IPodFreeBytes(window_.ipod().root);
    // The question is asked only when the free space is known and too small. If it cannot be found
    // out, the rip goes ahead.
    if (free && *free < estimate) {
        const QString text =
            QStringLiteral("Estimated space required on iPod for these songs is ") +
            importing::FormatByteSize(estimate) + " but space available on iPod is only " +
            importing::FormatByteSize(*free) +
            " bytes.\r\n\r\nDo you wish to continue and import as many as "
            "possible?";
        if (platform::ui::MsgBox(text, platform::ui::mb::YesNo, kProgram) != platform::ui::mb::Yes)
            return;
    }

    // A drive that a disc-writing job is using is not read at the same time.
    if (auto* devices = ui_.cboDevices) {
        const int w = devices->currentIndex();
        QString busy;
        try {
            busy = platform::registry::SettingsStore(
                       QString::fromLatin1(settings::kUserStoreApplication))
                       .value(settings::kWriterBusy.section(), settings::writerBusyKey(w),
                              QStringLiteral("False"));
        } catch (const std::exception&) {
            // A store that cannot be read names no drive as busy.
        }
        // The drives are compared by position in their two boxes, so index 1 in the writer box and
        // index 1 here count as the same drive. A missing setting reads as "False", not busy.
        if (w >= 0 && sameText(busy, "true") && w == driveIndex()) {
            platform::ui::MsgBox(QStringLiteral("This drive is being used to burn a CD. Use a "
                                                "different drive or wait until the task is "
                                                "complete."),
                                 platform::ui::mb::OkOnly, kProgram);
            return;
        }
    }

    progRipProgress->setValue(0);
    progRipTotal->setValue(0);
    // Paths are stripped from the titles first, and the first title is then tested. If it is
    // empty, every row is named after its track, so a first row holding track 2 becomes "Track2".
    for (int r = 1; r <= rows; ++r) setCell(r, cTitle, StripTrackFilePath(cell(r, cTitle)));
    if (cell(1, cTitle).isEmpty())
        for (int r = 1; r <= rows; ++r)
            setCell(r, cTitle, QStringLiteral("Track") + QString::number(trackOfRow(r)));
    // This flag covers the whole run, whereas mTrackRipping is set only once the job starts a
    // track. ripFinished clears both.
    mRipRunning = true;
    progRipProgress->setMax(100);
    lockForRun();
    window_.Form_Resize();
    // The job starts last, because ripInputs copies the titles as they now stand and the job's
    // hooks expect the panel to be locked.
    job_->start(ripInputs());
    window_.update();
}

// Takes a copy of everything the job needs, in row order, so the job works on values and not on
// the list, which may be cleared during the run.
RipJob::Inputs frmRipPanel::ripInputs() const {
    RipJob::Inputs in;
    in.drive = driveIndex();
    for (int r = 1; r <= grdRipCD->ListItems().Count(); ++r)
        in.tracks.push_back({trackOfRow(r), cell(r, cTitle), cell(r, cArtist), cell(r, cAlbum),
                             cell(r, cYear), cell(r, cGenre)});
    in.album = {LabelAuthor->text(), LabelAlbumTitle->text(), LabelGenre->text(), LabelYear->text(),
                LabelComment->text()};
    in.format = chosenFormat();
    in.bitrate = BitrateFromQuality(cboRipCDoptions->currentText());
    in.discInformation = cdInfoKnown_;
    in.tempFolder = QString::fromStdString(platform::fs::tempFolder());
    in.newPlaylist = txtCDplaylist->text();
    in.comboPlaylist = cboCDplaylist->currentText();
    // Without an import panel, duplicates are not allowed.
    in.allowDuplicates = importPanel_ && importPanel_->allowDuplicates();
    return in;
}

RipJob::Hooks frmRipPanel::ripHooks() {
    RipJob::Hooks h;
    h.ask = [](const QString& text, int buttons, const QString& caption) {
        return platform::ui::MsgBox(text, buttons, caption);
    };
    h.rowState = [this](int row, RipJob::RowState state) {
        // The numeric values of RowState are used directly as picture numbers in imlTree, so the
        // two must be changed together.
        setRowImage(row, static_cast<int>(state));
    };
    h.rowFile = [this](int row, const QString& file) { setCell(row, cPath, file); };
    // The row is checked because the list may already be empty when the job reports.
    h.rowInHand = [this](int row) {
        if (row >= 1 && row <= grdRipCD->ListItems().Count())
            grdRipCD->setSelectedItem(grdRipCD->ListItems().Item(row));
    };
    h.trackStarted = [this] {
        setControlsEnabled({cmdRipCD, cmdEditRipCD, cmdOpenCD, cmdCloseCD}, false);
        setImportAddingEnabled(false);
        if (BurnPanel* burn = burnPanel()) burn->setDiscButtonsEnabled(false);
        mTrackRipping = true;
    };
    // The job has only a percentage to give, so the two leading arguments, which the handler
    // ignores, are passed as 0.
    h.trackProgress = [this](int percent) { ActiveSoundRecorder1_CdRippingPerc(0, 0, percent); };
    h.totalProgress = [this](int percent) { progRipTotal->setValue(percent); };
    // Without a player the disc counts as still present, so a missing control does not end the
    // run.
    h.discGone = [this] { return amp() && amp()->GetCdTrackCount(driveIndex()) == 0; };
    h.discRemoved = [this] { grdRipCD->ListItems().Clear(); };
    h.trackFailed = [this] { window_.Form_Resize(); };
    h.coverFile = [this] {
        return amp() ? amp()->GetCoverPictureFilePath(mLastCdDrive, 0) : QString();
    };
    h.handOverStarts = [this](importing::TransferHooks& t) {
        // While this is set, AmpCD_CdPlayerStatusChanged does not list a disc again.
        importRunning_ = true;
        auto* w = new frmImportToIpod(this->window());
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        if (hooks_.importWindowShown) hooks_.importWindowShown(w);
        importWindow_ = w;
        // The user may close the window, which deletes it, while the transfer goes on. The guard
        // then reads as null: log lines and progress are dropped, and the transfer is not taken as
        // cancelled.
        QPointer<frmImportToIpod> guard(w);
        t.log = [guard](const QString& line) {
            if (guard) guard->AddLine(line);
        };
        t.progress = [guard](int p) {
            if (guard) guard->setProgress(p);
        };
        t.cancelled = [guard] { return guard && guard->cancelRequested(); };
    };
    h.handOverEnds = [this] {
        importRunning_ = false;
        if (importWindow_) importWindow_->close();
        if (importWindow_) importWindow_->deleteLater();
    };
    return h;
}

// Turns off what could disturb the drive or switch modes during a run. The rip mode button alone
// is kept enabled.
void frmRipPanel::lockForRun() {
    setControlsEnabled(
        {cmdRefreshCD1, cmdRipCD, cmdEditRipCD, cmdCloseCD, cmdOpenCD, cboRipCDoptions}, false);
    if (BurnPanel* burn = burnPanel()) burn->setDiskInfoEnabled(false);
    setModeButtonsEnabled({modes_.butBurn, modes_.butStream, modes_.butImport, modes_.butSearch,
                           modes_.butSync, modes_.butIPOD},
                          false);
    setModeButtonsEnabled({modes_.butRipCD}, true);
    for (auto* o : opCDrecordType) o->setEnabledProperty(false);
}

void frmRipPanel::ActiveSoundRecorder1_CdRippingPerc(int, int, int percent) {
    // Only even values reach the bar, which halves the repaints: 41 is skipped, 42 is shown, and
    // so is the final 100.
    if (percent % 2 == 0) progRipProgress->setValue(percent);
}

// ---------------------------------------------------------------- the window given back

void frmRipPanel::unlockAfterRun() {
    // The refresh button is not in this list; ripFinished enables it itself, after mRipRunning has
    // been cleared.
    setControlsEnabled({cmdRipCD, cmdEditRipCD, cmdOpenCD, cmdCloseCD, cboRipCDoptions}, true);
    setImportAddingEnabled(true);
    if (BurnPanel* burn = burnPanel()) burn->setDiscButtonsEnabled(true);
    for (auto* o : opCDrecordType) o->setEnabledProperty(true);
}

void frmRipPanel::ripFinished(const RipJob::Result& result) {
    const int rows = grdRipCD->ListItems().Count();
    // Every row goes back to the "listed" picture, so no mark of the finished run remains.
    for (int r = 1; r <= rows; ++r) setRowImage(r, 20);
    if (rows > 0) grdRipCD->setSelectedItem(grdRipCD->ListItems().Item(1));
    progRipProgress->setValue(0);
    unlockAfterRun();
    progRipTotal->setValue(0);
    mTrackRipping = false;
    if (auto* artist = ui_.lblArtist) artist->clear();
    // The burn button comes back only if a disc writer was found, unlike the other mode buttons.
    setModeButtonsEnabled({modes_.butBurn}, window_.writerFound());
    setModeButtonsEnabled(
        {modes_.butRipCD, modes_.butStream, modes_.butImport, modes_.butSearch, modes_.butIPOD},
        true);
    // A sync button whose Tag is "dis" was disabled for another reason and stays disabled after
    // the run.
    if (auto* sync = modes_.butSync)
        sync->setEnabledProperty(!sameText(sync->property("Tag").toString(), "dis"));
    mRipRunning = false;
    cmdRefreshCD1->setEnabled(true);
    window_.Form_Resize();
    // The outcome is told once the controls are usable and the run flags are cleared, but before
    // the list is emptied or filled again.
    job_->tellOutcome(result);

    // The disc comes out, or is listed again.
    if (chkEjectRipCd->isChecked()) {
        grdRipCD->ListItems().Clear();
        // Seen empty before the tray moves: the eject holds the window's thread a moment.
        grdRipCD->viewport()->repaint();
        if (recorder()) recorder()->CdEject(driveIndex(), 0);
        // Cleared again because the run flags are already off, so a disc event during the eject
        // could have listed the disc anew.
        grdRipCD->ListItems().Clear();
    } else {
        cmdRefreshCD_Click();
    }
    // Sent at the end, when the tray has been dealt with or the disc listed again, so listeners
    // find the panel in its final state.
    emit ripEnded();
    runButtonCheck();
}

namespace ripping {

// Creates the panel as a child of the window, which therefore deletes it, and puts the list and
// the panel in their places. The hooks keep a plain pointer to the panel, so they are valid only
// as long as it exists.
frmRipPanel* PlugRipPanel(frmMain& window) {
    auto* panel = new frmRipPanel(window, &window);
    const RipControls places = window.ripControls();
    window.plugList(places.grdRipCD, panel->grdRipCD);
    window.plugPanel(places.picRipCD, panel);
    window.hooks().opCDrecordType_Click = [panel](int index) {
        panel->opCDrecordType_Click(index);
    };
    window.hooks().ripRunning = [panel] { return panel->ripRunning(); };
    window.hooks().ripPlaylistChoices = [panel](const QStringList& playlists) {
        panel->setPlaylistChoices(playlists);
    };
    return panel;
}

}  // namespace ripping
