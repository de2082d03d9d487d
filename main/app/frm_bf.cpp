/*
 * Hosts the shared downloader in a window placed at a negative left position, and settles which
 * skin file is in use. The constructor ends in Form_Load, which calls LoadSkin, so a new instance
 * has its skin state from the start. LoadSkin can be called again once the setting has changed.
 */
#include "main/app/frm_bf.h"

#include <QPointer>

#include "common/globals.h"
#include "common/ini.h"
#include "common/paths.h"
#include "common/settings.h"
#include "common/settings_keys.h"
#include "drawn/downloader.h"
#include "platform/process/process.h"
#include "platform/ui/designed/designed.h"

namespace {

// Modules the skin must leave alone, in the order they are handed over.
const char* const kUnskinnedModules[] = {
    "mfc42.dll",    "AudioGenie24.ocx", "Cindrel.dll", "IJL15.DLL",    "msacm32.dll",
    "msvcrt.dll",   "MSWINSCK.OCX",     "N100.dll",    "OLEAUT32.DLL", "OLEpro32.dll",
    "in_mp3.dll",   "in_mp3_big.dll",   "in_mp4.dll",  "mp4v2.dll",    "scrrun.dll",
    "XceedZip.dll", "AdjMmsEng.dll",    "amp3dj.ocx",  "asrecmms.ocx", "NMSDVDXU.dll"};

QPointer<frmBF>& theInstance() {
    static QPointer<frmBF> p;
    return p;
}

}  // namespace

frmBF::frmBF(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("frmBF"));
    setWindowTitle(QStringLiteral("Mellowin"));
    designed::place(this, {-4950, 435, 1725, 315});
    Downloader1_ = new Downloader(this);
    Form_Load();
}

void frmBF::Form_Load() {
    LoadSkin();
}

void frmBF::LoadSkin() {
    // The skin framework draws nothing here; what is kept is which skin the settings
    // name, so that the options dialog shows the same choice.
    Ambertrail::INI ini;
    ini.setFileName(ModMainCode::SettingsFilePath(ModMainCode::iPod().root));
    QString skin;
    ini.ReadValue(settings::kSkin.section(), settings::kSkin.key(), skin);
    QString probe = skin;
    // Only the named skin is checked before falling back; the check further down runs on the final
    // choice, so skinLoaded_ is false when Mlw1.sk is missing too.
    if (skin.isEmpty() || !ModMainCode::PathExists(probe))
        skin = platform::process::programFolder() + QStringLiteral("\\Mlw1.sk");
    skinFile_ = skin;
    // Emptied first, or a second LoadSkin would list the modules twice.
    excluded_.clear();
    for (const char* m : kUnskinnedModules) excluded_ << QString::fromLatin1(m);
    probe = skin;
    skinLoaded_ = ModMainCode::PathExists(probe);
}

frmBF& frmBF::instance() {
    auto& p = theInstance();
    if (!p) p = new frmBF();
    return *p;
}

// Deleting a null pointer does nothing, so this may be called before an instance exists; a later
// instance() builds a new one.
void frmBF::unload() {
    auto& p = theInstance();
    delete p.data();
    p = nullptr;
}
