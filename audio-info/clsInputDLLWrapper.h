#pragma once
// The program's binding of Tagwell: asks one field of the current file per call and turns
// the raw answer into a clean value. Tagwell is bound by file name at the first call.
#include <QString>

#include <stdexcept>
#include <string>

class clsInputDLLWrapper {
public:
    // A number in Tagwell's answer that does not read as one.
    class ConversionError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    void setFileName(const QString& path);
    bool isWrapperUsable();

    QString GetTitle();
    QString GetComment();
    QString GetArtist();
    QString GetAlbum();
    QString GetTrack();
    // The number part of a track answer ("4" of "4/10"), "0" when the answer is empty.
    static QString TrackNumberOf(const QString& answer);
    // Whole seconds, halves to even; throws ConversionError for an answer that is no number.
    qint32 GetLength();
    QString GetBitrate();
    QString GetGenre();
    QString GetYear();

    // The library file to bind instead of Tagwell's own, for tests; the binding starts
    // over at the next call.
    static void setLibraryFileName(const std::string& fileName);

private:
    QString GetField(const QString& fieldName);

    QString m_fileName;
};
