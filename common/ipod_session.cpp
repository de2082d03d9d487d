#include "common/ipod_session.h"

#include <cstdlib>

#include "platform/fs/fs.h"

namespace ModMainCode {

bool StartIPodSession(const QString& root) {
    EndIPodSession();
    if (root.size() < 2) return false;
    const auto folder = platform::fs::toNative((root.left(2) + QStringLiteral("\\")).toStdString());
    if (!folder) return false;
    const auto ipod = platform::fs::IpodRoot::take(*folder);
    if (!ipod) return false;
    // Handed through the environment, so the tools and the worker this program starts check
    // against the iPod found here, not against whatever stands under its name when they start.
    ::setenv(platform::fs::kIdentityVariable, ipod->handedText().c_str(), 1);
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
    ::unsetenv(platform::fs::kIdentityVariable);
}

}  // namespace ModMainCode
