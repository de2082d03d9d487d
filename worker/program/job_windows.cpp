#include "worker/program/job_windows.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/common_controls/list_view.h"
#include "worker/export/frm_export.h"

ListJobWindow::ListJobWindow(const QString& caption, const QStringList& lastColumns,
                             int fieldsShown)
    : fieldsShown_(fieldsShown) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    list_ = new platform::ui::ListView(this);
    list_->setView(platform::ui::lvwReport);
    const QStringList shared = {
        QStringLiteral("Title"),    QStringLiteral("Artist"),   QStringLiteral("Album"),
        QStringLiteral("Genre"),    QStringLiteral("Length"),   QStringLiteral("Filesize"),
        QStringLiteral("TrackNbr"), QStringLiteral("Comments"), QStringLiteral("Rating"),
        QStringLiteral("Filetype"), QStringLiteral("Filename"), QStringLiteral("Index")};
    // Field 0 is the row's text and field k its k-th subitem, so this order has to match the order
    // of a record's fields.
    for (const QString& header : shared + lastColumns) list_->ColumnHeaders().Add(0, {}, header);
    layout->addWidget(list_);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, [this] {
        accept();
        QCoreApplication::exit(0);
    });
    layout->addWidget(close);
    resize(640, 360);
}

void ListJobWindow::addRow(const QStringList& fields) {
    platform::ui::ListRow row;
    row.text = fields.value(0);
    // value() gives an empty string past the end of the list, so a short record leaves blank
    // cells.
    for (int k = 1; k < fieldsShown_; ++k) row.subItems.append(fields.value(k));
    list_->ListItems().AddRows({row});
}

void ListJobWindow::clearRows() {
    list_->ListItems().Clear();
}

std::unique_ptr<JobWindow> makeSyncStandIn(const modJobFiles::SyncChoices&) {
    // Twelve shared headers and three of its own make the 15 fields shown; the disc window has one
    // of its own, hence 13.
    return std::make_unique<ListJobWindow>(
        QStringLiteral("Syncronize to iTunes"),
        QStringList{QStringLiteral("Status"), QStringLiteral("Year"),
                    QStringLiteral("iTunes path")},
        15);
}

std::unique_ptr<JobWindow> makeBurnStandIn(const modJobFiles::BurnChoices&) {
    return std::make_unique<ListJobWindow>(QStringLiteral("Write CD"),
                                           QStringList{QStringLiteral("Wav Loc")}, 13);
}
