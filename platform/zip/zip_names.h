#pragma once
// What an archive run checks of names and temporaries, and its few constants.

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

namespace platform::zip {

namespace stdfs = std::filesystem;

namespace parts {

constexpr std::size_t kChunk = 1 << 20;
// Restored files up to this size are read whole and written while the next ones are read.
constexpr std::uint64_t kHandedOver = 1 << 20;
// Status reports for one entry come at most this often, besides its first and last.
constexpr qint64 kStatusIntervalMs = 100;
// How often the worker hands its events over.
constexpr qint64 kBatchMs = 40;

// How much to ask of an entry of `size` bytes of which `done` are read: the rest and one
// byte more, so that data past the declared size shows without being taken in bulk.
inline zip_uint64_t readSize(const std::vector<char>& buffer, std::uint64_t size,
                             std::uint64_t done) {
    const std::uint64_t rest = size > done ? size - done : 0;
    return static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), rest + 1));
}

inline QString toWindowsName(const std::string& utf8Name) {
    QString name = QString::fromUtf8(utf8Name);
    name.replace('/', '\\');
    return name;
}

inline std::optional<stdfs::path> nativeFolder(QString folder) {
    folder = folder.trimmed();
    if (folder.isEmpty()) return std::nullopt;
    if (folder.size() == 2 && folder[1] == ':') folder += '\\';
    auto native = platform::fs::toNative(folder.toStdString());
    std::error_code ec;
    if (!native || !stdfs::is_directory(*native, ec)) return std::nullopt;
    return stdfs::canonical(*native, ec);
}

inline bool inside(const stdfs::path& child, const stdfs::path& root) {
    auto c = child.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (c == child.end() || *c != *r) return false;
    }
    return true;
}

inline bool hasControlCharacters(const std::string& name) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The names, marked as UTF-8, that hold control characters. The library takes such a name
// for a damaged directory and opens nothing of the archive; its central directory is read
// here only to say which entries those are.
inline std::vector<std::string> markedNamesWithControls(const stdfs::path& archive) {
    std::vector<std::string> names;
    std::ifstream in(archive, std::ios::binary);
    if (!in) return names;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    const std::uint64_t tailSize = std::min<std::uint64_t>(size, 0xffff + 22 + 20);
    std::string tail(tailSize, '\0');
    in.seekg(static_cast<std::streamoff>(size - tailSize));
    if (!in.read(tail.data(), static_cast<std::streamsize>(tailSize))) return names;
    const auto u16 = [](const std::string& b, std::size_t at) -> std::uint64_t {
        return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
    };
    const auto u32 = [&](const std::string& b, std::size_t at) {
        return u16(b, at) | u16(b, at + 2) << 16;
    };
    const auto u64 = [&](const std::string& b, std::size_t at) {
        return u32(b, at) | u32(b, at + 4) << 32;
    };
    const std::size_t end = tail.rfind(std::string("PK\5\6", 4));
    if (end == std::string::npos || end + 22 > tail.size()) return names;
    std::uint64_t cdSize = u32(tail, end + 12), cdOffset = u32(tail, end + 16);
    if (cdOffset == 0xffffffffu && end >= 20 && tail.compare(end - 20, 4, "PK\6\7") == 0) {
        std::string record(56, '\0');
        in.seekg(static_cast<std::streamoff>(u64(tail, end - 20 + 8)));
        if (!in.read(record.data(), 56) || record.compare(0, 4, "PK\6\6") != 0) return names;
        cdSize = u64(record, 40);
        cdOffset = u64(record, 48);
    }
    if (cdOffset > size || cdSize > size - cdOffset || cdSize > (std::uint64_t{1} << 28))
        return names;
    std::string cd(cdSize, '\0');
    in.seekg(static_cast<std::streamoff>(cdOffset));
    if (!in.read(cd.data(), static_cast<std::streamsize>(cdSize))) return names;
    for (std::size_t at = 0; at + 46 <= cd.size() && cd.compare(at, 4, "PK\1\2") == 0;) {
        const std::uint64_t flags = u16(cd, at + 8), n = u16(cd, at + 28);
        if (at + 46 + n > cd.size()) break;
        const std::string name = cd.substr(at + 46, n);
        if ((flags & 0x800) != 0 && hasControlCharacters(name)) names.push_back(name);
        at += 46 + n + u16(cd, at + 30) + u16(cd, at + 32);
    }
    return names;
}

// A drive's colon and the backslash: no file name on the iPod's FAT can hold them, and a
// Windows reader would take them for a drive or a folder.
inline bool hasForbiddenCharacters(const std::string& name) {
    return name.find_first_of(":\\") != std::string::npos;
}

// An entry name is safe when it stays below the target: relative, no "..". (Names with
// control or forbidden characters are refused before this, for that reason.)
inline bool safeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// Entries encrypted in the second AES form carry no checksum (their stored CRC is 0) and are
// authenticated by their code alone; the library still compares the zero checksum at their
// end. Such an entry whose data was read in full is sound when its code verifies: the
// HMAC-SHA1 of its encrypted data under the key the password derives, read back raw.
inline bool authenticatedWithoutChecksum(zip_t* za, zip_uint64_t index, const zip_stat_t& st,
                                         std::uint64_t bytesRead, const QByteArray& password,
                                         std::vector<char>& buffer) {
    int keyLength = 0;
    switch (st.encryption_method) {
        case ZIP_EM_AES_128:
            keyLength = 16;
            break;
        case ZIP_EM_AES_192:
            keyLength = 24;
            break;
        case ZIP_EM_AES_256:
            keyLength = 32;
            break;
        default:
            return false;
    }
    constexpr std::uint64_t kVerifier = 2, kCode = 10;
    const std::uint64_t salt = static_cast<std::uint64_t>(keyLength / 2);
    if (st.crc != 0 || bytesRead != st.size || st.comp_size < salt + kVerifier + kCode)
        return false;
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> raw(
        zip_fopen_index(za, index, ZIP_FL_ENCRYPTED), zip_fclose);
    if (!raw) return false;
    const std::uint64_t dataEnd = st.comp_size - kCode;
    QByteArray head, code;
    std::optional<QMessageAuthenticationCode> mac;
    for (std::uint64_t at = 0; at < st.comp_size;) {
        // Never asked past the end: there the library reports its checksum again.
        const auto want =
            static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), st.comp_size - at));
        const zip_int64_t n = zip_fread(raw.get(), buffer.data(), want);
        if (n <= 0) return false;
        const char* p = buffer.data();
        for (std::uint64_t left = static_cast<std::uint64_t>(n); left > 0;) {
            std::uint64_t take = left;
            if (at < salt + kVerifier) {
                take = std::min(left, salt + kVerifier - at);
                head.append(p, static_cast<qsizetype>(take));
                if (head.size() == static_cast<qsizetype>(salt + kVerifier)) {
                    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
                        QCryptographicHash::Sha1, password, head.left(static_cast<qsizetype>(salt)),
                        1000, static_cast<quint64>(2 * keyLength + 2));
                    if (key.right(2) != head.right(2)) return false;
                    mac.emplace(QCryptographicHash::Sha1, key.mid(keyLength, keyLength));
                }
            } else if (at < dataEnd) {
                take = std::min(left, dataEnd - at);
                mac->addData(p, static_cast<qsizetype>(take));
            } else {
                code.append(p, static_cast<qsizetype>(take));
            }
            at += take;
            p += take;
            left -= take;
        }
    }
    return mac && code.size() == static_cast<qsizetype>(kCode) &&
           mac->result().left(static_cast<qsizetype>(kCode)) == code;
}

// The temporaries our runs make: "<archive>.zip.XXXXXX" beside an archive being written,
// ".stowfold-XXXXXX" beside a file being restored.
constexpr const char* kPartPrefix = ".stowfold-";
inline bool isTemporaryOf(const std::string& name, const std::string& prefix) {
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes those of `files` that no process holds open: what runs ended by force (killed,
// powered off) left behind. A run still going holds its temporary open from the moment it
// makes it until it renames or removes it, so that one is kept. Each is removed by `remove`,
// given the path as listed.
inline void removeStaleTemporaries(
    const std::vector<stdfs::path>& files,
    const std::function<void(const stdfs::path&)>& remove = [](const stdfs::path& file) {
        ::unlink(file.c_str());
    }) {
    if (files.empty()) return;
    // The path as the processes' descriptors name it -> as listed; whether one holds it.
    std::unordered_map<std::string, std::pair<stdfs::path, bool>> held;
    for (const auto& f : files) {
        std::error_code ec;
        held.emplace(stdfs::weakly_canonical(f, ec).string(), std::make_pair(f, false));
    }
    std::error_code ec;
    for (stdfs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
        const std::string pid = proc->path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        std::error_code fec;
        for (stdfs::directory_iterator fd(proc->path() / "fd", fec), fend; !fec && fd != fend;
             fd.increment(fec)) {
            std::error_code lec;
            const auto it = held.find(stdfs::read_symlink(fd->path(), lec).string());
            if (!lec && it != held.end()) it->second.second = true;
        }
    }
    for (const auto& [path, listed] : held)
        if (!listed.second) remove(listed.first);
}

}  // namespace parts
}  // namespace platform::zip
