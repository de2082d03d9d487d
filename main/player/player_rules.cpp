/*
 * Turns plain numbers, paths and switches into the texts and decisions of song playback. Apart
 * from ShuffleSource the functions keep no state, so the caller carries the last pick from one run
 * to the next. For a next-song run, chooseNext reports either a stop or a queue row and calls its
 * random source only when shuffle has to draw. ShuffleSource::next fits that source, with mix
 * called beforehand to stir in the row count.
 */
#include "main/player/player_rules.h"

#include <cmath>

namespace player {

namespace {

QString lastTwo(int n) {
    return (QStringLiteral("0") + QString::number(n)).right(2);
}

// Compares the last four characters only, so each extension must be exactly four long, dot
// included; ".jpeg" could never match. A path shorter than four characters is compared whole.
bool endsWithAny(const QString& path, std::initializer_list<const char*> extensions) {
    const QString tail = path.right(4);
    for (const char* e : extensions)
        if (tail.compare(QLatin1String(e), Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

// No field carries into the next: 75 seconds are shown as 75.
QString positionText(int hours, int minutes, int seconds) {
    return lastTwo(hours) + QLatin1Char(':') + lastTwo(minutes) + QLatin1Char(':') +
           lastTwo(seconds);
}

QString lengthDisplay(const QString& controlLengthText) {
    // The length alone decides: "03:07.123" has nine characters and loses ".123", "010:02:03.45"
    // has twelve and keeps "010:02:".
    QString t = controlLengthText.size() == 12
                    ? controlLengthText.left(7)
                    : controlLengthText.left(controlLengthText.size() - 4);
    // Seven zeros in front guarantee six digits for the cut below, even when nothing was left.
    // "03:07" becomes "00000000307" without its colon, and the last six, "000307", read 00:03:07.
    t.prepend(QStringLiteral("0000000"));
    t.remove(QLatin1Char(':'));
    t = t.right(6);
    return t.mid(0, 2) + QLatin1Char(':') + t.mid(2, 2) + QLatin1Char(':') + t.mid(4, 2);
}

bool isVideoForStart(const QString& songPath) {
    return endsWithAny(songPath, {".mov", ".3gp", ".mp4", ".m4v"});
}

// Kept apart from the list for a start: "x.m4v" is true there and false here, so sharing one list
// would change an answer.
bool isVideoForChoice(const QString& songPath) {
    return endsWithAny(songPath, {".mov", ".3gp", ".mp4"});
}

QString loadTail(const QString& songPath) {
    const qsizetype at = songPath.indexOf(QLatin1String("iPod_Control"), 0, Qt::CaseInsensitive);
    // Found at 1-based position p > 1: the tail starts at p - 1, the backslash before it.
    if (at <= 0) return songPath;
    // In "junk\ipod_control\music\a.mp3" the match is at index 5, so the tail starts at 4, on the
    // backslash.
    return songPath.mid(at - 1);
}

QString loadFailureText(bool fileMissing, int lastError) {
    QString text = QStringLiteral("Error loading audio track.");
    // This sentence brings its own blanks on both sides; without it the neighbouring sentences
    // meet with no blank, and the test expects exactly that.
    if (fileMissing) text += QStringLiteral(" The file is missing from iPod. ");
    if (lastError == -1)
        text += QStringLiteral(
            "Error returned by Mellowin 'unable to play sound, possible problem with audio "
            "driver missing or needs re-install'.");
    else
        text += QStringLiteral("Error returned by Mellowin is: ") + QString::number(lastError);
    return text;
}

NextChoice chooseNext(const NextChoiceInput& in, const std::function<double()>& random) {
    NextChoice out;
    // The end is judged by wasPlaying, the step below by current, and the two can differ. With 5
    // rows, wasPlaying 5 stops, while wasPlaying 2 with current 5 passes and wraps to row 1.
    if (!in.repeat && !in.shuffle && in.wasPlaying + 1 > in.queueRows) {
        // row stays 0 here, which is no queue position, so callers must look at stop first.
        out.stop = true;
        return out;
    }
    int row = in.current;
    const int n = in.queueRows;
    // Repeat wins over shuffle: with both on, the row stays at current and random is not called.
    if (!in.shuffle) {
        if (!in.repeat) row += 1;
    } else if (in.repeat || n == 1) {
        // the same row again
    } else {
        // Maps [0, 1) onto 1 to n: with 5 rows, 0.5 gives floor(2.5) + 1 = 3 and 0.99 gives
        // floor(4.95) + 1 = 5.
        auto draw = [&] {
            const double r = random();
            return static_cast<int>(std::floor(r * n)) + 1;
        };
        // The redraw compares with lastPick, not current; a lastPick of 0 rules out no row. A
        // single row never gets here, but with an empty queue every draw is 1 and n > 1 ends the
        // loop. A source stuck on one number could hang it.
        row = draw();
        // With one candidate left a redraw could never end.
        while (row == in.lastPick && n > 1) row = draw();
    }
    // Wraps a step past the last row to the first, and catches a current outside the queue, such
    // as 0 with repeat on.
    if (row > n || row < 1) row = 1;
    out.row = row;
    return out;
}

ShuffleSource::ShuffleSource(std::uint64_t seed) : state_(seed) {}

void ShuffleSource::mix(int rowCount) {
    // The multiplier is odd, so different counts give different products even though the
    // arithmetic wraps. A count of 0 changes nothing here, but the step below still moves the
    // state on.
    state_ ^= static_cast<std::uint64_t>(rowCount) * 0x9E3779B97F4A7C15ull;
    next();
}

// Only the addition to state_ lasts; the shifts and products work on the copy z.
double ShuffleSource::next() {
    // splitmix64: a small uniform generator whose state a test can seed.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Keeps the top 53 bits, which a double holds exactly, and divides by 2^53. The largest result
    // is 1 - 2^-53, so 1.0 never reaches the draw in chooseNext.
    return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

// Builds a new array on each call. Codes without an entry, -91 to -99, leave an empty string, and
// a caller must make sure a code lies in -100 to 0 before indexing with it.
std::array<QString, 101> playerErrorTexts() {
    struct Entry {
        int code;
        const char* id;
        const char* text;
    };
    static const Entry kEntries[] = {
        {-3, "ERR_VALUE_OUT_OF_RANGE", "A value passed to the method is out of range"},
        {-4, "ERR_INVALID_WINDOW", "The window handle is invalid"},
        {-5, "ERR_INVALID_DS_CARD", "The sound card is invalid or not available"},
        {-6, "ERR_INVALID_FILE", "The file is invalid or cannot be opened"},
        {-7, "ERR_INVALID_PLAYLIST_FILE", "The playlist file is invalid"},
        {-8, "ERR_CANNOT_CREATE_FILE", "The file cannot be created"},
        {-9, "ERR_INVALID_SOURCE_POS", "The source position is invalid"},
        {-10, "ERR_INVALID_DEST_POS", "The destination position is invalid"},
        {-11, "ERR_INVALID_MIXER", "The mixer is invalid"},
        {-12, "ERR_FX_EFFECT_UNAVAILABLE", "The sound effect is not available"},
        {-13, "ERR_BUFFERING", "The sound is still buffering"},
        {-14, "ERR_ALREADY_INITIALIZED", "The sound system is already initialised"},
        {-15, "ERR_INTERNET_UNAVAILABLE", "The internet functions are not available"},
        {-16, "ERR_TIMEOUT", "The operation timed out"},
        {-17, "ERR_EAX_UNAVAILABLE", "EAX is not available"},
        {-18, "ERR_DMOFX_UNAVAILABLE", "The effect is not available"},
        {-19, "ERR_DIRECTX_OLDER", "The sound library is older than required"},
        {-20, "ERR_SOUND_NOT_LOADED", "The last operation failed because no sound was loaded"},
        {-21, "ERR_INVALID_FORMAT", "The sound format is invalid"},
        {-22, "ERR_INVALID_DRIVER", "The sound driver is invalid"},
        {-23, "ERR_CANNOT_LOAD_FOR_MIXING", "The sound cannot be loaded for mixing"},
        {-24, "ERR_NOT_LOADED_FOR_MIXING", "The sound was not loaded for mixing"},
        {-25, "ERR_CHANGING_TEMPO", "The tempo cannot be changed"},
        {-26, "ERR_CHANGING_RATE", "The playback rate cannot be changed"},
        {-27, "ERR_CHANGING_PITCH", "The pitch cannot be changed"},
        {-28, "ERR_EQUALIZER_BAND_UNAVAILABLE", "The equalizer band is not available"},
        {-29, "ERR_FEEDBACK_ALREADY_AVAILABLE", "The feedback is already available"},
        {-30, "ERR_FEEDBACK_NOT_CREATED", "The feedback was not created"},
        {-31, "ERR_CANNOT_FADE_ON_SAME_PLAYER", "A player cannot fade into itself"},
        {-32, "ERR_FADER_NOT_READY", "The fader is not ready"},
        {-33, "ERR_TRIGGER_ALREADY_EXISTS", "The trigger already exists"},
        {-34, "ERR_TRIGGER_NOT_FOUND", "The trigger was not found"},
        {-35, "ERR_INVALID_CD_DRIVE", "The specified CD drive is invalid"},
        {-36, "ERR_CD_DRIVE_NOT_READY", "The specified CD drive is not ready"},
        {-37, "ERR_CD_INVALID_TRACK", "The specified CD audio track is invalid"},
        {-38, "ERR_CD_INVALID_ACTION", "The CD action is invalid"},
        {-39, "ERR_CD_INVALID_IDENTIF_CODE", "The CD identification code is invalid"},
        {-40, "ERR_CD_IDENTIF_UNAVAIL", "The CD identification is not available"},
        {-41, "ERR_CD_TRACK_NOAUDIO", "The specified CD track is not an audio track"},
        {-42, "ERR_CD_DRIVE_BUSY", "The specified CD drive is busy loading another audio track"},
        {-43, "ERR_CANNOT_FADE_PLAYER_A", "The first player cannot fade"},
        {-44, "ERR_CANNOT_FADE_PLAYER_B", "The second player cannot fade"},
        {-45, "ERR_CANNOT_FADE_SMALL_SONGS", "Songs this short cannot fade"},
        {-46, "ERR_FADER_BOTH_PLAYING", "Both players of the fader are playing"},
        {-47, "ERR_CANNOT_LOAD_FOR_FADING", "The sound cannot be loaded for fading"},
        {-48, "ERR_INFO_UNAVAILABLE", "The information is not available"},
        {-49, "ERR_NOT_INITIALIZED", "The sound system is not initialised"},
        {-50, "ERR_INVALID_INPUT_DEVICE", "The input device is invalid"},
        {-51, "ERR_INVALID_INPUT_CHANNEL", "The input channel is invalid"},
        {-52, "ERR_INVALID_RECORDER", "The recorder is invalid"},
        {-53, "ERR_INVALID_INPUT_FORMAT", "The input format is invalid"},
        {-54, "ERR_OPENING_REC_SILENCE_LOGFILE", "The silence log file cannot be opened"},
        {-55, "ERR_CD_COVER_URL_NOT_AVAILABLE", "URL for CD cover picture not available"},
        {-56, "ERR_CD_COVER_FILE_NOT_AVAILABLE", "CD cover picture file not available"},
        {-57, "ERR_CDDB_QUERY_FAILED", "The CDDB query failed"},
        {-58, "ERR_CDDB_INFO_NOT_AVAIL", "The CDDB information is not available"},
        {-59, "ERR_CDDB_DATA_NOT_AVAIL", "The CDDB data is not available"},
        {-60, "ERR_CDDB_SERVERS_NOT_AVAIL", "CDDB server not available"},
        {-61, "ERR_CDDB_CONNECTION_FAILURE", "The connection to the CDDB server failed"},
        {-62, "ERR_CD_MCI_ERROR", "The CD device reported an error"},
        {-63, "ERR_INTERNET_NOT_CONNECTED", "There is no internet connection"},
        {-64, "ERR_RECORDER_BUSY", "The recorder is busy"},
        {-65, "ERR_SOUND_WAVEFORM_NOT_ANALYSED", "The sound's waveform was not analysed"},
        {-66, "ERR_SPEAKERS_DISABLED", "The speakers are disabled"},
        {-67, "ERR_SPEAKER_REAR_UNSUPPORTED", "The rear speakers are not supported"},
        {-68, "ERR_SPEAKER_CENTER_LFE_UNSUPPORTED",
         "The centre and subwoofer speakers are not supported"},
        {-69, "ERR_SPEAKER_REAR_CENTER_UNSUPPORTED", "The rear centre speaker is not supported"},
        {-70, "ERR_SPEAKER_NEEDS_MONO", "The speaker needs a mono sound"},
        {-71, "ERR_INVALID_SPEAKERS_CONFIG", "The speaker configuration is invalid"},
        {-72, "ERR_SOUND_WAV_NOT_IN_MEMORY", "The sound is not held in memory"},
        {-73, "ERR_RECORDER_EMPTY", "The recorder holds no sound"},
        {-74, "ERR_REVERSED_SOUND_NOT_AVAIL", "The reversed sound is not available"},
        {-75, "ERR_INVALID_EQUALIZER_FILE", "The equalizer file is invalid"},
        {-76, "ERR_EQUALIZER_BAND_NOT_AVAIL", "The equalizer band is not available"},
        {-77, "ERR_ACM_CODEC_FORMAT_UNSUPPORTED", "The codec format is not supported"},
        {-78, "ERR_ACM_CODEC_CANCEL", "The codec was cancelled"},
        {-79, "ERR_WAV_DATA_NOT_ENOUGH_ROOM", "There is not enough room for the sound data"},
        {-80, "ERR_INVALID_POSITION", "The position is invalid"},
        {-81, "ERR_NO_SELECTION_AVAIL", "No selection is available"},
        {-82, "ERR_INVALID_EXPORT_SETTINGS", "The export settings are invalid"},
        {-83, "ERR_ENCODER_NOT_AVAILABLE", "The encoder is not available"},
        {-84, "ERR_ENCODER_ERROR", "The encoder reported an error"},
        {-85, "ERR_CANNOT_MIX_REMOTE_URL", "A remote address cannot be mixed"},
        {-86, "ERR_FTP_CONNECTION_FAILED", "The FTP connection failed"},
        {-87, "ERR_FTP_DIRECTORY_NOT_FOUND", "The FTP folder was not found"},
        {-88, "ERR_FTP_UPLOAD_FAILURE", "The FTP upload failed"},
        {-89, "ERR_FTP_UPLOAD_CANCELED", "The FTP upload was cancelled"},
        {-90, "ERR_SOCKET_NOT_AVAILABLE", "The network socket is not available"},
        {-100, "ERR_GENERIC", "An unknown error occurred"},
    };
    std::array<QString, 101> t;
    t[0] = QStringLiteral("No error was generated by the latest method call");
    t[1] = QStringLiteral(
        "The call was made to an invalid player (probably the InitSoundSystem method was not "
        "called)");
    t[2] = QStringLiteral("Not enough memory");
    // Entry -42 lands at index 42 as name, code and text joined by blanks. The index is not
    // checked, so new entries must stay within -100 to 0; a repeated code replaces the earlier
    // text.
    for (const Entry& e : kEntries)
        t[static_cast<size_t>(-e.code)] = QLatin1String(e.id) + QLatin1Char(' ') +
                                          QString::number(e.code) + QLatin1Char(' ') +
                                          QLatin1String(e.text);
    return t;
}

}  // namespace player
