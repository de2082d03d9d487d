#pragma once
// For tests and benchmarks only: a command run as the program starts it, waited for, and the
// iPod's database extracted into the work file that way.
#include <QString>

#include "common/extraction.h"
#include "platform/testing/wait_for.h"

namespace testing_support {

// Starts the command as the program does (ModMainCode::ShellHidden) and waits for its end:
// what it ended with, or -1 when it could not start.
inline int shellAndWait(const QString& commandPath, std::chrono::milliseconds limit = kWaitLimit) {
    return waitForEnd(ModMainCode::ShellHidden(commandPath), limit);
}

// Writes the extraction batch and runs it to its end. A batch that could not be written whole
// is not run, and the user is told; a work file the run left as it was goes.
inline void extractDatabase(const QString& ipodRoot) {
    const ModMainCode::StaleWorkFile stale(ipodRoot);
    if (ModMainCode::ExtractionBatchReady(ipodRoot, true))
        shellAndWait(ipodRoot + QStringLiteral("mlw.bat"));
    stale.removeIfUnchanged();
}

}  // namespace testing_support
