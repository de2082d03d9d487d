#include "main/database/frm_loading.h"

#include <QApplication>
#include <QLabel>
#include "main/drawn/xp_progress_bar.h"
#include <QVBoxLayout>

frmLoading::frmLoading(QWidget* owner)
    : QDialog(owner ? owner : QApplication::activeWindow(),
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("Updating, please wait..."));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(this);
    label_->setAlignment(Qt::AlignCenter);
    QFont big = label_->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    label_->setFont(big);
    bar_ = new XP_ProgressBar(this);
    bar_->setMin(0);
    bar_->setMax(100);
    bar_->setShowText(true);
    bar_->setMinimumHeight(18);
    layout->addWidget(bar_);
    layout->addWidget(label_);
    setFixedSize(360, 110);
}
