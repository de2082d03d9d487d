/*
 * Reads the stored format text into one value, judging run and branch separately from the same
 * text.
 */
#include "worker/export/export_format.h"

namespace modExportFormat {

ExportFormat Parse(const QString& stored) {
    ExportFormat format;
    format.text = stored.isEmpty() ? QStringLiteral("No Conversion") : stored;
    const QString lower = format.text.toLower();
    const bool plain =
        lower.contains(QLatin1String("no con")) || lower.contains(QLatin1String("none"));
    format.run = plain ? Run::NoConversion : Run::Conversion;
    // Independent of the run: "None, mp3" gives NoConversion with Branch::Mp3.
    format.branch = modExportEncoding::BranchOf(format.text);
    return format;
}

}  // namespace modExportFormat
