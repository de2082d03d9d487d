#include "common/cls_registry_access.h"

#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <optional>

#include "platform/fs/fs.h"
#include "platform/registry/registry.h"

namespace reg = platform::registry;

namespace {

// The byte-oriented read functions hand strings over in areas of this size.
constexpr int kAreaSize = 255;

std::optional<reg::KeyPath> keyOf(const QString& keyPath) {
    return reg::KeyPath::parse(keyPath);
}

// Store failures seen by this thread; an import that meets one stops instead of
// reporting success for writes that never happened.
thread_local int t_storeFailures = 0;

// The registry calls below raise only for a store that cannot be used; the members
// report that as a plain failure, like a key that cannot be opened.
template <typename F, typename R>
R guarded(F&& f, R onFailure) {
    try {
        return f();
    } catch (const std::exception&) {
        ++t_storeFailures;
        return onFailure;
    }
}

QString decode(const QByteArray& bytes) {
    return QString::fromStdString(
        platform::fs::toUtf8(std::string_view(bytes.constData(), bytes.size())));
}

// Blanks only, as the registry's texts are trimmed; tabs and other white space stay.
QByteArray trimBlanks(const QByteArray& s) {
    int begin = 0, end = s.size();
    while (begin < end && s[begin] == ' ') ++begin;
    while (end > begin && s[end - 1] == ' ') --end;
    return s.mid(begin, end - begin);
}

QString trimBlanks(const QString& s) {
    int begin = 0, end = s.size();
    while (begin < end && s[begin] == QLatin1Char(' ')) ++begin;
    while (end > begin && s[end - 1] == QLatin1Char(' ')) --end;
    return s.mid(begin, end - begin);
}

int hexDigit(QChar c) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f')) return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F')) return c.unicode() - 'A' + 10;
    return -1;
}

// The leading hexadecimal digits of a text as a number; nothing when it does not fit
// in 32 bits.
std::optional<std::uint32_t> leadingHex(const QString& text) {
    std::uint64_t number = 0;
    for (QChar c : text) {
        const int d = hexDigit(c);
        if (d < 0) break;
        number = number * 16 + static_cast<std::uint64_t>(d);
        if (number > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

// Numbers of 4 bytes or fewer, little-endian; longer data does not fit the caller's number.
std::optional<std::int32_t> dwordOf(const QByteArray& data) {
    if (data.size() > 4) return std::nullopt;
    std::uint32_t number = 0;
    for (int i = data.size() - 1; i >= 0; --i)
        number = (number << 8) | static_cast<unsigned char>(data[i]);
    return static_cast<std::int32_t>(number);
}

QString removeQuotes(QString s) {
    return s.remove(QLatin1Char('"'));
}

}  // namespace

// ---- keys

std::int32_t clsRegistryAccess::CreateKey(const QString& keyPath) {
    const auto key = keyOf(keyPath);
    if (!key) return 0;
    return guarded(
        [&] {
            reg::Registry::shared()->createKey(*key);
            return 1;
        },
        0);
}

std::int32_t clsRegistryAccess::KillKey(const QString& keyPath) {
    const auto key = keyOf(keyPath);
    if (!key) return 0;
    return guarded(
        [&] {
            auto r = reg::Registry::shared();
            if (!r->keyExists(*key)) return 0;
            r->removeKey(*key);  // a hive stays: only what is below it can go
            return 1;
        },
        0);
}

bool clsRegistryAccess::KeyExists(const QString& keyPath) {
    const auto key = keyOf(keyPath);
    if (!key) return false;
    return guarded([&] { return reg::Registry::shared()->keyExists(*key); }, false);
}

std::int32_t clsRegistryAccess::EnumKeys(const QString& keyPath, QStringList& names) {
    names.clear();
    const auto key = keyOf(keyPath);
    if (!key) return -1;
    return guarded(
        [&]() -> std::int32_t {
            const auto subKeys = reg::Registry::shared()->subKeys(*key);
            if (!subKeys) return -1;
            names = *subKeys;
            return static_cast<std::int32_t>(names.size());
        },
        -1);
}

bool clsRegistryAccess::HaveSubkey(const QString& keyPath) {
    const auto key = keyOf(keyPath);
    if (!key) return false;
    return guarded(
        [&] {
            const auto subKeys = reg::Registry::shared()->subKeys(*key);
            return subKeys && !subKeys->isEmpty();
        },
        false);
}

// ---- values

namespace {

std::int32_t writeValue(bool createMissing, const QString& keyPath, const QString& valueName,
                        const reg::Value& value, clsRegistryAccess& self) {
    const auto key = keyOf(keyPath);
    if (!key) return 0;
    if (!self.KeyExists(keyPath)) {
        if (!createMissing) return 0;
        self.CreateKey(keyPath);
    }
    return guarded(
        [&] { return reg::Registry::shared()->setValue(*key, valueName, value) ? 1 : 0; }, 0);
}

std::optional<reg::Value> readValue(const QString& keyPath, const QString& valueName) {
    const auto key = keyOf(keyPath);
    if (!key) return std::nullopt;
    return guarded([&] { return reg::Registry::shared()->value(*key, valueName); },
                   std::optional<reg::Value>());
}

}  // namespace

std::int32_t clsRegistryAccess::WriteString(const QString& keyPath, const QString& valueName,
                                            const QString& text) {
    const QString name = valueName == QLatin1String("@") ? QString() : valueName;
    return writeValue(m_createKeyIfDoesntExists, keyPath, name, reg::Value::fromString(text),
                      *this);
}

QString clsRegistryAccess::ReadString(const QString& keyPath, const QString& valueName,
                                      const QString& defaultText) {
    const auto v = readValue(keyPath, valueName);
    // The data, with its terminating zero, has to fit the reading area.
    if (!v || v->data.size() > kAreaSize) return defaultText;
    // The area is filled with blanks and trimmed after reading: leading blanks of the
    // text go with them, trailing ones are kept by the terminating zero, which is cut last.
    QByteArray area = trimBlanks(v->data);
    if (area.isEmpty()) return {};
    area.chop(1);
    return decode(area);
}

std::int32_t clsRegistryAccess::WriteDWORD(const QString& keyPath, const QString& valueName,
                                           std::int32_t number) {
    return writeValue(m_createKeyIfDoesntExists, keyPath, valueName,
                      reg::Value::fromDWord(static_cast<std::uint32_t>(number)), *this);
}

std::int32_t clsRegistryAccess::ReadDWORD(const QString& keyPath, const QString& valueName,
                                          std::int32_t defaultNumber) {
    const auto v = readValue(keyPath, valueName);
    if (!v) return defaultNumber;
    return dwordOf(v->data).value_or(defaultNumber);
}

std::int32_t clsRegistryAccess::WriteBinary(const QString& keyPath, const QString& valueName,
                                            const QString& hexText) {
    QString text = hexText;
    return writeValue(m_createKeyIfDoesntExists, keyPath, valueName,
                      reg::Value::fromBinary(StrToBin(text)), *this);
}

QString clsRegistryAccess::ReadBinary(const QString& keyPath, const QString& valueName,
                                      const QString& defaultText) {
    const auto v = readValue(keyPath, valueName);
    if (!v) return defaultText;
    return trimBlanks(BinToStr(v->data));
}

std::int32_t clsRegistryAccess::KillValue(const QString& keyPath, const QString& valueName) {
    const auto key = keyOf(keyPath);
    if (!key) return 0;
    return guarded(
        [&] {
            auto r = reg::Registry::shared();
            if (!r->keyExists(*key)) return 0;
            r->removeValue(*key, valueName);
            return 1;
        },
        0);
}

bool clsRegistryAccess::ValueExists(const QString& keyPath, const QString& valueName) {
    return readValue(keyPath, valueName).has_value();
}

std::int32_t clsRegistryAccess::EnumValues(const QString& keyPath, QStringList& names,
                                           QVariantList& values, std::int32_t valueType) {
    const auto key = keyOf(keyPath);
    if (!key) return -1;
    const auto all = guarded([&] { return reg::Registry::shared()->values(*key); },
                             std::optional<QList<reg::NamedValue>>());
    if (!all) return -1;
    names.clear();
    values.clear();
    for (const auto& nv : *all) {
        const auto type = static_cast<std::int32_t>(nv.value.type);
        if (valueType != -1 && valueType != type) continue;
        names << trimBlanks(nv.name);
        switch (nv.value.type) {
            case reg::ValueType::String:
                values << ReadString(keyPath, nv.name, QString());
                break;
            case reg::ValueType::DWord:
                values << ReadDWORD(keyPath, nv.name, 0);
                break;
            case reg::ValueType::Binary:
                values << trimBlanks(BinToStr(nv.value.data));
                break;
            default:
                values << QVariant();
                break;
        }
    }
    return static_cast<std::int32_t>(names.size());
}

// ---- REGEDIT4 files

std::int32_t clsRegistryAccess::ExportToReg(const QString& keyPath, const QString& filePath,
                                            bool includeSubkeys, QLineEdit* progress) {
    try {
        const auto native = platform::fs::toNative(filePath.toStdString());
        if (!native) return 0;
        const QString file = QString::fromStdString(native->string());
        if (QFile::exists(file)) return 0;
        // A key that is not there would leave a file that creates it on import.
        if (!KeyExists(keyPath)) return 0;
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return 0;
        if (out.write("REGEDIT4\r\n\r\n") < 0) return 0;
        out.close();
        return exportKey(keyPath, file, includeSubkeys, progress) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

bool clsRegistryAccess::exportKey(const QString& keyPath, const QString& nativeFile,
                                  bool includeSubkeys, QLineEdit* progress) {
    const auto key = keyOf(keyPath);
    if (!key) return false;
    // Long root names in the file; the rest of the path as the caller wrote it.
    const int slash = keyPath.indexOf(QLatin1Char('\\'));
    const QString shown = reg::hiveName(key->hive) + (slash < 0 ? QString() : keyPath.mid(slash));
    // Drawn at once: the export goes on before the window has its events again.
    if (progress) {
        progress->setText(shown);
        progress->repaint();
    }

    const auto all = reg::Registry::shared()->values(*key);
    if (!all) return false;
    // The whole value is written, however long, and with its leading blanks: the file is
    // meant to bring the key back as it was.
    QString block = QLatin1Char('[') + shown + QStringLiteral("]\r\n");
    for (const auto& nv : *all)
        if (nv.name.isEmpty())
            block += QStringLiteral("@=\"") + nv.value.toString() + QStringLiteral("\"\r\n");
    for (const auto& nv : *all)
        if (nv.value.type == reg::ValueType::String && !nv.name.isEmpty())
            block += QLatin1Char('"') + nv.name + QStringLiteral("\"=\"") + nv.value.toString() +
                     QStringLiteral("\"\r\n");
    for (const auto& nv : *all)
        if (nv.value.type == reg::ValueType::Binary)
            block +=
                QLatin1Char('"') + nv.name + QStringLiteral("\"=hex:") +
                trimBlanks(BinToStr(nv.value.data)).replace(QLatin1Char(' '), QLatin1Char(',')) +
                QStringLiteral("\r\n");
    for (const auto& nv : *all)
        if (nv.value.type == reg::ValueType::DWord)
            block += QLatin1Char('"') + nv.name + QStringLiteral("\"=dword:") +
                     QStringLiteral("%1")
                         .arg(static_cast<std::uint32_t>(dwordOf(nv.value.data).value_or(0)), 8, 16,
                              QLatin1Char('0'))
                         .toUpper() +
                     QStringLiteral("\r\n");
    block += QStringLiteral("\r\n");

    QFile out(nativeFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    if (out.write(block.toUtf8()) < 0) return false;
    out.close();

    if (includeSubkeys) {
        QStringList subKeys;
        if (EnumKeys(keyPath, subKeys) < 0) return false;
        for (const auto& sub : subKeys)
            if (!exportKey(keyPath + QLatin1Char('\\') + sub, nativeFile, true, progress))
                return false;
    }
    return true;
}

std::int32_t clsRegistryAccess::ImportFromReg(const QString& filePath) {
    m_createKeyIfDoesntExists = true;
    try {
        const auto native = platform::fs::toNative(filePath.toStdString());
        if (!native) return 0;
        QFile in(QString::fromStdString(native->string()));
        if (!in.exists() || !in.open(QIODevice::ReadOnly)) return 0;
        const QString text = decode(in.readAll());
        // Lines end in carriage return and line feed; a file edited on this system may
        // have line feeds alone.
        const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r?\n")));
        if (lines.isEmpty() || lines.first().toUpper() != QLatin1String("REGEDIT4")) return 0;
        return importLines(lines) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

bool clsRegistryAccess::importLines(const QStringList& lines) {
    const int failuresBefore = t_storeFailures;
    std::optional<QString> current;
    for (int i = 1; i < lines.size(); ++i) {
        if (t_storeFailures != failuresBefore) return false;
        const QString line = trimBlanks(lines[i]);
        if (line.startsWith(QLatin1Char('['))) {
            const QString name = removeQuotes(line.mid(1, line.size() - 2));
            if (name.startsWith(QLatin1Char('-'))) {
                KillKey(name.mid(1));
                current.reset();
            } else {
                current = name;
                // An empty key in the file is still a key.
                CreateKey(name);
            }
            continue;
        }
        if (!current || line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            !line.contains(QLatin1Char('=')))
            continue;

        // The name ends at its closing quote and the equals sign after it, so that names
        // and data may hold equals signs; an unquoted name ends at the first one.
        QString name, data;
        const int quoted =
            line.startsWith(QLatin1Char('"')) ? line.indexOf(QStringLiteral("\"="), 1) : -1;
        if (quoted > 0) {
            name = line.mid(1, quoted - 1);
            data = line.mid(quoted + 2);
        } else {
            const int eq = line.indexOf(QLatin1Char('='));
            name = removeQuotes(line.left(eq));
            data = line.mid(eq + 1);
        }

        // Quoted data is always text, quotes inside it included.
        if (data.size() >= 2 && data.startsWith(QLatin1Char('"')) &&
            data.endsWith(QLatin1Char('"'))) {
            data = data.mid(1, data.size() - 2);
        } else {
            data = removeQuotes(data);
            if (trimBlanks(data) == QLatin1String("-")) {
                KillValue(*current, name);
                continue;
            }
            if (data.startsWith(QLatin1String("hex:"), Qt::CaseInsensitive)) {
                WriteBinary(*current, name,
                            data.mid(4).replace(QLatin1Char(','), QLatin1Char(' ')));
                continue;
            }
            if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
                const auto number = leadingHex(data.mid(6));
                if (!number) return false;
                WriteDWORD(*current, name, static_cast<std::int32_t>(*number));
                continue;
            }
        }
        WriteString(*current, name, data);
        if (name == QLatin1String("@") && data.isEmpty()) KillValue(*current, QString());
    }
    return t_storeFailures == failuresBefore;
}

// ---- hexadecimal text

QByteArray clsRegistryAccess::StrToBin(QString& hexText) {
    hexText.remove(QLatin1Char(' '));
    QByteArray bytes;
    for (int i = 0; i < hexText.size(); i += 2) {
        // A last single digit is a byte of its own.
        const QString pair = hexText.mid(i, 2);
        int value = 0;
        for (QChar c : pair) {
            const int d = hexDigit(c);
            if (d < 0) break;
            value = value * 16 + d;
        }
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

QString clsRegistryAccess::BinToStr(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size() * 3);
    for (char b : bytes)
        text += QStringLiteral(" %1")
                    .arg(static_cast<unsigned char>(b), 2, 16, QLatin1Char('0'))
                    .toUpper();
    return text;
}

bool clsRegistryAccess::isBinValid(const QString& text) {
    QString digits = text;
    digits.remove(QLatin1Char(' '));
    if (digits.isEmpty()) return false;
    for (QChar c : digits)
        if (hexDigit(c) < 0) return false;
    return true;
}
