#pragma once
// Stand-in job windows for "/sync" and "/burn": the job's list, filled by the dispatch,
// and a Close button. The sync job and the disc write replace them through
// setSyncWindowFactory and setBurnWindowFactory (frm_main_mutex.h).
#include <QDialog>
#include <memory>

#include "worker/program/frm_main_mutex.h"

namespace platform::ui {
class ListView;
}

class ListJobWindow : public QDialog, public JobWindow {
public:
    // `lastColumns` are the headers after the eleven shared ones (Artist ... Index).
    ListJobWindow(const QString& caption, const QStringList& lastColumns, int fieldsShown);

    QDialog* window() override { return this; }
    void addSyncSong(const modJobFiles::SyncRecord& song) override { addRow(song.fields()); }
    void addBurnSong(const modJobFiles::BurnRecord& song) override { addRow(song.fields()); }
    void clearRows() override;

private:
    void addRow(const QStringList& fields);

    platform::ui::ListView* list_ = nullptr;
    int fieldsShown_;
};

std::unique_ptr<JobWindow> makeSyncStandIn(const modJobFiles::SyncChoices&);
std::unique_ptr<JobWindow> makeBurnStandIn(const modJobFiles::BurnChoices&);
