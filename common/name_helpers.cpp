/*
 * Turns song names, kinds and lengths into the text and picture numbers the windows show, and
 * offers a few widget helpers. The text functions depend on their arguments alone and return new
 * strings. Only the folder picker keeps state between calls, in gBrowseStartFolder.
 */
#include "common/name_helpers.h"

#include <QAbstractItemView>
#include <QWidget>
#include <utility>

#include "platform/ui/dialogs/dialogs.h"

namespace ModMainCode {

int FileTypeCode(const QString& fileName, const QString& kindText) {
    struct Rule {
        bool onKind;
        const char* needles[2];
        int picture;
    };
    // The order is the logic, since the first match wins. The kind rules all stand before the file
    // name rules, and m4v stands before m4p. With an empty kind, "x.mp3" falls through to the
    // ".mp3" rule and gives 15. A needle may sit anywhere in the text, so "a.mp3.ogg" gives 15
    // too.
    static const Rule rules[] = {
        {true, {"wav", nullptr}, 16},   {true, {"mp3", nullptr}, 15},
        {true, {"m4v", "mov"}, 14},     {true, {"m4b", "m4a"}, 12},
        {true, {"mp4", nullptr}, 13},   {true, {"acc", "aac"}, 12},
        {true, {"m4p", nullptr}, 34},   {false, {".m4v", nullptr}, 14},
        {false, {".wav", nullptr}, 16}, {false, {".mp3", nullptr}, 15},
        {false, {".mov", nullptr}, 14}, {false, {".m4b", nullptr}, 12},
        {false, {".m4p", nullptr}, 34}, {false, {".m4a", nullptr}, 12},
        {false, {".mp4", nullptr}, 13}, {false, {".acc", ".aac"}, 12},
    };
    for (const Rule& r : rules) {
        const QString& tested = r.onKind ? kindText : fileName;
        for (const char* needle : r.needles)
            if (needle && tested.contains(QLatin1String(needle), Qt::CaseInsensitive))
                return r.picture;
    }
    return 1;
}

QString SecondsToMinSec(qint16 seconds) {
    // Whole hours fall away: the largest qint16, 32767, leaves 367 seconds and shows as 6:07.
    int r = seconds % 86400 % 3600;
    return QString::number(r / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(r % 60, 2, 10, QLatin1Char('0'));
}

QString SanitizePath(const QString& name, bool keepColon) {
    static const char* reserved[] = {"CON",  "AUX",  "COM1", "COM2", "COM3", "COM4",
                                     "LPT1", "LPT2", "LPT3", "PRN",  "NUL"};
    QString out = name;
    // Only a name that is a reserved word as a whole gets the underscore, so "aux.mp3" stays as it
    // is.
    for (const char* r : reserved)
        if (out.toUpper() == QLatin1String(r)) {
            out += QLatin1Char('_');
            break;
        }
    // "&lt;" and "&gt;" must come before ";". Otherwise the semicolon would go first and leave
    // "&lt" behind. The backslash is not listed because it separates folders.
    static const char* removed[] = {"?", "\"", "/", "&lt;", "&gt;", ">", "<",
                                    "*", "|",  ";", "[",    "]",    "="};
    for (const char* r : removed) out.remove(QLatin1String(r), Qt::CaseInsensitive);
    out.replace(QLatin1String(".\\"), QLatin1String("\\"));
    out.replace(QLatin1String("\\."), QLatin1String("\\"));
    // Looked at after the removals. A colon in second place keeps every colon in the text, not
    // just that one.
    bool driveLetter = out.size() >= 2 && out[1] == QLatin1Char(':');
    if (!driveLetter && !keepColon) out.remove(QLatin1Char(':'));
    return out;
}

QString StripNameChars(const QString& name) {
    QString out = name;
    for (QChar c : QStringLiteral("/\\:*?<>\u00ac\"|")) out.remove(c);
    // Trimmed last, so a blank laid bare by a removal goes as well: "? a" becomes "a".
    return out.trimmed();
}

QString CleanNameText(const QString& text) {
    // Each step works on the result of the one before, so the entities must come ahead of ";" and
    // of the bare brackets. "a<b&lt;c" becomes "a-bc".
    static const std::pair<const char*, const char*> kSteps[] = {
        {"?", ""},  {"\"", ""}, {"/", ""}, {"&lt;", ""}, {"&gt;", ""},
        {">", "-"}, {"<", "-"}, {"*", ""}, {"|", ""},    {";", ""},
        {"[", ""},  {"]", ""},  {"=", ""}, {".\\", "-"}, {"\\.", "-"}};
    QString out = text;
    for (const auto& [find, with] : kSteps)
        out.replace(QLatin1String(find), QLatin1String(with), Qt::CaseInsensitive);
    return out;
}

}  // namespace ModMainCode

namespace m_Support {

void ForceRedraw(QWidget* window) {
    if (window) window->repaint();
}

bool GetItemPosition(QWidget* list, int index, QPoint& point) {
    // The cast gives null both for a null list and for a widget that is no item view, so one test
    // covers both. The caller's point is left alone on failure.
    auto* view = qobject_cast<QAbstractItemView*>(list);
    if (!view || !view->model() || index < 0 || index >= view->model()->rowCount()) return false;
    QRect r = view->visualRect(view->model()->index(index, 0));
    if (!r.isValid()) return false;
    point = r.topLeft();
    return true;
}

}  // namespace m_Support

namespace modOpenDir {

QString BrowseForFolder(QWidget*) {
    QString chosen = platform::ui::Dialogs::instance().pickFolder(QString(), gBrowseStartFolder);
    // Stored even when empty, so after a cancel the next picker is given no start folder.
    gBrowseStartFolder = chosen;
    return chosen;
}

}  // namespace modOpenDir
