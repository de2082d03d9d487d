#pragma once
// For tests only: a started command that ends with a given code as soon as the program next
// reads its events, without running anything. It stands in for a tool that fails (a writer on
// a full iPod) where the caller starts commands and hears of their end by signal.
#include <QMetaObject>

#include "platform/process/shell.h"

namespace testing_support {

class EndedCommand : public platform::process::Started {
public:
    explicit EndedCommand(int code) : code_(code) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                running_ = false;
                emit finished();
            },
            Qt::QueuedConnection);
    }
    bool running() const override { return running_; }
    int exitCode() const override { return code_; }
    void releaseWhenDone() override { deleteLater(); }

private:
    int code_;
    bool running_ = true;
};

}  // namespace testing_support
