/*
 * Turns the outcome of a JPEG write into a result for the caller: false for a name without a
 * native path or a failed write, an exception when the existing file cannot be replaced.
 */
#include "common/jpeg_saving.h"

#include "platform/errors/errors.h"
#include "platform/fs/fs.h"

namespace mIntelJPEGLibrary {

bool SaveJPG(const platform::jpeg::BottomUpBgrView& picture, const QString& fileName, int quality) {
    auto native = platform::fs::toNative(fileName.toStdString());
    if (!native) return false;
    std::string error;
    switch (platform::jpeg::save(picture, *native, quality, &error)) {
        case platform::jpeg::SaveResult::Written:
            return true;
        case platform::jpeg::SaveResult::WriteFailed:
            return false;
        case platform::jpeg::SaveResult::CannotReplace:
            // Leaves the switch for the throw below, which raises error 75.
            break;
    }
    throw platform::errors::Error(75, QStringLiteral("Mellowin.mIntelJPEGLibrary.SaveJPG"),
                                  QStringLiteral("Path/File access error"));
}

}  // namespace mIntelJPEGLibrary
