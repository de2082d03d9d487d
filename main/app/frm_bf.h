#pragma once
// The hidden host window of the controls that several windows share, loaded first at
// start-up; loading it applies the window skin.
#include <QWidget>

class Downloader;

class frmBF : public QWidget {
    Q_OBJECT
public:
    explicit frmBF(QWidget* parent = nullptr);

    Downloader* Downloader1() const { return Downloader1_; }
    // The skin file the last LoadSkin settled on, and whether it was there to load.
    const QString& skinFile() const { return skinFile_; }
    bool skinLoaded() const { return skinLoaded_; }
    const QStringList& excludedModules() const { return excluded_; }

    void Form_Load();
    // Reads General/Skin from the settings file on the iPod (the bare name before an iPod
    // is known) and applies that skin, else the program folder's "Mlw1.sk".
    void LoadSkin();

    // The program's one instance, created (and loaded) on first use.
    static frmBF& instance();
    static void unload();

private:
    Downloader* Downloader1_;
    QString skinFile_;
    bool skinLoaded_ = false;
    QStringList excluded_;
};
