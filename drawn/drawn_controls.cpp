/*
 * Turns a stored class name into a new control by comparing it with four fixed names.
 */
#include "drawn/drawn_controls.h"

#include "drawn/active_button.h"
#include "drawn/downloader.h"
#include "drawn/uc_slider.h"
#include "drawn/xp_progress_bar.h"

namespace drawn {

QWidget* createControl(const QString& progId, QWidget* parent) {
    // Spaces around the name are dropped too. The literals below must stay in lower case to match.
    const QString name = progId.trimmed().toLower();
    if (name == QLatin1String("mellowin.xp_progressbar")) return new XP_ProgressBar(parent);
    if (name == QLatin1String("mellowin.activebutton")) return new ActiveButton(parent);
    if (name == QLatin1String("mellowin.ucslider")) return new ucSlider(parent);
    if (name == QLatin1String("mellowin.downloader")) return new Downloader(parent);
    return nullptr;
}

}  // namespace drawn
