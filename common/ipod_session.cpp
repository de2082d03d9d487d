#include "common/ipod_session.h"

#include "platform/fs/fs.h"

namespace ModMainCode {

bool StartIPodSession(const QString& root) {
    EndIPodSession();
    if (root.size() < 2) return false;
    const auto folder = platform::fs::toNative((root.left(2) + QStringLiteral("\\")).toStdString());
    if (!folder) return false;
    const auto ipod = platform::fs::IpodRoot::take(*folder);
    if (!ipod) return false;
    // Handed to the tools and the worker this program starts too, so they check against the
    // iPod found here, not against whatever stands under its name when they start.
    platform::fs::holdSessionIpod(*ipod);
    return true;
}

std::optional<platform::fs::IpodRoot> IPodSessionHolding(const std::filesystem::path& native) {
    return platform::fs::handedIpodHolding(native);
}

std::optional<platform::fs::IpodRoot> IPodSessionOf(const QString& root) {
    if (root.size() < 2) return std::nullopt;
    const auto folder = platform::fs::toNative((root.left(2) + QStringLiteral("\\")).toStdString());
    if (!folder) return std::nullopt;
    return IPodSessionHolding(*folder);
}

void EndIPodSession() {
    platform::fs::holdSessionIpod(std::nullopt);
}

}  // namespace ModMainCode
