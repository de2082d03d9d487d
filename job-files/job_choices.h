#pragma once
// What a job is to do besides its songs: the choices its panel showed when the user asked
// for it. They stand on the first line of the job file, before the songs, so that the worker
// acts on the request it was started for. The settings store is shared by every copy of
// every program, and what it holds by the time the worker reads it may be another request's
// or nothing at all.
#include <QString>
#include <QStringList>
#include <optional>

namespace modJobFiles {

struct BurnChoices {
    bool dataDisc = false;
    // The engine's index of the writer, and its name as the panel listed it.
    int writer = -1;
    QString writerName;
    QString volumeName;
    int speed = 0;  // 0: as fast as the writer goes
    bool testWrite = false;

    QString compose() const;
    // Nothing, with `error` set to what the user is told, when the line holds no burn
    // choices.
    static std::optional<BurnChoices> parse(const QStringList& fields, QString* error);
    bool operator==(const BurnChoices&) const = default;
};

struct ExportChoices {
    QString folder;  // the export folder as typed
    QString layout;  // the name pattern
    QString format;  // the text of the chosen format ("Convert to WAV")
    int quality = 0;

    QString compose() const;
    static std::optional<ExportChoices> parse(const QStringList& fields, QString* error);
    bool operator==(const ExportChoices&) const = default;
};

struct SyncChoices {
    QString iTunesProgram;  // what is started once the songs are copied

    QString compose() const;
    static std::optional<SyncChoices> parse(const QStringList& fields, QString* error);
    bool operator==(const SyncChoices&) const = default;
};

}  // namespace modJobFiles
