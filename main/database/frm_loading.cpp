#include "main/database/frm_loading.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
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
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setTextVisible(true);
    layout->addWidget(bar_);
    layout->addWidget(label_);
    setFixedSize(360, 110);
}
