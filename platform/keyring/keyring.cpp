/*
 * Looks up, stores and removes passwords through libsecret's synchronous calls. Each of these
 * operations first asks available(), and without an answering keyring returns before libsecret is
 * called. Otherwise the call runs inside withTimeout, where a second thread cancels it if it takes
 * too long. A library error is freed here and reaches the caller only as an empty or false result.
 */
#include "platform/keyring/keyring.h"

// libsecret's headers use "signals" as a name, which Qt defines as a keyword.
#undef signals
#include <libsecret/secret.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/process/thread_parts.h"

namespace platform::keyring {

namespace {

// The calls below pass attributes as name and value pairs closed by nullptr, and those names must
// be listed here.
const SecretSchema* schema() {
    static const SecretSchema s = {"org.mellowin.Password",
                                   SECRET_SCHEMA_NONE,
                                   {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// A keyring that answers does so at once; one that holds its name on the bus but does not
// answer (hung, stopped) is not waited for, and the program goes on without it.
constexpr int kPingTimeoutMs = 1000;
// Bounds the library call alone; the ping in available() comes before it with its own limit.
constexpr std::chrono::seconds kCallTimeout{5};

// Runs one keyring call with a cancellable that a watchdog cancels after the time-out.
template <typename Call>
auto withTimeout(Call call) {
    GCancellable* cancellable = g_cancellable_new();
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // The predicate covers a call that ends before this thread starts waiting: `done` is then
    // already true, wait_for returns at once and nothing is cancelled.
    platform::process::ThreadParts watchdog(1, [&](std::size_t) {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, kCallTimeout, [&] { return done; }))
            g_cancellable_cancel(cancellable);
    });
    // The call runs on the caller's thread and only the waiting happens on the other. A cancelled
    // call still returns here, with its error set.
    auto result = call(cancellable);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    // Joined before the unref and the return, because the watchdog uses the cancellable and this
    // function's locals by reference.
    watchdog.join();
    g_object_unref(cancellable);
    return result;
}

}  // namespace

bool available() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QString service = QStringLiteral("org.freedesktop.secrets");
    if (!bus.interface()->isServiceRegistered(service)) return false;
    // A registered name only shows that some process owns it; the ping shows that it answers. A
    // time-out comes back as an error message, so the type test below gives false.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    return bus.call(ping, QDBus::Block, kPingTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

std::optional<QString> lookup(const QString& application, const QString& key) {
    if (!available()) return std::nullopt;
    // Named variables keep the UTF-8 bytes alive while libsecret reads them through constData().
    const QByteArray app = application.toUtf8(), k = key.toUtf8();
    GError* error = nullptr;
    gchar* secret = withTimeout([&](GCancellable* cancel) {
        return secret_password_lookup_sync(schema(), cancel, &error, "application", app.constData(),
                                           "key", k.constData(), nullptr);
    });
    if (error) g_error_free(error);
    // A secret that is not there gives null without an error, so both cases end here. A stored
    // empty password is not null and comes back as an empty text.
    if (!secret) return std::nullopt;
    QString text = QString::fromUtf8(secret);
    // Unlike g_free, this clears the memory before releasing it; `text` already has its own copy.
    secret_password_free(secret);
    return text;
}

bool store(const QString& application, const QString& key, const QString& label,
           const QString& secret) {
    if (!available()) return false;
    const QByteArray app = application.toUtf8(), k = key.toUtf8(), l = label.toUtf8(),
                     s = secret.toUtf8();
    GError* error = nullptr;
    // Storing again under the same application and key updates the existing item rather than
    // adding a second one.
    const gboolean ok = withTimeout([&](GCancellable* cancel) {
        return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, l.constData(),
                                          s.constData(), cancel, &error, "application",
                                          app.constData(), "key", k.constData(), nullptr);
    });
    if (error) g_error_free(error);
    return ok;
}

bool remove(const QString& application, const QString& key) {
    if (!available()) return false;
    const QByteArray app = application.toUtf8(), k = key.toUtf8();
    GError* error = nullptr;
    // False also when nothing matched, so it does not by itself mean that the keyring failed.
    const gboolean ok = withTimeout([&](GCancellable* cancel) {
        return secret_password_clear_sync(schema(), cancel, &error, "application", app.constData(),
                                          "key", k.constData(), nullptr);
    });
    if (error) g_error_free(error);
    return ok;
}

}  // namespace platform::keyring
