#pragma once
// The backup wizard's binding of the tag library. Every member calls exactly one library
// function, chosen by its own name, and converts only the values that cross: the Get of a
// property calls "Get" + name, its Let "Set" + name, a method the function of its name.
// The library is loaded by file name at the first call of any function, and each function
// is looked up at its own first call. Failures pass to the caller as clsAudioGenie::Error.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <string>

#include "platform/errors/errors.h"

class clsAudioGenie {
public:
    // The suite's numbered error, with the numbers of the runtime errors it stands for here:
    // 53 library not found, 453 no such function in it, 6 overflow of a 16-bit argument.
    using Error = platform::errors::Error;

#define MLW_AG_PROPERTY_TEXT(n) \
    QString n();                \
    void n(const QString& value);
#define MLW_AG_PROPERTY_KEYED(n)   \
    QString n(const QString& key); \
    void n(const QString& key, const QString& value);
#define MLW_AG_PROPERTY_GENRE_ID(n) \
    qint16 n();                     \
    void n(qint16 value);
#define MLW_AG_PROPERTY_FLAG(n) \
    bool n();                   \
    void n(bool value);
#define MLW_AG_PROPERTY_COUNTER(n) MLW_AG_PROPERTY_TEXT(n)
#define MLW_AG_METHOD_TEXT(n) QString n();
#define MLW_AG_METHOD_TEXT_OF_NUMBER(n) QString n(qint32 number);
#define MLW_AG_METHOD_I32(n) qint32 n();
#define MLW_AG_METHOD_I16(n) qint16 n();
#define MLW_AG_METHOD_FLAG(n) bool n();
#define MLW_AG_METHOD_FLOAT(n) float n();
#define MLW_AG_METHOD_WIDENED(n) qint32 n();
#define MLW_AG_METHOD_WIDENED_OF_FILE(n) qint32 n(const QString& fileName);
#define MLW_AG_METHOD_WIDENED_OF_I16(n) qint32 n(qint16& value);
#define MLW_AG_METHOD_NOTHING(n) void n();
#define MLW_AG_METHOD_BYTES_OF_NUMBER(n) QByteArray n(qint32 number);
#define MLW_AG_METHOD_OWN(n)
#include "backup/tags/clsAudioGenie_members.inc"
#include "backup/tags/clsAudioGenie_undef.inc"

    // Members with signatures of their own.
    // The path goes to the library as a pointer into the caller's own string; the result is
    // the format code (0 for a file the library does not know).
    qint32 AUDIOAnalyzeFile(QString& fileName);
    // The same from the file's first bytes, which the caller has read (see the library).
    qint32 AUDIOAnalyzeFileHead(QString& fileName, QByteArrayView head, qint64 fileSize);
    // The library's string read as 8-bit text (UTF-8 where valid, else Windows-1252).
    QString AUDIOGetLastFile();
    qint32 ID3V2GetPicture(qint32 index, const QString& fileName);
    qint32 WMAGetPicture(qint32 index, const QString& fileName);
    qint32 MP4LoadPicture(const QString& fileName, qint32 number);
    qint32 MPEGModifyCopyrightBit(const QString& fileName, qint32 value);
    qint32 MPEGModifyOriginalBit(const QString& fileName, qint32 value);
    qint32 MPEGModifyPrivateBit(const QString& fileName, qint32 value);
    qint32 ID3V2SetUserFrame(qint32 index, const QString& a, const QString& b);
    qint32 ID3V2SetUserText(qint32 index, const QString& a, const QString& b);
    qint32 ID3V2SetUserURL(qint32 index, const QString& a, const QString& b);
    qint32 ID3V2SetComment(qint32 index, const QString& a, const QString& b, const QString& c);
    qint32 ID3V2SetLyric(qint32 index, const QString& a, const QString& b, const QString& c);
    qint32 ID3V2SetPopularimeter(qint32 index, const QString& email, qint32 rating, qint32 counter);
    // `a` and `b` reach the library as 16-bit values; outside that range: overflow.
    qint32 ID3V2SetSyncLyric(qint32 index, const QString& x, const QString& y, const QString& z,
                             qint32 a, qint32 b);
    qint32 ID3V2SetPicture(const QString& x, const QString& y, qint32 number, qint32 a, qint32 b);
    qint32 WMASetPicture(const QString& x, const QString& y, qint32 number, qint32 a);
    // The library receives the array, then the text, then the 16-bit integer, then `n`
    // narrowed to 16 bits; the array comes back as the library left it.
    qint32 ID3V2SetPictureArray(QByteArray& array, qint16& value, QString& text, qint32& n);
    qint32 WMASetPictureArray(QByteArray& array, qint16& value, QString& text, qint32& n);
    qint32 ID3V2GetPopularimeterCounter(qint16& index);
    qint16 ID3V2GetPopularimeterRating(qint16& index);
    qint32 ID3V2GetSyncLyricContentType(qint32 index);

    // Binds another library file from the next call on (tests).
    static void setLibraryFileName(const std::string& fileName);
};
