#pragma once
// The export window's tag control: the format code and bit rate of a song file, from the
// suite's tag library bound by name at its first use.
#include <QString>

class AudioGenieControl {
public:
    // The format code (1 MP3, 8 AAC, 9 the MP4 family; 0 when unknown or unreadable).
    int AUDIOAnalyzeFile(const QString& fileName);
    // The bit rate in kbit/s of the file analysed last.
    int AUDIOGetBitrate();
};
