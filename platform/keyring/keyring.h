#pragma once
// Secrets the user asked a program to remember, kept in the desktop keyring (the Secret
// Service) and nowhere else. Where no keyring runs, nothing is remembered: every call
// answers "not there" or "not stored", and the caller asks the user again.
#include <QString>

#include <optional>

namespace platform::keyring {

// True when a Secret Service answers on the session bus now, within a second. Each call below
// gives up after a few seconds, answering as if no keyring ran.
bool available();

// `application` and `key` name the secret (for example "Mellowin", "Backup\Password").
std::optional<QString> lookup(const QString& application, const QString& key);
// `label` is what the keyring's own tools show; the secret itself is never shown or logged.
bool store(const QString& application, const QString& key, const QString& label,
           const QString& secret);
bool remove(const QString& application, const QString& key);

}  // namespace platform::keyring
