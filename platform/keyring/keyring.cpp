#include "platform/keyring/keyring.h"

// libsecret's headers use "signals" as a name, which Qt defines as a keyword.
#undef signals
#include <libsecret/secret.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace platform::keyring {

namespace {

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

}  // namespace

bool available() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
}

std::optional<QString> lookup(const QString& application, const QString& key) {
    if (!available()) return std::nullopt;
    const QByteArray app = application.toUtf8(), k = key.toUtf8();
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "application",
                                                app.constData(), "key", k.constData(), nullptr);
    if (error) g_error_free(error);
    if (!secret) return std::nullopt;
    QString text = QString::fromUtf8(secret);
    secret_password_free(secret);
    return text;
}

bool store(const QString& application, const QString& key, const QString& label,
           const QString& secret) {
    if (!available()) return false;
    const QByteArray app = application.toUtf8(), k = key.toUtf8(), l = label.toUtf8(),
                     s = secret.toUtf8();
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, l.constData(), s.constData(), nullptr, &error,
        "application", app.constData(), "key", k.constData(), nullptr);
    if (error) g_error_free(error);
    return ok;
}

bool remove(const QString& application, const QString& key) {
    if (!available()) return false;
    const QByteArray app = application.toUtf8(), k = key.toUtf8();
    GError* error = nullptr;
    const gboolean ok = secret_password_clear_sync(schema(), nullptr, &error, "application",
                                                   app.constData(), "key", k.constData(), nullptr);
    if (error) g_error_free(error);
    return ok;
}

}  // namespace platform::keyring
