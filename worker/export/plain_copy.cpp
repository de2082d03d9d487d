#include "worker/export/plain_copy.h"

#include <chrono>
#include <filesystem>

#include "platform/fs/fs.h"

namespace modPlainCopy {

namespace fs = std::filesystem;

namespace {

fs::path nativeOf(const QString& windowsPath) {
    auto native = platform::fs::toNative(windowsPath.toStdString());
    return native ? *native : fs::path();
}

QString describe(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory) return QStringLiteral("File not found");
    if (ec == std::errc::permission_denied || ec == std::errc::read_only_file_system)
        return QStringLiteral("Permission denied");
    if (ec == std::errc::no_space_on_device) return QStringLiteral("Disk full");
    return QString::fromStdString(ec.message());
}

}  // namespace

bool FileSize(const QString& windowsPath, qint64& size) {
    std::error_code ec;
    const auto native = nativeOf(windowsPath);
    if (native.empty()) return false;
    const auto bytes = fs::file_size(native, ec);
    if (ec) return false;
    size = static_cast<qint64>(bytes);
    return true;
}

bool SameFile(const QString& source, const QString& target) {
    std::error_code ec;
    const auto s = nativeOf(source), t = nativeOf(target);
    if (s.empty() || t.empty() || !fs::is_regular_file(t, ec)) return false;
    const auto sizeS = fs::file_size(s, ec);
    if (ec) return false;
    const auto sizeT = fs::file_size(t, ec);
    if (ec || sizeS != sizeT) return false;
    const auto timeS = fs::last_write_time(s, ec);
    if (ec) return false;
    const auto timeT = fs::last_write_time(t, ec);
    if (ec) return false;
    using std::chrono::floor;
    using std::chrono::seconds;
    return floor<seconds>(timeS) == floor<seconds>(timeT);
}

QString CopyReplacing(const QString& source, const QString& target) {
    const auto s = nativeOf(source), t = nativeOf(target);
    if (s.empty() || t.empty()) return QStringLiteral("Path not found");
    std::error_code ec;
    if (!fs::is_regular_file(s, ec)) return QStringLiteral("File not found");
    if (!fs::is_directory(t.parent_path(), ec)) return QStringLiteral("Path not found");
    if (fs::is_directory(t, ec)) return QStringLiteral("Permission denied");
    const fs::path part = t.parent_path() / ("." + t.filename().string() + ".mlwpart");
    fs::copy_file(s, part, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::last_write_time(part, fs::last_write_time(s, ec), ec);
    if (!ec) fs::rename(part, t, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        return describe(ec);
    }
    return {};
}

}  // namespace modPlainCopy
