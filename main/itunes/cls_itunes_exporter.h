#pragma once
// The iTunes exporter's text helpers: how a song's path is written into a link to the
// iTunes library.
#include <QString>

namespace clsITunesExporter {

// Percent-encodes every character but ASCII letters and digits, without leading zeros.
QString URLEncode(const QString& text);

}  // namespace clsITunesExporter
