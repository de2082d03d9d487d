// First activation, close, the programs and batches the window starts, and its small helpers.
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>

#include "common/date_format.h"
#include "common/export_settings.h"
#include "common/extraction.h"
#include "common/globals.h"
#include "common/info_log.h"
#include "common/ini.h"
#include "common/name_helpers.h"
#include "common/paths.h"
#include "common/settings_keys.h"
#include "common/shutdown.h"
#include "common/whole_file.h"
#include "controls/choice_box.h"
#include "drawn/active_button.h"
#include "main/database/frm_loading.h"
#include "main/database/mod_db.h"
#include "main/database/write_back_job.h"
#include "main/shell/frm_main.h"
#include "main/shell/shell_globals.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/media/player.h"
#include "platform/process/process.h"
#include "platform/process/shell.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/control_support/control_support.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/timer/timer.h"

namespace {

// Rows of a list that may still be the window's placeholder or already a subsystem's list.
int listRowCount(QWidget* list) {
    if (auto* tree = qobject_cast<QTreeWidget*>(list)) return tree->topLevelItemCount();
    if (auto* view = qobject_cast<platform::ui::ListView*>(list)) return view->ListItems().Count();
    return 0;
}

platform::registry::SettingsStore& store() {
    static platform::registry::SettingsStore s(
        QString::fromLatin1(settings::kUserStoreApplication));
    return s;
}

QString nativeOf(const QString& windowsPath) {
    auto n = platform::fs::toNative(windowsPath.toStdString());
    return n ? QString::fromStdString(n->string()) : QString();
}

QString fileTime(const QString& windowsPath) {
    const QFileInfo fi(nativeOf(windowsPath));
    return ModMainCode::GeneralDate(fi.lastModified());
}

// The song grid's column headings and widths (twips) until the library lays its own.
struct SongColumn {
    const char* title;
    int width;
};
constexpr SongColumn kSongColumns[] = {
    {"Title", 2500},   {"Artist", 1800},  {"Album", 1800},    {"Genre", 1200}, {"Length", 800},
    {"Filesize", 900}, {"TrackNbr", 700}, {"Comments", 1500}, {"Rating", 800}, {"Filetype", 800},
    {"Filename", 1},   {"Index", 1},      {"Year", 700}};

}  // namespace

// The least the window needs of the neighbours that have not plugged in yet.
void frmMain::installDefaultHooks() {
    auto grid = [this] { return qobject_cast<QTreeWidget*>(grdMusic); };
    auto widths = std::make_shared<QHash<int, int>>();
    hooks_.setGridColumns = [grid, widths](const QString& mode) {
        auto* g = grid();
        if (!g) return;
        g->setColumnCount(0);
        widths->clear();
        if (mode != QLatin1String("Songs")) return;
        QStringList titles;
        for (const auto& c : kSongColumns) titles << QLatin1String(c.title);
        g->setHeaderLabels(titles);
        for (int i = 0; i < titles.size(); ++i) {
            widths->insert(i + 1, kSongColumns[i].width);
            g->setColumnHidden(i, kSongColumns[i].width < 15);
            g->setColumnWidth(i, platform::gdi::twipsToWholePixels(kSongColumns[i].width));
        }
    };
    // Widths are kept in twips as set: a hidden column's 1 twip is less than a pixel.
    hooks_.songGridColumnCount = [grid] { return grid() ? grid()->columnCount() : 0; };
    hooks_.songGridColumnWidth = [grid, widths](int i) {
        if (widths->contains(i)) return widths->value(i);
        return grid() ? grid()->columnWidth(i - 1) * 15 : 0;
    };
    hooks_.setSongGridColumnWidth = [grid, widths](int i, int twips) {
        auto* g = grid();
        if (!g) return;
        widths->insert(i, twips);
        g->setColumnHidden(i - 1, twips < 15);
        if (twips >= 15) g->setColumnWidth(i - 1, platform::gdi::twipsToWholePixels(twips));
    };
    // Until the library plugs in its own lists: every song in the grid, the playlists by
    // name in the playlist list.
    hooks_.displayPlaylist = [this, grid](long playlist, long) {
        auto* g = grid();
        if (!g) return;
        g->clear();
        QList<QTreeWidgetItem*> rows;
        auto add = [&](std::size_t i) {
            if (i == 0 || i >= model_.songs.size()) return;
            const auto& s = model_.songs[i];
            auto* row = new QTreeWidgetItem(
                {s.title, s.artist, s.album, s.genre, lengthText(s.lengthMs),
                 songNumberText(s.sizeBytes), songNumberText(s.trackNumber), s.comment,
                 starsText(s.rating), s.FileName.section(QLatin1Char('.'), -1), s.FileName,
                 QString::number(i), QString::number(s.year)});
            rows << row;
        };
        if (playlist <= 0 || playlist >= static_cast<long>(model_.playlists.size())) {
            for (std::size_t i = 1; i < model_.songs.size(); ++i) add(i);
        } else {
            const auto& pl = model_.playlists[static_cast<std::size_t>(playlist)];
            for (double n = 1; n <= pl.NumSongs(); ++n)
                add(static_cast<std::size_t>(pl.ReadSongID(n)));
        }
        g->addTopLevelItems(rows);
        GetSpace();
    };
    hooks_.BuildTree = [this] {
        auto* lists = qobject_cast<QTreeWidget*>(grbiPodPlayLists);
        if (!lists) return;
        lists->clear();
        // The first playlist is the iPod's master list: all its songs.
        for (std::size_t i = 1; i < model_.playlists.size(); ++i)
            lists->addTopLevelItem(new QTreeWidgetItem({model_.playlists[i].PlayListName()}));
        for (std::size_t i = 1; i < model_.smartPlaylists.size(); ++i)
            lists->addTopLevelItem(new QTreeWidgetItem({model_.smartPlaylists[i].PlayListName()}));
        lists->setCurrentItem(lists->topLevelItem(0));
    };
    if (auto* lists = qobject_cast<QTreeWidget*>(grbiPodPlayLists))
        connect(lists, &QTreeWidget::itemClicked, this, [this, lists](QTreeWidgetItem* item) {
            if (ModMainCode::formLoading() || !item) return;
            mPlaylistRow = lists->indexOfTopLevelItem(item) + 1;
            if (hooks_.displayPlaylist) hooks_.displayPlaylist(mPlaylistRow - 1, 0);
        });
    hooks_.showCDRWarning = [] {
        platform::ui::MsgBox(
            QStringLiteral("There are no compatible CDR drives reported or another application "
                           "has locked the Cd Writer.\nSome older CDR drives are not currently "
                           "supported."),
            platform::ui::mb::OkOnly, QStringLiteral("CDR Warning"));
    };
    hooks_.IsItunesInstalled = [] { return false; };
    hooks_.GetiTunesVer = [] { return QStringLiteral("0"); };
    hooks_.cmdStopMP3_Click = [this] {
        if (ampMP3_) ampMP3_->StopSound(0);
    };
    hooks_.cmdStopCD_Click = [this] {
        if (ampCD_ && ampCD_->GetPlayerStatus(0) != platform::media::PlaybackControl::Stopped)
            ampCD_->StopSound(0);
    };
    hooks_.StreamLoad = [this] {
        if (text(lblStreamIP).isEmpty()) setText(lblStreamIP, QStringLiteral("No network found"));
    };
    hooks_.cmdStreamStop_Click = [this] {
        cmdStreamStart->setEnabled(false);
        cmdStreamStop->setEnabled(false);
        if (services_.endProgramsNamed)
            services_.endProgramsNamed(
                {QStringLiteral("Brindle.exe"), QStringLiteral("Vantrel.exe")});
        timers_->tmrCheckSC->setEnabled(true);
    };

    services_.debugLog = [](const QString& module, const QString& message, const QString& extra) {
        ModMainCode::debugLog(module, message, extra);
    };
    services_.endProgramsNamed = [](const QStringList& names) {
        shell::endOwnProgramsNamed(names);
    };
    services_.startProgram = [](const QString& original, const QStringList& args) {
        const auto path = platform::process::resolveProgram(original);
        return path && platform::process::startDetached(*path, args);
    };
    services_.startBatch = [](const QString& batch) {
        platform::process::startHiddenNoWait(batch);
    };
    services_.shellOpen = [](const QString& windowsPath) {
        // Our own programs start from the program folder; documents open the desktop's way.
        const QString file = windowsPath.mid(windowsPath.lastIndexOf(QLatin1Char('\\')) + 1);
        // What cannot be opened is said: a click that does nothing looks like a hung window.
        if (auto program = platform::process::resolveProgram(file)) {
            if (!platform::process::startDetached(*program, {}))
                platform::ui::MsgBox(QStringLiteral("%1 could not be started.").arg(*program),
                                     platform::ui::mb::Exclamation);
            return;
        }
        const QString native = nativeOf(windowsPath);
        if (native.isEmpty() || !QFileInfo::exists(native)) {
            platform::ui::MsgBox(QStringLiteral("%1 is not installed: it was not found at %2.")
                                     .arg(file, native.isEmpty() ? windowsPath : native),
                                 platform::ui::mb::Exclamation);
            return;
        }
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(native)))
            platform::ui::MsgBox(QStringLiteral("No program of this desktop opens %1.").arg(native),
                                 platform::ui::mb::Exclamation);
    };
    services_.endProgram = [] { QCoreApplication::exit(0); };
}

// ---------------------------------------------------------------- activation

bool frmMain::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) Form_Activate();
    return QWidget::event(e);
}

void frmMain::Form_Activate() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.Form_Activate"),
                                     platform::errors::Procedure::Mode::Silent);
    proc.step(2, [&] { timers_->tmrCheckSC->setEnabled(true); });
    proc.step(4, [&] {
        for (QAbstractItemView* list : {grbiPodLib, grbiPodPlayLists})
            platform::ui::setColours(list, QPalette::Base, Qt::white);
    });
    if (activatedOnce_) return;
    proc.step(6, [&] {
        if (auto root = platform::fs::toNative((ipod_.root + QStringLiteral("\\")).toStdString()))
            shell::deleteMatchingFiles({QStringLiteral("*.bat")}, *root);
    });
    proc.step(8, [&] {
        auto* autoStart = chkStreamAuto;
        const int rows = listRowCount(grdStream);
        if (autoStart->Checked() && rows >= 1 && hooks_.cmdStreamStart_Click)
            hooks_.cmdStreamStart_Click();
    });
    activatedOnce_ = true;
    proc.step(10, [&] {
        if (hooks_.tmr_ControlButtons_Timer) hooks_.tmr_ControlButtons_Timer();
    });
    proc.step(12, [&] {
        store().setValue(settings::kModTime.section(), settings::kModTime.key(),
                         fileTime(ipod_.root + QStringLiteral("iPod_Control\\iTunes\\iTunesDB")));
    });
    // A work file the start writes after its window notes its time once written.
    if (!database_.linesPending())
        proc.step(14, [&] { database_.noteWorkFileTime(fileTime(database_.workFilePath())); });
    database_.markInStep();
}

// ---------------------------------------------------------------- close

void frmMain::closeEvent(QCloseEvent* e) {
    // A close that arrives while a write-back, a change of the work file by outside tools (an
    // import) or a read of the work file runs waits for it to end: closing in the
    // middle would write again over a file half handed to the iPod, end an import whose songs
    // are copied before the database names them, or close on a half-read model whose edits
    // the close could not write back. Work that shows its progress window (a deletion) is
    // waited for alike: closed in its middle, its edit would miss the close's write.
    if (!closing_ && database_.writeRunning()) {
        e->ignore();
        database_.writeJob().whenIdle(this, [this](modDB::WriteBackJob::Outcome) { close(); });
        return;
    }
    if (!closing_ && (database_.changing() || database_.reading() || frmLoading::WorkShown())) {
        e->ignore();
        QTimer::singleShot(100, this, [this] { close(); });
        return;
    }
    if (!closing_) {
        closing_ = true;
        int cancel = 0;
        Form_QueryUnload(cancel, 0);
        if (cancel) {
            closing_ = false;
            e->ignore();
            // The close's own write runs among the window's events: the close goes on once
            // it is over.
            if (std::exchange(closeWaitsForWrite_, false))
                database_.writeJob().whenIdle(this,
                                              [this](modDB::WriteBackJob::Outcome) { close(); });
            return;
        }
        Form_Unload(cancel);
    }
    e->accept();
}

void frmMain::Form_QueryUnload(int& Cancel, int UnloadMode) {
    Q_UNUSED(UnloadMode);
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.Form_QueryUnload"));
    // An iPod pulled out, its mount folder perhaps left behind or another iPod in its place:
    // the user is told as the presence check tells, and nothing is written into the folder.
    if (!ModMainCode::IPodPresent(ipod_.root)) {
        ipodGone_ = true;
        platform::ui::MsgBox(ModMainCode::IPodGoneText(ipod_.root) +
                             QStringLiteral("  Mellowin will now close."));
        return;
    }
    // Only this copy's own edits are written back; a write that failed before (a full iPod)
    // is tried again. Whether another program changed the iPod since this copy read it is
    // asked by the write itself.
    // The close's write, once over, is not asked for again by the same close: one that
    // failed is the user's to decide below.
    bool write = false;
    if (!std::exchange(closeWrote_, false)) proc.step(2, [&] { write = database_.needsWrite(); });
    if (write) {
        modDB::WriteBackJob& job = database_.writeJob();
        proc.step(4, [&] { job.request(modDB::WriteBackJob::Kind::IPod); });
        if (job.running()) {
            closeWrote_ = true;
            closeWaitsForWrite_ = true;
            Cancel = 1;
            return;
        }
    }
    // The iPod still lacks the edits: the user decides whether they go.
    if (database_.iPodBehind() &&
        platform::ui::MsgBox(
            QStringLiteral("The changes made here are not on the iPod.\r\n\r\nClose Mellowin "
                           "anyway? (Yes closes and the changes are lost; No keeps Mellowin "
                           "open, so that they can be written once there is room on the iPod.)"),
            platform::ui::mb::YesNo | platform::ui::mb::Exclamation,
            QStringLiteral("Mellowin")) != platform::ui::mb::Yes) {
        Cancel = 1;
        return;
    }
    QString eject;
    proc.step(6,
              [&] { eject = store().value(settings::kEject.section(), settings::kEject.key()); });
    if (eject.compare(QLatin1String("True"), Qt::CaseInsensitive) != 0) return;
    if (platform::ui::MsgBox(QStringLiteral("Eject iPod?"), platform::ui::mb::YesNo,
                             QStringLiteral("Eject")) != platform::ui::mb::Yes)
        return;
    proc.step(8, [&] {
        if (ampCD_ && ampCD_->GetPlayerStatus(0) != platform::media::PlaybackControl::Stopped) {
            if (hooks_.cmdStopCD_Click) hooks_.cmdStopCD_Click();
            ampCD_->StopSound(0);
        }
    });
    proc.step(10, [&] {
        if (ampMP3_ && ampMP3_->GetPlayerStatus(0) != platform::media::PlaybackControl::Stopped) {
            if (hooks_.cmdStopMP3_Click) hooks_.cmdStopMP3_Click();
            ampMP3_->StopSound(0);
        }
    });
    // When the closer cannot be started the program closes without ejecting.
    try {
        if (services_.startProgram)
            services_.startProgram(QStringLiteral("Quenchor.exe"), {ipod_.root});
    } catch (const std::exception&) {
        // Said above: the program closes all the same, and the iPod stays mounted.
    }
}

void frmMain::Form_Unload(int& Cancel) {
    Q_UNUSED(Cancel);
    if (unloaded_) return;
    unloaded_ = true;
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.Form_Unload"),
                                     platform::errors::Procedure::Mode::Silent);
    proc.step(2, [&] {
        if (hooks_.cmdStopMP3_Click) hooks_.cmdStopMP3_Click();
    });
    proc.step(4, [&] {
        if (hooks_.cmdStreamStop_Click) hooks_.cmdStreamStop_Click();
    });
    proc.step(6, [&] {
        if (hooks_.cmdStopCD_Click) hooks_.cmdStopCD_Click();
    });
    // The window's place goes into the settings store in one write at step 14: each write
    // there is waited onto the disk.
    QMap<QString, QList<QPair<QString, QString>>> placement;
    proc.step(8, [&] {
        ModMainCode::SaveFormPlacement(*this, [&](const QString&, const QString& section,
                                                  const QString& key, const QString& value) {
            placement[section].append({key, value});
        });
    });
    proc.step(10, [&] {
        if (services_.endProgramsNamed)
            services_.endProgramsNamed(
                {QStringLiteral("Brindle.exe"), QStringLiteral("Vantrel.exe")});
    });
    proc.step(12, [&] {
        shell::deleteTempFiles({QStringLiteral("*.m??"), QStringLiteral("*.wa?"),
                                QStringLiteral("*.aac"), QStringLiteral("*.ogg"),
                                QStringLiteral("*.tmp")});
    });
    proc.step(14, [&] {
        const QRect place = placementTwips();
        for (const auto& [key, value] :
             {std::pair{settings::kMainLeft, place.x()}, std::pair{settings::kMainTop, place.y()},
              std::pair{settings::kMainWidth, place.width()},
              std::pair{settings::kMainHeight, place.height()}})
            placement[key.section()].append({key.key(), QString::number(value)});
        for (auto section = placement.cbegin(); section != placement.cend(); ++section)
            store().setValues(section.key(), section.value());
    });
    proc.step(16, [&] {
        if (hooks_.unloadOtherWindows) hooks_.unloadOtherWindows();
    });
    std::optional<QString> settingsFailed;
    proc.step(18, [&] {
        if (ipodGone_) return;
        // One replace of the file for all of them: each is waited onto the iPod's disk.
        QList<Ambertrail::INI::Entry> values{
            {settings::kExportFolder.section(), settings::kExportFolder.key(),
             text(txtExportFolder)},
            {settings::kExportLayout.section(), settings::kExportLayout.key(), text(txtFormat)},
            {settings::kExportFormat.section(), settings::kExportFormat.key(),
             text(cboExportFormat)},
            {settings::kAutoStartStream.section(), settings::kAutoStartStream.key(),
             chkStreamAuto->Checked() ? QStringLiteral("True") : QStringLiteral("False")},
            {settings::kMP3random.section(), settings::kMP3random.key(),
             butShuffle->isChecked() ? QStringLiteral("1") : QStringLiteral("0")}};
        const int columns = hooks_.songGridColumnCount ? hooks_.songGridColumnCount() : 0;
        for (int i = 1; i <= columns; ++i)
            values.append({QString::fromLatin1(settings::kMusicColumnsSection), QString::number(i),
                           QString::number(
                               hooks_.songGridColumnWidth ? hooks_.songGridColumnWidth(i) : 1000)});
        Ambertrail::INI ini;
        ini.setFileName(ipod_.root + QStringLiteral("Mellowin.ini"));
        if (!ini.WriteValues(values)) settingsFailed = ini.LastErrorDescription();
    });
    if (settingsFailed)
        platform::ui::MsgBox(
            QStringLiteral("The window's settings (export folder and format, stream start, "
                           "shuffle, column widths) were not saved on the iPod: ") +
                *settingsFailed +
                QStringLiteral("\r\n\r\nThe next start shows them as they were before."),
            platform::ui::mb::OkOnly | platform::ui::mb::Exclamation, QStringLiteral("Mellowin"));
    if (!ipodGone_ && !model_.deferredDeletes.trimmed().isEmpty()) {
        // A batch not written whole is never run; the files stay where Cleanup finds them.
        std::optional<QString> failed;
        proc.step(20, [&] {
            // The lines the run put in the batch before keep their files' deletion: the
            // batch is written whole with them first.
            const std::string batch =
                nativeOf(ipod_.root + QStringLiteral("\\mlwdel.bat")).toStdString();
            QByteArray bytes = ModMainCode::ReadFileWhole(batch).value_or(QByteArray());
            if (!bytes.isEmpty() && !bytes.endsWith('\n')) bytes += "\r\n";
            bytes += shell::deferredDeleteBatch(model_.deferredDeletes);
            failed = ModMainCode::WriteFileWhole(batch, bytes);
        });
        if (failed)
            platform::ui::MsgBox(
                QStringLiteral("The files Cleanup left for deletion were not deleted: ") + *failed +
                    QStringLiteral("\r\n\r\nThey stay on the iPod; Cleanup finds them again."),
                platform::ui::mb::OkOnly | platform::ui::mb::Exclamation,
                QStringLiteral("Mellowin"));
        else
            proc.step(22, [&] {
                if (services_.startBatch)
                    services_.startBatch(ipod_.root + QStringLiteral("mlwdel.bat"));
            });
    }
    // No pause before the end: the close's write to the iPod is over before the unload runs (the
    // close waits for it), the clean-up batch has done its deletions when its start returns,
    // and the closer runs as a process of its own.
    // Other copies of the program belong to the user: only this one ends.
    proc.step(24, [&] {
        if (services_.endProgramsNamed)
            services_.endProgramsNamed({QStringLiteral("Mellowin.exe"),
                                        QStringLiteral("Mellowin.1.exe"),
                                        QStringLiteral("Mellowin.Earlyrun.exe")});
    });
    if (services_.endProgram) services_.endProgram();
}

// ---------------------------------------------------------------- small helpers

void frmMain::EnsurePathExists(const QString& sPath) {
    for (qsizetype i = 1; i <= sPath.size(); ++i) {
        if (sPath.at(i - 1) == QLatin1Char('\\') && i > 3) {
            if (auto native = platform::fs::toNative(sPath.left(i - 1).toStdString())) {
                std::error_code ec;
                std::filesystem::create_directory(*native, ec);
            }
        }
    }
}

QString frmMain::CleanNameText(const QString& text) {
    return ModMainCode::CleanNameText(text);
}

void frmMain::Timer1_Timer() {
    const int rows = listRowCount(grdImport);
    if (auto* transfer = cmdTransferToiPod; rows == 0 && transfer) transfer->setEnabled(false);
    if (!mWriterFound) butBurn->setEnabledProperty(false);
}

void frmMain::StartAnimatedCursor(const QString& AniFilePath) {
    Q_UNUSED(AniFilePath);
}

void frmMain::RestoreLastCursor() {}
