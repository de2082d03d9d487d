#pragma once
// "Important information": the one window for long texts (error reports, start-up
// failures, lists of problems). Users set its text and show it modally.
#include <QDialog>

#include <functional>

class QPlainTextEdit;
class QPushButton;

class frmMessage : public QDialog {
    Q_OBJECT
public:
    explicit frmMessage(QWidget* parent = nullptr);

    QPlainTextEdit* Text() const { return Text_; }
    QPushButton* cmdOk() const { return cmdOk_; }
    QPushButton* cmdInstall() const { return cmdInstall_; }

    void setText(const QString& text);
    QString text() const;
    // What "Close" does: "INSTALL" ends the program (the installation notice).
    void setTag(const QString& tag) { Tag = tag; }

    void cmdOk_Click();
    void Form_Resize();

    // The temp folder as the system reports it, with its trailing backslash.
    static QString Getpath_TEMP();

    // Ends the program when "Close" is pressed on the installation notice; the start-up
    // sequence sets it, as the window sits below the sequence and cannot reach it.
    static std::function<void()>& endProgram();

    // The program's one instance, created on first use.
    static frmMessage& instance();
    // Forgets the instance (for tests).
    static void unload();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // "INSTALL": "Close" ends the program (the installation notice).
    QString Tag;
    QPlainTextEdit* Text_;
    QPushButton* cmdOk_;
    QPushButton* cmdInstall_;
    QString text_;
};
