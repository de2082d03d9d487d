#pragma once
// What the burn list and the burn request do that needs no window: the play time and size
// of the list, the speed texts, and the request's records and refusals.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "job-files/burn_record.h"

namespace modBurnList {

struct BurnTotals {
    int minutes = 0;  // hours counted in
    int seconds = 0;
    double sizeMB = 0;
    bool overLimit = false;  // more than 80:00 on an audio disc
};

// `lengths` and `sizes` are the rows' Length and Filesize cells; a cell that is not a
// number adds nothing and is reported through `failed` (the caller's error report).
BurnTotals CalcBurnMinutes(const QStringList& lengths, const QStringList& sizes, bool dataDisc,
                           const std::function<void(const QString&)>& failed = {});
// "Play time m:s" and "Size ########.#0 MB".
QString PlayTimeText(const BurnTotals& t);
QString SizeText(const BurnTotals& t);

// An audio disc holds at most 80:00; longer lists are refused before anything is written.
bool FitsAudioDisc(const BurnTotals& t);

// A speed entry of the list: "#.0" and "x" (48 gives 48.0x, 0.5 gives .5x).
QString SpeedText(double speed);
// The speed a list entry stands for: "MAX" is 0, "48.0x" 48, "52.5x" 52.
int SpeedOfText(const QString& text);

// The record of a burn list row's 13 cells, cleaned as the job file takes them (NUL, then
// the separator, removed); a record with an empty title is not sent.
modJobFiles::BurnRecord BurnRecordOf(const QStringList& cells);

}  // namespace modBurnList
