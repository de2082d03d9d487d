/*
 * Keeps the audio components' error texts in one table that InitPlayerErrorMessages fills and
 * PlayerErrorText reads by the negated code; until it is filled, each lookup gives an empty
 * string.
 */
#include "worker/export/player_errors.h"

namespace ModMainCode {

// Indexes 0 to 200 stand for codes 0 down to -200.
std::array<QString, 201> gPlayerErrorTexts;

void InitPlayerErrorMessages() {
    const std::pair<int, const char*> texts[] = {
        {0, "NOERROR 0 No error"},
        {1, "ERR_INVALID_PLAYER -1 Invalid player"},
        {2, "ERR_NOMEMORY -2 Not enough memory"},
        {3, "ERR_OUT_OF_RANGE -3 Value out of range"},
        {6, "ERR_INVALID_FILE -6 Invalid sound file"},
        {8, "ERR_FILE_CREATION -8 Cannot create the file"},
        {20, "ERR_NO_SOUND -20 No sound available"},
        {21, "ERR_NOT_FOR_FORMAT -21 Not available for this format"},
        {22, "ERR_NO_DRIVER -22 Encoder not available"},
        {24, "ERR_UNSUPPORTED -24 Operation not supported"},
        {35, "ERR_INVALID_DRIVE -35 Invalid CD drive"},
        {36, "ERR_DRIVE_NOT_READY -36 CD drive not ready"},
        {37, "ERR_INVALID_TRACK -37 Invalid CD track"},
        {41, "ERR_NOT_AUDIO_TRACK -41 Not an audio track"},
        {42, "ERR_DRIVE_BUSY -42 CD drive busy"},
        {48, "ERR_UNAVAILABLE -48 Feature not available"},
        {50, "ERR_INVALID_INPUT_DEVICE -50 Invalid input device"},
        {53, "ERR_INVALID_INPUT_FORMAT -53 Invalid input format"},
        {64, "ERR_RECORDER_BUSY -64 Recorder busy"},
        {65, "ERR_NOT_ANALYZED -65 Sound not analyzed"},
        {100, "ERR_UNKNOWN -100 Unknown error"},
    };
    // Emptying first lets a second call end in the same table, with no text left at a number that
    // has no row, such as 4.
    gPlayerErrorTexts.fill(QString());
    for (const auto& [n, text] : texts) gPlayerErrorTexts[n] = QString::fromLatin1(text);
}

QString PlayerErrorText(int code) {
    const int n = -code;
    // Code -35 gives n = 35 and its CD drive text; code 5 gives -5 and code -201 gives 201, both
    // refused before the array is indexed.
    if (n < 0 || n >= int(gPlayerErrorTexts.size())) return {};
    return gPlayerErrorTexts[n];
}

}  // namespace ModMainCode
