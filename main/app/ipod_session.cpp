#include "main/app/ipod_session.h"

#include <exception>

#include "common/ipod_session.h"
#include "main/app/ipod_lock.h"

namespace ModMainCode {

IPodSession::IPodSession(const IPodIdentity& found) : identity_(found) {
    modDB::BindSession(&database_);
    try {
        if (StartIPodSession(found.root)) root_ = IPodSessionOf(found.root);
    } catch (const std::exception&) {
        // A drive that cannot be asked: the presence check tells the user the iPod is gone.
    }
    if (root_) nativeRoot_ = QString::fromStdString(root_->mountpoint().string());
}

IPodSession::~IPodSession() {
    modDB::UnbindSession(&database_);
}

bool IPodSession::holdsLock() const {
    return !nativeRoot_.isEmpty() && HoldsIPodLock(nativeRoot_);
}

}  // namespace ModMainCode
