#pragma once
// The MP3 input plug-in's extended file information call, bound by name at run time.
// Field names are matched without regard to case ("Title", "title"); text answers are
// UTF-8, "Length" is in milliseconds and "Bitrate" in kbit/s. Returns 1 and writes the
// value (cut to fit) when the file has one; otherwise 0, and `ret` is left as it was.
extern "C" int winampGetExtendedFileInfo(const char* fileName, const char* metadata, char* ret,
                                         int retlen);

namespace platform::tags::in_mp3 {
using ExtendedFileInfoFn = int (*)(const char*, const char*, char*, int);
}
