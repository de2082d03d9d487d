#include "platform/fs/ipod_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/fs/fs.h"
#include "platform/fs/open_beneath.h"

namespace platform::fs {
namespace stdfs = std::filesystem;

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// "/media/IPOD/" and "/media/./IPOD" name the same folder as "/media/IPOD".
stdfs::path cleanFolder(const stdfs::path& folder) {
    stdfs::path p = folder.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

}  // namespace

namespace {

// One name in a folder held open, spelt in any case as a FAT iPod's file system spells it:
// its descriptor (opened with `flags`, never through a link), or -1.
int openAnyCase(int folder, const std::string& name, int flags) {
    const int fd = ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return -1;
    DIR* d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return -1;
    }
    std::string found;
    while (const dirent* e = ::readdir(d))
        if (iequals(e->d_name, name)) found = e->d_name;
    ::closedir(d);
    if (found.empty()) return errno = ENOENT, -1;
    return ::openat(folder, found.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

// The first bytes of a plain file beneath the root, its path spelt in any case.
std::string readBeneath(int root, const std::vector<std::string>& path, std::size_t most) {
    Fd at(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; at.get() >= 0 && i + 1 < path.size(); ++i)
        at = Fd(openAnyCase(at.get(), path[i], O_PATH | O_DIRECTORY));
    if (at.get() < 0) return {};
    Fd file(openAnyCase(at.get(), path.back(), O_RDONLY | O_NONBLOCK));
    struct ::stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::string bytes(most, '\0');
    std::size_t done = 0;
    while (done < most) {
        const ssize_t n = ::read(file.get(), bytes.data() + done, most - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

std::string hexDigits(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) break;
        out += char(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// The GUID the iPod states of itself, in SysInfoExtended or else SysInfo; empty when none.
std::string statedGuid(int root) {
    const std::string extended =
        readBeneath(root, {"iPod_Control", "Device", "SysInfoExtended"}, 1 << 20);
    std::string lower = extended;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (const auto key = lower.find("<key>firewireguid</key>"); key != std::string::npos) {
        const auto open = lower.find("<string>", key);
        if (open != std::string::npos) {
            std::string_view rest(extended);
            rest.remove_prefix(open + 8);
            while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
                rest.remove_prefix(1);
            if (const std::string guid = hexDigits(rest); !guid.empty()) return guid;
        }
    }
    const std::string plain = readBeneath(root, {"iPod_Control", "Device", "SysInfo"}, 1 << 16);
    std::size_t at = 0;
    while (at < plain.size()) {
        std::size_t end = plain.find('\n', at);
        if (end == std::string::npos) end = plain.size();
        std::string_view line(plain.data() + at, end - at);
        at = end + 1;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon), value = line.substr(colon + 1);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front())))
            key.remove_prefix(1);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back())))
            key.remove_suffix(1);
        if (!iequals(key, "FirewireGuid")) continue;
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
            value.remove_prefix(1);
        if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X'))
            value.remove_prefix(2);
        if (const std::string guid = hexDigits(value); !guid.empty()) return guid;
    }
    return {};
}

// The id the iPod's database header carries; 0 when there is none worth telling: gnupod
// writes one fixed id on every iPod, so that one tells no iPod from another.
std::uint64_t databaseId(int root) {
    const std::string head = readBeneath(root, {"iPod_Control", "iTunes", "iTunesDB"}, 32);
    if (head.size() < 32 || head.compare(0, 4, "mhbd") != 0) return 0;
    std::uint64_t id = 0;
    for (int i = 7; i >= 0; --i) id = id << 8 | static_cast<unsigned char>(head[0x18 + i]);
    constexpr std::uint64_t kGnupodId = 0x0DF0ADFBE0ADECADULL;
    return id == kGnupodId ? 0 : id;
}

std::string hexOf(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
    return text;
}

// The mark of the iPod whose root is held at `root`, of the kind `kind` names ('g' or 'd'),
// or of the first kind it tells when `kind` is 0.
std::string markOf(int root, char kind = 0) {
    if (kind != 'd')
        if (const std::string guid = statedGuid(root); !guid.empty()) return "g" + guid;
    if (kind == 'g') return {};
    if (const std::uint64_t id = databaseId(root)) return "d" + hexOf(id);
    return {};
}

// What the lock file beneath the root tells of the session holding the iPod: its token and
// the file's device and inode. `read` is false when the file could not be looked at for a
// reason that says nothing of the iPod (errno tells it).
struct SessionMark {
    std::string token;
    std::uint64_t dev = 0, ino = 0;
    bool read = true;
};

// A token is 32 hex digits on the file's first line, as writeSessionMark writes it.
constexpr std::size_t kTokenDigits = 32;

SessionMark sessionMarkOf(int root) {
    SessionMark found;
    Fd control(openAnyCase(root, "iPod_Control", O_PATH | O_DIRECTORY));
    if (control.get() < 0) return found;
    Fd file(openAnyCase(control.get(), kLockFileName, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct ::stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
        found.read = !(errno == EINTR || errno == EAGAIN || errno == EMFILE || errno == ENFILE ||
                       errno == ENOMEM || errno == ENOBUFS);
        return found;
    }
    if (!S_ISREG(st.st_mode)) return found;
    char bytes[kTokenDigits + 8];
    ssize_t n;
    do n = ::pread(file.get(), bytes, sizeof bytes, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return found;
    const std::string token = hexDigits(std::string_view(bytes, std::size_t(n)));
    if (token.size() != kTokenDigits) return found;
    found.token = token;
    found.dev = std::uint64_t(st.st_dev);
    found.ino = std::uint64_t(st.st_ino);
    return found;
}

}  // namespace

bool isSuitesOwnFile(std::string_view relative) {
    std::string rel(relative);
    for (char& c : rel)
        if (c == '\\') c = '/';
    const auto parts = relativeComponents(rel);
    return parts.size() == 2 && iequals(parts[0], "iPod_Control") &&
           iequals(parts[1], kLockFileName);
}

std::string writeSessionMark(int fd) {
    unsigned char random[kTokenDigits / 2];
    for (std::size_t got = 0; got < sizeof random;) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        got += std::size_t(n);
    }
    std::string token;
    for (const unsigned char b : random) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", b);
        token += two;
    }
    const std::string line = token + "\n";
    if (::ftruncate(fd, 0) != 0) return {};
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::pwrite(fd, line.data() + done, line.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        done += std::size_t(n);
    }
    // The tools this copy starts read it from the disk; a crash must not leave half of it.
    if (::fsync(fd) != 0) return {};
    return token;
}

bool sameIpodMark(const std::string& found, const std::string& now) {
    if (found.empty()) return true;
    // A database with no id worth telling says nothing; a GUID gone is another iPod.
    if (found[0] == 'd' && now.empty()) return true;
    return found == now;
}

std::optional<RootIdentity> identityOf(const stdfs::path& folder) {
    Fd root(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct ::stat st {};
    if (root.get() < 0 || ::fstat(root.get(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    RootIdentity id;
    id.dev = std::uint64_t(st.st_dev);
    id.ino = std::uint64_t(st.st_ino);
    id.mark = markOf(root.get());
    const SessionMark session = sessionMarkOf(root.get());
    id.session = session.token;
    id.lockDev = session.dev;
    id.lockIno = session.ino;
    return id;
}

IpodRoot::IpodRoot(stdfs::path mountpoint, RootIdentity identity)
    : mountpoint_(cleanFolder(mountpoint)), identity_(identity) {}

std::optional<IpodRoot> IpodRoot::take(const stdfs::path& mountpoint) {
    const auto id = identityOf(mountpoint);
    if (!id) return std::nullopt;
    return IpodRoot(mountpoint, *id);
}

namespace {

// The session's iPod, read by any thread of the process.
std::mutex sessionLock;
std::optional<IpodRoot> sessionHeld;

// The iPod kIdentityVariable names: "<dev>:<ino>:<mark>:[s<token>.<dev>.<ino>:]<folder>".
std::optional<IpodRoot> startedWithIpod() {
    const char* handed = std::getenv(kIdentityVariable);
    if (!handed) return std::nullopt;
    const std::string text(handed);
    const auto a = text.find(':');
    const auto b = a == std::string::npos ? a : text.find(':', a + 1);
    if (b == std::string::npos || b + 1 >= text.size()) return std::nullopt;
    auto c = text.find(':', b + 1);
    if (c == std::string::npos || c + 1 >= text.size()) return std::nullopt;
    RootIdentity id;
    id.dev = std::strtoull(text.substr(0, a).c_str(), nullptr, 10);
    id.ino = std::strtoull(text.substr(a + 1, b - a - 1).c_str(), nullptr, 10);
    id.mark = text.substr(b + 1, c - b - 1);
    // The folder is a whole path: what stands before it, starting otherwise, is the session.
    if (text[c + 1] == 's') {
        const auto d = text.find(':', c + 1);
        if (d == std::string::npos || d + 1 >= text.size()) return std::nullopt;
        const std::string session = text.substr(c + 2, d - c - 2);
        const auto dot = session.find('.');
        const auto dot2 = dot == std::string::npos ? dot : session.find('.', dot + 1);
        if (dot2 == std::string::npos) return std::nullopt;
        id.session = session.substr(0, dot);
        id.lockDev = std::strtoull(session.substr(dot + 1, dot2 - dot - 1).c_str(), nullptr, 10);
        id.lockIno = std::strtoull(session.substr(dot2 + 1).c_str(), nullptr, 10);
        c = d;
    }
    return IpodRoot(stdfs::path(text.substr(c + 1)), id);
}

std::optional<IpodRoot> handedIpod() {
    if (auto held = sessionIpod()) return held;
    return startedWithIpod();
}

}  // namespace

void holdSessionIpod(std::optional<IpodRoot> ipod) {
    const std::lock_guard lock(sessionLock);
    sessionHeld = std::move(ipod);
}

std::optional<IpodRoot> sessionIpod() {
    const std::lock_guard lock(sessionLock);
    return sessionHeld;
}

std::optional<IpodRoot> IpodRoot::takeHanded(const stdfs::path& mountpoint) {
    // A text that names another folder is not ours to use.
    if (auto handed = handedIpod(); handed && handed->mountpoint() == cleanFolder(mountpoint))
        return IpodRoot(mountpoint, handed->identity());
    return take(mountpoint);
}

std::string IpodRoot::handedText() const {
    std::string text = std::to_string(identity_.dev) + ":" + std::to_string(identity_.ino) + ":" +
                       identity_.mark + ":";
    if (!identity_.session.empty())
        text += "s" + identity_.session + "." + std::to_string(identity_.lockDev) + "." +
                std::to_string(identity_.lockIno) + ":";
    return text + mountpoint_.string();
}

namespace {

// Failures that tell of this process or of the moment, not of the iPod: a process out of
// descriptors, a kernel short of memory, a call cut by a signal or to be made again. A
// look that ends in one of them has not seen the iPod gone.
bool saysNothingOfTheIPod(int error) {
    return error == EINTR || error == EAGAIN || error == EMFILE || error == ENFILE ||
           error == ENOMEM || error == ENOBUFS;
}

// One look at the folder by its name: its descriptor when it is a folder (the iPod found at
// start, when `identity` is given) that holds iPod_Control; else -1 with `look` telling why.
// A look that failed for a reason that says nothing of the iPod is Unanswered (errno tells it).
int lookAtRoot(const stdfs::path& mountpoint, const RootIdentity* identity, bool needsControl,
               IpodLook& look) {
    const auto fail = [&](IpodLook seen) {
        look = saysNothingOfTheIPod(errno) ? IpodLook::Unanswered : seen;
        return -1;
    };
    Fd root(::open(mountpoint.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct ::stat st {};
    if (root.get() < 0 || ::fstat(root.get(), &st) != 0) return fail(IpodLook::NoFolder);
    if (identity &&
        (std::uint64_t(st.st_dev) != identity->dev || std::uint64_t(st.st_ino) != identity->ino))
        return look = IpodLook::Replaced, -1;
    if (!needsControl) return look = IpodLook::Present, root.release();
    // An emptied folder keeps its identity: without iPod_Control it is no iPod.
    Fd control(openBeneath(root.get(), "iPod_Control", O_PATH | O_DIRECTORY, 0));
    if (control.get() < 0) {
        if (saysNothingOfTheIPod(errno)) return fail(IpodLook::NoControl);
        // The name may be spelt in another case on a FAT iPod.
        const auto found = resolveCaseInsensitive(mountpoint, {"iPod_Control"});
        Fd other(openBeneath(root.get(), found.filename().string(), O_PATH | O_DIRECTORY, 0));
        if (other.get() < 0) return fail(IpodLook::NoControl);
    }
    // The folder found at start may hold another iPod now, mounted after the first one was
    // taken away: it tells another mark.
    if (identity && !identity->mark.empty() &&
        !sameIpodMark(identity->mark, markOf(root.get(), identity->mark[0])))
        return look = IpodLook::Another, -1;
    // The iPod of the session's lock: the lock file under its name is the one found at start
    // and still carries the session's token. Another iPod of the same image tells the same
    // mark; a file put at the lock's name is one no copy holds, and another copy may take it.
    if (identity && !identity->session.empty()) {
        const SessionMark now = sessionMarkOf(root.get());
        if (!now.read) return fail(IpodLook::LockLost);
        if (now.token != identity->session || now.dev != identity->lockDev ||
            now.ino != identity->lockIno)
            return look = IpodLook::LockLost, -1;
    }
    look = IpodLook::Present;
    return root.release();
}

// The root by its name, when it is the iPod (found at start) and holds iPod_Control; else -1
// and what the look saw. Only a look that saw the iPod gone or replaced answers so: a look
// that failed for want of a descriptor or of memory, or was cut short, is made again, and if
// it never answers, it is Unanswered and errno tells why. A loaded machine must not be taken
// for an iPod pulled out.
int openCheckedRoot(const stdfs::path& mountpoint, const RootIdentity* identity, IpodLook& look,
                    bool needsControl = true) {
    constexpr int kLooks = 5;
    for (int attempt = 1;; ++attempt) {
        const int fd = lookAtRoot(mountpoint, identity, needsControl, look);
        if (fd >= 0 || look != IpodLook::Unanswered || attempt == kLooks) return fd;
        const int saved = errno;
        ::usleep(10000 * attempt);
        errno = saved;
    }
}

}  // namespace

IpodLook lookAtIpod(const stdfs::path& folder) {
    IpodLook look = IpodLook::Present;
    Fd root(openCheckedRoot(cleanFolder(folder), nullptr, look));
    return look;
}

bool ipodFolderPresent(const stdfs::path& folder) {
    const IpodLook look = lookAtIpod(folder);
    return look == IpodLook::Present || look == IpodLook::Unanswered;
}

namespace {

// iPod_Control is what makes the folder an iPod: it is never made here.
bool namesIpodControl(const std::string& rel) {
    const auto parts = relativeComponents(rel);
    return parts.size() == 1 && iequals(parts[0], "iPod_Control");
}

}  // namespace

IpodRoot IpodRoot::beingRestored() const {
    IpodRoot restored = *this;
    restored.needsControl_ = false;
    return restored;
}

IpodLook IpodRoot::look() const {
    IpodLook look = IpodLook::Present;
    Fd root(openCheckedRoot(mountpoint_, &identity_, look, needsControl_));
    return look;
}

bool IpodRoot::present() const {
    const IpodLook seen = look();
    return seen == IpodLook::Present || seen == IpodLook::Unanswered;
}

void IpodRoot::check() const {
    const IpodLook seen = look();
    if (seen == IpodLook::Another) throw IpodSwapped();
    if (seen == IpodLook::LockLost) throw IpodLockLost();
    if (seen != IpodLook::Present && seen != IpodLook::Unanswered) throw IpodGone();
}

bool IpodRoot::holds(const stdfs::path& path) const {
    const stdfs::path rel = cleanFolder(path).lexically_relative(mountpoint_);
    if (rel.empty()) return false;
    for (const auto& c : rel)
        if (c == "..") return false;
    return true;
}

std::string IpodRoot::relative(const stdfs::path& path) const {
    if (!holds(path))
        throw std::runtime_error(path.string() + " is not on the iPod at " + mountpoint_.string());
    return cleanFolder(path).lexically_relative(mountpoint_).string();
}

// Each call by the name takes a hold of its own: the check and the work beneath it.
int IpodRoot::open(const stdfs::path& file, int flags, mode_t mode) const {
    return HeldIpodRoot(*this).open(file, flags, mode);
}

bool IpodRoot::makeFolder(const stdfs::path& folder) const {
    // Refused whether or not the iPod is there: an emptied iPod is never made one again.
    if (needsControl_ && namesIpodControl(relative(folder))) return errno = EPERM, false;
    return HeldIpodRoot(*this).makeFolder(folder);
}

bool IpodRoot::remove(const stdfs::path& file) const {
    return HeldIpodRoot(*this).remove(file);
}

bool IpodRoot::removeFolder(const stdfs::path& folder) const {
    return HeldIpodRoot(*this).removeFolder(folder);
}

bool IpodRoot::rename(const stdfs::path& from, const stdfs::path& to) const {
    return HeldIpodRoot(*this).rename(from, to);
}

bool IpodRoot::stat(const stdfs::path& path, struct ::stat& st) const {
    return HeldIpodRoot(*this).stat(path, st);
}

std::optional<std::vector<IpodRoot::Entry>> IpodRoot::list(const stdfs::path& folder,
                                                           bool times) const {
    return HeldIpodRoot(*this).list(folder, times);
}

bool IpodRoot::replaceFile(const stdfs::path& file, std::string_view bytes, Kept kept) const {
    return HeldIpodRoot(*this).replaceFile(file, bytes, kept);
}

namespace {

// The lock is the suite's own: no tool removes, replaces or renames over it, whatever it
// was asked to (a folder scan, a rename, a restore).
bool touchesSuitesOwn(const IpodRoot& ipod, const stdfs::path& path) {
    return ipod.holds(path) &&
           isSuitesOwnFile(cleanFolder(path).lexically_relative(ipod.mountpoint()).string());
}

}  // namespace

HeldIpodRoot::HeldIpodRoot(const IpodRoot& ipod) : ipod_(ipod) {
    IpodLook look = IpodLook::Present;
    fd_ = openCheckedRoot(ipod.mountpoint(), &ipod.identity(), look, ipod.needsControl_);
    if (fd_ >= 0) return;
    if (look == IpodLook::Another) throw IpodSwapped();
    if (look == IpodLook::LockLost) throw IpodLockLost();
    if (look != IpodLook::Unanswered) throw IpodGone();
    // Not seen gone, not held either: every call fails with the reason the root was not
    // opened, and no write is told as done.
    unheld_ = errno;
}

HeldIpodRoot::HeldIpodRoot(HeldIpodRoot&& other) noexcept
    : ipod_(std::move(other.ipod_)),
      fd_(std::exchange(other.fd_, -1)),
      unheld_(std::exchange(other.unheld_, 0)) {}

HeldIpodRoot& HeldIpodRoot::operator=(HeldIpodRoot&& other) noexcept {
    std::swap(ipod_, other.ipod_);
    std::swap(fd_, other.fd_);
    std::swap(unheld_, other.unheld_);
    return *this;
}

HeldIpodRoot::~HeldIpodRoot() {
    Fd closing(fd_);
}

int HeldIpodRoot::open(const stdfs::path& file, int flags, mode_t mode) const {
    if (fd_ < 0) return errno = unheld_, -1;
    const std::string rel =
        cleanFolder(file) == ipod_.mountpoint() ? std::string(".") : ipod_.relative(file);
    return openBeneath(fd_, rel, flags, mode);
}

int HeldIpodRoot::openParent(const stdfs::path& path, std::string& last) const {
    const auto parts = relativeComponents(ipod_.relative(path));
    if (parts.empty() || parts.back() == "..") return errno = EINVAL, -1;
    if (fd_ < 0) return errno = unheld_, -1;
    last = parts.back();
    std::string parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent += (i ? "/" : "") + parts[i];
    if (parent.empty()) return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    return openBeneath(fd_, parent, O_PATH | O_DIRECTORY, 0);
}

bool HeldIpodRoot::makeFolder(const stdfs::path& folder) const {
    if (ipod_.needsControl_ && namesIpodControl(ipod_.relative(folder)))
        return errno = EPERM, false;
    std::string last;
    Fd parent(openParent(folder, last));
    return parent.get() >= 0 && ::mkdirat(parent.get(), last.c_str(), 0755) == 0;
}

bool HeldIpodRoot::remove(const stdfs::path& file) const {
    if (touchesSuitesOwn(ipod_, file)) return errno = EPERM, false;
    std::string last;
    Fd parent(openParent(file, last));
    return parent.get() >= 0 && ::unlinkat(parent.get(), last.c_str(), 0) == 0;
}

bool HeldIpodRoot::removeFolder(const stdfs::path& folder) const {
    std::string last;
    Fd parent(openParent(folder, last));
    return parent.get() >= 0 && ::unlinkat(parent.get(), last.c_str(), AT_REMOVEDIR) == 0;
}

bool HeldIpodRoot::rename(const stdfs::path& from, const stdfs::path& to) const {
    if (touchesSuitesOwn(ipod_, from) || touchesSuitesOwn(ipod_, to)) return errno = EPERM, false;
    std::string a, b;
    Fd pa(openParent(from, a));
    if (pa.get() < 0) return false;
    Fd pb(openParent(to, b));
    return pb.get() >= 0 && ::renameat(pa.get(), a.c_str(), pb.get(), b.c_str()) == 0;
}

bool HeldIpodRoot::stat(const stdfs::path& path, struct ::stat& st) const {
    std::string last;
    Fd parent(openParent(path, last));
    return parent.get() >= 0 &&
           ::fstatat(parent.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::vector<IpodRoot::Entry>> HeldIpodRoot::list(const stdfs::path& folder,
                                                               bool times) const {
    const std::string rel =
        cleanFolder(folder) == ipod_.mountpoint() ? std::string(".") : ipod_.relative(folder);
    if (fd_ < 0) return errno = unheld_, std::nullopt;
    Fd dir(openBeneath(fd_, rel, O_RDONLY | O_DIRECTORY, 0));
    if (dir.get() < 0) return std::nullopt;
    DIR* d = ::fdopendir(dir.get());
    if (!d) return std::nullopt;
    dir.release();
    std::vector<IpodRoot::Entry> out;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        IpodRoot::Entry entry{name};
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN || times) {
            struct ::stat st {};
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
                if (times) {
                    entry.sec = st.st_mtim.tv_sec;
                    entry.nsec = st.st_mtim.tv_nsec;
                }
            } else if (times) {
                // Gone since it was listed: it is neither folder nor file now.
                type = DT_UNKNOWN;
            }
        }
        entry.folder = type == DT_DIR;
        entry.file = type == DT_REG;
        out.push_back(std::move(entry));
    }
    ::closedir(d);
    return out;
}

bool HeldIpodRoot::replaceFile(const stdfs::path& file, std::string_view bytes, Kept kept) const {
    if (touchesSuitesOwn(ipod_, file)) return errno = EPERM, false;
    std::string last;
    Fd dir(openParent(file, last));
    if (dir.get() < 0) return false;
    for (int n = 0; n < 100; ++n) {
        const std::string temp =
            "." + last + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".mlwtmp";
        Fd out(::openat(dir.get(), temp.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // The old file's mode is kept where the file system has modes (the iPod's FAT has none);
        // a new file holds the user's settings and batches, so it is the user's alone.
        struct ::stat old {};
        if (::fstatat(dir.get(), last.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(old.st_mode))
            (void)::fchmod(out.get(), old.st_mode & 07777);
        std::size_t done = 0;
        bool ok = true;
        while (ok && done < bytes.size()) {
            const ssize_t w = ::write(out.get(), bytes.data() + done, bytes.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = ENOSPC;
                ok = false;
            } else {
                done += std::size_t(w);
            }
        }
        struct ::stat st {};
        // What is on the disk is what counts: a full disk may take the write and lose it.
        if (ok && kept == Kept::AcrossCrashes && ::fsync(out.get()) != 0) ok = false;
        if (ok && ::fstat(out.get(), &st) != 0) ok = false;
        if (ok && std::size_t(st.st_size) != bytes.size()) ok = false, errno = ENOSPC;
        // The iPod may have gone while the bytes were written.
        if (ok && !present()) ok = false, errno = ENODEV;
        if (ok && ::renameat(dir.get(), temp.c_str(), dir.get(), last.c_str()) != 0) ok = false;
        if (!ok) {
            const int saved = errno;
            ::unlinkat(dir.get(), temp.c_str(), 0);
            errno = saved;
        }
        return ok;
    }
    return errno = EEXIST, false;
}

std::optional<RootIdentity> handedIdentity() {
    if (const auto handed = handedIpod()) return handed->identity();
    return std::nullopt;
}

std::optional<IpodRoot> handedIpodHolding(const stdfs::path& path) {
    auto handed = handedIpod();
    if (!handed || !(handed->holds(path) || cleanFolder(path) == handed->mountpoint()))
        return std::nullopt;
    return handed;
}

bool holdPart(int fd) {
    return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
}

void markToolAtWork(const IpodRoot& root) {
    // Held until the tool ends, whichever way it ends: the kernel lets go of it then.
    static int marked = -1;
    if (marked >= 0) return;
    const stdfs::path lock =
        resolveCaseInsensitive(root.mountpoint(), {"iPod_Control"}) / kLockFileName;
    const int fd = root.open(lock, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    // The copy that takes the iPod holds the lock alone only for the moment it looks.
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        ::close(fd);
        return;
    }
    marked = fd;
}

bool waitForToolsAtWork(int fd, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return true;  // no such lock here to wait for
        if (std::chrono::steady_clock::now() >= until) return false;
        ::usleep(20 * 1000);
    }
}

int removeStaleParts(const IpodRoot& ipod) {
    int removed = 0;
    const stdfs::path music = resolveCaseInsensitive(ipod.mountpoint(), {"iPod_Control", "Music"});
    // One look that the iPod is the one found holds for the whole sweep: a look for each of the
    // hundred folders read the iPod's device files a hundred times beside the start.
    const HeldIpodRoot root(ipod);
    const auto folders = root.list(music);
    if (!folders) return 0;
    for (const auto& folder : *folders) {
        if (!folder.folder) continue;
        const auto files = root.list(music / folder.name);
        if (!files) continue;
        for (const auto& f : *files) {
            const std::string_view suffix = ".mlwpart";
            if (!f.file || f.name.size() <= suffix.size() ||
                !iequals(std::string_view(f.name).substr(f.name.size() - suffix.size()), suffix))
                continue;
            const stdfs::path part = music / folder.name / f.name;
            // A writer holds its part locked until it is named; the lock dies with the writer.
            Fd fd(root.open(part, O_RDONLY));
            if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
            if (root.remove(part)) ++removed;
        }
    }
    return removed;
}

}  // namespace platform::fs
