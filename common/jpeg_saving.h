#pragma once
// Saving a picture held in a 24-bit bitmap section as a JPEG file: the player and the CD
// ripper store covers in the cover cache this way, always at quality 90.
#include <QString>

#include "platform/jpeg/jpeg.h"

namespace mIntelJPEGLibrary {

// True when the file was written. A file of that name that existed before keeps its
// permissions and times; when the new picture cannot take its place, a
// platform::errors::Error reaches the caller. `fileName` is a Windows path.
bool SaveJPG(const platform::jpeg::BottomUpBgrView& picture, const QString& fileName, int quality);

// The same for a bitmap section; only its width, height, row size and bits are read.
template <typename DibSection>
requires requires(DibSection& d) {
    d.DIBSectionBitsPtr();
}
bool SaveJPG(DibSection& picture, const QString& fileName, int quality) {
    platform::jpeg::BottomUpBgrView view;
    view.width = picture.Width();
    view.height = picture.Height();
    view.bytesPerScanLine = picture.BytesPerScanLine();
    view.bits = reinterpret_cast<const std::uint8_t*>(picture.DIBSectionBitsPtr());
    return SaveJPG(view, fileName, quality);
}

}  // namespace mIntelJPEGLibrary
