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
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

namespace editor {

namespace {
using platform::gdi::twipsToWholePixels;
void place(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twipsToWholePixels(left), twipsToWholePixels(top), twipsToWholePixels(width),
                   twipsToWholePixels(height));
}
}  // namespace

frmExportRec::frmExportRec(frmMainRec* editor) : QDialog(nullptr), editor_(editor) {
    setObjectName("frmExportRec");
    setWindowTitle("Tag and export");
    // No control box: it closes through its own buttons or with the editor.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(QFont("DejaVu Sans", 8));
    setFixedSize(twipsToWholePixels(7560), twipsToWholePixels(6480));

    auto* tags = new QGroupBox("Tag information", this);
    place(tags, 120, 60, 7320, 2760);
    auto field = [&](const char* caption, int top) {
        place(new QLabel(caption, tags), 120, top + 30, 1080, 255);
    };
    auto edit = [&](const char* name, int top) {
        auto* e = new QLineEdit(tags);
        e->setObjectName(name);
        place(e, 1260, top, 5880, 315);
        return e;
    };
    field("Song", 300);
    txtSong = edit("txtSong", 300);
    field("Album", 660);
    txtAlbum = edit("txtAlbum", 660);
    field("Artist", 1020);
    txtArtist = edit("txtArtist", 1020);
    field("Genre", 1380);
    cboGenre = new QComboBox(tags);
    cboGenre->setObjectName("cboGenre");
    place(cboGenre, 1260, 1380, 3000, 315);
    field("Year", 1740);
    txtYear = new QLineEdit(tags);
    txtYear->setObjectName("txtYear");
    place(txtYear, 1260, 1740, 1200, 315);
    field("Comment", 2100);
    txtComment = edit("txtComment", 2100);

    auto group = [&](const char* caption, int left, int top, int width, int height) {
        auto* g = new QGroupBox(caption, this);
        place(g, left, top, width, height);
        return g;
    };
    auto option = [&](QWidget* parent, const char* name, const char* caption, int left, int top) {
        auto* o = new OptionBox_Zol(parent);
        o->setObjectName(name);
        o->setCaption(caption);
        place(o, left, top, 1560, 285);
        return o;
    };
    auto* target = group("Export to", 120, 2880, 2280, 1020);
    chkExport0 = option(target, "chkExport(0)", "iPod", 120, 300);
    chkExport1 = option(target, "chkExport(1)", "Disk", 120, 620);
    chkExport0->setChecked(true);
    auto* range = group("Export range", 120, 3960, 2280, 1020);
    OptionExportFull = option(range, "OptionExportFull", "Full sound", 120, 300);
    OptionExportSelection = option(range, "OptionExportSelection", "Selection only", 120, 620);
    Picture5 = group("Audio format", 2520, 2880, 2400, 2100);
    OptionWav = option(Picture5, "OptionWav", "WAV", 120, 300);
    OptionMp3 = option(Picture5, "OptionMp3", "MP3", 120, 600);
    OptionAac = option(Picture5, "OptionAac", "AAC", 120, 900);
    OptionWMA = option(Picture5, "OptionWMA", "WMA", 120, 1200);
    OptionOgg = option(Picture5, "OptionOgg", "OGG Vorbis", 120, 1500);
    OptionInstalledCodec = option(Picture5, "OptionInstalledCodec", "Installed Codec", 120, 1800);
    fraFrequencies = group("Frequencies", 5040, 2880, 2400, 1380);
    Option48000 = option(fraFrequencies, "Option48000", "48000", 120, 300);
    Option44100 = option(fraFrequencies, "Option44100", "44100", 120, 560);
    Option22050 = option(fraFrequencies, "Option22050", "22050", 120, 820);
    Option11025 = option(fraFrequencies, "Option11025", "11025", 120, 1080);
    fraBits = group("Bits per sample", 5040, 4320, 1380, 960);
    Option16bits = option(fraBits, "Option16bits", "16 bits", 60, 300);
    Option8bits = option(fraBits, "Option8bits", "8 bits", 60, 600);
    fraChannels = group("Channels", 6480, 4320, 960, 960);
    OptionStereo = option(fraChannels, "OptionStereo", "Stereo", 60, 300);
    OptionMono = option(fraChannels, "OptionMono", "Mono", 60, 600);
    for (OptionBox_Zol* o : {Option16bits, Option8bits, OptionStereo, OptionMono})
        o->resize(twipsToWholePixels(840), o->height());

    CommandOK = new QPushButton("&Export", this);
    CommandOK->setObjectName("CommandOK");
    CommandOK->setToolTip("Save song file in chosen audio format");
    place(CommandOK, 4560, 5880, 1380, 420);
    CommandCancel = new QPushButton("&Cancel", this);
    CommandCancel->setObjectName("CommandCancel");
    CommandCancel->setToolTip("Close screen");
    place(CommandCancel, 6060, 5880, 1380, 420);
    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &frmExportRec::Timer1_Timer);

    connect(CommandOK, &QPushButton::clicked, this, &frmExportRec::CommandOK_Click);
    connect(CommandCancel, &QPushButton::clicked, this, &frmExportRec::CommandCancel_Click);
    connect(chkExport0, &OptionBox_Zol::Click, this, &frmExportRec::chkExport_Click);
    connect(chkExport1, &OptionBox_Zol::Click, this, &frmExportRec::chkExport_Click);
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

void frmExportRec::setGenreText(const QString& genre) {
    const int at = cboGenre->findText(genre, Qt::MatchFixedString);
    if (at >= 0) cboGenre->setCurrentIndex(at);
}

void frmExportRec::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    txtSong->setFocus();
}

void frmExportRec::Form_Load() {
    using namespace ModMainCode;
    cboGenre->addItems(ExportGenres());
    cboGenre->setCurrentIndex(1);
    gTagYear.clear();
    gTagComposer.clear();
    gTagCopyright.clear();
    gTagEncoder.clear();
    gTagUrl.clear();
    gTagOrigArtist.clear();
    chkExport0->setChecked(false);
    chkExport1->setChecked(false);
    if (gTagTrack.isEmpty()) gTagTrack = "1";
    if (!HostIPodDrive().isEmpty()) {
        chkExport0->setChecked(true);
    } else {
        chkExport1->setChecked(true);
        chkExport0->setEnabledProperty(false);
    }
    for (OptionBox_Zol* o : {OptionWav, Option44100, OptionStereo, Option16bits})
        o->setChecked(true);
    QCoreApplication::processEvents();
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
        m_nSelectionEnd = -1;
    }
    QCoreApplication::processEvents();
    SetDefaultFormat();
    for (OptionBox_Zol* o : findChildren<OptionBox_Zol*>())
        if (o != chkExport0 && o != chkExport1) o->setBackColor(0xFFFFFF);
    QCoreApplication::processEvents();
    if (!editor_->recorder()->IsWmaEncoderAvailable()) OptionWMA->setEnabledProperty(false);
}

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

void frmExportRec::chkExport_Click() {
    if (chkExport0->Checked()) {
        const bool offending =
            OptionInstalledCodec->Checked() || OptionOgg->Checked() || OptionWMA->Checked();
        for (OptionBox_Zol* o : {OptionInstalledCodec, OptionOgg, OptionWMA})
            o->setEnabledProperty(false);
        if (offending) {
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
        for (QGroupBox* g : {fraFrequencies, fraChannels, fraBits}) g->setEnabled(false);
        frmACMCodecs codecs(editor_->recorder(), this);
        if (execDialog(codecs) == QDialog::Accepted && codecs.chosenCodec() >= 0) {
            m_ACMCodec = codecs.chosenCodec();
            m_ACMCodecFormat = codecs.chosenFormat();
        }
        return;
    }
    for (OptionBox_Zol* o : {Option48000, Option22050, Option11025, Option8bits})
        o->setEnabledProperty(!wma);
    if (wma) Option44100->setChecked(true);
    for (QGroupBox* g : {fraFrequencies, fraChannels, fraBits}) g->setEnabled(true);
}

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
    deleteLater();
}

void frmExportRec::CommandOK_Click() {
    using platform::ui::MsgBox;
    namespace mb = platform::ui::mb;
    auto* r = editor_->recorder();
    const QString yearText = txtYear->text().trimmed();
    if (yearText.size() != 4) {
        MsgBox("Year format must be YYYY", mb::OkOnly);
        return;
    }
    bool isNumber = false;
    yearText.toInt(&isNumber);
    if (!isNumber) {
        MsgBox("Year must be a number informat YYYY like 1980!", mb::OkOnly);
        txtYear->setFocus();
        return;
    }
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
    const int last = end < 0 ? total : std::min(end, total);
    ModMainCode::gRecordingLength =
        r->FormatPosition(std::max(0, last - std::max(0, begin)), 1, 1).left(8);
    ModMainCode::gExportFile =
        ExportTempName(ModMainCode::GetTempFolder(), QDateTime::currentDateTime());

    if (chkExport1->Checked()) {
        const QString chosen = platform::ui::Dialogs::instance().saveFile(
            "Save file as...", SoundFileFilter(), QString());
        if (chosen.trimmed().isEmpty()) return;
        ModMainCode::gExportFile = chosen;
    }
    ExportKind kind = ExportKind::Wav;
    if (OptionMp3->Checked()) kind = ExportKind::Mp3;
    if (OptionOgg->Checked()) kind = ExportKind::Ogg;
    if (OptionWMA->Checked()) kind = ExportKind::Wma;
    if (OptionAac->Checked()) kind = ExportKind::Aac;
    if (OptionInstalledCodec->Checked()) kind = ExportKind::InstalledCodec;
    ModMainCode::gExportFile = ExportFileName(ModMainCode::gExportFile, kind);

    if (kind == ExportKind::InstalledCodec) {
        ModMainCode::gEditFile = ModMainCode::gExportFile;
        r->SoundEditor.ExportRangeWithAcmCodec(m_ACMCodec, m_ACMCodecFormat, begin, end,
                                               ModMainCode::gExportFile);
        hide();
        return;
    }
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
    const QString& iPodRoot = host().iPodRoot;
    ini.setFileName(ModMainCode::SettingsFilePath(iPodRoot));
    TagTexts t{txtArtist->text(), txtSong->text(),    txtAlbum->text(),
               yearText,          txtComment->text(), cboGenre->currentText()};
    t.genre.replace(QLatin1Char('"'), QLatin1Char('\''));
    auto read = [&](const settings::Key& key, const char* fallback) {
        QString v = fallback;
        if (!iPodRoot.isEmpty()) ini.ReadValue(key.section(), key.key(), v);
        return v;
    };
    switch (kind) {
        case ExportKind::Wav:
            r->ExportFormat = platform::media::ExportWav;
            break;
        case ExportKind::Mp3: {
            const int bitrate = BitrateFromSetting(read(settings::kMp3Bitrate, "320"), 320);
            r->ExportFormat = platform::media::ExportMp3;
            r->Mp3EncodeMode = 3;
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
            if (ok) r->WmaQuality = q;
            break;
        }
        case ExportKind::Aac: {
            bool ok = false;
            const int rate = read(settings::kAacBitrate, "100").trimmed().toInt(&ok);
            r->ExportFormat = platform::media::ExportAac;
            r->AacEncodeMode = 1;
            if (ok) r->AacBitrate = rate;
            r->AacEncoderSwitches = AacSwitches(t);
            break;
        }
        case ExportKind::InstalledCodec:
            break;
    }
    ModMainCode::gEditFile = ModMainCode::gExportFile;
    r->SoundEditor.ExportRange(frequency, channels, bits, begin, end, ModMainCode::gExportFile);
    hide();
}

}  // namespace editor
