#pragma once
// The conversion settings of an export: the format branch the output format text picks,
// the bit rate or quality handed to the encoder, and the encoder switch texts with the
// song's tags. The recorder reads the texts with its own tokenizer; nothing is run.
#include <QString>

#include "job-files/export_record.h"

namespace platform::media {
class SoundRecorder;
}

namespace modExportEncoding {

enum class Branch { None, Mp3, Aac, Ogg, Wma, Wav };

// The first of mp3, aac, ogg, wma, wav that the lower-cased format text contains.
Branch BranchOf(const QString& formatText);
// The extension of the files a branch writes (".m4a" for AAC); empty for no branch. Every
// converted file is named by it.
QString ExtensionOf(Branch branch);

// A song of the job as the job file gave it.
using SongRecord = modJobFiles::ExportRecord;

// The value handed to the encoder: the quality number, or the format's default when it
// is 0 (MP3 320, AAC 152, WMA 100; Ogg 100 and then tenths, halves to even).
int RateFor(Branch branch, int quality);

// The switch texts; they change the record as the encoders' rules ask (comments cut to
// 100 characters, "None" for an empty genre, 2000 for an Ogg year of 0).
QString Mp3Switches(int rate, SongRecord& song);
QString AacSwitches(int rate, SongRecord& song);
QString OggSwitches(int q, SongRecord& song);

// Sets the recorder up for the branch.
void ApplyTo(platform::media::SoundRecorder& recorder, Branch branch, int quality,
             SongRecord& song);

}  // namespace modExportEncoding
