/*
 * Builds and reads the small texts a streaming station runs on: an XML settings text, a CRLF list
 * of music paths, and the listen addresses shown to the user. Settings pass through
 * settingsForListSave, which fills gaps with defaults, and then configXml, which escapes them into
 * elements. Paths are written by musicTxt and read back by musicTxtLines, while small predicates
 * judge file kind, title and folder. The functions return their results and write no files; the
 * state that outlives a call is the folder cache inside FolderBounds and two constant lists.
 */
#include "main/streaming/stream_files.h"

#include <sys/stat.h>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "common/settings.h"
#include "platform/tags/text.h"

namespace streaming {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// A value inside an element: markup characters escaped, line breaks made blanks.
QString elementText(const QString& value) {
    // Quotes stay as they are, so the result fits between tags but not inside an attribute. A CRLF
    // pair becomes two blanks, which keeps the element on one line.
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
            case '&':
                out += QStringLiteral("&amp;");
                break;
            case '<':
                out += QStringLiteral("&lt;");
                break;
            case '>':
                out += QStringLiteral("&gt;");
                break;
            case '\r':
            case '\n':
                out += QLatin1Char(' ');
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Only the value is escaped. The name goes into both tags unchanged, so it must be a plain Latin-1
// element name.
QString element(const char* name, const QString& value) {
    const QString tag = QString::fromLatin1(name);
    return QLatin1Char('<') + tag + QLatin1Char('>') + elementText(value) + QStringLiteral("</") +
           tag + QLatin1Char('>');
}

// An empty string counts as absent, but one made of blanks is kept.
QString orElse(const std::optional<QString>& value, const QString& fallBack) {
    return value && !value->isEmpty() ? *value : fallBack;
}

}  // namespace

QString makerWebAddress() {
    return QString::fromLatin1(ModMainCode::kMakerWebAddress);
}

QByteArray configXml(const StationSettings& s) {
    const QStringList lines = {
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
        QStringLiteral("<vellory_config>"),
        element("server", s.name),
        element("port", s.port),
        element("icy-name", s.name),
        QStringLiteral("<icy-notice1>This music is streaming from Mellowin and is running and "
                       "streaming music from an iPod.</icy-notice1>"),
        QStringLiteral("<icy-notice2>Want the best iPod music application then visit ") +
            elementText(makerWebAddress()) + QStringLiteral(" today</icy-notice2>"),
        element("icy-genre", s.genre),
        element("icy-url", s.url),
        element("icy-br", s.bitrate),
        QStringLiteral("<icy-pub>0</icy-pub>"),
        QStringLiteral("</vellory_config>"),
    };
    QByteArray out;
    for (const QString& l : lines) out += l.toUtf8() + "\r\n";
    return out;
}

// All five parameters share one type, so swapped arguments still compile; the order is name, url,
// genre, bitrate, port.
StationSettings settingsForListSave(const std::optional<QString>& name,
                                    const std::optional<QString>& url,
                                    const std::optional<QString>& genre,
                                    const std::optional<QString>& bitrate,
                                    const std::optional<QString>& port) {
    StationSettings s;
    s.name = orElse(name, QStringLiteral("Mellowin Radio"));
    s.url = orElse(url, makerWebAddress());
    s.genre = orElse(genre, QStringLiteral("Other"));
    s.bitrate = orElse(bitrate, QStringLiteral("128"));
    s.port = orElse(port, QStringLiteral("5555"));
    return s;
}

QString recMp3Line(const QString& programFolder) {
    QString line = programFolder + QStringLiteral("\\rec.mp3");
    line.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return line;
}

QByteArray musicTxt(const QString& recLine, const QStringList& paths, QStringList* skipped) {
    QByteArray out = recLine.toUtf8() + "\r\n";
    for (const QString& p : paths) {
        // Trimming drops line breaks at the ends, so only a break inside the path causes a skip.
        // Such a path would be read back as two entries. The caller's list gets it untrimmed,
        // added after whatever it already holds.
        const QString line = p.trimmed();
        if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n'))) {
            if (skipped) skipped->push_back(p);
            continue;
        }
        out += line.toUtf8() + "\r\n";
    }
    return out;
}

// The encoding is chosen line by line, so one list may mix UTF-8 and Windows-1252. Blank lines in
// the middle survive, which keeps positions intact; empty input gives an empty list.
QStringList musicTxtLines(const QByteArray& bytes) {
    QStringList out;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        // Stateless makes a sequence cut off at the end of the line count as an error instead of
        // waiting for more bytes. The conversion to QString does the decoding, so hasError must be
        // asked after it.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(line);
        if (utf8.hasError()) {
            QStringDecoder cp1252("windows-1252");
            text = cp1252.isValid() ? cp1252.decode(line) : QString::fromLatin1(line);
        }
        out << text;
    }
    // The split leaves an empty piece after the last line break.
    if (!out.isEmpty() && out.back().isEmpty()) out.pop_back();
    return out;
}

bool takesStreamLine(const QString& line, bool fileExists, const QString& title) {
    const QString lower = line.toLower();
    // The rec.mp3 test keeps out the line that recMp3Line makes and musicTxt puts first.
    return fileExists && lower.contains(QLatin1String(".mp3")) && !title.isEmpty() &&
           !lower.contains(QLatin1String("rec.mp3"));
}

bool liesInside(const QString& nativeFile, const QString& nativeFolder) {
    // The folder and its cache are built anew on this call. For many files, keep one FolderBounds
    // and call holds on it.
    return FolderBounds(nativeFolder).holds(nativeFile);
}

FolderBounds::FolderBounds(const QString& nativeFolder) {
    folder_ = QFileInfo(nativeFolder).canonicalFilePath();
    // The closing slash stops /a/Music from matching /a/Music2, and means the folder does not hold
    // itself. A folder that cannot be resolved stays empty, and holds then refuses everything.
    if (!folder_.isEmpty() && !folder_.endsWith(QLatin1Char('/'))) folder_ += QLatin1Char('/');
}

bool FolderBounds::holds(const QString& nativeFile) const {
    if (folder_.isEmpty()) return false;
    // A long list names tens of thousands of files in a few dozen folders: resolving each
    // file's whole path took the start seconds. The folder is resolved once; the file is
    // resolved whole when it is a link, or a name that is no plain entry of its folder.
    const qsizetype slash = nativeFile.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? QString() : nativeFile.mid(slash + 1);
    struct stat st {};
    QString file;
    // Without the name tests, /m/sub/.. would pass as an entry of /m/sub although it is /m. lstat
    // looks at the link itself, where stat would follow it. A missing file or dangling link
    // resolves to an empty path and is refused.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        ::lstat(QFile::encodeName(nativeFile).constData(), &st) != 0 || S_ISLNK(st.st_mode)) {
        file = QFileInfo(nativeFile).canonicalFilePath();
    } else {
        const QString parent = nativeFile.left(slash);
        // Failed lookups are cached as empty paths too, and entries last as long as the object, so
        // later changes to a folder go unnoticed. This const method inserts without a lock, so
        // threads must not share one object unguarded.
        auto found = parents_.constFind(parent);
        if (found == parents_.constEnd())
            found = parents_.insert(parent, QFileInfo(parent).canonicalFilePath());
        if (!found->isEmpty()) file = *found + QLatin1Char('/') + name;
    }
    return !file.isEmpty() && file.startsWith(folder_);
}

QString titleKey(const QString& title) {
    // Character by character as QString::compare folds them; a lone surrogate stays itself.
    const QString t = title.trimmed();
    QString key;
    key.reserve(t.size());
    for (qsizetype i = 0; i < t.size(); ++i) {
        char32_t c = t.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < t.size() && t.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(t.at(i), t.at(i + 1));
            ++i;
        }
        // Folding maps one code point to one, so "Straße" and "STRASSE" keep different keys. Pairs
        // are joined first because half a pair has no case of its own.
        const char32_t folded = QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(folded)) {
            key += QChar(QChar::highSurrogate(folded));
            key += QChar(QChar::lowSurrogate(folded));
        } else {
            key += QChar(static_cast<char16_t>(folded));
        }
    }
    return key;
}

bool refusedForStreaming(const QString& ipodPath) {
    const QString lower = ipodPath.toLower();
    // The match may fall anywhere in the path, and ".m4" covers .m4a, .m4b and .m4p together.
    for (const char* kind : {".mp4", ".ogg", ".m4", ".mov", ".wav", ".mpeg"})
        if (lower.contains(QLatin1String(kind))) return true;
    return false;
}

QString listenAddressText(const std::vector<platform::net::Adapter>& adapters,
                          const QString& port) {
    QString text;
    QStringList shown;
    for (const auto& a : adapters) {
        if (a.addresses.empty()) continue;
        const QString address = QString::fromStdString(a.addresses.front()).trimmed();
        if (address.isEmpty() || address == QLatin1String("0.0.0.0")) continue;
        if (QString::fromStdString(a.caption).toLower().contains(QLatin1String("vmware"))) continue;
        // Whole addresses: 10.0.0.1 is not already shown because 10.0.0.12 is.
        if (shown.contains(address, Qt::CaseInsensitive)) continue;
        shown << address;
        text += QStringLiteral("http://") + address + QLatin1Char(':') + port + kCrLf;
    }
    return text;
}

std::optional<int> validTcpPort(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    for (const QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const int port = t.toInt(&ok);
    if (!ok || port < 1 || port > 65535) return std::nullopt;
    return port;
}

QString portProblem(const QString& text) {
    if (validTcpPort(text)) return {};
    bool numeric = false;
    // An empty result means the port is good. "80.5", "-1" and "70000" parse as doubles and get
    // the range message; "abc" and blank text get the first one.
    text.trimmed().toDouble(&numeric);
    if (!numeric) return QStringLiteral("Port must be a number!");
    return QStringLiteral("Port must be a whole number from 1 to 65535!");
}

QString bitrateNumber(const QString& text) {
    if (text.trimmed().isEmpty()) return QStringLiteral("192");
    QString found;
    // The loop does not stop at a hit, so the last match, which is the lowest rate, wins: "320 or
    // 128" gives 128. Text without a known rate gives an empty string, unlike blank text.
    for (const char* n : {"320", "192", "160", "128", "96", "64"})
        if (text.contains(QLatin1String(n), Qt::CaseInsensitive)) found = QLatin1String(n);
    return found;
}

const QStringList& genreNames() {
    // Filled once on first use. Position equals genre number, so entries must not be sorted or
    // dropped.
    static const QStringList names = [] {
        QStringList v;
        for (long i = 0; i <= 125; ++i) {
            const auto n = platform::tags::genreName(i);
            v << QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size()));
        }
        return v;
    }();
    return names;
}

const QStringList& bitrateEntries() {
    // bitrateNumber finds the rate inside these texts, so a new entry needs its number in that
    // list too.
    static const QStringList entries = {
        QStringLiteral("Best Quality (320 kbps)"),   QStringLiteral("Higher Quality (192 kbps)"),
        QStringLiteral("High Quality (160 kbps)"),   QStringLiteral("Good Quality (128 kbps)"),
        QStringLiteral("Average Quality (96 kbps)"), QStringLiteral("Low Quality (64 kbps)"),
    };
    return entries;
}

}  // namespace streaming
