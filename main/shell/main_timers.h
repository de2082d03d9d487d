#pragma once
// The main window's designed timers, one typed member each, made with the window and
// with their designed interval and starting state. A subsystem reaches a timer through
// its member, so a misspelt name fails to build instead of finding nothing at a tick.
#include "platform/ui/timer/timer.h"

class QObject;

struct MainTimers {
    using Timer = platform::ui::IntervalTimer;

    explicit MainTimers(QObject* window);
    MainTimers(const MainTimers&) = delete;
    MainTimers& operator=(const MainTimers&) = delete;

    Timer* const Timer_CheckMountedIPOD;
    Timer* const Timer_Eject;
    Timer* const tmrCheckSC;
    Timer* const tmr_ControlButtons;
    Timer* const tmrMediaPlayer;
    Timer* const TmrCmdNextMP3;
    Timer* const tmrGetCover;
    Timer* const tmrSpectrum;
    Timer* const tmrStartRipCd;
    Timer* const TimerRip;
    Timer* const tmrCDDB;
    Timer* const tmrScanCD;
    Timer* const tmrGetImportCovers;
    Timer* const tmrSync;
    Timer* const Timer1;
    Timer* const tmrSetPlaylist;
    Timer* const tmrExport;
    Timer* const tmriTunesLib;
};
