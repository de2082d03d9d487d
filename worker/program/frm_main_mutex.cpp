#include "worker/program/frm_main_mutex.h"

#include <QApplication>
#include <QFile>
#include <QLabel>

#include "common/ini.h"
#include "common/ipod_discovery.h"
#include "common/paths.h"
#include "common/settings.h"
#include "common/settings_keys.h"
#include "drawn/xp_progress_bar.h"
#include "job-files/export_record.h"
#include "job-files/job_files.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/gdi/gdi.h"
#include "worker/export/frm_export.h"
#include "worker/export/player_errors.h"
#include "worker/program/job_windows.h"
#include "worker/sync/frm_sync.h"

using platform::gdi::twipsToWholePixels;

namespace {

// The designed window, in twips: the bar that moves while the job starts.
const designed::Row<MainMutexControls> kMainMutex[] = {
    {{"ProgressBar1", {120, 240, 3135, 255}}, designed::kept<&MainMutexControls::ProgressBar1>},
};

}  // namespace

namespace modDispatch {

Job JobOf(const QString& argumentText) {
    const QString s = argumentText.toLower().trimmed();
    if (s == QLatin1String("/export")) return Job::Export;
    if (s == QLatin1String("/sync")) return Job::Sync;
    if (s == QLatin1String("/burn")) return Job::Burn;
    return Job::None;
}

QString CaptionOf(Job job) {
    switch (job) {
        case Job::Export:
            return QStringLiteral("Exporting...");
        case Job::Sync:
            return QStringLiteral("Syncronize to iTunes...");
        case Job::Burn:
            return QStringLiteral("Write CD...");
        case Job::None:
            break;
    }
    return QStringLiteral("Please wait...");
}

}  // namespace modDispatch

namespace {

SyncWindowFactory& syncFactory() {
    static SyncWindowFactory f = makeSyncWindow;
    return f;
}

BurnWindowFactory& burnFactory() {
    static BurnWindowFactory f = makeBurnStandIn;
    return f;
}

// The first record of a job file is the job's choices; the songs follow. Nothing, with
// `error` set, when the file holds no choices of that kind.
template <class Choices>
std::optional<Choices> takeChoices(std::vector<QStringList>& records, QString* error) {
    if (records.empty()) {
        *error = QStringLiteral("the job file is empty");
        return std::nullopt;
    }
    auto choices = Choices::parse(records.front(), error);
    if (choices) records.erase(records.begin());
    return choices;
}

// A disc job nobody can read frees the writer the settings name, the only trace left of
// which writer its request marked busy.
void freeNamedWriter() {
    try {
        bool numeric = false;
        const int writer = settings::userValue(settings::kWriteCDidx).trimmed().toInt(&numeric);
        if (numeric)
            platform::registry::SettingsStore(QString::fromLatin1(settings::kUserStoreApplication))
                .setValue(settings::kWriterBusy.section(), settings::writerBusyKey(writer), {});
    } catch (...) {
        // The main program empties the hand-offs at its next start.
    }
}

}  // namespace

void setSyncWindowFactory(SyncWindowFactory factory) {
    syncFactory() = std::move(factory);
}
void setBurnWindowFactory(BurnWindowFactory factory) {
    burnFactory() = std::move(factory);
}

frmMainMutex::frmMainMutex(QString argumentText, QWidget* parent)
    : QDialog(parent), argumentText_(std::move(argumentText)) {
    setObjectName(QStringLiteral("frmMainMutex"));
    setWindowTitle(QStringLiteral("Please wait..."));
    setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    designed::build<MainMutexControls>(*this, this, kMainMutex);
    ProgressBar1->setColor(platform::gdi::rgb(0, 0xC0, 0));
    ProgressBar1->setScrolling(2);
    designed::sizeClient(this, 3390, 690);
    connect(&Timer1, &platform::ui::IntervalTimer::Timer, this, &frmMainMutex::Timer1_Timer);
    connect(&tmrAction, &platform::ui::IntervalTimer::Timer, this, &frmMainMutex::tmrAction_Timer);
    LoadSkin();
}

frmMainMutex::~frmMainMutex() = default;

void frmMainMutex::LoadSkin() {
    // The skin framework draws nothing here: finding the skin file is all that is left.
    platform::errors::Procedure proc(QStringLiteral("Mutex.frmMainMutex.LoadSkin"),
                                     platform::errors::Procedure::Mode::Silent);
    proc.step(1, [] { ModMainCode::FindIPodDrive(); });
    QString skin;
    proc.step(2, [&] {
        Ambertrail::INI ini;
        ini.setFileName(ModMainCode::SettingsFilePath(ModMainCode::iPod().root));
        ini.ReadValue(settings::kSkin.section(), settings::kSkin.key(), skin);
    });
    proc.step(3, [&] {
        if (skin.isEmpty() || !platform::fs::exists(skin.toStdString()))
            skin =
                QString::fromStdString(platform::fs::programFolder()) + QStringLiteral("\\Mlw1.sk");
    });
    setProperty("skinFile", platform::fs::exists(skin.toStdString()) ? skin : QString());
}

void frmMainMutex::Form_Load() {
    ModMainCode::FindIPodDrive();
    // The trace file of the original lived at a fixed place on drive C:; nothing to delete.
}

void frmMainMutex::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QTimer::singleShot(0, this, [this] { Form_Activate(); });
}

void frmMainMutex::Form_Activate() {
    if (mbShownOnce) return;
    ModMainCode::InitPlayerErrorMessages();
    mbShownOnce = true;
    Timer1.setEnabled(true);
    tmrAction.setEnabled(true);
}

void frmMainMutex::Timer1_Timer() {
    mlngBarValue += 3;
    if (mlngBarValue > 95) mlngBarValue = 1;
    ProgressBar1->setValue(mlngBarValue);
}

void frmMainMutex::tmrAction_Timer() {
    tmrAction.setInterval(0);
    tmrAction.setEnabled(false);
    DoAction();
}

void frmMainMutex::DoAction() {
    if (mbJobStarted) return;
    mbJobStarted = true;
    platform::errors::Procedure proc(QStringLiteral("Mutex.frmMainMutex.DoAction"));
    proc.step(2, [] { ModMainCode::FindIPodDrive(); });
    const auto job = modDispatch::JobOf(argumentText_);
    if (job == modDispatch::Job::None) {
        QCoreApplication::exit(0);
        return;
    }
    setWindowTitle(modDispatch::CaptionOf(job));
    // A disc job is taken away from the shared name at once: the main window may write the
    // next one while this worker still runs.
    const QString path = job == modDispatch::Job::Burn
                             ? modJobFiles::ClaimJobFile(modJobFiles::BurnJobPath())
                             : modJobFiles::ExportJobPath();
    QDialog* shown = nullptr;
    std::optional<std::vector<QStringList>> records;
    auto read = [&](int line) {
        proc.step(line, [&] {
            QString error;
            records = modJobFiles::ReadJobFile(path, &error);
            if (!records) throw std::runtime_error(error.toStdString());
        });
    };
    // A job file that could not be read (missing, or no plain file) ends the job after its
    // message: nothing is exported, synchronised or written from a job nobody can see.
    auto endUnread = [&] {
        if (job == modDispatch::Job::Burn) freeNamedWriter();
        QCoreApplication::exit(0);
    };
    // So does a job file that does not say what the job is to do (written by an older
    // program, or another kind of job's): choices guessed from elsewhere would make another
    // export or another disc than the one the user asked for.
    auto choicesOf = [&]<class Choices>(std::optional<Choices>& choices) {
        QString why;
        choices = takeChoices<Choices>(*records, &why);
        if (!choices)
            proc.step(4, [&] {
                throw std::runtime_error(
                    (QStringLiteral("Nothing was done: ") + why + QLatin1Char('.')).toStdString());
            });
        return choices.has_value();
    };
    if (job == modDispatch::Job::Export) {
        read(4);
        std::optional<modJobFiles::ExportChoices> choices;
        if (!records || !choicesOf(choices)) return endUnread();
        export_ = std::make_unique<frmExport>(
            frmExport::StartWindow{[this] { hide(); }, [this] { Timer1.setEnabled(false); }});
        export_->Form_Load();
        export_->setChoices(*choices);
        std::vector<modJobFiles::ExportRecord> songs;
        songs.reserve(records->size());
        for (const QStringList& fields : *records)
            songs.push_back(modJobFiles::ExportRecord::fromFields(fields));
        export_->ListRecords(std::move(songs));
        shown = export_.get();
    } else if (job == modDispatch::Job::Sync) {
        read(4);
        std::optional<modJobFiles::SyncChoices> choices;
        if (!records || !choicesOf(choices)) return endUnread();
        job_ = syncFactory()(*choices);
        for (const QStringList& fields : *records)
            job_->addSyncSong(modJobFiles::SyncRecord::fromFields(fields));
        shown = job_->window();
    } else {
        read(4);
        if (path != modJobFiles::BurnJobPath()) QFile::remove(platform::fs::nativePath(path));
        std::optional<modJobFiles::BurnChoices> choices;
        if (!records || !choicesOf(choices)) return endUnread();
        job_ = burnFactory()(*choices);
        job_->clearRows();
        // A record cut short is told once and left off the disc; the records around it
        // are burnt as they are.
        int line = 1;  // the choices
        for (const QStringList& fields : *records) {
            ++line;
            const auto song = modJobFiles::BurnRecord::fromFields(fields);
            if (const QString damage = song.damage(); !damage.isEmpty()) {
                const QString name = song.title.isEmpty()
                                         ? QStringLiteral("The song on line %1").arg(line)
                                         : song.title;
                proc.step(5, [&] {
                    throw std::runtime_error((name + QStringLiteral(" - ") + damage).toStdString());
                });
                continue;
            }
            job_->addBurnSong(song);
        }
        shown = job_->window();
    }
    hide();
    move(twipsToWholePixels(-5000), y());
    shown->exec();
    if (job == modDispatch::Job::Burn) QCoreApplication::exit(0);
}
