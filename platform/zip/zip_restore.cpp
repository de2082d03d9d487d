// Reading an archive back: its test, the checks before a restore, and the restore itself.
#include "platform/zip/zip.h"

#include <zip.h>

#include <QElapsedTimer>
#include <QMessageAuthenticationCode>
#include <QMetaMethod>
#include <QPasswordDigestor>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/process/thread_parts.h"
#include "platform/zip/zip_archive.h"
#include "platform/zip/zip_names.h"
#include "platform/zip/zip_run.h"
#include "platform/zip/zip_target.h"

namespace platform::zip {

namespace stdfs = std::filesystem;
using namespace parts;

Result ZipControl::doTest(const Request& request, Run& run) {
    currentOperation_ = operation::Testing;
    int code = result::Success;
    Archive za = openForReading(request.archivePath, code);
    if (!za) return finish(run, operation::Testing, code, 0, 0, 0);
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za.get(), i, 0, &st) == 0) run.totalBytes += st.size;
    }
    const QByteArray password = request.password.toUtf8();
    zip_set_default_password(za.get(), password.isEmpty() ? nullptr : password.constData());

    const auto skip = [&](const QString& name, int reason) {
        run.raise([this, name, reason] { emit SkippingFile64(name, reason); });
        ++run.skipped;
    };
    std::invoke([&] {
        std::vector<char> buffer(kChunk);
        for (zip_int64_t i = 0; i < count && code == result::Success; ++i) {
            zip_stat_t st;
            if (zip_stat_index(za.get(), i, ZIP_FL_ENC_GUESS, &st) != 0) continue;
            const QString name = toWindowsName(st.name);
            zip_uint32_t length = 0;
            const char* c = zip_file_get_comment(za.get(), i, &length, ZIP_FL_ENC_GUESS);
            run.raise([this, name, comment = c ? QString::fromUtf8(c, length) : QString()] {
                emit TestingFile64(name, comment);
            });
            if (name.endsWith('\\')) continue;
            Entry f(zip_fopen_index(za.get(), i, 0));
            if (!f) {
                const int ze = zip_error_code_zip(zip_get_error(za.get()));
                if (ze == ZIP_ER_WRONGPASSWD || ze == ZIP_ER_NOPASSWD) {
                    run.ask([this] { emit InvalidPassword(); });
                    code = result::InvalidPassword;
                } else {
                    skip(name, skipping::UnsupportedMethod);
                }
                continue;
            }
            QElapsedTimer since;
            since.start();
            std::uint64_t done = 0;
            bool bad = false;
            for (;;) {
                if (abort_) {
                    code = result::UserAbort;
                    break;
                }
                // Never more than the entry declares: one byte past it shows a lying entry.
                const zip_int64_t n =
                    zip_fread(f.get(), buffer.data(), readSize(buffer, st.size, done));
                if (n < 0) {
                    std::vector<char> scratch(kChunk);
                    bad = !authenticatedWithoutChecksum(za.get(), i, st, done, password, scratch);
                    break;
                }
                if (n == 0) break;
                if (static_cast<std::uint64_t>(n) > st.size - done) {
                    bad = true;
                    break;
                }
                done += static_cast<std::uint64_t>(n);
                run.doneBytes += static_cast<std::uint64_t>(n);
                if (since.elapsed() >= kStatusIntervalMs) {
                    since.restart();
                    run.status(name, st.size, st.comp_size,
                               st.size ? static_cast<int>(done * 100 / st.size) : 100, false);
                    run.global();
                }
            }
            if (code != result::Success) break;
            if (bad) {
                skip(name, skipping::CorruptData);
                continue;
            }
            ++run.processed;
            run.status(name, st.size, st.comp_size, 100, true);
            run.global();
        }
    });
    if (code == result::Success && run.skipped) code = result::CorruptData;
    return finish(run, operation::Testing, code, run.processed, run.skipped, run.totalBytes);
}

namespace {

// One entry of an archive being restored, as the checks before extraction found it.
struct UnzipItem {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t compressed = 0;
    time_t mtime = 0;
    bool folder = false;
    bool encrypted = false;
    bool aes = false;
    // A later file entry of the archive has the same name (letter case aside, as on the
    // iPod's FAT): that one is restored, as unzip and 7-Zip keep the later one too.
    bool superseded = false;
    // The suite's own lock file, which an archive made before backups left it out may hold:
    // never restored, and not counted as a file of the backup.
    bool suitesOwn = false;
};

// The parts of an entry's name, without empty ones and ".".
std::vector<std::string> nameParts(const std::string& name) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start < name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// Whether an entry read whole was read intact: its data ended where its size says, or its
// only fault is the checksum an authenticated AES entry need not carry.
bool readToItsEnd(zip_t* za, zip_uint64_t index, std::uint64_t done, const QByteArray& password) {
    zip_stat_t st;
    std::vector<char> scratch(kChunk);
    return zip_stat_index(za, index, 0, &st) == 0 &&
           authenticatedWithoutChecksum(za, index, st, done, password, scratch);
}

}  // namespace

struct ZipControl::RestorePlan {
    stdfs::path root;
    // The target folder, held from the checks on: every read and write of the restore is
    // made beneath it.
    std::optional<platform::fs::HeldIpodRoot> target;
    Archive za;
    std::vector<UnzipItem> items;
    FolderIndex index;
    // Where the entries are encrypted, one that is not was put there by someone who did not
    // know the password.
    bool onlyEncrypted = false;
    QByteArray password;
};

namespace {

// Reads the archive's entries into the plan and checks each name and method. Everything
// that would stop the restore is found before anything is written; the one reason reported
// is the first of: a name, a path, a method.
int readEntries(ZipControl& control, ZipControl::Run& run, ZipControl::RestorePlan& plan) {
    zip_t* za = plan.za.get();
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count <= 0) return result::EmptyZipFile;
    plan.items.reserve(static_cast<std::size_t>(count));
    int refused = result::Success;
    const auto refuse = [&refused](int reason) {
        const auto rank = [](int code) {
            return code == result::BadEntryName ? 0 : code == result::UnsafePath ? 1 : 2;
        };
        if (refused == result::Success || rank(reason) < rank(refused)) refused = reason;
    };
    const auto warn = [&run, c = &control](const QString& name, int code) {
        run.raise([c, name, code] { emit c->Warning(name, code); });
    };
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, i, ZIP_FL_ENC_GUESS, &st) != 0 || !st.name)
            return result::NotAZipFile;
        UnzipItem item{st.name,  st.size, st.comp_size,
                       st.mtime, false,   st.encryption_method != ZIP_EM_NONE};
        item.aes = st.encryption_method == ZIP_EM_AES_128 ||
                   st.encryption_method == ZIP_EM_AES_192 || st.encryption_method == ZIP_EM_AES_256;
        item.folder = !item.name.empty() && item.name.back() == '/';
        item.suitesOwn = !item.folder && platform::fs::isSuitesOwnFile(item.name);
        if (item.suitesOwn) {
            // Written by no restore: a file put at the lock's name while a copy holds the
            // lock is one a second copy would take.
        } else if (hasControlCharacters(item.name)) {
            warn(QString::fromUtf8(st.name), warning::ControlCharacters);
            refuse(result::BadEntryName);
        } else if (hasForbiddenCharacters(item.name)) {
            warn(QString::fromUtf8(st.name), warning::ForbiddenCharacters);
            refuse(result::BadEntryName);
        } else if (!safeEntryName(item.name)) {
            warn(QString::fromUtf8(st.name), warning::UnsafePath);
            refuse(result::UnsafePath);
        } else if (isSymlinkEntry(za, i)) {
            warn(toWindowsName(item.name), warning::SymbolicLink);
            refuse(result::UnsafePath);
        } else if (!item.folder &&
                   (!zip_compression_method_supported(st.comp_method, 0) ||
                    (item.encrypted && !zip_encryption_method_supported(
                                           static_cast<zip_uint16_t>(st.encryption_method), 0)))) {
            // Found at its turn, such an entry would be skipped after others were written: a
            // database restored without the songs it names.
            warn(toWindowsName(item.name), warning::UnsupportedMethod);
            refuse(result::UnsupportedMethod);
        }
        if (!item.suitesOwn) run.totalBytes += item.size;
        plan.items.push_back(std::move(item));
    }
    // Of the file entries of one name, the last is the one restored.
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        UnzipItem& item = plan.items[i];
        if (item.folder || item.suitesOwn) continue;
        std::string key;
        for (const std::string& part : nameParts(item.name))
            key.append(platform::fs::lowerAscii(part)).push_back('/');
        const auto [at, fresh] = last.try_emplace(key, i);
        if (fresh) continue;
        plan.items[at->second].superseded = true;
        run.totalBytes -= plan.items[at->second].size;
        at->second = i;
    }
    return refused;
}

// Whether the password opens the archive. It is proven by an AES entry whose password check
// passes, or by an entry read intact to its end (the traditional scheme's quick check lets
// one wrong password in 256 through, its checksum does not). A damaged entry proves nothing
// either way, so the next ones are asked; a few that all refuse mean the password is wrong.
// Sets whether the archive's entries are encrypted.
bool passwordOpens(ZipControl::RestorePlan& plan) {
    constexpr int kProofTries = 16;
    std::vector<char> buffer(kChunk);
    bool anyEncrypted = false, proven = false, opened = false;
    int tries = 0;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const UnzipItem& item = plan.items[i];
        if (!item.encrypted || item.folder || item.suitesOwn) continue;
        anyEncrypted = true;
        if (proven || tries == kProofTries) continue;
        ++tries;
        Entry f(zip_fopen_index(plan.za.get(), i, 0));
        if (!f) continue;
        if (item.aes) {
            proven = true;
            continue;
        }
        // An empty entry's checksum proves nothing; it counts only when no other can.
        if (item.size == 0) {
            opened = true;
            continue;
        }
        std::uint64_t done = 0;
        for (;;) {
            const zip_int64_t n =
                zip_fread(f.get(), buffer.data(), readSize(buffer, item.size, done));
            if (n <= 0) {
                proven = n == 0 && done == item.size;
                break;
            }
            done += static_cast<std::uint64_t>(n);
            if (done > item.size) break;
        }
    }
    plan.onlyEncrypted = anyEncrypted;
    return !anyEncrypted || proven || opened;
}

// The room the restore needs at the target: what each file adds over the file it replaces,
// and the largest file once more, written beside its old version. Every target folder is
// read here, on the worker: many entries make it take a while.
int checkRoom(ZipControl::Run& run, ZipControl::RestorePlan& plan, const std::atomic<bool>& abort) {
    std::uint64_t needed = 0, largest = 0;
    std::invoke([&] {
        for (const UnzipItem& item : plan.items) {
            if (abort) return;
            if (item.folder || item.superseded || item.suitesOwn ||
                (plan.onlyEncrypted && !item.encrypted))
                continue;
            std::uint64_t existing = 0;
            stdfs::path folder = plan.root;
            const std::vector<std::string> parts = nameParts(item.name);
            for (std::size_t p = 0; p + 1 < parts.size(); ++p)
                folder = plan.index.child(folder, parts[p]);
            // Only a name its folder holds is looked at: a restore onto an empty iPod asks
            // nothing of the file system here.
            struct stat st {};
            if (!parts.empty() && plan.index.has(folder, parts.back()) &&
                plan.target->stat(plan.index.child(folder, parts.back()), st) &&
                S_ISREG(st.st_mode))
                existing = static_cast<std::uint64_t>(st.st_size);
            if (item.size > existing) needed += item.size - existing;
            largest = std::max(largest, item.size);
        }
    });
    if (abort) return result::UserAbort;
    if (auto space = platform::fs::space(platform::fs::toWindows(plan.root)))
        if (space->free < needed + largest) return result::NotEnoughSpace;
    return result::Success;
}

// The extraction of a checked archive, on the worker. Files up to a megabyte are read whole
// and handed to two writers, which make them while the next ones are read; a larger file
// is written here, in pieces, once the ones before it are done. Every entry's events are
// raised in the archive's order, once the entries before it are done.
class Restorer {
public:
    Restorer(ZipControl& control, ZipControl::Run& run, ZipControl::RestorePlan& plan,
             const std::atomic<bool>& abort)
        : control_(control), run_(run), plan_(plan), abort_(abort), buffer_(kChunk) {
        const int root = plan.target->open(plan.root, O_RDONLY | O_DIRECTORY);
        const long pathconfMax = root >= 0 ? ::fpathconf(root, _PC_NAME_MAX) : -1;
        if (root >= 0) ::close(root);
        nameMax_ = pathconfMax > 0 ? static_cast<std::size_t>(pathconfMax) : 255;
    }

    void restoreAll() {
        for (int w = 0; w < 2; ++w)
            writers_.push_back(std::make_unique<FileWriter>(abort_, writeFailed_));
        QElapsedTimer sinceLook;
        sinceLook.start();
        for (std::size_t i = 0; i < plan_.items.size() && code == result::Success; ++i) {
            settle(false);
            if (code != result::Success) break;
            // The files go beneath the folder held, whatever its name leads to now; an iPod
            // unplugged or unmounted meanwhile ends the run soon after, and says so.
            if (sinceLook.elapsed() >= kStatusIntervalMs) {
                sinceLook.restart();
                if (!plan_.target->present()) code = result::TargetGone;
                if (code != result::Success) break;
            }
            restoreEntry(i);
        }
        settle(true);
        writers_.clear();
        lastFolderHeld_.reset();
        // A failure, or a run that seemed to go well, on a target gone meanwhile, or with a
        // folder it wrote in moved away and something else (a link) put at its name: that
        // is what it is told as. (The files went into the folders held, never elsewhere.)
        if (code != result::UserAbort &&
            (!plan_.target->present() ||
             std::any_of(heldFolders_.begin(), heldFolders_.end(), [&](const auto& held) {
                 struct stat st {};
                 return !plan_.target->stat(held.first, st) || st.st_dev != held.second.st_dev ||
                        st.st_ino != held.second.st_ino;
             })))
            code = result::TargetGone;
    }

    int code = result::Success;
    int wrongPassword = 0;
    int restored = 0;

private:
    // The entry being restored: its number, its Windows name and its step.
    struct InHand {
        std::size_t number;
        QString name;
        std::shared_ptr<RestoreStep> step;
    };

    void restoreEntry(std::size_t i) {
        const UnzipItem& item = plan_.items[i];
        if (item.suitesOwn) return;
        InHand entry{i, toWindowsName(item.name), std::make_shared<RestoreStep>()};
        zip_uint32_t length = 0;
        const char* c = zip_file_get_comment(plan_.za.get(), i, &length, ZIP_FL_ENC_GUESS);
        later(entry,
              [this, name = entry.name, comment = c ? QString::fromUtf8(c, length) : entry.name] {
                  run_.raise([&control = control_, name, comment] {
                      emit control.UnzipPreprocessingFile64(name, comment);
                  });
              });

        const std::vector<std::string> parts = nameParts(item.name);
        // A name the target's file system cannot hold is said to be that, not taken for one
        // that leaves the target.
        if (std::any_of(parts.begin(), parts.end(),
                        [&](const std::string& part) { return part.size() > nameMax_; }) ||
            plan_.root.native().size() + 1 + item.name.size() >= PATH_MAX)
            return skipLater(entry, skipping::NameTooLong);
        if (item.superseded) return skipLater(entry, skipping::LaterEntry);
        const std::size_t folders = item.folder ? parts.size() : parts.size() - 1;
        int blocked = 0;
        const std::shared_ptr<TargetFolder> folder = folderOf(parts, folders, blocked);
        if (code != result::Success) return;
        if (!folder) return skipLater(entry, blocked);
        if (item.folder) {
            later(entry, [this] { ++run_.processed; });
            return handOn(entry);
        }
        if (plan_.onlyEncrypted && !item.encrypted) return skipLater(entry, skipping::NotEncrypted);
        const std::string name = plan_.index.child(lastFolderPath_, parts.back()).filename();
        struct stat st {};
        const bool replacing = plan_.index.has(lastFolderPath_, parts.back()) &&
                               ::fstatat(folder->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (replacing && !S_ISREG(st.st_mode)) return skipLater(entry, inTheWay(st.st_mode));
        Entry f(zip_fopen_index(plan_.za.get(), i, 0));
        if (!f) return skipLater(entry, unopenedReason());
        const bool written = item.size <= kHandedOver
                                 ? handOver(entry, f.get(), folder, name, replacing)
                                 : writeLarge(entry, f.get(), folder, name, replacing);
        if (written && !replacing) plan_.index.added(lastFolderPath_, parts.back());
    }

    // What stands in the way of an entry, by its kind.
    static int inTheWay(mode_t mode) {
        return S_ISDIR(mode)   ? skipping::FolderInTheWay
               : S_ISREG(mode) ? skipping::FileInTheWay
               : S_ISLNK(mode) ? skipping::LinkInTheWay
                               : skipping::OtherInTheWay;
    }

    // The folder the entry goes in, made one level at a time beneath the target held and
    // matched without regard to case. Nothing is ever made or written through a link: one
    // met on the way, or a file, refuses the entry, and `blocked` says what stood there.
    // Nothing too when the run ended on the way.
    std::shared_ptr<TargetFolder> folderOf(const std::vector<std::string>& parts,
                                           std::size_t folders, int& blocked) {
        blocked = skipping::OutsideTarget;
        if (parts.empty()) return nullptr;
        std::string key;
        for (std::size_t p = 0; p < folders; ++p) key.append(parts[p]).push_back('/');
        // The entries of one folder come one after another: the folder held for the entry
        // before is taken as it is.
        if (lastFolderHeld_ && key == lastFolder_) return lastFolderHeld_;
        const platform::fs::HeldIpodRoot& target = *plan_.target;
        stdfs::path at = plan_.root;
        for (std::size_t p = 0; p < folders; ++p) {
            const stdfs::path parent = at;
            at = plan_.index.child(parent, parts[p]);
            // A folder this run made or found sound is not looked at again.
            if (soundFolders_.count(at.native())) continue;
            struct stat st {};
            bool found = target.stat(at, st);
            if (!found && errno == ENOENT) {
                // A file of that name may be on its way: the folder is made, or refused, as
                // if the files before it were all written.
                settle(true);
                if (code != result::Success) return nullptr;
                found = target.stat(at, st);
            }
            if (!found && errno == ENOENT) {
                // A new folder is made on the target found at the start, or not at all.
                if (!target.present()) {
                    code = result::TargetGone;
                    return nullptr;
                }
                found = target.makeFolder(at) || errno == EEXIST;
                if (found) plan_.index.added(parent, parts[p]);
                found = found && target.stat(at, st);
            }
            if (!found) {
                blocked = errno == ELOOP     ? skipping::LinkInTheWay
                          : errno == ENOTDIR ? skipping::FileInTheWay
                                             : skipping::Unreadable;
                return nullptr;
            }
            if (!S_ISDIR(st.st_mode)) {
                blocked = inTheWay(st.st_mode);
                return nullptr;
            }
            soundFolders_.insert(at.native());
        }
        // Opened beneath the root without following a link: a link put there since it was
        // looked at is refused here.
        const int fd = target.open(at, O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            blocked = errno == ELOOP ? skipping::LinkInTheWay : skipping::FileInTheWay;
            return nullptr;
        }
        lastFolder_ = key;
        lastFolderPath_ = at;
        lastFolderHeld_ = std::make_shared<TargetFolder>(fd);
        struct stat held {};
        if (at != plan_.root && ::fstat(fd, &held) == 0) heldFolders_.emplace(at.native(), held);
        return lastFolderHeld_;
    }

    // Why an entry did not open.
    int unopenedReason() {
        const int ze = zip_error_code_zip(zip_get_error(plan_.za.get()));
        if (ze == ZIP_ER_WRONGPASSWD || ze == ZIP_ER_NOPASSWD) {
            ++wrongPassword;
            return skipping::WrongPassword;
        }
        if (ze == ZIP_ER_COMPNOTSUPP || ze == ZIP_ER_ENCRNOTSUPP)
            return skipping::UnsupportedMethod;
        return skipping::CorruptData;
    }

    // Reads a small file whole, checks it, and hands it to a writer. False when it is not
    // handed on (damaged, or the run was aborted).
    bool handOver(InHand& entry, zip_file_t* f, const std::shared_ptr<TargetFolder>& folder,
                  const std::string& name, bool replacing) {
        const UnzipItem& item = plan_.items[entry.number];
        bool corrupt = false;
        std::uint64_t done = 0;
        std::vector<char>& data = entry.step->data;
        data = writers_[nextWriter_]->buffer();
        data.resize(static_cast<std::size_t>(item.size) + 1);
        for (;;) {
            if (abort_) {
                code = result::UserAbort;
                handOn(entry);
                return false;
            }
            // One byte past the declared size shows an entry that holds more.
            const zip_int64_t n = zip_fread(f, data.data() + done, data.size() - done);
            if (n < 0) {
                corrupt = !readToItsEnd(plan_.za.get(), entry.number, done, plan_.password);
                break;
            }
            if (n == 0) break;
            done += static_cast<std::uint64_t>(n);
            if (done > item.size) {
                corrupt = true;
                break;
            }
        }
        if (corrupt) {
            std::vector<char>().swap(data);
            skipLater(entry, skipping::CorruptData);
            return false;
        }
        data.resize(static_cast<std::size_t>(done));
        RestoreStep& step = *entry.step;
        step.write = true;
        step.folder = folder;
        step.name = name;
        step.replacing = replacing;
        step.mtime = item.mtime;
        step.whenWritten.push_back(
            [this, name = entry.name, size = item.size, compressed = item.compressed] {
                ++restored;
                ++run_.processed;
                run_.doneBytes += size;
                run_.status(name, size, compressed, 100, true);
                run_.global();
            });
        handOn(entry);
        return true;
    }

    // Writes a large file beside its old version, once the files before it are done; it
    // replaces the old one only when all of it came out of the archive intact. False when it
    // was not written.
    bool writeLarge(InHand& entry, zip_file_t* f, const std::shared_ptr<TargetFolder>& folder,
                    const std::string& name, bool replacing) {
        const UnzipItem& item = plan_.items[entry.number];
        order_.push_back(std::move(entry.step));
        settle(true);
        if (code != result::Success) return false;
        PartFile out(folder, name, replacing);
        if (!out.isOpen()) {
            code = writeError(out.error());
            return false;
        }
        QElapsedTimer since;
        since.start();
        std::uint64_t done = 0;
        bool corrupt = false;
        for (;;) {
            if (abort_) {
                code = result::UserAbort;
                break;
            }
            // An entry stops at the size it declares, which the room was checked for; data
            // beyond it makes the entry damaged, and nothing of it is kept.
            const zip_int64_t n = zip_fread(f, buffer_.data(), readSize(buffer_, item.size, done));
            if (n < 0) {
                corrupt = !readToItsEnd(plan_.za.get(), entry.number, done, plan_.password);
                break;
            }
            if (n == 0) break;
            if (static_cast<std::uint64_t>(n) > item.size - done) {
                corrupt = true;
                break;
            }
            if (!out.write(buffer_.data(), static_cast<std::size_t>(n))) {
                code = writeError(out.error());
                break;
            }
            done += static_cast<std::uint64_t>(n);
            run_.doneBytes += static_cast<std::uint64_t>(n);
            if (since.elapsed() >= kStatusIntervalMs) {
                since.restart();
                run_.status(entry.name, item.size, item.compressed,
                            item.size ? static_cast<int>(done * 100 / item.size) : 100, false);
                run_.global();
            }
        }
        if (code != result::Success || corrupt) {
            out.cancel();
            if (corrupt) skip(entry.name, skipping::CorruptData);
            return false;
        }
        out.setModified(item.mtime);
        if (!out.commit()) {
            code = writeError(out.error());
            return false;
        }
        ++restored;
        ++run_.processed;
        run_.status(entry.name, item.size, item.compressed, 100, true);
        run_.global();
        return true;
    }

    void skip(const QString& name, int reason) {
        run_.raise(
            [&control = control_, name, reason] { emit control.SkippingFile64(name, reason); });
        ++run_.skipped;
    }
    void later(InHand& entry, std::function<void()> event) {
        entry.step->events.push_back(std::move(event));
    }
    void skipLater(InHand& entry, int reason) {
        later(entry, [this, name = entry.name, reason] { skip(name, reason); });
        handOn(entry);
    }
    // The entry's events wait for those of the entries before it; a file to write goes to
    // the next writer.
    void handOn(InHand& entry) {
        order_.push_back(std::move(entry.step));
        RestoreStep& step = *order_.back();
        if (!step.write) return;
        step.writer = nextWriter_;
        step.number = entry.number;
        writers_[nextWriter_]->add(order_.back());
        nextWriter_ = (nextWriter_ + 1) % writers_.size();
    }

    // Raises the events of the entries whose turn has come; with `wait`, of all of them, once
    // the writer has done with each. A failed write ends the run at its file, as if the
    // files after it had never been reached.
    void settle(bool wait) {
        while (!order_.empty()) {
            RestoreStep& step = *order_.front();
            const RestoreStep::State state =
                step.write ? writers_[step.writer]->state(step, wait) : RestoreStep::Written;
            if (state == RestoreStep::Waiting) return;
            if (state == RestoreStep::Dropped) {
                if (code == result::Success) code = result::UserAbort;
                order_.clear();
                return;
            }
            for (auto& event : step.events) event();
            if (state == RestoreStep::Failed) {
                code = writeError(step.error);
                order_.clear();
                return;
            }
            for (auto& event : step.whenWritten) event();
            order_.pop_front();
        }
    }

    ZipControl& control_;
    ZipControl::Run& run_;
    ZipControl::RestorePlan& plan_;
    const std::atomic<bool>& abort_;
    std::vector<char> buffer_;
    std::size_t nameMax_ = 255;
    std::atomic<std::size_t> writeFailed_{SIZE_MAX};
    std::vector<std::unique_ptr<FileWriter>> writers_;
    std::size_t nextWriter_ = 0;
    // Entries handed on and not yet done, in the archive's order.
    std::deque<std::shared_ptr<RestoreStep>> order_;
    std::unordered_set<std::string> soundFolders_;
    std::string lastFolder_;
    stdfs::path lastFolderPath_;
    std::shared_ptr<TargetFolder> lastFolderHeld_;
    // Each folder the run opened to write in, and what it was then.
    std::map<std::string, struct stat> heldFolders_;
};

}  // namespace

int ZipControl::unopened(Run& run, const QString& archivePath, int code) {
    if (code == result::InsertDiskAbort) {
        run.ask([this] {
            bool inserted = false;
            emit InsertDisk(0, inserted);
        });
    } else if (code == result::NotAZipFile) {
        const auto native = platform::fs::toNative(archivePath.trimmed().toStdString());
        const auto names = markedNamesWithControls(*native);
        for (const std::string& name : names)
            run.raise([this, name = QString::fromUtf8(name)] {
                emit Warning(name, warning::ControlCharacters);
            });
        if (!names.empty()) code = result::BadEntryName;
    }
    return code;
}

int ZipControl::prepareRestore(const Request& request, Run& run, RestorePlan& plan) {
    const auto root = nativeFolder(request.targetFolder);
    if (!root) return result::NoTargetFolder;
    plan.root = *root;
    {
        auto found = request.targetIdentity
                         ? std::optional(platform::fs::IpodRoot(*root, *request.targetIdentity))
                         : platform::fs::IpodRoot::takeHanded(*root);
        if (!found) return result::NoTargetFolder;
        try {
            plan.target.emplace(found->beingRestored());
        } catch (const platform::fs::IpodGone&) {
            return result::TargetGone;
        }
        plan.index.hold(&*plan.target);
    }
    int code = result::Success;
    plan.za = openForReading(request.archivePath, code);
    if (!plan.za) return unopened(run, request.archivePath, code);
    if (const int refused = readEntries(*this, run, plan); refused != result::Success)
        return refused;
    {
        const int folder = plan.target->open(plan.root, O_RDONLY | O_DIRECTORY);
        const bool writable = folder >= 0 && ::faccessat(folder, ".", W_OK, 0) == 0;
        const int error = errno;
        if (folder >= 0) ::close(folder);
        if (!writable) return writeError(error);
    }
    plan.password = request.password.toUtf8();
    zip_set_default_password(plan.za.get(),
                             plan.password.isEmpty() ? nullptr : plan.password.constData());
    if (!passwordOpens(plan)) {
        run.ask([this] { emit InvalidPassword(); });
        return result::InvalidPassword;
    }
    return checkRoom(run, plan, abort_);
}

Result ZipControl::doCheck(const Request& request, Run& run) {
    currentOperation_ = operation::Unzipping;
    RestorePlan plan;
    const int code = prepareRestore(request, run, plan);
    if (code != result::Success) {
        const bool counted = code == result::UserAbort || code == result::NotEnoughSpace;
        return finish(run, operation::Unzipping, code, 0, 0, counted ? run.totalBytes : 0);
    }
    currentOperation_ = operation::Idle;
    return {result::Success, 0, 0, run.totalBytes};
}

Result ZipControl::doUnzip(const Request& request, Run& run) {
    currentOperation_ = operation::Unzipping;
    RestorePlan plan;
    int code = prepareRestore(request, run, plan);
    if (code != result::Success) {
        const bool counted = code == result::UserAbort || code == result::NotEnoughSpace;
        return finish(run, operation::Unzipping, code, 0, 0, counted ? run.totalBytes : 0);
    }
    removeStaleTemporaries(plan.index.temporaries(),
                           [&](const stdfs::path& file) { plan.target->remove(file); });
    Restorer restorer(*this, run, plan, abort_);
    restorer.restoreAll();
    code = restorer.code;
    if (code == result::Success && run.skipped) code = result::FilesSkipped;
    // The password check of one AES entry lets one wrong password in 65,536 through; then
    // every other entry refuses it, and that is what is said.
    if (code == result::FilesSkipped && restorer.wrongPassword == run.skipped &&
        restorer.restored == 0) {
        run.ask([this] { emit InvalidPassword(); });
        code = result::InvalidPassword;
    }
    return finish(run, operation::Unzipping, code, run.processed, run.skipped, run.totalBytes);
}

}  // namespace platform::zip
