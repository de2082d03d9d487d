#pragma once
// For tests and benchmarks only: the iPod a database under test is made for.
#include <QString>

#include "common/ipod_discovery.h"

namespace testing_support {

// Drive E:, which a test maps to its own folder (MELLOWIN_DRIVES), under the name and FireWire
// GUID given.
inline ModMainCode::IPodIdentity iPodOnE(const QString& name = QStringLiteral("Demo iPod"),
                                         const QString& firewireGuid = {}) {
    ModMainCode::IPodIdentity ipod;
    ipod.root = QStringLiteral("E:");
    ipod.name = name;
    ipod.firewireGuid = firewireGuid;
    return ipod;
}

}  // namespace testing_support
