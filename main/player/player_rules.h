#pragma once
// The song player's rules that need no window: the time texts, the video and load-path
// tests, the load-failure text, the next-song choice and the playback control's error
// texts. The cover cache's names, which the cover finder shares, are in common/.
#include <QString>

#include <array>
#include <functional>
#include <optional>

#include "common/cover_names.h"

namespace player {

// Files above this size go to the playback control's second load form.
inline constexpr qint64 kLargeFileLimit = 10051520;

// "hh:mm:ss" of three position numbers, each cut to its last two digits.
QString positionText(int hours, int minutes, int seconds);
// The length label's text of the control's length text: twelve characters keep their first
// seven, any other length drops its last four; then the last six digits as hh:mm:ss.
QString lengthDisplay(const QString& controlLengthText);

// A start from the song grid hands these to the shell (".mov", ".3gp", ".mp4", ".m4v").
bool isVideoForStart(const QString& songPath);
// The next-song choice knows only ".mov", ".3gp" and ".mp4".
bool isVideoForChoice(const QString& songPath);
// The load path's tail: from the backslash in front of "iPod_Control" (any case) on; the
// whole path when the folder is missing or starts it.
QString loadTail(const QString& songPath);
// The text of the load-failure box.
QString loadFailureText(bool fileMissing, int lastError);

// One run of the next-song choice, in play-queue positions (1-based).
struct NextChoiceInput {
    int wasPlaying = 0;  // queue position of the song that was playing
    int current = 0;     // queue position the choice goes on from (after the queue check)
    int queueRows = 0;
    bool shuffle = false;  // the Shuffle button is down
    bool repeat = false;   // mRepeatMP3
    int lastPick = 0;      // the previous run's choice
};
struct NextChoice {
    bool stop = false;  // the end of the list: stop as the Stop button does
    int row = 0;        // the queue position to play
};
// `random` gives numbers in [0, 1).
NextChoice chooseNext(const NextChoiceInput& in, const std::function<double()>& random);

// The seeded generator of the shuffle draw: each run mixes the list's row count into the
// running state, so equal counts do not restart an earlier sequence.
class ShuffleSource {
public:
    explicit ShuffleSource(std::uint64_t seed);
    void mix(int rowCount);
    double next();

private:
    std::uint64_t state_;
};

// The playback control's error texts by the code with its sign turned (0 to 100); the
// entries 91 to 97 are empty.
std::array<QString, 101> playerErrorTexts();

}  // namespace player
