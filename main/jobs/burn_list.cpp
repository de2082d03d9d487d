/*
 * Adds up the burn list's lengths and sizes and turns totals and speeds into the panel's texts and
 * back. CalcBurnMinutes parses the cells row by row into a BurnTotals, which PlayTimeText,
 * SizeText and FitsAudioDisc then read. The functions keep no state between calls, and bad cells
 * go to the caller's callback instead of ending the sum.
 */
#include "main/jobs/burn_list.h"

#include <QLocale>
#include <cmath>

#include "job-files/job_files.h"

namespace modBurnList {

namespace {

// Tries the default locale's notation first, then the C one with a decimal point. `value` is
// written only on success.
bool readNumber(QString text, double* value) {
    text.remove(QLatin1Char(' '));
    bool ok = false;
    double v = QLocale().toDouble(text, &ok);
    if (!ok) v = text.toDouble(&ok);
    if (ok) *value = v;
    return ok;
}

}  // namespace

BurnTotals CalcBurnMinutes(const QStringList& lengths, const QStringList& sizes, bool dataDisc,
                           const std::function<void(const QString&)>& failed) {
    BurnTotals t;
    int s = 0, m = 0, h = 0;
    double kb = 0, mbSum = 0, gb = 0;
    auto fail = [&](const QString& why) {
        if (failed) failed(why);
    };
    // The lengths set the number of rows; a missing size reads as empty text, which has no unit
    // and adds nothing without a report. Sums use steps of 1000: 512.00 KB, 4.50 MB and 1.20 GB
    // give 0.512 + 4.5 + 1200 = 1205.012 MB.
    for (int i = 0; i < lengths.size(); ++i) {
        const QString size = sizes.value(i);
        const QString lower = size.toLower();
        double value = 0;
        if (lower.contains(QLatin1String("kb"))) {
            QString n = size;
            n.remove(QStringLiteral("kb"), Qt::CaseInsensitive);
            if (readNumber(n, &value))
                kb += std::nearbyint(value) / 1000.0;
            else
                fail(QStringLiteral("Type mismatch"));
        } else if (lower.contains(QLatin1String("mb"))) {
            QString n = size;
            n.remove(QStringLiteral("mb"), Qt::CaseInsensitive);
            if (readNumber(n, &value))
                mbSum += value;
            else
                fail(QStringLiteral("Type mismatch"));
        } else if (lower.contains(QLatin1String("gb"))) {
            QString n = size;
            n.remove(QStringLiteral("gb"), Qt::CaseInsensitive);
            if (readNumber(n, &value))
                gb += value;
            else
                fail(QStringLiteral("Type mismatch"));
        }
        QString length = lengths.value(i);
        // The fixed positions below need "hh:mm:ss", so "1:05:00" becomes "01:05:00": hours from
        // 0, minutes from 3, seconds at the end.
        if (length.size() < 8) length.prepend(QLatin1Char('0'));
        length = length.trimmed();
        bool okS = false, okM = false, okH = false;
        const int sec = length.right(2).toInt(&okS);
        const int min = length.mid(3, 2).toInt(&okM);
        const int hrs = length.left(2).toInt(&okH);
        if (!okS || !okM || !okH) {
            fail(QStringLiteral("Type mismatch"));
            continue;
        }
        // Seconds carry at once, so one step per row is enough while a row brings at most 59: 40
        // and 40 make 1 minute 20.
        s += sec;
        if (s >= 60) {
            m += 1;
            s -= 60;
        }
        m += min;
        h += hrs;
    }
    if (h > 0) m += h * 60;
    t.minutes = m;
    t.seconds = s;
    t.sizeMB = gb * 1000 + mbSum + kb;
    // Exactly 80:00 is still within the limit; 80:01 is not.
    t.overLimit = !dataDisc && (m > 80 || (m >= 80 && s > 0));
    return t;
}

QString PlayTimeText(const BurnTotals& t) {
    return QStringLiteral("Play time %1:%2").arg(t.minutes).arg(t.seconds);
}

QString SizeText(const BurnTotals& t) {
    QString n = QString::number(t.sizeMB, 'f', 2);
    if (n.startsWith(QLatin1String("0."))) n.remove(0, 1);
    return QStringLiteral("Size ") + n + QStringLiteral(" MB");
}

bool FitsAudioDisc(const BurnTotals& t) {
    return t.minutes < 80 || (t.minutes == 80 && t.seconds == 0);
}

QString SpeedText(double speed) {
    QString n = QString::number(speed, 'f', 1);
    if (n.startsWith(QLatin1String("0."))) n.remove(0, 1);
    return n + QStringLiteral("x");
}

int SpeedOfText(const QString& text) {
    if (text == QLatin1String("MAX")) return 0;
    // The text before the point counts, so "52.5x" gives 52; without a point the x is taken off in
    // either case.
    if (text.contains(QLatin1Char('.')))
        return text.section(QLatin1Char('.'), 0, 0).trimmed().toInt();
    QString n = text;
    n.remove(QLatin1Char('x'), Qt::CaseInsensitive);
    return n.trimmed().toInt();
}

modJobFiles::BurnRecord BurnRecordOf(const QStringList& cells) {
    return modJobFiles::BurnRecord::fromCells(cells);
}

}  // namespace modBurnList
