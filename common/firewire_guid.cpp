/*
 * Finds an attached iPod's serial by first composing Windows-style disk instance texts and then
 * searching them. DiskEnumValues makes one text per iPod among the mapped drives; FirewireGuid()
 * keeps these texts in the settings store and passes the other overload a reader of that store.
 * That overload cuts the serial out of the first text that fits. Without a usable store the reader
 * composes the texts directly. The composing and the searching must agree on three marks:
 * "Prod_iPod", a backslash before "000", and the closing "&0".
 */
#include "common/firewire_guid.h"

#include "platform/registry/registry.h"

#include <QFile>
#include <QRegularExpression>

#include "platform/errors/errors.h"
#include "platform/fs/fs.h"

namespace modDB {

QString FirewireGuid(const EnumStringValues& enumValues) {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.modDB.FirewireGuid"));
    StringValues values;
    QString guid;
    // Reading and searching are separate steps: when the read throws, the error is reported,
    // `values` stays empty and the search finds nothing.
    proc.step(2, [&] {
        if (enumValues) values = enumValues(kDiskEnumKey);
    });
    proc.step(4, [&] {
        for (const auto& value : values) {
            const QString& data = value.second;
            if (!data.contains(QStringLiteral("Prod_iPod"), Qt::CaseInsensitive)) continue;
            qsizetype at = data.indexOf(QStringLiteral("\\000"));
            if (at < 0) continue;
            // Skips the backslash. Searching for "&0" from here keeps an earlier "&0" in the text
            // from matching: "...\000A27AB&0" gives "000A27AB".
            qsizetype start = at + 1;
            qsizetype end = data.indexOf(QStringLiteral("&0"), start);
            if (end >= 0) guid = data.mid(start, end - start);
            break;
        }
    });
    return guid;
}

QString FirewireGuid() {
    // The disks attached now are written under the enumeration key first, so that the
    // lookup reads the settings store as it would anywhere else.
    try {
        auto registry = platform::registry::Registry::shared();
        auto key = platform::registry::KeyPath::parse(kDiskEnumKey);
        if (registry && key) {
            // Written again only when the disks differ from those written last: the same
            // list rewritten at every start would wait for the disk three times for nothing.
            const StringValues attached = DiskEnumValues();
            const auto listed = registry->values(*key);
            StringValues written;
            for (const auto& v : listed.value_or(QList<platform::registry::NamedValue>()))
                if (v.value.type == platform::registry::ValueType::String)
                    written.append({v.name, v.value.toString()});
            // A size difference means the key also holds values that are not strings, which
            // `written` leaves out. The comparison covers names, data and order.
            if (!listed || listed->size() != written.size() || written != attached) {
                // Removing the whole key first also drops values of disks that are gone; setting
                // values alone would leave them listed.
                registry->removeKey(*key);
                registry->createKey(*key);
                for (const auto& [name, data] : attached)
                    registry->setValue(*key, name, platform::registry::Value::fromString(data));
            }
            return FirewireGuid([registry](const QString& k) {
                StringValues out;
                auto path = platform::registry::KeyPath::parse(k);
                if (!path) return out;
                for (const auto& v :
                     registry->values(*path).value_or(QList<platform::registry::NamedValue>()))
                    if (v.value.type == platform::registry::ValueType::String)
                        out.append({v.name, v.value.toString()});
                return out;
            });
        }
    } catch (const platform::registry::StoreError&) {
        // A damaged store: the devices themselves still answer.
    }
    return FirewireGuid([](const QString&) { return DiskEnumValues(); });
}

namespace {

QString readText(const std::filesystem::path& file) {
    QFile f(QString::fromStdString(file.string()));
    // A file that cannot be opened gives an empty text, which matches neither pattern, so it
    // counts as stating no GUID. At most 1 MiB is read.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromStdString(platform::fs::toUtf8(f.read(1 << 20).toStdString()));
}

// The GUID an iPod states about itself.
QString statedGuid(const std::filesystem::path& root) {
    // The iPod's file system ignores case; so do the names here.
    auto file = [&](const char* name) {
        return platform::fs::resolveCaseInsensitive(root, {"iPod_Control", "Device", name});
    };
    static const QRegularExpression extended(QStringLiteral(
        "<key>\\s*FireWireGUID\\s*</key>\\s*<string>\\s*([0-9A-Fa-f]+)\\s*</string>"));
    auto m = extended.match(readText(file("SysInfoExtended")));
    if (m.hasMatch()) return m.captured(1);
    static const QRegularExpression plain(
        QStringLiteral("^\\s*FirewireGuid\\s*:\\s*(?:0x)?([0-9A-Fa-f]+)\\s*$"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    // Asked only when SysInfoExtended gave nothing. The "0x" stays outside the capture:
    // "FirewireGuid: 0x000A270000000001" gives "000A270000000001".
    m = plain.match(readText(file("SysInfo")));
    return m.hasMatch() ? m.captured(1) : QString();
}

// Device instance texts write blanks in the inquiry fields as underscores.
QString field(const std::string& text, const char* fallback) {
    // Trimmed before the replacement, so padding does not turn into underscores: "iPod mini  "
    // becomes "iPod_mini".
    QString s = QString::fromStdString(text).trimmed();
    if (s.isEmpty()) s = QString::fromLatin1(fallback);
    return s.replace(QLatin1Char(' '), QLatin1Char('_'));
}

}  // namespace

StringValues DiskEnumValues(platform::volume::System& system) {
    StringValues values;
    auto& map = platform::fs::DriveMap::current();
    for (char letter : map.letters()) {
        auto folder = map.folderOf(letter);
        if (!folder || !platform::fs::isFolder(std::string(1, letter) + ":\\iPod_Control"))
            continue;
        auto disk = platform::volume::diskAt(system, *folder);
        QString serial = disk ? QString::fromStdString(disk->usbSerial) : QString();
        if (serial.isEmpty()) serial = statedGuid(*folder);
        if (serial.isEmpty()) continue;
        // The fallback "iPod" supplies the "Prod_iPod" the lookup searches for when no disk or no
        // model is known.
        QString text = QStringLiteral("USBSTOR\\Disk&Ven_") +
                       field(disk ? disk->vendor : std::string(), "Apple") +
                       QStringLiteral("&Prod_") +
                       field(disk ? disk->model : std::string(), "iPod") + QStringLiteral("&Rev_") +
                       field(disk ? disk->revision : std::string(), "1.0") + QLatin1Char('\\') +
                       serial + QStringLiteral("&0");
        // Numbered by the entries made so far, so a skipped drive leaves no gap in the names.
        values.append({QString::number(values.size()), text});
    }
    return values;
}

}  // namespace modDB
