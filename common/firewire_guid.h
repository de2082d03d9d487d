#pragma once
// The iPod's FireWire GUID, which the database writer tool and the cover-art backup need.
// It is found without talking to the device: the system lists the disks it enumerated
// under one settings key, and an iPod's entry carries its serial number, which serves as
// the GUID.
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

#include "platform/volume/volume.h"

namespace modDB {

// The key whose string values list the enumerated disks.
inline const QString kDiskEnumKey =
    QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum");

// Names and data of a key's string values, in the store's order; empty when the key
// cannot be read.
using StringValues = QList<QPair<QString, QString>>;
using EnumStringValues = std::function<StringValues(const QString& key)>;

// The GUID of the first listed iPod, exactly as the listing spells it; empty when none.
QString FirewireGuid(const EnumStringValues& enumValues);
// The same over the disks attached now (DiskEnumValues).
QString FirewireGuid();

// What that key holds on this PC: one value ("0", "1", ...) per iPod in drive-letter
// order, as a device instance text "USBSTOR\Disk&Ven_Apple&Prod_iPod&Rev_1.62\<serial>&0".
// The serial is the USB serial of the disk behind the iPod's mount; for an iPod that is
// no USB disk (or a folder standing in for one) it is the GUID the iPod states in its
// iPod_Control\Device\SysInfoExtended or SysInfo. An iPod with neither is not listed.
StringValues DiskEnumValues(platform::volume::System& system = platform::volume::defaultSystem());

}  // namespace modDB
