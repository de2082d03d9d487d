/*
 * Turns the ID3 bytes of a song into a TagRecord. ReadID3v2 looks for a header at offset 0 and
 * follows the offsets ParseID3v2Tag returns; failing that, it looks for a footer near the end. The
 * parser copies one tag into a buffer and walks its frames: each payload becomes text in
 * DecodeFramePayload, and store() picks the field by frame id. ReadID3v1 empties the record once
 * it has a tag, so running it after ReadID3v2 on the same record replaces what that found.
 */
#include "audio-info/mdlID3.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstring>

#include "audio-info/vbnumber.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/tags/text.h"

namespace mdlID3 {
namespace {

// A tag larger than this is damaged: the syncsafe size field cannot say more.
constexpr qint64 kMaxTagSize = (qint64{1} << 28) + 20;

QString nativeFile(const QString& path) {
    return platform::fs::nativePath(path);
}

class FileSource : public ByteSource {
public:
    explicit FileSource(const QString& path) : file_(nativeFile(path)) {
        // Read-only and only a regular file: the reader never creates a file, and a pipe or
        // a device named like a song would keep it waiting for bytes that never come.
        if (QFileInfo(file_.fileName()).isFile()) file_.open(QIODevice::ReadOnly);
    }
    bool isOpen() const { return file_.isOpen(); }
    qint64 size() const override { return file_.size(); }
    QByteArray read(qint64 offset, qint64 length) const override {
        // Out-of-range offsets give empty bytes, and callers lean on that: ReadID3v2 asks for
        // fileSize - 128 without checking that the file is that long.
        if (offset < 0 || length <= 0 || offset >= file_.size()) return {};
        if (!file_.seek(offset)) return {};
        return file_.read(std::min(length, file_.size() - offset));
    }

private:
    // Mutable because read() is const yet has to seek. The file position is shared state, so one
    // object must not be read from two threads at once.
    mutable QFile file_;
};

const uchar* bytesOf(const QByteArray& a) {
    return reinterpret_cast<const uchar*>(a.constData());
}

bool startsWith(const QByteArray& a, const char* marker) {
    return a.startsWith(marker);
}

QString trimSpaces(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == u' ') ++b;
    while (e > b && s[e - 1] == u' ') --e;
    return s.mid(b, e - b);
}

// Byte offset just past the NUL that ends a text of this encoding starting at `from`;
// `length` + 1 when there is none, so that what follows reads as empty.
qint64 pastTerminator(const uchar* p, qint64 from, qint64 length, int encoding) {
    if (encoding == 1 || encoding == 2) {
        // An empty description is often written as a bare terminator, without its mark.
        if (encoding == 1 && from + 1 < length && p[from] == 0 && p[from + 1] == 0) return from + 2;
        // Steps in whole UTF-16 units: in little-endian "A" followed by U+0100, the bytes 41 00 00
        // 01 hold two zeros side by side that are no terminator.
        for (qint64 i = from + (encoding == 1 ? 2 : 0); i + 1 < length; i += 2)
            if (p[i] == 0 && p[i + 1] == 0) return i + 2;
        return length + 1;
    }
    for (qint64 i = from; i < length; ++i)
        if (p[i] == 0) return i + 1;
    return length + 1;
}

// Assigns even an empty text, so the last frame for a field wins and an undecoded one blanks it.
// Ids with no field here are dropped. A TDRC timestamp keeps its first four characters:
// "2004-05-01" gives "2004".
void store(TagRecord& tag, const QByteArray& id, const QString& text) {
    if (id == "TPE1" || id == "TP1")
        tag.artist = text;
    else if (id == "TALB" || id == "TAL")
        tag.album = text;
    else if (id == "TIT2" || id == "TT2")
        tag.title = text;
    else if (id == "TYER" || id == "TYE")
        tag.year = text;
    else if (id == "TDRC")
        tag.year = text.left(4);
    else if (id == "TCON" || id == "TCO")
        tag.genre = ResolveGenreRef(text);
    else if (id == "COMM" || id == "COM" || id == "COM ")
        tag.comment = text;
    else if (id == "TRCK" || id == "TRK")
        tag.track = text;
    else if (id == "TENC" || id == "TEN")
        tag.encoder = text;
    else if (id == "WXXX" || id == "WXX")
        tag.url = text;
    else if (id == "TCOP" || id == "TCR")
        tag.copyright = text;
    else if (id == "TCOM" || id == "TCM")
        tag.composer = text;
    else if (id == "TOPE" || id == "TOA")
        tag.origArtist = text;
}

}  // namespace

QByteArray MemorySource::read(qint64 offset, qint64 length) const {
    if (offset < 0 || length <= 0 || offset >= bytes_.size()) return {};
    return bytes_.mid(offset, std::min(length, bytes_.size() - offset));
}

void ClearTagRecord(TagRecord& tag) {
    tag = TagRecord{};
}

const QStringList& GenreList() {
    // Split once, at the first lookup, and kept for the rest of the run.
    static const QStringList list = QString::fromLatin1(platform::tags::kGenreList).split(u'#');
    return list;
}

QString GenreName(qint64 number) {
    const QStringList& list = GenreList();
    if (number < 0 || number >= list.size()) return {};
    return list[number];
}

QString ResolveGenreRef(const QString& text) {
    const qsizetype open = text.indexOf(u'('), close = text.indexOf(u')');
    // A ")" before the "(" holds no reference either.
    if (open < 0 || close < 0 || close < open) return text;
    // Text after a numeric reference is dropped, so "(17)Rock" becomes the name of genre 17.
    // "Classic (live)" matches no case below and comes back whole.
    const QString inner = text.mid(open + 1, close - open - 1);
    if (const auto n = importing::toNumber(inner)) {
        const auto whole = importing::roundToWhole(*n, -1, 1000);
        return whole ? GenreName(*whole) : QString();
    }
    if (inner == u"RX") return QStringLiteral("Remix");
    if (inner == u"CR") return QStringLiteral("Cover");
    return text;
}

qint64 SyncsafeToLong(const uchar* b, bool syncsafe) {
    const bool topBit = (b[0] | b[1] | b[2] | b[3]) & 0x80;
    // Seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, while the plain reading is 513. A top
    // bit anywhere rules syncsafe out, so 00 00 00 C8 falls through to plain 200.
    if (syncsafe && !topBit)
        return (qint64{b[0]} << 21) | (qint64{b[1]} << 14) | (qint64{b[2]} << 7) | b[3];
    if (b[0] >= 0x80) throw ID3Error("Damaged ID3v2 tag: a size does not fit in 31 bits");
    return (qint64{b[0]} << 24) | (qint64{b[1]} << 16) | (qint64{b[2]} << 8) | b[3];
}

qint64 RemoveUnsync(uchar* bytes, qint64 length) {
    qint64 out = 0;
    for (qint64 in = 0; in < length; ++in) {
        // Drops a zero that follows 0xFF, so FF 00 00 becomes FF 00. Since `out` never passes
        // `in`, the byte before `in` still has its old value when it is compared.
        if (in > 0 && bytes[in] == 0 && bytes[in - 1] == 0xFF) continue;
        bytes[out++] = bytes[in];
    }
    // The count of bytes removed, not the new length; callers subtract it.
    return length - out;
}

bool IsValidFrameId(const uchar* b) {
    for (int i = 0; i < 4; ++i) {
        const uchar c = b[i];
        // Zero is accepted so that padding after the last frame passes; otherwise ParseID3v2Tag
        // would take a correct syncsafe size for a plain one.
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == 0)) return false;
    }
    return true;
}

QString BytesToText(const uchar* bytes, qint64 length, int encoding, bool stopAtNul) {
    if (length <= 0 || !bytes) return {};
    auto lineBreaks = [](QString& s, char16_t unit) {
        // A lone carriage return is dropped and a line feed becomes CR LF.
        if (unit == 13) return;
        if (unit == 10)
            s += u"\r\n";
        else
            s += QChar(unit);
    };
    if (encoding == 0 || encoding == 3) {
        QByteArray run;
        for (qint64 i = 0; i < length; ++i) {
            if (bytes[i] == 0 && stopAtNul) break;
            if (bytes[i] == 13) continue;
            if (bytes[i] == 10)
                run += "\r\n";
            else
                run += static_cast<char>(bytes[i]);
        }
        return QString::fromStdString(
            platform::fs::toUtf8(std::string_view(run.constData(), run.size())));
    }
    if (encoding != 1 && encoding != 2) return {};
    qint64 i = 0;
    bool bigEndian = true;
    if (encoding == 1) {
        if (length < 2) return {};
        // Any mark but FE FF selects little-endian, and the two bytes are skipped in either case.
        // Encoding 2 has no mark and stays big-endian.
        bigEndian = bytes[0] == 0xFE && bytes[1] == 0xFF;
        i = 2;
    }
    QString units;
    for (; i + 1 < length; i += 2) {
        const char16_t unit = bigEndian ? char16_t(bytes[i] << 8 | bytes[i + 1])
                                        : char16_t(bytes[i + 1] << 8 | bytes[i]);
        if (unit == 0 && stopAtNul) break;
        lineBreaks(units, unit);
    }
    return units;
}

QString DecodeFramePayload(const uchar* p, const QByteArray& id, qint64 length) {
    if (length <= 0 || !p) return {};
    const int encoding = p[0];
    if (id.startsWith('T')) return BytesToText(p + 1, length - 1, encoding, true);
    if (id == "COMM" || id == "COM" || id == "COM ") {
        // Encoding byte, language, then a described text; the comment follows the
        // description's terminator.
        if (length <= 4) return {};
        const qint64 start = pastTerminator(p, 4, length, encoding);
        if (start >= length) return {};
        return BytesToText(p + start, length - start, encoding, true);
    }
    if (id == "WXXX" || id == "WXX") {
        const qint64 start = pastTerminator(p, 1, length, encoding);
        if (start >= length) return {};
        // The URL itself is always ISO-8859-1, whatever encoding its description has.
        return BytesToText(p + start, length - start, 0, true);
    }
    if (id == "SEEK" && length >= 4) {
        // Unsigned, so an offset of 2^31 or more stays positive. It travels as decimal text, and
        // ParseID3v2Tag turns it back into a number.
        const quint32 v = quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
        return QString::number(v);
    }
    return {};
}

qint64 ParseID3v2Tag(const ByteSource& source, qint64 tagStart, TagRecord& tag) {
    const QByteArray header = source.read(tagStart, 10);
    if (header.size() < 10) return -1;
    const int version = static_cast<uchar>(header[3]);
    if (version < 2 || version > 4) return -1;
    const uchar flags = static_cast<uchar>(header[5]);
    qint64 size = SyncsafeToLong(bytesOf(header) + 6, true);
    const bool unsync = flags & 0x80;
    const bool extended = (flags & 0x40) && version >= 3;
    qint64 footerLength = 0;
    if (version == 4 && (flags & 0x10)) {
        // The size field leaves out the ten-byte footer. Adding it makes the buffer cover the
        // footer, and the SEEK sum below then counts from behind it.
        size += 10;
        footerLength = 10;
    }
    if (size <= footerLength || size > kMaxTagSize)
        throw ID3Error("Damaged ID3v2 tag: its size is " + std::to_string(size) + " bytes");

    // Only what the file holds of the tag: a size field that claims more than the file has
    // never makes the reader hold more than the file.
    QByteArray buffer = source.read(tagStart + 10, size);
    size = buffer.size();
    if (size <= footerLength) return -1;
    // Non-const data() detaches the array, so the in-place removal below cannot alter bytes shared
    // with a MemorySource.
    uchar* data = reinterpret_cast<uchar*>(buffer.data());
    // Up to 2.3 the scheme covers the whole tag and has to be undone before frame sizes are read,
    // since those count the restored bytes. Version 2.4 is handled frame by frame further down.
    if (unsync && version <= 3) size -= RemoveUnsync(data, size);

    qint64 pos = 0;
    bool update = false;
    if (extended) {
        if (size < 6) throw ID3Error("Damaged ID3v2 tag: extended header beyond the tag");
        if (version == 3) {
            // A 2.3 extended header does not count its own four size bytes, a 2.4 one does: a
            // value of 6 puts the first frame at 10 here and at 6 in the other branch.
            pos = SyncsafeToLong(data, false) + 4;
        } else {
            pos = SyncsafeToLong(data, true);
            update = data[5] & 0x40;
        }
    }
    // Cleared only after the header checks, so a tag refused up to here leaves the record as it
    // was. In a SEEK chain, a later tag without the update flag wipes the earlier tag's fields.
    if (!update) ClearTagRecord(tag);

    qint64 result = -1;
    if (version == 2) {
        while (pos >= 0 && pos <= size - 6) {
            const uchar* fh = data + pos;
            pos += 6;
            const QByteArray id(reinterpret_cast<const char*>(fh), 3);
            if (fh[0] == 0 && fh[1] == 0 && fh[2] == 0) break;
            const qint64 frameSize = qint64{fh[3]} << 16 | qint64{fh[4]} << 8 | fh[5];
            if (pos > size - frameSize) break;
            const QString text = DecodeFramePayload(data + pos, id, frameSize);
            pos += frameSize;
            store(tag, id, text);
        }
        return result;
    }

    const qint64 end = size - footerLength;
    while (pos >= 0 && pos <= end - 10) {
        const uchar* fh = data + pos;
        pos += 10;
        const QByteArray id(reinterpret_cast<const char*>(fh), 4);
        if (fh[0] == 0 && fh[1] == 0 && fh[2] == 0 && fh[3] == 0) break;
        qint64 frameSize = SyncsafeToLong(fh + 4, version == 4);
        if (pos > end - frameSize) break;
        // Some writers put plain sizes into ID3v2.4 tags: when the bytes after the frame
        // are no frame identifier, the plain reading is the right one.
        if (pos <= end - frameSize - 4 && !IsValidFrameId(data + pos + frameSize)) {
            // With a plain 00 00 01 2C the syncsafe reading is 172, which lands inside the
            // 300-byte payload; when no id-like bytes stand there, the size is read again as 300.
            // In 2.3 both readings are the same.
            frameSize = SyncsafeToLong(fh + 4, false);
            if (pos > end - frameSize) break;
        }
        const uchar format = fh[9];
        bool skipped = false;
        qint64 dataStart = 0, removed = 0;
        if (version == 3) {
            if (format & 0xC0) skipped = true;
            if (format & 0x20) dataStart += 1;
        } else {
            if (format & 0x40) dataStart += 1;
            if (format & 0x0C) skipped = true;
            // Runs over the whole frame, extra header bytes included, and shifts bytes only within
            // it, so the next frame stays where it was.
            if (!skipped && ((format & 0x02) || unsync))
                removed = RemoveUnsync(data + pos, frameSize);
            if (format & 0x01) dataStart += 4;
        }
        QString text;
        const qint64 payloadLength = frameSize - dataStart - removed;
        if (!skipped && payloadLength > 0)
            text = DecodeFramePayload(data + pos + dataStart, id, payloadLength);
        pos += frameSize;
        store(tag, id, text);
        if (id == "SEEK") {
            if (const auto n = importing::toNumber(text))
                result = static_cast<qint64>(*n) + tagStart + 10 + size;
        }
    }
    return result;
}

bool ReadID3v2(const ByteSource& source, TagRecord& tag) {
    bool found = false;
    qint64 offset = 0;
    if (source.read(0, 3) == "ID3") {
        // Set before parsing, so a tag of an unknown version counts as found and the footer is not
        // looked for.
        found = true;
        // Each SEEK points past the end of its own tag, so the chain only moves forward;
        // the set guards against a chain that would not.
        QSet<qint64> visited;
        while (offset >= 0 && !visited.contains(offset) && source.read(offset, 3) == "ID3") {
            visited.insert(offset);
            const qint64 next = ParseID3v2Tag(source, offset, tag);
            if (next <= offset) break;
            offset = next;
        }
        return found;
    }
    const qint64 fileSize = source.size();
    qint64 footerPos = fileSize - 10;
    // 138 is the 128-byte ID3v1 block plus the ten bytes of a footer in front of it.
    if (source.read(fileSize - 128, 3) == "TAG") footerPos = fileSize - 138;
    if (footerPos < 0) footerPos = 0;
    const QByteArray footer = source.read(footerPos, 10);
    if (footer.size() == 10 && startsWith(footer, "3DI")) {
        // The footer repeats the size field, which counts neither header nor footer: a footer at
        // 200 with size 50 puts the header at 140.
        const qint64 headerPos = footerPos - SyncsafeToLong(bytesOf(footer) + 6, true) - 10;
        if (headerPos >= 0) {
            found = true;
            // The returned offset is dropped: SEEK chains are followed only from a tag at the
            // start.
            ParseID3v2Tag(source, headerPos, tag);
        }
    }
    return found;
}

bool ReadID3v2(const QString& path, TagRecord& tag) {
    FileSource file(path);
    if (!file.isOpen()) return false;
    return ReadID3v2(static_cast<const ByteSource&>(file), tag);
}

bool ReadID3v1(const ByteSource& source, TagRecord& tag) {
    const qint64 size = source.size();
    if (size < 128) return false;
    const QByteArray block = source.read(size - 128, 128);
    if (block.size() < 128 || !startsWith(block, "TAG")) return false;
    const uchar* b = bytesOf(block);
    ClearTagRecord(tag);
    tag.artist = trimSpaces(BytesToText(b + 33, 30, 0, true));
    tag.album = trimSpaces(BytesToText(b + 63, 30, 0, true));
    tag.title = trimSpaces(BytesToText(b + 3, 30, 0, true));
    // ID3v1.1 puts a track number in byte 126 and marks it with a zero at 125, which shortens the
    // comment to 28 bytes. A zero track counts as none.
    if (b[125] != 0 || b[126] == 0) {
        tag.comment = BytesToText(b + 97, 30, 0, true);
    } else {
        tag.comment = BytesToText(b + 97, 28, 0, true);
        tag.track = QString::number(b[126]);
    }
    tag.genre = GenreName(b[127]);
    tag.year = trimSpaces(BytesToText(b + 93, 4, 0, true));
    return true;
}

bool ReadID3v1(const QString& path, TagRecord& tag) {
    FileSource file(path);
    if (!file.isOpen()) return false;
    return ReadID3v1(static_cast<const ByteSource&>(file), tag);
}

}  // namespace mdlID3
