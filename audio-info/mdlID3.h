#pragma once
// The program's own ID3 reader: ID3v1/1.1 in the last 128 bytes, ID3v2.2, 2.3 and 2.4 at
// the start of the file (chained by SEEK frames) or appended before the end with a footer.
// It only reads. Text is decoded whole: UTF-16 frames as UTF-16, 8-bit frames as UTF-8
// where valid, else as Windows-1252.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace mdlID3 {

struct TagRecord {
    QString artist;
    QString album;
    QString title;
    QString year;
    QString genre;
    QString comment;
    QString track;
    QString encoder;
    QString url;
    QString copyright;
    QString composer;
    QString origArtist;

    bool operator==(const TagRecord&) const = default;
};

// A damaged tag that ends the reading; the fields read before it stay in the record.
class ID3Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the reader takes its bytes from: a file, or memory for tests and fuzzing.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual qint64 size() const = 0;
    // Up to `length` bytes from `offset`; fewer at the end of the source.
    virtual QByteArray read(qint64 offset, qint64 length) const = 0;
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(QByteArray bytes) : bytes_(std::move(bytes)) {}
    qint64 size() const override { return bytes_.size(); }
    QByteArray read(qint64 offset, qint64 length) const override;

private:
    QByteArray bytes_;
};

void ClearTagRecord(TagRecord& tag);

// True when an ID3v1 tag was read (the record is emptied first); False for a file that
// cannot be opened, is shorter than 128 bytes or has no tag (the record is left alone).
bool ReadID3v1(const QString& path, TagRecord& tag);
bool ReadID3v1(const ByteSource& source, TagRecord& tag);

// True when an ID3v2 header was found at the start or through an appended footer.
// Throws ID3Error when a damaged tag ends the reading.
bool ReadID3v2(const QString& path, TagRecord& tag);
bool ReadID3v2(const ByteSource& source, TagRecord& tag);

// Reads the tag whose header starts at `tagStart`; -1, or the offset of a further tag
// announced by a SEEK frame.
qint64 ParseID3v2Tag(const ByteSource& source, qint64 tagStart, TagRecord& tag);

QString DecodeFramePayload(const uchar* payload, const QByteArray& frameId, qint64 length);
QString BytesToText(const uchar* bytes, qint64 length, int encoding, bool stopAtNul);
// Big-endian; syncsafe unless a byte has its top bit set. Throws ID3Error when a plain
// number does not fit in 31 bits.
qint64 SyncsafeToLong(const uchar* bytes, bool syncsafe);
qint64 RemoveUnsync(uchar* bytes, qint64 length);
bool IsValidFrameId(const uchar* bytes);
QString ResolveGenreRef(const QString& text);
QString GenreName(qint64 number);
// The 148 names, for the genre choices of the tag dialogs.
const QStringList& GenreList();

}  // namespace mdlID3
