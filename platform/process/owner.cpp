#include "platform/process/owner.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <QByteArray>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

namespace platform::process {

namespace {

// The moment a process started, in ticks since boot (the 22nd field of its stat line, the
// 20th after the name in brackets, which may hold anything); empty when it is gone.
QByteArray startTicks(const QByteArray& pid) {
    QFile f(QByteArrayLiteral("/proc/") + pid + QByteArrayLiteral("/stat"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray line = f.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) return {};
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // The state first: a process ended but not yet reaped by its parent counts as ended.
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X") return {};
    return fields.at(19);
}

bool digitsOnly(const QByteArray& text) {
    if (text.isEmpty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The watch of one owner: its process handle, read by the event loop; or, where no handle can
// be had, a look at the owner once a second.
class OwnerWatch : public QObject {
public:
    OwnerWatch(QObject* context, QByteArray pid, QByteArray ticks, std::function<void()> ended)
        : QObject(context),
          pid_(std::move(pid)),
          ticks_(std::move(ticks)),
          ended_(std::move(ended)) {
        fd_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid_.toLongLong()), 0));
        // Looked at once the handle is held: the id the handle stands for is the owner's only
        // while it still started when the owner did.
        if (!alive()) {
            QTimer::singleShot(0, this, [this] { end(); });
            return;
        }
        if (fd_ >= 0) {
            notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { end(); });
        } else {
            auto* look = new QTimer(this);
            connect(look, &QTimer::timeout, this, [this] {
                if (!alive()) end();
            });
            look->start(1000);
        }
    }
    ~OwnerWatch() override {
        notifier_.reset();
        if (fd_ >= 0) ::close(fd_);
    }

private:
    bool alive() const { return startTicks(pid_) == ticks_; }
    void end() {
        if (done_) return;
        done_ = true;
        notifier_.reset();
        if (ended_) ended_();
    }

    QByteArray pid_, ticks_;
    std::function<void()> ended_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool done_ = false;
};

}  // namespace

QString ownerTokenOfThisProcess() {
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid()));
    const QByteArray ticks = startTicks(pid);
    if (ticks.isEmpty()) return {};
    return QString::fromLatin1(pid + ':' + ticks);
}

bool whenOwnerEnds(QObject* context, std::function<void()> ended) {
    const QByteArray token = qgetenv(kOwnerVariable);
    const qsizetype colon = token.indexOf(':');
    if (colon < 0) return false;
    const QByteArray pid = token.left(colon), ticks = token.mid(colon + 1);
    if (!digitsOnly(pid) || !digitsOnly(ticks) || pid.toLongLong() <= 0) return false;
    new OwnerWatch(context, pid, ticks, std::move(ended));
    return true;
}

}  // namespace platform::process
