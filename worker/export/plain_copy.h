#pragma once
// Copying a song to its target without converting it. The copy is written beside the
// target and renamed into place when complete, so a failed copy never destroys an older
// file of the same name; it keeps the song's last-modified time, so that an unchanged
// song is recognised at the next export and not copied again.
#include <sys/stat.h>

#include <QSet>
#include <QString>
#include <filesystem>

namespace modPlainCopy {

class BegunCopy;

// A song opened once for the space check, the same-file test and the copy: it is looked
// up and read from one descriptor, so thousands of songs do not cost thousands of path
// lookups each. Only a regular file opens; a FIFO or a device never blocks the worker.
class Source {
public:
    Source() = default;
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Opens the song of that Windows path, unless it is the one open already; true when it
    // is a regular file that can be read.
    bool open(const QString& windowsPath);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const QString& windowsPath() const { return path_; }
    qint64 size() const { return qint64(info_.st_size); }
    const struct stat& info() const { return info_; }
    int descriptor() const { return fd_; }
    // Why the last open failed, as the copy reports it.
    QString error() const;

private:
    friend QString BeginCopy(Source& source, const std::filesystem::path& target, BegunCopy& begun);
    QString path_;
    int fd_ = -1;
    int errno_ = 0;
    struct stat info_ {};
};

// The file a copy goes to. The folder is resolved as the drive map resolves any path; the
// file name is matched without regard to letter case (an "A.MP3" already there is the
// target of "a.mp3") through one listing of each folder per run, kept up to date with
// the copies written, so that a folder that fills with thousands of songs is not read
// through again for every one of them. An empty path when the drive is unknown.
// With the song's source given, a name another song of this run already went to, in any
// letter case, is not shared: the song gets the first free " (2)", " (3)", ... before the
// extension, so two songs never end up as one file. The same song again keeps its target.
std::filesystem::path TargetPath(const QString& targetWindowsPath,
                                 const QString& sourceWindowsPath = {});
// Forgets the listings and the names given, and lets go of the folder held open (a new
// run, or a test that changed the folders itself).
void ForgetTargetFolders();
// Forgets where folders were found, keeping the names given in this run: for a run whose
// folders were removed or renamed while it went on.
void ForgetFolderLookups();

// The target folders a run has made, each made once. Another program may remove them while
// the run goes on: a copy that then finds its folder gone has it made again, as for the
// first song that needs it.
class RunFolders {
public:
    // Makes the missing folders along `path` (Windows form) unless this run made them
    // already. Returns the path unchanged.
    QString make(const QString& path);
    // After a copy found no folder: true, with `path`'s folders made again, when the run had
    // made folders (they may have gone since); false when a second try cannot help.
    bool remake(const QString& path);
    void clear() { made_.clear(); }

private:
    QSet<QString> made_;
};

// True when the target exists with the same size and the same last-modified time (to the
// second) as the source.
bool SameFile(const Source& source, const std::filesystem::path& target);
// Copies; the empty text on success, else the error's description.
QString CopyReplacing(const Source& source, const std::filesystem::path& target);
// As CopyReplacing, unless the target is the same file as the source already (SameFile):
// then nothing is written and the text is empty as well.
QString CopyUnlessSame(const Source& source, const std::filesystem::path& target);

// A copy to a target that was not there: the target made and open, still to be filled from
// the song, whose descriptor it holds. It may be filled on another thread than the one that
// began it; one dropped unfilled removes the target it made.
class BegunCopy {
public:
    BegunCopy() = default;
    ~BegunCopy();
    BegunCopy(BegunCopy&& other) noexcept;
    BegunCopy& operator=(BegunCopy&& other) noexcept;
    bool pending() const { return out_ >= 0; }
    // Fills the target and gives it the song's time: the empty text on success, else the
    // error's description, the target removed.
    QString finish();

private:
    friend QString BeginCopy(Source& source, const std::filesystem::path& target, BegunCopy& begun);
    void drop();
    int in_ = -1, out_ = -1;
    qint64 size_ = 0;
    struct timespec time_ {};
    std::filesystem::path target_;
};
// CopyUnlessSame in two steps: a target not there yet is made and handed over in `begun`,
// with the song's descriptor (which the source no longer holds), to be filled by its
// finish(); anything else (the same file there already, a file there to replace, a
// failure) is done here and its text returned.
QString BeginCopy(Source& source, const std::filesystem::path& target, BegunCopy& begun);

// As above, for a source in Windows form.
bool SameFile(const QString& sourceWindowsPath, const std::filesystem::path& target);
QString CopyReplacing(const QString& sourceWindowsPath, const std::filesystem::path& target);
bool SameFile(const QString& sourceWindowsPath, const QString& targetWindowsPath);
QString CopyReplacing(const QString& sourceWindowsPath, const QString& targetWindowsPath);

// The size of a file in bytes; nothing when it cannot be read.
bool FileSize(const QString& windowsPath, qint64& size);

}  // namespace modPlainCopy
