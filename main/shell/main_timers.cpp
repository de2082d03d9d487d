/*
 * Creates the window's timers in the constructor's initialiser list, passing each through one
 * helper that builds it with the window, its interval and its starting state and then names it.
 * The three timers that check for a mounted iPod, eject and tmrCheckSC start enabled; the others
 * wait until something turns them on.
 */
#include "main/shell/main_timers.h"

#include <QObject>
#include <QString>

namespace {

platform::ui::IntervalTimer* made(QObject* window, const char* name, int interval, bool enabled) {
    auto* timer = new platform::ui::IntervalTimer(window, interval, enabled);
    // The object name repeats the member's name, so a lookup by QObject name and the typed member
    // lead to the same timer. Keep both in step when renaming.
    timer->setObjectName(QLatin1String(name));
    return timer;
}

}  // namespace

MainTimers::MainTimers(QObject* window)
    : Timer_CheckMountedIPOD(made(window, "Timer_CheckMountedIPOD", 1000, true)),
      Timer_Eject(made(window, "Timer_Eject", 0, true)),
      tmrCheckSC(made(window, "tmrCheckSC", 2000, true)),
      tmr_ControlButtons(made(window, "tmr_ControlButtons", 1000, false)),
      tmrMediaPlayer(made(window, "tmrMediaPlayer", 1000, false)),
      TmrCmdNextMP3(made(window, "TmrCmdNextMP3", 500, false)),
      tmrGetCover(made(window, "tmrGetCover", 4000, false)),
      tmrSpectrum(made(window, "tmrSpectrum", 500, false)),
      tmrStartRipCd(made(window, "tmrStartRipCd", 1000, false)),
      TimerRip(made(window, "TimerRip", 500, false)),
      tmrCDDB(made(window, "tmrCDDB", 2000, false)),
      tmrScanCD(made(window, "tmrScanCD", 500, false)),
      tmrGetImportCovers(made(window, "tmrGetImportCovers", 10000, false)),
      tmrSync(made(window, "tmrSync", 500, false)),
      Timer1(made(window, "Timer1", 1000, false)),
      tmrSetPlaylist(made(window, "tmrSetPlaylist", 1000, false)),
      tmrExport(made(window, "tmrExport", 1000, false)),
      tmriTunesLib(made(window, "tmriTunesLib", 500, false)) {}
