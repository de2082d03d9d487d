#pragma once
// The export format of a job, read once from the settings file when the export window
// loads: its text as stored, which run it asks for and which conversion. Both runs and
// every step of a conversion go by this one value.
#include <QString>

#include "worker/export/export_encoding.h"

namespace modExportFormat {

enum class Run { NoConversion, Conversion };

struct ExportFormat {
    QString text;  // as stored: what the window shows and the target names go by
    Run run = Run::NoConversion;
    modExportEncoding::Branch branch = modExportEncoding::Branch::None;
};

// A blank text is "No Conversion"; a text that holds "no con" or "none", in any letter
// case, asks for the run without conversion, any other for a conversion.
ExportFormat Parse(const QString& stored);

}  // namespace modExportFormat
