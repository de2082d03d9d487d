#pragma once
// The registry of the suite: hives, keys and typed values, kept in one SQLite file that
// every program of the suite opens at the same time. Key and value names compare without
// regard to case and keep the spelling they were created with, as the Windows registry
// does. Every write is a transaction of its own, so programs writing side by side lose
// nothing; readers never wait for writers.
//
// Failures of the store itself (a damaged or foreign file, a full disk, a store that
// cannot be created) throw StoreError with a message meant for the user. A missing key
// or value is not a failure: it shows in the results.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::registry {

enum class Hive {
    ClassesRoot,
    CurrentUser,
    LocalMachine,
    Users,
    PerformanceData,
    CurrentConfig,
    DynData,
};

// "HKEY_CURRENT_USER" ... and "HKCU" ...; the users hive's short form is "HKUS".
QString hiveName(Hive hive);
QString hiveShortName(Hive hive);
// Either form, any letter case.
std::optional<Hive> hiveFromName(const QString& name);

// Value types with the numbers the suite passes around.
enum class ValueType : std::uint32_t {
    None = 0,
    String = 1,
    ExpandString = 2,
    Binary = 3,
    DWord = 4,
    DWordBigEndian = 5,
    Link = 6,
    MultiString = 7,
    QWord = 11,
};

// A value as the byte-oriented registry functions see it: its type and its bytes. Texts
// are UTF-8 (the suite's code page) ending in a zero byte, numbers little-endian.
struct Value {
    ValueType type = ValueType::None;
    QByteArray data;

    static Value fromString(const QString& text, ValueType type = ValueType::String);
    static Value fromMultiString(const QStringList& texts);
    static Value fromDWord(std::uint32_t number);
    static Value fromQWord(std::uint64_t number);
    static Value fromBinary(const QByteArray& bytes);

    // The text up to the first zero byte (UTF-8, else Windows-1252), whatever the type.
    QString toString() const;
    QStringList toStringList() const;
    // Only for data of exactly 4 (8) bytes.
    std::optional<std::uint32_t> toDWord() const;
    std::optional<std::uint64_t> toQWord() const;

    bool operator==(const Value&) const = default;
};

// A key: a hive and the names below it (none for the hive itself).
struct KeyPath {
    Hive hive = Hive::CurrentUser;
    QStringList names;

    // "HKEY_CURRENT_USER\Software\X", "hkcu\Software\X" or a hive alone. Nothing for an
    // unknown hive or an empty name inside the path; one trailing backslash is ignored.
    static std::optional<KeyPath> parse(const QString& text);
    // The long form, "HKEY_CURRENT_USER\Software\X".
    QString toString() const;
    KeyPath child(const QString& name) const;
    bool isHive() const { return names.isEmpty(); }
};

class StoreError : public std::runtime_error {
public:
    explicit StoreError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

struct NamedValue {
    QString name;  // empty for the key's default value
    Value value;
};

class Registry {
public:
    // Opens the store at `file` (a native path), creating it and its folder when they do
    // not exist. A file that is not a readable store of ours is refused and left as it is.
    explicit Registry(const QString& file);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // MELLOWIN_REGISTRY when set, else $XDG_CONFIG_HOME (or ~/.config) /mellowin/registry.sqlite.
    static QString defaultFile();
    // The store at defaultFile(), opened on first use and again whenever that setting
    // names another file (as tests do).
    static std::shared_ptr<Registry> shared();

    const QString& file() const { return file_; }

    bool keyExists(const KeyPath& key) const;
    // Creates the key and every missing key on its path; an existing key is left alone.
    void createKey(const KeyPath& key);
    // Removes the key with everything below it. False when it did not exist; a hive
    // cannot be removed (false as well).
    bool removeKey(const KeyPath& key);

    // Names of the direct sub-keys, in the order of their names (letter case ignored).
    // Nothing when the key does not exist.
    std::optional<QStringList> subKeys(const KeyPath& key) const;
    // The key's values in the order they were first set. Nothing when the key does not
    // exist.
    std::optional<QList<NamedValue>> values(const KeyPath& key) const;

    // Nothing when the key or the value does not exist. The empty name is the default value.
    std::optional<Value> value(const KeyPath& key, const QString& name) const;
    // Sets a value; an existing one keeps its place in the enumeration and its spelling.
    // False when the key does not exist and `createKey` is false.
    bool setValue(const KeyPath& key, const QString& name, const Value& value,
                  bool createKey = false);
    // Several values of one key, all or none: one wait for the disk, not one a value.
    bool setValues(const KeyPath& key, const QList<NamedValue>& values, bool createKey = false);
    // False when the key or the value did not exist.
    bool removeValue(const KeyPath& key, const QString& name);

private:
    class Transaction;
    friend class Transaction;

    void open();
    void initialiseSchema();
    [[noreturn]] void fail(const QString& doing, int rc) const;
    sqlite3_stmt* statement(const char* sql) const;
    void exec(const char* sql) const;
    std::optional<std::int64_t> findKey(const KeyPath& key) const;
    std::int64_t makeKey(const KeyPath& key);

    // The write-ahead log this connection writes, as the file system names it (device and
    // inode), and whether it is still the one at the log's path.
    void noteLog() const;
    bool logIsOurs() const;
    // Opens the store again when its log was taken from under this connection (see
    // registry.cpp); called between transactions only.
    void keepLog() const;
    void closeConnection() const;

    QString file_;
    mutable sqlite3* db_ = nullptr;
    mutable std::recursive_mutex mutex_;
    mutable std::unordered_map<const char*, sqlite3_stmt*> statements_;
    mutable std::optional<std::pair<std::uint64_t, std::uint64_t>> log_;
};

}  // namespace platform::registry
