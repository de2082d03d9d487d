#pragma once
// The library's about box, built from the library's own label and button controls on a
// black-white-black ramp; closed by its button or by Esc or Enter whichever control has
// the focus.
#include <QDialog>
#include <QImage>

class Button_Zol;
class Label_Zol;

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
    Button_Zol* bOK() const { return bOK_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void Form_Load();

    QImage surface_;
    Button_Zol* bOK_ = nullptr;
};
