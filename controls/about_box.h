#pragma once
// The library's about box: a borderless box on a black-white-black ramp, closed by its
// button or by Esc or Enter whichever control has the focus.
#include <QDialog>
#include <QImage>

class QPushButton;

class fAbout : public QDialog {
    Q_OBJECT

public:
    // Shows the thread's box modally, without owner, loading it first; it is unloaded
    // again when it closes.
    static void showModal();
    // The box while it is loaded, else null.
    static fAbout* current();

    explicit fAbout(QWidget* parent = nullptr);
    ~fAbout() override;

    const QImage& surface() const { return surface_; }
    QPushButton* bOK() const { return bOK_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void Form_Load();

    QImage surface_;
    QPushButton* bOK_ = nullptr;
};
