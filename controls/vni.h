#pragma once
// Texts of the controls may be typed the Vietnamese VNI way, a letter followed by digits
// for its tone and shape; they are stored that way and turned into Unicode when shown.
#include <QChar>
#include <QString>

namespace mUnicode {

// The character every caller passes as the escape marker: it ends a letter so that the
// digit after it stays a digit, and it is removed from the result.
inline constexpr QChar kVniMarker = QChar(0x00A6);

// Turns VNI text into Unicode with precomposed Vietnamese letters; every occurrence of
// `Marker` is removed from the result. Any input gives a result.
QString VniToUnicode(const QString& VniText, const QString& Marker = QString(kVniMarker));

}  // namespace mUnicode
