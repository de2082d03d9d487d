/*
 * Builds the numbered errors and carries statement failures to wherever reports go.
 * Procedure::step catches what a statement throws and calls failed, which counts it, composes the
 * text and passes it to report. One sink is shared by the whole process; while it is empty, report
 * shows a message box instead.
 */
#include "platform/errors/errors.h"

#include "platform/ui/dialogs/dialogs.h"

namespace platform::errors {

namespace {
Sink& sinkSlot() {
    static Sink sink;
    return sink;
}
}  // namespace

Error componentFailure(const QString& source, const QString& className) {
    return Error(kComponentFailure, source, className + QStringLiteral(" component failure"));
}

Error overflow() {
    return Error(6, QStringLiteral("Overflow"));
}
Error subscriptOutOfRange() {
    return Error(9, QStringLiteral("Subscript out of range"));
}
Error divisionByZero() {
    return Error(11, QStringLiteral("Division by zero"));
}
Error invalidPropertyValue() {
    return Error(380, QStringLiteral("Invalid property value"));
}

QString statementFailureText(const QString& description, const QString& procedure, int line) {
    return description + QStringLiteral("\r\nin ") + procedure + QStringLiteral(" at line ") +
           QString::number(line);
}

void setSink(Sink sink) {
    sinkSlot() = std::move(sink);
}

ScopedSink::ScopedSink(Sink sink) : previous_(std::move(sinkSlot())) {
    sinkSlot() = std::move(sink);
}

// Nested scopes must end in reverse order, or an older sink replaces a newer one.
ScopedSink::~ScopedSink() {
    sinkSlot() = std::move(previous_);
}

void report(const QString& message, const QString& style, const QString& title) {
    if (auto& sink = sinkSlot()) {
        sink(message, style, title);
        return;
    }
    bool ok = false;
    // "48" gives 48; empty text does not parse, so the box falls back to Exclamation.
    int s = style.toInt(&ok);
    platform::ui::MsgBox(message, ok ? s : platform::ui::mb::Exclamation, title);
}

void Procedure::failed(int line, const QString& description) {
    // Counted before the mode check, so failures() includes silent ones.
    ++failures_;
    if (mode_ == Mode::Silent) return;
    report(statementFailureText(description, name_, line), style_, title_);
}

}  // namespace platform::errors
