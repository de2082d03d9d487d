/*
 * Runs the "Tag and export" dialog, from building its controls out of tables to starting the
 * recorder's export. Form_Load takes the selection from the editor and the default format from the
 * file being edited; the click handlers and a timer then keep the format choices in line with the
 * target. CommandOK_Click checks the texts, settles range, file name and format, sets the encoder
 * options on the recorder and starts the export last. Results for the rest of the program, such as
 * the exported file's name and length, go out through the ModMainCode globals. The editor must
 * outlive the dialog, which uses its recorder throughout.
 */
#include "main/editor/frm_export_rec.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cmath>

#include "audio-info/LoadTag.h"
#include "common/globals.h"
#include "common/ini.h"
#include "common/paths.h"
#include "common/settings.h"
#include "common/settings_keys.h"
#include "controls/choice_box.h"
#include "main/editor/editor_dialogs.h"
#include "main/editor/editor_globals.h"
#include "main/editor/editor_logic.h"
#include "main/editor/frm_main_rec.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"

namespace editor {

namespace {

using designed::kept;
using designed::unkept;
using Row = designed::Row<ExportDialogControls>;
using Dialog = ExportDialogControls;

// The designed dialog, in twips: each frame's rows, then the dialog's, in the order the
// controls stack and take the focus.
const Row kTags[] = {
    {{"", {120, 330, 1080, 255}, "Song"}, unkept<QLabel>},
    {{"txtSong", {1260, 300, 5880, 315}}, kept<&Dialog::txtSong>},
    {{"", {120, 690, 1080, 255}, "Album"}, unkept<QLabel>},
    {{"txtAlbum", {1260, 660, 5880, 315}}, kept<&Dialog::txtAlbum>},
    {{"", {120, 1050, 1080, 255}, "Artist"}, unkept<QLabel>},
    {{"txtArtist", {1260, 1020, 5880, 315}}, kept<&Dialog::txtArtist>},
    {{"", {120, 1410, 1080, 255}, "Genre"}, unkept<QLabel>},
    {{"cboGenre", {1260, 1380, 3000, 315}}, kept<&Dialog::cboGenre>},
    {{"", {120, 1770, 1080, 255}, "Year"}, unkept<QLabel>},
    {{"txtYear", {1260, 1740, 1200, 315}}, kept<&Dialog::txtYear>},
    {{"", {120, 2130, 1080, 255}, "Comment"}, unkept<QLabel>},
    {{"txtComment", {1260, 2100, 5880, 315}}, kept<&Dialog::txtComment>},
};
// Form_Load ticks one of these two and the rest of the code tests them separately: the first
// decides which formats are offered, the second whether a file name is asked for.
const Row kTarget[] = {
    {{"chkExport(0)", {120, 300, 1560, 285}, "iPod"}, kept<&Dialog::chkExport0>},
    {{"chkExport(1)", {120, 620, 1560, 285}, "Disk"}, kept<&Dialog::chkExport1>},
};
const Row kRange[] = {
    {{"OptionExportFull", {120, 300, 1560, 285}, "Full sound"}, kept<&Dialog::OptionExportFull>},
    {{"OptionExportSelection", {120, 620, 1560, 285}, "Selection only"},
     kept<&Dialog::OptionExportSelection>},
};
// CommandOK_Click turns these choices into an ExportKind. OGG, WMA and the installed codec are
// offered only when exporting to disk.
const Row kFormat[] = {
    {{"OptionWav", {120, 300, 1560, 285}, "WAV"}, kept<&Dialog::OptionWav>},
    {{"OptionMp3", {120, 600, 1560, 285}, "MP3"}, kept<&Dialog::OptionMp3>},
    {{"OptionAac", {120, 900, 1560, 285}, "AAC"}, kept<&Dialog::OptionAac>},
    {{"OptionWMA", {120, 1200, 1560, 285}, "WMA"}, kept<&Dialog::OptionWMA>},
    {{"OptionOgg", {120, 1500, 1560, 285}, "OGG Vorbis"}, kept<&Dialog::OptionOgg>},
    {{"OptionInstalledCodec", {120, 1800, 1560, 285}, "Installed Codec"},
     kept<&Dialog::OptionInstalledCodec>},
};
const Row kFrequencies[] = {
    {{"Option48000", {120, 300, 1560, 285}, "48000"}, kept<&Dialog::Option48000>},
    {{"Option44100", {120, 560, 1560, 285}, "44100"}, kept<&Dialog::Option44100>},
    {{"Option22050", {120, 820, 1560, 285}, "22050"}, kept<&Dialog::Option22050>},
    {{"Option11025", {120, 1080, 1560, 285}, "11025"}, kept<&Dialog::Option11025>},
};
const Row kBits[] = {
    {{"Option16bits", {60, 300, 840, 285}, "16 bits"}, kept<&Dialog::Option16bits>},
    {{"Option8bits", {60, 600, 840, 285}, "8 bits"}, kept<&Dialog::Option8bits>},
};
const Row kChannels[] = {
    {{"OptionStereo", {60, 300, 840, 285}, "Stereo"}, kept<&Dialog::OptionStereo>},
    {{"OptionMono", {60, 600, 840, 285}, "Mono"}, kept<&Dialog::OptionMono>},
};
// A row's last field holds the rows placed inside its frame. Four of the frames are kept as
// members because the dialog later enables or disables them as a whole.
const Row kDialog[] = {
    {{"", {120, 60, 7320, 2760}, "Tag information"}, unkept<QGroupBox>, kTags},
    {{"", {120, 2880, 2280, 1020}, "Export to"}, unkept<QGroupBox>, kTarget},
    {{"", {120, 3960, 2280, 1020}, "Export range"}, unkept<QGroupBox>, kRange},
    {{"", {2520, 2880, 2400, 2100}, "Audio format"}, kept<&Dialog::Picture5>, kFormat},
    {{"", {5040, 2880, 2400, 1380}, "Frequencies"}, kept<&Dialog::fraFrequencies>, kFrequencies},
    {{"", {5040, 4320, 1380, 960}, "Bits per sample"}, kept<&Dialog::fraBits>, kBits},
    {{"", {6480, 4320, 960, 960}, "Channels"}, kept<&Dialog::fraChannels>, kChannels},
    {{"CommandOK", {4560, 5880, 1380, 420}, "&Export", "Save song file in chosen audio format"},
     kept<&Dialog::CommandOK>},
    {{"CommandCancel", {6060, 5880, 1380, 420}, "&Cancel", "Close screen"},
     kept<&Dialog::CommandCancel>},
};

}  // namespace

// The dialog has no parent widget, so Qt does not delete it along with the editor's window;
// editor_ is a plain pointer that is not checked before use.
frmExportRec::frmExportRec(frmMainRec* editor) : QDialog(nullptr), editor_(editor) {
    setObjectName("frmExportRec");
    setWindowTitle("Tag and export");
    // No control box: it closes through its own buttons or with the editor.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(QFont("DejaVu Sans", 8));
    // The size fits the tables: the widest frame starts at 120 and spans 7320, which leaves
    // another 120 on the right of 7560.
    designed::sizeClient(this, 7560, 6480);

    // Building fills the control members, so it has to come before any line that uses or connects
    // one of them.
    designed::build<ExportDialogControls>(*this, this, kDialog);
    chkExport0->setChecked(true);
    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &frmExportRec::Timer1_Timer);

    connect(CommandOK, &QPushButton::clicked, this, &frmExportRec::CommandOK_Click);
    connect(CommandCancel, &QPushButton::clicked, this, &frmExportRec::CommandCancel_Click);
    connect(chkExport0, &OptionBox_Zol::Click, this, &frmExportRec::chkExport_Click);
    connect(chkExport1, &OptionBox_Zol::Click, this, &frmExportRec::chkExport_Click);
    // The handler needs to know which format was clicked, so each connection passes its own button
    // along.
    for (OptionBox_Zol* o :
         {OptionWav, OptionMp3, OptionAac, OptionWMA, OptionOgg, OptionInstalledCodec})
        connect(o, &OptionBox_Zol::Click, this, [this, o] { OptionFormat_Click(o); });

    Form_Load();
    Timer1->start();
}

void frmExportRec::showSongTexts(const QString& title, const QString& album, const QString& artist,
                                 const QString& comment) {
    txtSong->setText(title);
    txtAlbum->setText(album);
    txtArtist->setText(artist);
    txtComment->setText(comment);
}

// A blank genre becomes the list's second entry, and a missing year, or one that is just the word
// "Year", becomes the current year. A genre such as "(17)Rock" is cut to "Rock" before it is
// looked up.
void frmExportRec::showYearAndGenre(const QString& year, const QString& genre) {
    QString shown = genre.trimmed().isEmpty() ? cboGenre->itemText(1) : genre;
    const QString thisYear = QString::number(QDate::currentDate().year());
    txtYear->setText(year.isEmpty() ? thisYear : year);
    if (txtYear->text().isEmpty() || txtYear->text() == "Year") txtYear->setText(thisYear);
    if (shown.contains(QLatin1Char(')'))) shown = GenreAfterParenthesis(shown);
    setGenreText(shown);
}

bool frmExportRec::toIPod() const {
    return chkExport0->Checked();
}

// The search ignores case. A genre that is not in the list leaves the current choice as it is.
void frmExportRec::setGenreText(const QString& genre) {
    const int at = cboGenre->findText(genre, Qt::MatchFixedString);
    if (at >= 0) cboGenre->setCurrentIndex(at);
}

void frmExportRec::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    txtSong->setFocus();
}

// Brings the controls to their starting state. The recorder's selection is read here once, so a
// selection changed in the editor afterwards does not alter the range this dialog exports.
void frmExportRec::Form_Load() {
    using namespace ModMainCode;
    cboGenre->addItems(ExportGenres());
    cboGenre->setCurrentIndex(1);
    // These are emptied before SetDefaultFormat, which may read the tag of the edited file;
    // emptying them later could wipe what it has just read.
    gTagYear.clear();
    gTagComposer.clear();
    gTagCopyright.clear();
    gTagEncoder.clear();
    gTagUrl.clear();
    gTagOrigArtist.clear();
    chkExport0->setChecked(false);
    chkExport1->setChecked(false);
    if (gTagTrack.isEmpty()) gTagTrack = "1";
    // Without an iPod the disk is the only target, so the iPod choice is disabled as well as
    // cleared.
    if (!HostIPodDrive().isEmpty()) {
        chkExport0->setChecked(true);
    } else {
        chkExport1->setChecked(true);
        chkExport0->setEnabledProperty(false);
    }
    for (OptionBox_Zol* o : {OptionWav, Option44100, OptionStereo, Option16bits})
        o->setChecked(true);
    int flag = 0, begin = 0, end = 0;
    editor_->recorder()->WaveformAnalyzer.GetSelection(flag, begin, end);
    if (flag == 1) {
        OptionExportFull->setChecked(false);
        OptionExportSelection->setEnabledProperty(true);
        OptionExportSelection->setChecked(true);
        m_nSelectionBegin = begin;
        m_nSelectionEnd = end;
    } else {
        OptionExportFull->setChecked(true);
        OptionExportSelection->setChecked(false);
        OptionExportSelection->setEnabledProperty(false);
        m_nSelectionBegin = 0;
        // An end of -1 stands for the end of the sound; CommandOK_Click reads any negative end
        // that way.
        m_nSelectionEnd = -1;
    }
    // Runs after the options above, since it replaces the WAV choice made there with MP3 or AAC.
    SetDefaultFormat();
    for (OptionBox_Zol* o : findChildren<OptionBox_Zol*>())
        if (o != chkExport0 && o != chkExport1) o->setBackColor(0xFFFFFF);
    // WMA stands disabled with the default format; whether it can be written is asked when the
    // user turns to a file export. Asked here, the dialog that the editor makes as it opens
    // waited on the window's thread for the codec's libraries to load, up to a tenth of a second
    // on a busy machine.
}

// Chooses AAC when an AAC or MPEG-4 file is being edited and MP3 otherwise, including for a new
// recording, where gEditFile is empty. The name is lower-cased first, so "TAKE.M4A" picks AAC too.
// It clears only WAV, MP3 and AAC, so a caller has to clear the three other formats itself.
void frmExportRec::SetDefaultFormat() {
    for (OptionBox_Zol* o : {OptionOgg, OptionWMA, OptionInstalledCodec})
        o->setEnabledProperty(false);
    const QString edit = ModMainCode::gEditFile.toLower();
    if (edit.contains(".aac") || edit.contains(".m4a") || edit.contains(".m4b")) {
        OptionMp3->setChecked(false);
        OptionWav->setChecked(false);
        OptionAac->setChecked(true);
    } else {
        OptionMp3->setChecked(true);
        OptionWav->setChecked(false);
        OptionAac->setChecked(false);
        // Only the boxes are filled here, before the sound has loaded: a damaged tag is told
        // by the editor once the sound is in, and a file without sound only by its load.
        if (!ModMainCode::gEditFile.isEmpty())
            ModMainCode::LoadTag(ModMainCode::gEditFile, [](const QString&) {});
    }
}

// Runs for a click on either target. For the iPod the three disk-only formats are closed off and
// the default format is chosen again; for the disk they are opened, with WMA depending on its
// encoder.
void frmExportRec::chkExport_Click() {
    if (chkExport0->Checked()) {
        const bool offending =
            OptionInstalledCodec->Checked() || OptionOgg->Checked() || OptionWMA->Checked();
        for (OptionBox_Zol* o : {OptionInstalledCodec, OptionOgg, OptionWMA})
            o->setEnabledProperty(false);
        if (offending) {
            // SetDefaultFormat disables these options but does not clear them. One left ticked
            // could win over MP3 in CommandOK_Click, where Ogg, WMA and the installed codec are
            // tested after it.
            for (OptionBox_Zol* o : {OptionInstalledCodec, OptionOgg, OptionWMA})
                o->setChecked(false);
            OptionMp3->setChecked(true);
        }
        SetDefaultFormat();
    } else {
        OptionInstalledCodec->setEnabledProperty(true);
        OptionOgg->setEnabledProperty(true);
        if (editor_->recorder()->IsWmaEncoderAvailable()) OptionWMA->setEnabledProperty(true);
    }
}

void frmExportRec::OptionFormat_Click(OptionBox_Zol* clicked) {
    const bool wma = clicked == OptionWMA;
    if (clicked == OptionInstalledCodec) {
        // An installed codec brings its own sample format, so rate, channels and bits do not apply
        // and stay disabled until another format is clicked.
        for (QGroupBox* g : {fraFrequencies, fraChannels, fraBits}) g->setEnabled(false);
        frmACMCodecs codecs(editor_->recorder(), this);
        // A cancelled codec dialog, or one closed with no codec picked, keeps the codec and format
        // chosen before.
        if (execDialog(codecs) == QDialog::Accepted && codecs.chosenCodec() >= 0) {
            m_ACMCodec = codecs.chosenCodec();
            m_ACMCodecFormat = codecs.chosenFormat();
        }
        return;
    }
    for (OptionBox_Zol* o : {Option48000, Option22050, Option11025, Option8bits})
        o->setEnabledProperty(!wma);
    // The other rates have just been disabled for WMA, so 44100 is selected to replace one of them
    // that may have been active.
    if (wma) Option44100->setChecked(true);
    for (QGroupBox* g : {fraFrequencies, fraChannels, fraBits}) g->setEnabled(true);
}

// Applies the target's rules again every 500 ms while the dialog is visible, so the options follow
// the target even when it was changed without a click. It changes only what is enabled, never what
// is ticked.
void frmExportRec::Timer1_Timer() {
    if (!isVisible()) return;
    if (chkExport0->Checked()) {
        for (OptionBox_Zol* o : {OptionOgg, OptionWMA, OptionInstalledCodec})
            o->setEnabledProperty(false);
    } else {
        Picture5->setEnabled(true);
        for (OptionBox_Zol* o : {OptionAac, OptionMp3, OptionOgg, OptionWav, OptionInstalledCodec})
            o->setEnabledProperty(true);
        if (editor_->recorder()->IsWmaEncoderAvailable()) OptionWMA->setEnabledProperty(true);
    }
}

void frmExportRec::CommandCancel_Click() {
    hide();
    // The call comes from a button that the dialog owns, so deletion waits for the event loop. An
    // export, by contrast, only hides the dialog and leaves the object alive.
    deleteLater();
}

// Works in a fixed order: check the year, tidy the texts, fix range and file name, choose the
// format, then set up the recorder and export. A bad year or a cancelled file choice returns early
// and leaves the dialog open for another try.
void frmExportRec::CommandOK_Click() {
    using platform::ui::MsgBox;
    namespace mb = platform::ui::mb;
    auto* r = editor_->recorder();
    const QString yearText = txtYear->text().trimmed();
    if (yearText.size() != 4) {
        MsgBox("Year format must be YYYY", mb::OkOnly);
        return;
    }
    // The year goes into the encoder switches without quotes, so it has to be a single number with
    // no spaces inside.
    bool isNumber = false;
    yearText.toInt(&isNumber);
    if (!isNumber) {
        MsgBox("Year must be a number informat YYYY like 1980!", mb::OkOnly);
        txtYear->setFocus();
        return;
    }
    // The switches put these texts in double quotes, so a quote inside would end the text too
    // early: 12" Mix becomes 12' Mix.
    for (QLineEdit* e : {txtSong, txtAlbum, txtArtist, txtComment})
        e->setText(e->text().replace(QLatin1Char('"'), QLatin1Char('\'')));
    if (txtAlbum->text().trimmed().isEmpty()) txtAlbum->setText("Album");
    if (txtArtist->text().trimmed().isEmpty()) txtArtist->setText("Artist");
    if (txtSong->text().trimmed().isEmpty()) txtSong->setText("Unknown");

    // Range: the whole sound, or the selection taken when the dialog was loaded.
    int begin = 0, end = -1;
    if (!OptionExportFull->Checked()) {
        begin = m_nSelectionBegin;
        end = m_nSelectionEnd;
    }
    // The import list's length is that of the file written: the sound's, or the range's.
    const int total = r->SoundEditor.GetDuration();
    // With a sound of 10000 ms and a selection from 2000 to 5000, last is 5000 and the length
    // shown is that of 3000 ms. For the whole sound end is -1, last is 10000 and the full length
    // is used.
    const int last = end < 0 ? total : std::min(end, total);
    ModMainCode::gRecordingLength =
        r->FormatPosition(std::max(0, last - std::max(0, begin)), 1, 1).left(8);
    // An iPod export keeps this temporary name; a disk export replaces it below with the name the
    // user picks. Neither needs an extension yet, since ExportFileName settles it once the format
    // is known.
    ModMainCode::gExportFile =
        ExportTempName(ModMainCode::GetTempFolder(), QDateTime::currentDateTime());

    if (chkExport1->Checked()) {
        const QString chosen = platform::ui::Dialogs::instance().saveFile(
            "Save file as...", SoundFileFilter(), QString());
        if (chosen.trimmed().isEmpty()) return;
        ModMainCode::gExportFile = chosen;
    }
    // WAV is the result when no other format is ticked. A later test overrides an earlier one, so
    // the order decides if two were ever ticked together.
    ExportKind kind = ExportKind::Wav;
    if (OptionMp3->Checked()) kind = ExportKind::Mp3;
    if (OptionOgg->Checked()) kind = ExportKind::Ogg;
    if (OptionWMA->Checked()) kind = ExportKind::Wma;
    if (OptionAac->Checked()) kind = ExportKind::Aac;
    if (OptionInstalledCodec->Checked()) kind = ExportKind::InstalledCodec;
    // For MP3 a chosen "take.wav" becomes "take.mp3"; for an installed codec the .wav is dropped
    // and nothing is added.
    ModMainCode::gExportFile = ExportFileName(ModMainCode::gExportFile, kind);

    // The codec's own format replaces rate, channels and bits, and no tag switches are set, so
    // this path leaves before the encoder setup.
    if (kind == ExportKind::InstalledCodec) {
        ModMainCode::gEditFile = ModMainCode::gExportFile;
        r->SoundEditor.ExportRangeWithAcmCodec(m_ACMCodec, m_ACMCodecFormat, begin, end,
                                               ModMainCode::gExportFile);
        hide();
        return;
    }
    // These values hold if no option in a group is ticked; otherwise the ticked one replaces them.
    int frequency = 44100, channels = 2, bits = 16;
    if (Option48000->Checked()) frequency = 48000;
    if (Option44100->Checked()) frequency = 44100;
    if (Option22050->Checked()) frequency = 22050;
    if (Option11025->Checked()) frequency = 11025;
    if (OptionStereo->Checked()) channels = 2;
    if (OptionMono->Checked()) channels = 1;
    if (Option16bits->Checked()) bits = 16;
    if (Option8bits->Checked()) bits = 8;

    Ambertrail::INI ini;
    // The quality settings come from the settings file found through the iPod's root, even when
    // the target is the disk.
    const QString& iPodRoot = host().iPodRoot;
    ini.setFileName(ModMainCode::SettingsFilePath(iPodRoot));
    TagTexts t{txtArtist->text(), txtSong->text(),    txtAlbum->text(),
               yearText,          txtComment->text(), cboGenre->currentText()};
    // The genre is quoted in the switches too, so it gets the same replacement as the text boxes.
    t.genre.replace(QLatin1Char('"'), QLatin1Char('\''));
    auto read = [&](const settings::Key& key, const char* fallback) {
        QString v = fallback;
        // Without an iPod root no settings file is read and the fallback text is the result.
        if (!iPodRoot.isEmpty()) ini.ReadValue(key.section(), key.key(), v);
        return v;
    };
    switch (kind) {
        case ExportKind::Wav:
            r->ExportFormat = platform::media::ExportWav;
            break;
        case ExportKind::Mp3: {
            // The setting may be a plain number or a phrase: "Best Quality (320 kbps)" gives 320,
            // and a text without a number gives the fallback.
            const int bitrate = BitrateFromSetting(read(settings::kMp3Bitrate, "320"), 320);
            r->ExportFormat = platform::media::ExportMp3;
            r->Mp3EncodeMode = 3;
            // Removes characters that CleanTagText does not allow, so "AC/DC" becomes "ACDC". The
            // texts in t were copied before this step, so the three are copied again below;
            // otherwise the switches would still carry the old ones.
            for (QLineEdit* e : {txtArtist, txtAlbum, txtSong}) e->setText(CleanTagText(e->text()));
            t.artist = txtArtist->text();
            t.album = txtAlbum->text();
            t.song = txtSong->text();
            r->Mp3EncoderSwitches = Mp3Switches(bitrate, t);
            break;
        }
        case ExportKind::Ogg: {
            bool ok = false;
            int q = read(settings::kOggQuality, "10").trimmed().toInt(&ok);
            // A setting that is no number counts as 10 before the conversion, which brings a
            // percentage such as 55 down to 6.
            if (!ok) q = 10;
            r->ExportFormat = platform::media::ExportOgg;
            r->OggEncodeMode = 2;
            q = OggQualityFromSetting(q);
            r->OggQuality = q;
            r->OggEncoderSwitches = OggSwitches(q, t);
            break;
        }
        case ExportKind::Wma: {
            bool ok = false;
            const int q = read(settings::kWmaQuality, "100").trimmed().toInt(&ok);
            r->ExportFormat = platform::media::ExportWma;
            r->WmaEncodeMode = 0;
            // If the setting is no number, the recorder keeps the quality it already has.
            if (ok) r->WmaQuality = q;
            break;
        }
        case ExportKind::Aac: {
            bool ok = false;
            const int rate = read(settings::kAacBitrate, "100").trimmed().toInt(&ok);
            r->ExportFormat = platform::media::ExportAac;
            r->AacEncodeMode = 1;
            // As with WMA, an unreadable number leaves the recorder's present bitrate in place.
            if (ok) r->AacBitrate = rate;
            r->AacEncoderSwitches = AacSwitches(t);
            break;
        }
        // This kind has already returned above; the case only keeps the switch complete for every
        // ExportKind.
        case ExportKind::InstalledCodec:
            break;
    }
    // From here on the exported file counts as the edited one. The name is set before the export
    // starts, so code that runs during it already finds the new name.
    ModMainCode::gEditFile = ModMainCode::gExportFile;
    // The format and encoder options were set on the recorder above and are not passed here, so
    // this call has to come after the switch.
    r->SoundEditor.ExportRange(frequency, channels, bits, begin, end, ModMainCode::gExportFile);
    hide();
}

}  // namespace editor
