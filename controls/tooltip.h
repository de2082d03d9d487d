#pragma once
// The library's own tooltip: a borderless topmost window that shows a Unicode text (from
// VNI when asked) under the pointer once the pointer has rested on a control, and hides
// when the pointer leaves that control or after its display time. One per thread; the
// controls hand it their host's tooltip text on every move and it decides the rest.
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <optional>

#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/timer/timer.h"

class QListWidget;

class FTip : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int TransparentLen READ TransparentLen WRITE setTransparentLen)
    Q_PROPERTY(bool TiengViet READ TiengViet WRITE setTiengViet)
    Q_PROPERTY(int TipBackColor READ TipBackColor WRITE setTipBackColor)
    Q_PROPERTY(int TipTextColor READ TipTextColor WRITE setTipTextColor)

public:
    using ColorLong = platform::gdi::ColorLong;

    // The thread's tooltip window, made the first time it is asked for.
    static FTip& instance();
    // True once the thread's window exists.
    static bool exists();

    int TransparentLen() const { return transparentLen_; }
    void setTransparentLen(int value) { transparentLen_ = std::clamp(value, 0, 255); }
    bool TiengViet() const { return tiengViet_; }
    void setTiengViet(bool value) { tiengViet_ = value; }
    ColorLong TipBackColor() const { return tipBackColor_; }
    void setTipBackColor(ColorLong value) { tipBackColor_ = value; }
    ColorLong TipTextColor() const { return tipTextColor_; }
    void setTipTextColor(ColorLong value) { tipTextColor_ = value; }

    // Asks for a tip for the window tHwnd; a back colour of -1 is the standard light yellow.
    void SetTip(qint32 tHwnd, const QString& s, ColorLong TTextColor, ColorLong TBackColor,
                bool TiengViet, const std::optional<QString>& tFont = std::nullopt,
                int tTipWidthMax = 500);
    // The same for an object with Hwnd and Tag properties; the text is its Tag.
    void SetTipObject(QObject* Obj, ColorLong TTextColor, ColorLong TBackColor, bool TiengViet,
                      const std::optional<QString>& tFont = std::nullopt, int tTipWidthMax = 500);
    // A tip for the list entry under the pointer (X and Y in twips of the list); the
    // entry's text becomes the list's Tag.
    void SetListTooltip(QListWidget* Mylst, int Button, float X, float Y, int lMaxWidth);

    void ShowTip();
    void HideTip();
    static QFont StandFont();
    static long TextWidthW(const platform::gdi::Dc& dc, const QString& s);

    // The timers' ticks; public so that a test can drive the clock.
    void tmWaitStart_Timer();
    void tmWaitEnd_Timer();
    void tmProcess_Timer();

    platform::ui::IntervalTimer& tmWaitStart() { return tmWaitStart_; }
    platform::ui::IntervalTimer& tmProcess() { return tmProcess_; }
    platform::ui::IntervalTimer& tmWaitEnd() { return tmWaitEnd_; }

    qint32 lastWindow() const { return lastWindow_; }
    const QString& lastText() const { return lastText_; }
    const QImage& surface() const { return surface_; }
    // Puts the window back to its state at load; for tests that share one thread.
    void resetForTest();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    FTip();
    void load();

    qint32 lastWindow_ = 0;
    QString lastText_;
    bool tiengViet_ = false;
    int waitEndCount_ = 0;
    int waitStartCount_ = 0;
    QPoint lastPointer_;
    int largestWidth_ = 500;
    ColorLong tipTextColor_ = 0;
    ColorLong tipBackColor_ = platform::gdi::rgb(255, 255, 225);
    int transparentLen_ = 255;
    QFont font_;

    platform::ui::IntervalTimer tmWaitStart_;
    platform::ui::IntervalTimer tmProcess_;
    platform::ui::IntervalTimer tmWaitEnd_;
    QImage surface_;
};
