#pragma once
// The two text helpers of the iTunes library reader that the song grid shows its cells
// through.
#include <QString>

namespace modFindiTunesXML {

// Decimal references "&#32;" to "&#64;" (with and then without the ";") become their
// characters, except that "&#45" becomes "_" and a "&#59" without ";" is dropped; then
// every slash and backslash becomes "-".
QString DecodeNumericEntities(const QString& text);

// 1024-based size text: "1.50 MB", "12.00 KB", "900 Bytes".
QString FormatByteSize(double bytes);

}  // namespace modFindiTunesXML
