#pragma once
// The suite's two error conventions, in one place:
//  - a failing statement of a window's procedure is reported ("Application Error",
//    "<description>\r\nin Program.Module.Procedure at line N") and the procedure goes on
//    with its next statement;
//  - a class raises its failures as error 0x80040064 with the source "Program.Class.Member"
//    and the description "<Class> component failure".
#include <QString>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace platform::errors {

constexpr std::int32_t kComponentFailure = static_cast<std::int32_t>(0x80040064);

// An error as the original's runtime carries it: number, source and description. The one
// numbered error of the suite: classes, controls and the libraries they call raise it alike.
class Error : public std::runtime_error {
public:
    Error(std::int32_t number, QString source, QString description)
        : std::runtime_error(description.toStdString()),
          number_(number),
          source_(std::move(source)),
          description_(std::move(description)) {}
    // Raised to the caller with no source of its own, as the runtime's own errors are.
    Error(std::int32_t number, QString description)
        : Error(number, QString(), std::move(description)) {}

    std::int32_t number() const { return number_; }
    const QString& source() const { return source_; }
    const QString& description() const { return description_; }

private:
    std::int32_t number_;
    QString source_;
    QString description_;
};

// "clsDbPlayList component failure" from "Mellowin.clsDbPlayList.Add".
Error componentFailure(const QString& source, const QString& className);

// The runtime's errors that the controls raise, with its numbers and texts.
Error overflow();              // 6 "Overflow"
Error subscriptOutOfRange();   // 9 "Subscript out of range"
Error divisionByZero();        // 11 "Division by zero"
Error invalidPropertyValue();  // 380 "Invalid property value"

// The text of a statement failure report.
QString statementFailureText(const QString& description, const QString& procedure, int line);

// Where reports go. The default shows a warning box titled "Application Error" through
// the dialogs interface; the main program installs its error report (which also logs).
// `style` is the message-box style as text ("48" or empty), as the callers pass it.
using Sink =
    std::function<void(const QString& message, const QString& style, const QString& title)>;
void setSink(Sink sink);
// Sends reports to `sink` while it lives, then restores the sink that was there before.
class ScopedSink {
public:
    explicit ScopedSink(Sink sink);
    ~ScopedSink();
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

private:
    Sink previous_;
};
void report(const QString& message, const QString& style = QStringLiteral("48"),
            const QString& title = QStringLiteral("Application Error"));

// One procedure that reports each failing statement and goes on with the next:
//
//   platform::errors::Procedure proc("Mellowin.frmMain.ShellandWaitA");
//   proc.step(2, [&] { ... });
//   proc.step(4, [&] { ... });
//
// `Silent` skips failures without a report, for procedures that do that.
class Procedure {
public:
    enum class Mode { Report, Silent };
    explicit Procedure(QString name, Mode mode = Mode::Report, QString style = QStringLiteral("48"),
                       QString title = QStringLiteral("Application Error"))
        : name_(std::move(name)), mode_(mode), style_(std::move(style)), title_(std::move(title)) {}

    // Runs one statement; true when it did not fail.
    template <typename F>
    bool step(int line, F&& statement) {
        try {
            statement();
            return true;
        } catch (const Error& e) {
            failed(line, e.description());
        } catch (const std::exception& e) {
            failed(line, QString::fromUtf8(e.what()));
        }
        return false;
    }

    int failures() const { return failures_; }
    const QString& name() const { return name_; }

private:
    void failed(int line, const QString& description);

    QString name_;
    Mode mode_;
    QString style_;
    QString title_;
    int failures_ = 0;
};

}  // namespace platform::errors
