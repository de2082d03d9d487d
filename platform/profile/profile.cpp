#include "platform/profile/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/fs/fs.h"
#include "platform/fs/ipod_root.h"

namespace platform::profile {
namespace stdfs = std::filesystem;

namespace {

thread_local ErrorCode tLastError = ErrorCode::None;

void setError(ErrorCode c) {
    tLastError = c;
}

ErrorCode fromErrno(int e) {
    switch (e) {
        case ENOENT:
            return ErrorCode::FileNotFound;
        case ENOTDIR:
            return ErrorCode::PathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return ErrorCode::AccessDenied;
        case ENOSPC:
        case EDQUOT:
            return ErrorCode::DiskFull;
        case ENAMETOOLONG:
        case EINVAL:
            return ErrorCode::InvalidName;
        default:
            return ErrorCode::None;
    }
}

std::string trimBlanks(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

// One line of the file, kept as it stands so that untouched lines pass through byte
// for byte.
struct Line {
    std::string text;
    enum class Kind { Other, Section, Entry } kind = Kind::Other;
    std::string name;   // section or key name
    std::string value;  // raw value of an entry
};

Line classify(std::string text) {
    Line l;
    l.text = std::move(text);
    std::string t = trimBlanks(l.text);
    if (t.size() >= 2 && t.front() == '[') {
        size_t close = t.find(']');
        if (close != std::string::npos) {
            l.kind = Line::Kind::Section;
            l.name = trimBlanks(std::string_view(t).substr(1, close - 1));
            return l;
        }
    }
    if (!t.empty() && t[0] != ';') {
        size_t eq = t.find('=');
        if (eq != std::string::npos) {
            l.kind = Line::Kind::Entry;
            l.name = trimBlanks(std::string_view(t).substr(0, eq));
            l.value = t.substr(eq + 1);
        }
    }
    return l;
}

struct Document {
    std::vector<Line> lines;
    std::string eol = "\r\n";
};

enum class LoadResult { Ok, Missing, Failed };

LoadResult load(const stdfs::path& file, Document& doc) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
        int e = errno;
        setError(fromErrno(e) == ErrorCode::None ? ErrorCode::AccessDenied : fromErrno(e));
        return (e == ENOENT) ? LoadResult::Missing : LoadResult::Failed;
    }
    std::string bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) {
        setError(ErrorCode::AccessDenied);
        return LoadResult::Failed;
    }
    // A UTF-8 byte-order mark is not part of the first section name.
    size_t start = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    if (bytes.find("\r\n") == std::string::npos && bytes.find('\n') != std::string::npos)
        doc.eol = "\n";
    size_t pos = start;
    while (pos < bytes.size()) {
        size_t nl = bytes.find('\n', pos);
        std::string line =
            bytes.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        doc.lines.push_back(classify(std::move(line)));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    // Kept on the first line's text so that it is written back as it was.
    if (start && !doc.lines.empty()) doc.lines.front().text.insert(0, "\xEF\xBB\xBF");
    return LoadResult::Ok;
}

// Index range [begin, end) of the first section with that name (begin is its header);
// nothing when absent.
std::optional<std::pair<size_t, size_t>> findSection(const Document& doc,
                                                     std::string_view section) {
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        if (doc.lines[i].kind != Line::Kind::Section ||
            !platform::fs::iequals(doc.lines[i].name, section))
            continue;
        size_t end = i + 1;
        while (end < doc.lines.size() && doc.lines[end].kind != Line::Kind::Section) ++end;
        return std::make_pair(i, end);
    }
    return std::nullopt;
}

std::string cleanValue(std::string_view raw) {
    std::string v = trimBlanks(raw);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

// An exclusive lock on the ini file's folder, held while one process reads, changes and
// replaces the file, so that two programs writing the same file lose nothing.
class FolderLock {
public:
    explicit FolderLock(const stdfs::path& folder) {
        fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FolderLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

bool save(const stdfs::path& file, const Document& doc) {
    std::string bytes;
    for (const auto& l : doc.lines) {
        bytes += l.text;
        bytes += doc.eol;
    }
    // A file on the iPod is written beneath its root: never into the folder an iPod unmounted
    // meanwhile left behind (the file would then block the next mount there).
    if (const auto ipod = platform::fs::handedIpodHolding(file)) {
        bool ok = false;
        int err = EACCES;
        try {
            ok = ipod->replaceFile(file, bytes);
            err = errno;
        } catch (const platform::fs::IpodGone&) {
            err = ENOENT;
        } catch (const std::exception&) {
            // Told below as the access refused, the one reason left.
        }
        if (!ok) {
            const ErrorCode c = fromErrno(err);
            setError(c == ErrorCode::None ? ErrorCode::AccessDenied : c);
        }
        return ok;
    }
    stdfs::path folder = file.parent_path();
    std::string tmpl = (folder.empty() ? stdfs::path(".") : folder).string() + "/.mlwini-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        setError(fromErrno(errno) == ErrorCode::None ? ErrorCode::AccessDenied : fromErrno(errno));
        return false;
    }
    struct stat st {};
    // Settings are the user's own: a new file is readable by its owner alone, whatever the
    // umask; a file that is there keeps its mode. Either is a courtesy: a file system without
    // modes (the iPod's FAT) refuses it, and the settings must still be written there.
    (void)::fchmod(fd, ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600);
    size_t off = 0;
    bool ok = true;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            ok = false;
            break;
        }
        off += static_cast<size_t>(n);
    }
    int err = errno;
    if (ok && ::fsync(fd) != 0) ok = false, err = errno;
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (ok && ::rename(tmpl.c_str(), file.c_str()) != 0) ok = false, err = errno;
    if (!ok) {
        ::unlink(tmpl.c_str());
        ErrorCode c = fromErrno(err);
        setError(c == ErrorCode::None ? ErrorCode::AccessDenied : c);
    }
    return ok;
}

// Keeps the file line-based: a line break inside a value would start a new entry.
std::string oneLine(std::string_view v) {
    std::string out(v);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

}  // namespace

ErrorCode lastError() {
    return tLastError;
}

std::string errorText(ErrorCode code) {
    switch (code) {
        case ErrorCode::None:
            return {};
        case ErrorCode::FileNotFound:
            return "The system cannot find the file specified.\r\n";
        case ErrorCode::PathNotFound:
            return "The system cannot find the path specified.\r\n";
        case ErrorCode::AccessDenied:
            return "Access is denied.\r\n";
        case ErrorCode::InvalidData:
            return "The data is invalid.\r\n";
        case ErrorCode::DiskFull:
            return "There is not enough space on the disk.\r\n";
        case ErrorCode::InvalidName:
            return "The filename, directory name, or volume label syntax is incorrect.\r\n";
    }
    return {};
}

std::optional<std::string> readString(const stdfs::path& file, std::string_view section,
                                      std::string_view key) {
    setError(ErrorCode::None);
    Document doc;
    if (load(file, doc) != LoadResult::Ok) return std::nullopt;
    auto range = findSection(doc, section);
    if (range) {
        for (size_t i = range->first + 1; i < range->second; ++i) {
            const Line& l = doc.lines[i];
            if (l.kind == Line::Kind::Entry && platform::fs::iequals(l.name, key))
                return platform::fs::toUtf8(cleanValue(l.value));
        }
    }
    setError(ErrorCode::FileNotFound);
    return std::nullopt;
}

long long readInt(const stdfs::path& file, std::string_view section, std::string_view key,
                  long long defaultValue) {
    auto v = readString(file, section, key);
    if (!v) return defaultValue;
    const char* s = v->c_str();
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(s, &end, 10);
    return end == s ? 0 : n;
}

namespace {

// Sets or deletes one value in the document as writeString does; false when that leaves it
// as it was.
bool setValue(Document& doc, std::string_view section, std::string_view key,
              std::optional<std::string_view> value) {
    auto range = findSection(doc, section);
    std::string entry = std::string(key) + "=" + (value ? oneLine(*value) : std::string());
    if (!range) {
        if (!value) return false;
        // A new section goes at the end.
        doc.lines.push_back(classify("[" + std::string(section) + "]"));
        doc.lines.push_back(classify(entry));
        return true;
    }
    for (size_t i = range->first + 1; i < range->second; ++i) {
        Line& l = doc.lines[i];
        if (l.kind != Line::Kind::Entry || !platform::fs::iequals(l.name, key)) continue;
        if (!value) {
            doc.lines.erase(doc.lines.begin() + static_cast<long>(i));
            return true;
        }
        std::string line = std::string(l.name) + "=" + oneLine(*value);
        // The line the file holds already: the file stays as it is, unwritten.
        if (line == l.text) return false;
        l = classify(std::move(line));
        return true;
    }
    if (!value) return false;
    // A new key goes after the section's last non-blank line.
    size_t at = range->second;
    while (at > range->first + 1 && trimBlanks(doc.lines[at - 1].text).empty()) --at;
    doc.lines.insert(doc.lines.begin() + static_cast<long>(at), classify(entry));
    return true;
}

}  // namespace

bool writeString(const stdfs::path& file, std::string_view section, std::string_view key,
                 std::optional<std::string_view> value) {
    return writeStrings(file, {{std::string(section), std::string(key),
                                value ? std::optional<std::string>(*value) : std::nullopt}});
}

bool writeStrings(const stdfs::path& file, const std::vector<Value>& values) {
    setError(ErrorCode::None);
    if (file.empty()) {
        setError(ErrorCode::InvalidName);
        return false;
    }
    for (const Value& v : values) {
        if (v.section.empty() || v.key.empty()) {
            setError(ErrorCode::InvalidName);
            return false;
        }
    }
    FolderLock lock(file.parent_path());
    Document doc;
    LoadResult r = load(file, doc);
    if (r == LoadResult::Failed) return false;
    bool changed = false;
    for (const Value& v : values)
        changed = setValue(doc, v.section, v.key,
                           v.value ? std::optional<std::string_view>(*v.value) : std::nullopt) ||
                  changed;
    // Deleting from a file that is not there, or what is not there, writes nothing.
    if (!changed) return true;
    return save(file, doc);
}

bool deleteSection(const stdfs::path& file, std::string_view section) {
    setError(ErrorCode::None);
    FolderLock lock(file.parent_path());
    Document doc;
    LoadResult r = load(file, doc);
    if (r == LoadResult::Missing) return true;
    if (r == LoadResult::Failed) return false;
    auto range = findSection(doc, section);
    if (!range) return true;
    doc.lines.erase(doc.lines.begin() + static_cast<long>(range->first),
                    doc.lines.begin() + static_cast<long>(range->second));
    return save(file, doc);
}

std::vector<std::string> sectionNames(const stdfs::path& file) {
    std::vector<std::string> out;
    Document doc;
    if (load(file, doc) != LoadResult::Ok) return out;
    for (const auto& l : doc.lines)
        if (l.kind == Line::Kind::Section) out.push_back(l.name);
    return out;
}

std::vector<std::string> keyNames(const stdfs::path& file, std::string_view section) {
    std::vector<std::string> out;
    Document doc;
    if (load(file, doc) != LoadResult::Ok) return out;
    auto range = findSection(doc, section);
    if (!range) return out;
    for (size_t i = range->first + 1; i < range->second; ++i)
        if (doc.lines[i].kind == Line::Kind::Entry) out.push_back(doc.lines[i].name);
    return out;
}

}  // namespace platform::profile
