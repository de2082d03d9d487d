/*
 * Turns codes, tag data and file names into the wording and the names that a disc write shows or
 * uses. Each function works only from its arguments and constant tables, so no call has to come
 * before another and nothing is kept between calls. GetBurnFileType is the one that also changes
 * an argument. Input with no case of its own gets a fallback: 0 for a file type, a null text for a
 * write status, a general wording for an error.
 */
#include "worker/burn/burn_texts.h"

#include "job-files/disc_texts.h"

namespace modMutex {

// Neither loop stops at a hit, so a later row replaces an earlier one, and a hit in the file name
// replaces the one from the type text. Type "x.m4a" with name "\a\b.mp3" gives 5 in the first loop
// and 4 in the second.
int GetBurnFileType(const QString& typeText, QString& fileName) {
    const QString type = typeText.toLower();
    fileName = fileName.toLower();
    int code = 0;
    // The order of the rows decides between several hits: "wav" stands last and so beats the
    // others. Moving a row can change the code of a path that holds two of these words.
    static const std::pair<const char*, int> tests[] = {{"aac", 5}, {"acc", 5}, {"mp4", 2},
                                                        {"m4a", 5}, {"m4b", 5}, {"mov", 3},
                                                        {"mp3", 4}, {"wav", 1}};
    // The dot is required here, so the words "AAC audio file" alone do not count as a match.
    for (const auto& [ext, value] : tests)
        if (type.contains(QLatin1Char('.') + QLatin1String(ext))) code = value;
    // No dot is asked for here and the whole path is searched, folders included. The lower-casing
    // above is what lets "ABCD.MP3" match the lower-case table.
    for (const auto& [ext, value] : tests)
        if (fileName.contains(QLatin1String(ext))) code = value;
    return code;
}

// The tag's title counts only when the tag was read and the title is neither empty nor the
// placeholder "unknown" or "title", in any letter case. Otherwise the row's title stays.
QString DataDiscName(const QString& rowTitle, bool tagRead, const QString& tagTitle,
                     const QString& fileNameColumn) {
    QString name = QStringLiteral("\\") + rowTitle;
    const QString lower = tagTitle.toLower();
    if (tagRead && !tagTitle.isEmpty() && lower != QLatin1String("unknown") &&
        lower != QLatin1String("title"))
        name = QStringLiteral("\\") + tagTitle;
    // The backslash already stands in front, so trimming drops blanks after the title but not
    // before it. A file name shorter than four characters is taken whole.
    name = name.trimmed() + fileNameColumn.right(4).trimmed();
    // Has to follow the joining above, which is where a double dot can arise: "Vol." and ".mp3"
    // make "\Vol..mp3", which becomes "\Vol.mp3".
    name.replace(QStringLiteral(".."), QStringLiteral("."));
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.remove(QChar(0));
    return name;
}

}  // namespace modMutex

namespace modBurnTexts {

// Only status 3 uses the track number, padded to two digits; the other statuses ignore it.
QString WriteStatusText(int status, int track) {
    switch (status) {
        case 0:
            return QStringLiteral("Preparing Image....");
        case 3:
            return QStringLiteral("Writing Image... Track# ") + modDiscTexts::ZeroPadded(track, 2);
        case 4:
            return QStringLiteral("Closing Track....");
        case 5:
            return QStringLiteral("Writing Lead-in....");
        case 6:
            return QStringLiteral("Writing Lead-out....");
        case 8:
            return QStringLiteral("Updating Volume....");
        case 9:
            return QStringLiteral("Write Completed!");
        case 10:
            return QStringLiteral("Writing Cancelled......");
        case 11:
            return QStringLiteral("Write Error!");
        default:
            // A default QString is null, not just empty, so a caller can tell "no change" with
            // isNull().
            return {};
    }
}

// The class picks the fields shown, and with them the meaning of the bracketed number: the code
// for 1 to 3, the system code for 5, the class itself otherwise. The texts are appended after
// arg() has filled the literal, so a "%1" inside a description stays as it is.
QString GetWriteErrorMsg(const platform::disc::ErrorInfo& e) {
    switch (e.errorClass) {
        case 1:
            return QStringLiteral("Device Error: (%1)   ").arg(e.code) + e.text1 +
                   QStringLiteral("\r\n") + e.text2 + QStringLiteral(" - ") + e.text3;
        case 2:
        case 3:
            // The outer brackets are needed because ?: binds more loosely than +. Without them the
            // number, description and file name would be joined to the "Source" wording only.
            return (e.errorClass == 2 ? QStringLiteral("Output File Error: (")
                                      : QStringLiteral("Source File Error: (")) +
                   QString::number(e.code) + QStringLiteral(")   ") + e.description +
                   QStringLiteral("\r\n'") + e.fileName + QStringLiteral("'");
        case 5:
            return QStringLiteral("System Error: (%1)   ").arg(e.systemCode) + e.description;
        default:
            return QStringLiteral("Write Error: (%1)   ").arg(e.errorClass) + e.description;
    }
}

QString RecorderErrorText(int code) {
    // An entry's place is its negated error code: -2 reads entry 2. Adding or removing an entry
    // shifts the text of every later code, and so does a lost comma, since neighbouring literals
    // are joined into one.
    static const char* const texts[] = {
        nullptr,
        "The call was made to an invalid player (probably the InitSoundSystem method was not "
        "called)",
        "Not enough memory",
        "The value of one of the parameters passed to the method was out of the available range "
        "of values",
        "Not used by this control",
        "The sound card chosen as the output device is not a compatible sound card",
        nullptr,  // -6 below
        "Invalid playlist file",
        "A file creation failed",
        "The source position of a playlist item is invalid (out of range)",
        "The destination position of a playlist item is invalid (out of range)",
        "The selected mixer index is out of range",
        "The selected special effect is not available (probably the passed value was out of "
        "range)",
        "Error during Internet stream buffering",
        "The control has already been initialized",
        "No Internet connection cannot be established",
        "Connection timeout",
        "The EAX effects are not available on the current sound card",
        "DirectX effects not available",
        "The DirectX version is older than version 8",
        "The last operation failed because no sound was loaded",
        "The last operation failed because not available for the loaded file format",
        "The sound card chosen as the output device doesn't have a valid driver",
        "The given song cannot be used for mixing purposes",
        "Unsupported",
        "Tempo change failed",
        "Playback rate change failed",
        "The Pitch change failed",
        "The given equalizer band is not available",
        "The visual feedback you are trying to create already exists",
        "You are trying to use a visual feedback that still doesn't exists",
        "It's not possible to perform a fade-in/fade-out using a single player",
        "The fader is not ready: check the Fader.Init method for details",
        "A trigger with the given identification number already exists",
        "The selected trigger doesn't exist",
        "The specified CD drive is invalid",
        "The specified CD drive is not ready",
        "The specified CD audio track is invalid",
        "The requested CD action is invalid",
        "The requested CD identification code is invalid",
        "The requested CD identification is not available",
        "The specified CD track is not an audio track",
        "The specified CD drive is busy loading another audio track",
        "Cannot fade on player A (probably because no playlist has been loaded)",
        "Cannot fade on player B (probably because no playlist has been loaded)",
        "Cannot use the given playlist for fading because all of the contained songs duration "
        "is shorter than the overall fading time",
        "Cannot fade two players that are already playing: at least one of them must be paused "
        "or stopped.",
        "Cannot fade songs whose duration is shorter than the overall fading time",
        "The requested information is currently unavailable",
        "The component is still not initialized",
        "The input device is not valid",
        "The input channel is not valid",
        "Invalid recorder",
        "The input format is not valid",
        "Error opening Sound Activation System silence log file",
        "URL for CD cover picture not available",
        "CD cover picture file not available",
        "Query to CDDB server failed",
        "Information about CD not available on the CDDB server",
        "Information about CD not available locally",
        "CDDB server not available",
        "Connection to CDDB server failed",
        "MCI error accessing CD drive",
        "Internet connection not available",
        "The recorder is busy",
        "Sound waveform still not analyzed",
        "Speakers assignment disabled",
        "The current output device doesn't support Rear speakers",
        "The current output device doesn't support Center speakers",
        "The current output device doesn't support Rear Center speakers",
        "Cannot assign a stereo sound to a mono speaker",
        "The provided speakers configuration is invalid",
        "The sound exported in memory in Wav format is not available",
        "The recorder didn't performed any previous recording session in memory",
    };
    // Answered before the lookup, as entry 6 is a null placeholder that only keeps the later
    // entries at their numbers.
    if (code == -6)
        return QStringLiteral(
            "Invalid sound file.  The sound file may be encrypted or corrupt.\r\nIf you are "
            "unable to play this song in Mellowin, you will need to re-import.");
    const int n = -code;
    // Zero and positive codes give an n below 1, and codes beyond the table fail the upper limit;
    // both get the general sentence.
    if (n >= 1 && n < int(std::size(texts)) && texts[n]) return QString::fromLatin1(texts[n]);
    return QStringLiteral("An unknown error occurred");
}

// CD audio plays 75 sectors a second, so 4500 make a minute. 4651 blocks give 1 minute, 62 % 60 =
// 2 seconds and 1 sector over: "01:02:01".
QString TimeText(std::int64_t blocks) {
    if (blocks < 0) blocks = 0;
    // Minutes are not carried into hours and 2 is only the least width, so 450000 blocks read
    // "100:00:00".
    return QStringLiteral("%1:%2:%3")
        .arg(blocks / (60 * 75), 2, 10, QLatin1Char('0'))
        .arg(blocks / 75 % 60, 2, 10, QLatin1Char('0'))
        .arg(blocks % 75, 2, 10, QLatin1Char('0'));
}

}  // namespace modBurnTexts
