/*
 * Keeps a tree of case-insensitive keys and typed values, modelled on the Windows registry, in one
 * SQLite file that several programs can share. A call on keys or values opens a Transaction, which
 * takes the mutex, checks that the connection still uses the live log and begins the SQL
 * transaction. findKey or makeKey then walks from the hive to a key id, and the queries work with
 * that id. Statements are cached per connection and lent out through Use, which resets them. Store
 * errors are thrown as StoreError, and a transaction that ends without commit is rolled back.
 */
#include "platform/registry/registry.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <chrono>
#include <thread>

#include "platform/fs/fs.h"

namespace platform::registry {

namespace {

struct HiveNames {
    Hive hive;
    const char* longName;
    const char* shortName;
};
// Besides translating names, this table supplies the hive rows written when a store is created. A
// store that already exists gets no row for an entry added later.
constexpr std::array<HiveNames, 7> kHives{{
    {Hive::ClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},
    {Hive::CurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {Hive::LocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},
    {Hive::Users, "HKEY_USERS", "HKUS"},
    {Hive::PerformanceData, "HKEY_PERFORMANCE_DATA", "HKPD"},
    {Hive::CurrentConfig, "HKEY_CURRENT_CONFIG", "HKCC"},
    {Hive::DynData, "HKEY_DYN_DATA", "HKDD"},
}};

// Marks the file as ours, so that another program's database is never taken for a store.
constexpr int kApplicationId = 0x4D4C5752;  // "MLWR"
constexpr int kSchemaVersion = 1;
// Long enough for another program's write to finish, short enough not to hang a window.
constexpr int kBusyTimeoutMs = 15000;
// Windows' own limit; enumerations rely on it.
constexpr int kMaxKeyNameLength = 255;

// Hive rows have parent 0, so the shift by one keeps a hive whose enum value is 0 from sharing
// that number. The ids are stored in the file: changing the enum's values would attach existing
// keys to other hives.
std::int64_t hiveId(Hive hive) {
    return static_cast<std::int64_t>(hive) + 1;
}

// The folded form is stored beside each name and is what lookups and the unique indexes compare.
// Stored rows are found only as long as this function keeps giving the same result.
QString fold(const QString& name) {
    return name.toCaseFolded();
}

// Lowest byte first, whatever the machine's own order: 300 (0x012C) in 4 bytes gives 2C 01 00 00.
QByteArray littleEndian(std::uint64_t number, int bytes) {
    QByteArray data(bytes, '\0');
    for (int i = 0; i < bytes; ++i) data[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
    return data;
}

// Starts at the highest byte and shifts the earlier ones up: 2C 01 00 00 gives 0, 0, 1, then 1 *
// 256 + 44 = 300. Callers pass at most 8 bytes; more would push the first ones out of the number.
std::uint64_t fromLittleEndian(const QByteArray& data) {
    std::uint64_t number = 0;
    for (int i = data.size() - 1; i >= 0; --i)
        number = (number << 8) | static_cast<unsigned char>(data[i]);
    return number;
}

QString decode(const QByteArray& bytes) {
    return QString::fromStdString(
        platform::fs::toUtf8(std::string_view(bytes.constData(), bytes.size())));
}

// A backslash would split the name in two when the path is written as text and parsed again. The
// length counts UTF-16 units, as QString does. A bad name throws std::invalid_argument, not
// StoreError, since the store is not at fault.
void checkKeyName(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.size() > kMaxKeyNameLength)
        throw std::invalid_argument("invalid registry key name: " + name.toStdString());
}

// Resets a cached statement when the call that used it ends, whichever way it ends.
class Use {
public:
    // The statement belongs to the connection's cache, so it is reset here but never finalized.
    // Two live Use objects on the same SQL would share one statement and disturb each other, hence
    // the narrow scopes around many of them.
    explicit Use(sqlite3_stmt* s) : s_(s) {}
    ~Use() {
        // A SELECT that is not reset stays active and holds its read open. Clearing the bindings
        // also frees the copies made for texts and blobs, and no value leaks into the next use.
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    sqlite3_stmt* operator*() const { return s_; }

    void bind(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }
    void bind(int i, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the text at once; the buffer is gone when this
        // function returns, before the statement is stepped.
        sqlite3_bind_text(s_, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    }
    void bindBlob(int i, const QByteArray& bytes) {
        // A null pointer would bind NULL, not an empty value.
        if (bytes.isEmpty())
            sqlite3_bind_zeroblob(s_, i, 0);
        else
            sqlite3_bind_blob(s_, i, bytes.constData(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT);
    }
    QString text(int col) const {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s_, col)),
                                 sqlite3_column_bytes(s_, col));
    }
    QByteArray blob(int col) const {
        // SQLite returns a null pointer for a blob of length zero, which becomes an empty but not
        // null QByteArray, the counterpart of bindBlob.
        const void* p = sqlite3_column_blob(s_, col);
        const int n = sqlite3_column_bytes(s_, col);
        return p ? QByteArray(static_cast<const char*>(p), n) : QByteArray("");
    }

private:
    sqlite3_stmt* s_;
};

}  // namespace

QString hiveName(Hive hive) {
    for (const auto& h : kHives)
        if (h.hive == hive) return QString::fromLatin1(h.longName);
    return {};
}

QString hiveShortName(Hive hive) {
    for (const auto& h : kHives)
        if (h.hive == hive) return QString::fromLatin1(h.shortName);
    return {};
}

std::optional<Hive> hiveFromName(const QString& name) {
    for (const auto& h : kHives) {
        if (name.compare(QLatin1String(h.longName), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String(h.shortName), Qt::CaseInsensitive) == 0)
            return h.hive;
    }
    return std::nullopt;
}

// ---- Value

Value Value::fromString(const QString& text, ValueType type) {
    // The end mark is part of the stored data: "ab" is kept as the three bytes 61 62 00.
    QByteArray data = text.toUtf8();
    data.append('\0');
    return {type, data};
}

// Each text gets its own end mark and one more closes the list: {"a", "b"} becomes a 0 b 0 0, and
// an empty list a single 0. An empty text within the list looks like that closing mark, so
// toStringList stops there.
Value Value::fromMultiString(const QStringList& texts) {
    QByteArray data;
    for (const auto& t : texts) {
        data.append(t.toUtf8());
        data.append('\0');
    }
    data.append('\0');
    return {ValueType::MultiString, data};
}

Value Value::fromDWord(std::uint32_t number) {
    return {ValueType::DWord, littleEndian(number, 4)};
}

Value Value::fromQWord(std::uint64_t number) {
    return {ValueType::QWord, littleEndian(number, 8)};
}

Value Value::fromBinary(const QByteArray& bytes) {
    return {ValueType::Binary, bytes};
}

// Reads up to the first zero byte, or to the end of the data when there is none. The type is not
// looked at, so any value can be asked for its text.
QString Value::toString() const {
    const int end = data.indexOf('\0');
    return decode(end < 0 ? data : data.left(end));
}

QStringList Value::toStringList() const {
    QStringList texts;
    int start = 0;
    while (start < data.size()) {
        int end = data.indexOf('\0', start);
        // Data without a last end mark still gives its last text; start then moves past the size
        // and the loop ends.
        if (end < 0) end = data.size();
        if (end == start) break;  // the empty text ends the list
        texts << decode(data.mid(start, end - start));
        start = end + 1;
    }
    return texts;
}

// Only the size decides, not the type: a binary value of exactly 4 bytes converts, and any other
// length gives nothing instead of a cut or padded number.
std::optional<std::uint32_t> Value::toDWord() const {
    if (data.size() != 4) return std::nullopt;
    return static_cast<std::uint32_t>(fromLittleEndian(data));
}

std::optional<std::uint64_t> Value::toQWord() const {
    if (data.size() != 8) return std::nullopt;
    return fromLittleEndian(data);
}

// ---- KeyPath

std::optional<KeyPath> KeyPath::parse(const QString& text) {
    // split gives at least one part even for an empty text, so takeFirst always has something to
    // take; an unknown hive name then ends the parse.
    QStringList parts = text.split(QLatin1Char('\\'));
    auto hive = hiveFromName(parts.takeFirst());
    if (!hive) return std::nullopt;
    if (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
    for (const auto& p : parts)
        if (p.isEmpty() || p.size() > kMaxKeyNameLength) return std::nullopt;
    return KeyPath{*hive, parts};
}

// Writes the long hive name even when the path was parsed from the short one: HKCU\Software comes
// out as HKEY_CURRENT_USER\Software.
QString KeyPath::toString() const {
    QStringList all{hiveName(hive)};
    all += names;
    return all.join(QLatin1Char('\\'));
}

// The name is taken as it is; makeKey checks it when the key is created.
KeyPath KeyPath::child(const QString& name) const {
    KeyPath k = *this;
    k.names << name;
    return k;
}

// ---- Registry

class Registry::Transaction {
public:
    // The log is checked before BEGIN because a connection cannot be replaced inside a
    // transaction. A writer takes the write lock at once with IMMEDIATE; a plain BEGIN that reads
    // first could find, on its first write, that another program had changed the file and fail.
    Transaction(const Registry& r, bool write) : r_(r), lock_(r.mutex_) {
        r_.keepLog();
        r_.exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
    }
    ~Transaction() {
        // Read transactions are never committed and end here too. The result is ignored, since a
        // destructor running during an exception must not throw another.
        if (!done_) sqlite3_exec(r_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        // done_ is set only after COMMIT succeeds, so a failed commit is still rolled back by the
        // destructor.
        r_.exec("COMMIT");
        done_ = true;
    }

private:
    const Registry& r_;
    // Recursive because keepLog can run initialiseSchema, which makes Transactions of its own
    // while the outer one is still being constructed. SQLite does not nest BEGIN, so a call that
    // already holds a begun Transaction must not open a second.
    std::lock_guard<std::recursive_mutex> lock_;
    bool done_ = false;
};

Registry::Registry(const QString& file) : file_(file) {
    try {
        open();
        initialiseSchema();
        // Comes last because the log file is opened only once the store is in WAL mode and has
        // been used.
        noteLog();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the connection
        // has to be closed here.
        closeConnection();
        throw;
    }
}

Registry::~Registry() {
    closeConnection();
}

void Registry::closeConnection() const {
    // Statements are finalized before the connection closes; sqlite3_close_v2 would otherwise keep
    // it alive until the last of them was gone. Forgetting the log as well makes logIsOurs answer
    // true during a reopen, which keeps keepLog from starting over within itself.
    for (auto& [sql, s] : statements_) sqlite3_finalize(s);
    statements_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    log_.reset();
}

namespace {

// The links under /proc/self/fd show resolved paths, so a store reached through a symbolic link
// has to be resolved too, or the comparison in noteLog would never match.
std::string logPathOf(const QString& file) {
    const QString canonical = QFileInfo(file).canonicalFilePath();
    return QFile::encodeName(canonical.isEmpty() ? file : canonical).toStdString() + "-wal";
}

}  // namespace

void Registry::noteLog() const {
    // The log SQLite holds open is found among the process's open files: its device and
    // inode are the connection's own, whatever has been done at the path since.
    log_.reset();
    const std::string path = logPathOf(file_);
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return;
    while (const dirent* e = ::readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        // The kernel adds a mark to the link of a deleted file, so a log that is already gone does
        // not match this path.
        if (n <= 0 || std::string_view(target, std::size_t(n)) != path) continue;
        struct stat st {};
        if (::stat(link.c_str(), &st) == 0)
            log_ = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
        break;
    }
    ::closedir(fds);
}

bool Registry::logIsOurs() const {
    // Without a noted log there is nothing to compare, so the connection is kept. Once one is
    // noted, a path that is missing or names another file counts as not ours.
    if (!log_) return true;
    struct stat st {};
    return ::stat(logPathOf(file_).c_str(), &st) == 0 && std::uint64_t(st.st_dev) == log_->first &&
           std::uint64_t(st.st_ino) == log_->second;
}

// SQLite's locks are the process's locks on the store's files: when anything else in the
// process opens and closes the store (a file dialog that looks into the settings folder
// reads it to guess its type), the kernel drops them all. Another program that then closes
// its connection takes itself for the last one and deletes the log, and this connection
// would go on writing into the deleted file: every later setting it wrote would be seen by
// it alone and lost at its end. The log's path no longer naming the connection's log tells
// of that; the store is opened again, and the write goes where every program reads.
void Registry::keepLog() const {
    // Autocommit is off inside a transaction; reopening there would throw away the work done so
    // far.
    if (!db_ || !sqlite3_get_autocommit(db_) || logIsOurs()) return;
    closeConnection();
    auto* self = const_cast<Registry*>(this);
    self->open();
    self->initialiseSchema();
    noteLog();
}

QString Registry::defaultFile() {
    const QString explicitFile = qEnvironmentVariable("MELLOWIN_REGISTRY");
    if (!explicitFile.isEmpty()) return explicitFile;
    return QString::fromStdString(platform::fs::configFolder()) +
           QStringLiteral("/registry.sqlite");
}

std::shared_ptr<Registry> Registry::shared() {
    static std::mutex m;
    static std::shared_ptr<Registry> current;
    std::lock_guard<std::mutex> lock(m);
    const QString file = defaultFile();
    // The file name is worked out on each call, so a changed environment variable leads to a new
    // store. Callers that still hold the old pointer keep using the old one. If opening throws,
    // current stays empty and the next call tries again.
    if (!current || current->file() != file) {
        current.reset();
        current = std::make_shared<Registry>(file);
    }
    return current;
}

// Always throws. The word in doing completes "could not be ...", so it has to be a participle such
// as "read" or "written".
void Registry::fail(const QString& doing, int rc) const {
    const QString detail =
        db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
    // Extended codes carry the basic one in their low byte: SQLITE_CORRUPT_VTAB, 267, gives 267 &
    // 0xFF = 11, which is SQLITE_CORRUPT.
    const int primary = rc & 0xFF;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
        throw StoreError(QStringLiteral("The settings store \"%1\" is damaged or is not a "
                                        "settings store (%2). It was left as it is; move it "
                                        "away to start again with empty settings.")
                             .arg(file_, detail));
    }
    throw StoreError(QStringLiteral("The settings store \"%1\" could not be %2 (%3).")
                         .arg(file_, doing, detail));
}

void Registry::exec(const char* sql) const {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK) fail(QStringLiteral("used"), rc);
}

// Prepares each SQL text once per connection and hands out the same statement afterwards. The
// pointer is valid until closeConnection, so callers fetch it for each use and do not keep it.
sqlite3_stmt* Registry::statement(const char* sql) const {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) fail(QStringLiteral("read"), rc);
    statements_.emplace(sql, s);
    return s;
}

void Registry::open() {
    const QFileInfo info(file_);
    // Only a folder made here gets its permissions set; one that already exists keeps its own.
    if (!info.dir().exists()) {
        // The store holds the user's settings: its folder is the user's alone.
        if (!QDir().mkpath(info.absolutePath()))
            throw StoreError(QStringLiteral("The folder of the settings store \"%1\" could not "
                                            "be created.")
                                 .arg(file_));
        if (!QFile::setPermissions(info.absolutePath(), QFileDevice::ReadOwner |
                                                            QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner))
            throw StoreError(QStringLiteral("The folder of the settings store \"%1\" could not "
                                            "be made private.")
                                 .arg(file_));
    }
    if (info.exists() && !info.isFile())
        throw StoreError(QStringLiteral("The settings store \"%1\" is not a file.").arg(file_));
    if (!info.exists()) {
        // The store holds the user's settings: made readable by the user alone, whatever the
        // umask. SQLite gives its journal files the mode of the file they belong to.
        QFile made(file_);
        // NewOnly fails when the file is already there. If another program made it since the check
        // above, the open fails but the file exists, and that is no error.
        if (made.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            made.close();
        else if (!QFileInfo::exists(file_))
            throw StoreError(
                QStringLiteral("The settings store \"%1\" could not be created.").arg(file_));
    }
    const int rc = sqlite3_open_v2(
        QFile::encodeName(file_).constData(), &db_,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // SQLite usually hands back a connection even when opening fails; fail reads its message, and
    // the constructor's catch closes it.
    if (rc != SQLITE_OK) fail(QStringLiteral("opened"), rc);
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

// Runs in steps: check the file for damage, check whose it is, switch to WAL, then create the
// tables if they are missing. The ownership check precedes the switch because changing the journal
// mode already writes to the file.
void Registry::initialiseSchema() {
    // A damaged file shows here, before anything is written to it.
    {
        Use check(statement("PRAGMA quick_check"));
        // The first row is "ok" for a sound file and otherwise describes the first problem, which
        // goes into the message cut to 200 characters.
        int rc = sqlite3_step(*check);
        if (rc != SQLITE_ROW) fail(QStringLiteral("read"), rc);
        const QString verdict = check.text(0);
        if (verdict != QLatin1String("ok"))
            throw StoreError(QStringLiteral("The settings store \"%1\" is damaged (%2). It was "
                                            "left as it is; move it away to start again with "
                                            "empty settings.")
                                 .arg(file_, verdict.left(200)));
    }
    auto pragmaInt = [this](const char* sql) {
        Use s(statement(sql));
        const int rc = sqlite3_step(*s);
        if (rc != SQLITE_ROW) fail(QStringLiteral("read"), rc);
        return sqlite3_column_int(*s, 0);
    };
    // An id of 0 is what a fresh SQLite file has, so it passes here and checkEmpty decides:
    // without tables the file may become a store, with tables it belongs to someone else.
    auto checkOwner = [&](int appId, int version) {
        if (appId == kApplicationId && version > kSchemaVersion)
            throw StoreError(QStringLiteral("The settings store \"%1\" was written by a newer "
                                            "version of the suite and was left as it is.")
                                 .arg(file_));
        if (appId != kApplicationId && appId != 0)
            throw StoreError(QStringLiteral("\"%1\" is not a settings store of the suite; it "
                                            "was left as it is.")
                                 .arg(file_));
    };
    auto checkEmpty = [&] {
        if (pragmaInt("SELECT count(*) FROM sqlite_master") != 0)
            throw StoreError(QStringLiteral("\"%1\" holds another program's data and is not a "
                                            "settings store of the suite; it was left as it is.")
                                 .arg(file_));
    };
    int firstAppId = 0;
    {
        // One look at the file: another program creating the store meanwhile is seen with
        // its tables and the suite's mark together, never with tables and no mark yet.
        Transaction look(*this, false);
        firstAppId = pragmaInt("PRAGMA application_id");
        checkOwner(firstAppId, pragmaInt("PRAGMA user_version"));
        if (firstAppId != kApplicationId) checkEmpty();
    }

    // Several programs may open a new store at once; the switch to WAL needs a moment
    // alone with the file.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    // Only busy and locked are worth another try, every 20 ms until the deadline; any other code
    // fails at once. This stands outside a Transaction because SQLite cannot switch to WAL within
    // one.
    for (;;) {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, &message);
        sqlite3_free(message);
        if (rc == SQLITE_OK) break;
        if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED)
            fail(QStringLiteral("opened"), rc);
        if (std::chrono::steady_clock::now() > deadline) fail(QStringLiteral("opened"), rc);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The usual case, a finished store, returns here without ever taking the write lock.
    if (pragmaInt("PRAGMA application_id") == kApplicationId &&
        pragmaInt("PRAGMA user_version") == kSchemaVersion)
        return;

    // The marks are read again under the write lock, because another program may have created the
    // tables since the look above. The early return then rolls back a transaction that changed
    // nothing.
    Transaction t(*this, true);
    const int appId = pragmaInt("PRAGMA application_id");
    const int version = pragmaInt("PRAGMA user_version");
    checkOwner(appId, version);
    if (appId == kApplicationId && version == kSchemaVersion) return;  // another program won
    checkEmpty();
    exec(
        "CREATE TABLE reg_keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
        " name TEXT NOT NULL, fold TEXT NOT NULL)");
    // Makes names unique per parent whatever their case, and serves the lookup by parent and fold
    // in findKey and makeKey.
    exec("CREATE UNIQUE INDEX reg_keys_by_name ON reg_keys(parent, fold)");
    exec(
        "CREATE TABLE reg_values(id INTEGER PRIMARY KEY, key INTEGER NOT NULL,"
        " name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL)");
    // setValues depends on this index: its ON CONFLICT(key, fold) needs a unique index on exactly
    // these columns.
    exec("CREATE UNIQUE INDEX reg_values_by_name ON reg_values(key, fold)");
    for (const auto& h : kHives) {
        Use s(statement("INSERT INTO reg_keys(id, parent, name, fold) VALUES(?1, 0, ?2, ?3)"));
        s.bind(1, hiveId(h.hive));
        s.bind(2, QString::fromLatin1(h.longName));
        s.bind(3, fold(QString::fromLatin1(h.longName)));
        const int rc = sqlite3_step(*s);
        if (rc != SQLITE_DONE) fail(QStringLiteral("created"), rc);
    }
    exec(QByteArray("PRAGMA application_id = " + QByteArray::number(kApplicationId)).constData());
    exec(QByteArray("PRAGMA user_version = " + QByteArray::number(kSchemaVersion)).constData());
    t.commit();
}

// Goes down one level per name, from the hive's fixed id, and gives nothing at the first name that
// is missing. A path that is only a hive needs no query. The caller holds the Transaction, so all
// levels are read from one state of the store.
std::optional<std::int64_t> Registry::findKey(const KeyPath& key) const {
    std::int64_t id = hiveId(key.hive);
    for (const auto& name : key.names) {
        Use s(statement("SELECT id FROM reg_keys WHERE parent = ?1 AND fold = ?2"));
        s.bind(1, id);
        s.bind(2, fold(name));
        const int rc = sqlite3_step(*s);
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) fail(QStringLiteral("read"), rc);
        id = sqlite3_column_int64(*s, 0);
    }
    return id;
}

// Like findKey, but inserts the levels that are missing. An existing key keeps the spelling it was
// created with. Needs a write Transaction of the caller, which also undoes the levels already
// added if a later one fails.
std::int64_t Registry::makeKey(const KeyPath& key) {
    // All names are checked before the first query, so a bad name at the end of a path adds
    // nothing.
    for (const auto& name : key.names) checkKeyName(name);
    std::int64_t id = hiveId(key.hive);
    for (const auto& name : key.names) {
        std::optional<std::int64_t> found;
        {
            Use s(statement("SELECT id FROM reg_keys WHERE parent = ?1 AND fold = ?2"));
            s.bind(1, id);
            s.bind(2, fold(name));
            const int rc = sqlite3_step(*s);
            if (rc == SQLITE_ROW)
                found = sqlite3_column_int64(*s, 0);
            else if (rc != SQLITE_DONE)
                fail(QStringLiteral("read"), rc);
        }
        if (found) {
            id = *found;
            continue;
        }
        Use s(statement("INSERT INTO reg_keys(parent, name, fold) VALUES(?1, ?2, ?3)"));
        s.bind(1, id);
        s.bind(2, name);
        s.bind(3, fold(name));
        const int rc = sqlite3_step(*s);
        if (rc != SQLITE_DONE) fail(QStringLiteral("written"), rc);
        // The new row becomes the parent of the next name: for HKCU\A\B on an empty store, A's new
        // id is the parent of B.
        id = sqlite3_last_insert_rowid(db_);
    }
    return id;
}

bool Registry::keyExists(const KeyPath& key) const {
    Transaction t(*this, false);
    return findKey(key).has_value();
}

void Registry::createKey(const KeyPath& key) {
    Transaction t(*this, true);
    makeKey(key);
    t.commit();
}

// Removes the key with everything below it. A hive itself cannot be removed, and a missing key
// gives false.
bool Registry::removeKey(const KeyPath& key) {
    if (key.isHive()) return false;
    Transaction t(*this, true);
    const auto id = findKey(key);
    if (!id) return false;
    {
        // The recursive query collects the key's id and those of all its descendants from
        // reg_keys. The values must therefore go first: once the key rows are deleted, the keys
        // below can no longer be found.
        Use s(
            statement("DELETE FROM reg_values WHERE key IN (WITH RECURSIVE below(id) AS (VALUES(?1)"
                      " UNION ALL SELECT k.id FROM reg_keys k JOIN below ON k.parent = below.id)"
                      " SELECT id FROM below)"));
        s.bind(1, *id);
        const int rc = sqlite3_step(*s);
        if (rc != SQLITE_DONE) fail(QStringLiteral("written"), rc);
    }
    {
        Use s(
            statement("DELETE FROM reg_keys WHERE id IN (WITH RECURSIVE below(id) AS (VALUES(?1)"
                      " UNION ALL SELECT k.id FROM reg_keys k JOIN below ON k.parent = below.id)"
                      " SELECT id FROM below)"));
        s.bind(1, *id);
        const int rc = sqlite3_step(*s);
        if (rc != SQLITE_DONE) fail(QStringLiteral("written"), rc);
    }
    t.commit();
    return true;
}

// Gives nothing for a missing key and an empty list for a key without children. The order is by
// folded name, so case does not affect it.
std::optional<QStringList> Registry::subKeys(const KeyPath& key) const {
    Transaction t(*this, false);
    const auto id = findKey(key);
    if (!id) return std::nullopt;
    QStringList names;
    Use s(statement("SELECT name FROM reg_keys WHERE parent = ?1 ORDER BY fold, id"));
    s.bind(1, *id);
    int rc;
    while ((rc = sqlite3_step(*s)) == SQLITE_ROW) names << s.text(0);
    if (rc != SQLITE_DONE) fail(QStringLiteral("read"), rc);
    return names;
}

std::optional<QList<NamedValue>> Registry::values(const KeyPath& key) const {
    Transaction t(*this, false);
    const auto id = findKey(key);
    if (!id) return std::nullopt;
    QList<NamedValue> list;
    // Values come in the order they were first written; an overwritten value keeps its row and so
    // its place.
    Use s(statement("SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY id"));
    s.bind(1, *id);
    int rc;
    while ((rc = sqlite3_step(*s)) == SQLITE_ROW) {
        list.append(
            {s.text(0), Value{static_cast<ValueType>(sqlite3_column_int64(*s, 1)), s.blob(2)}});
    }
    if (rc != SQLITE_DONE) fail(QStringLiteral("read"), rc);
    return list;
}

// A missing key and a missing value both give nothing; a value with empty data gives a Value.
std::optional<Value> Registry::value(const KeyPath& key, const QString& name) const {
    Transaction t(*this, false);
    const auto id = findKey(key);
    if (!id) return std::nullopt;
    Use s(statement("SELECT type, data FROM reg_values WHERE key = ?1 AND fold = ?2"));
    s.bind(1, *id);
    s.bind(2, fold(name));
    const int rc = sqlite3_step(*s);
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) fail(QStringLiteral("read"), rc);
    return Value{static_cast<ValueType>(sqlite3_column_int64(*s, 0)), s.blob(1)};
}

bool Registry::setValue(const KeyPath& key, const QString& name, const Value& value,
                        bool createKey) {
    return setValues(key, {NamedValue{name, value}}, createKey);
}

// Writes the whole list or, when something throws, none of it. An empty list with createKey still
// creates the key; without createKey a missing key gives false.
bool Registry::setValues(const KeyPath& key, const QList<NamedValue>& values, bool createKey) {
    Transaction t(*this, true);
    std::optional<std::int64_t> id = createKey ? makeKey(key) : findKey(key);
    if (!id) return false;
    for (const NamedValue& v : values) {
        // An existing value gets the new type and data but keeps its name as first spelled:
        // writing VOLUME over Volume leaves Volume. A name repeated within the list ends with its
        // last value.
        Use s(statement(
            "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
            " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type,"
            " data = excluded.data"));
        s.bind(1, *id);
        s.bind(2, v.name);
        s.bind(3, fold(v.name));
        s.bind(4, static_cast<std::int64_t>(v.value.type));
        s.bindBlob(5, v.value.data);
        const int rc = sqlite3_step(*s);
        if (rc != SQLITE_DONE) fail(QStringLiteral("written"), rc);
    }
    t.commit();
    return true;
}

bool Registry::removeValue(const KeyPath& key, const QString& name) {
    Transaction t(*this, true);
    const auto id = findKey(key);
    if (!id) return false;
    Use s(statement("DELETE FROM reg_values WHERE key = ?1 AND fold = ?2"));
    s.bind(1, *id);
    s.bind(2, fold(name));
    const int rc = sqlite3_step(*s);
    if (rc != SQLITE_DONE) fail(QStringLiteral("written"), rc);
    // The count of changed rows belongs to the DELETE just run, so it is read before anything else
    // is executed. No row means the value was not there, which is reported as false and not as an
    // error.
    const bool removed = sqlite3_changes(db_) > 0;
    t.commit();
    return removed;
}

}  // namespace platform::registry
