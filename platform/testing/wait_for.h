#pragma once
// For tests and benchmarks only: waiting for an object's signal in a local event loop, the
// program's timers and windows running meanwhile, as the program itself never waits. A wait
// that outlasts its limit throws, which fails the test that waited instead of hanging it.
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/process/shell.h"

namespace testing_support {

inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::minutes(2);

// Runs the events until `done` holds: looked at first, then at each `signal` of `sender`.
template <typename Sender, typename Signal>
void waitUntil(const Sender* sender, Signal signal, const std::function<bool()>& done,
               const char* what, std::chrono::milliseconds limit = kWaitLimit) {
    if (done()) return;
    QEventLoop loop;
    bool timedOut = false;
    QObject::connect(sender, signal, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    QObject::connect(&limitTimer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    limitTimer.start(limit);
    loop.exec();
    if (timedOut)
        throw std::runtime_error(std::string(what) + " did not come within " +
                                 std::to_string(limit.count()) + " ms");
}

// Waits for a started command's end: what it ended with (Started::exitCode).
inline int waitForEnd(platform::process::Started& command,
                      std::chrono::milliseconds limit = kWaitLimit) {
    using platform::process::Started;
    waitUntil(
        &command, &Started::finished, [&command] { return !command.running(); },
        "the command's end", limit);
    return command.exitCode();
}

// The same for a command the wait owns: -1 when nothing started. Past the limit the command
// goes on by itself and the wait throws.
inline int waitForEnd(std::unique_ptr<platform::process::Started> command,
                      std::chrono::milliseconds limit = kWaitLimit) {
    if (!command) return -1;
    try {
        return waitForEnd(*command, limit);
    } catch (...) {
        command.release()->releaseWhenDone();
        throw;
    }
}

}  // namespace testing_support
