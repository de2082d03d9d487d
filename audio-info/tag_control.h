#pragma once
// The main program's tag control: the tag library bound once per run, as the hidden host
// window holds it for every window. One call analyses a file and reads back what the
// library then answers for it, so no caller sees the answers of another file.
#include <QString>

#include <cstdint>

namespace audioinfo {

struct TagControlReading {
    // The library's format code: 0 when it does not recognise the file (or is missing);
    // every other field is empty then.
    std::int16_t format = 0;
    QString title, album, artist, comment, genre;
    QString track;  // as tagged: "7", "3/12"
    QString year;
    std::int32_t bitrate = 0;  // kbit/s
    // Bytes; the library counts in 32 bits, so a larger file reads as 2^31 - 1.
    std::int64_t fileSize = 0;
    float duration = 0;  // seconds
};

// `path` in the Windows form the suite uses ("Z:\music\a.mp3"), or a native one ("/music/a.mp3"),
// which the library takes as it is: a caller that found the file already spares it the search.
TagControlReading AnalyseWithTagControl(const QString& path);

// The library's file size stops at 2^31 - 1; a size at that mark is no true size.
bool FileSizeWasCut(std::int64_t size);

}  // namespace audioinfo
