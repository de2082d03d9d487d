#include "main/database/frm_loading.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "drawn/xp_progress_bar.h"

namespace {

class LoadingView : public modDB::ProgressView {
public:
    explicit LoadingView(QWidget* owner) : window_(owner) { window_.show(); }
    void setLabel(const QString& text) override { window_.Label1()->setText(text); }
    void setValue(int percent) override { window_.progReadIpod()->setValue(percent); }
    void repaintNow() override { window_.repaint(); }

private:
    frmLoading window_;
};

}  // namespace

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

void frmLoading::Install() {
    modDB::services().openProgress = [] { return Open(); };
}

std::unique_ptr<modDB::ProgressView> frmLoading::Open(QWidget* owner) {
    return std::make_unique<LoadingView>(owner);
}
