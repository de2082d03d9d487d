#pragma once
// Helpers shared by the suite's tests. Plain C++ so that Qt-free tests can use them.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testing_support {

// A fresh folder under the build tree's scratch space, removed again on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& file, std::string_view bytes);
std::string readFile(const std::filesystem::path& file);

// Runs a program with arguments (no shell) and returns its exit code; output is captured.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
RunResult run(const std::vector<std::string>& argv, const std::string& stdinText = {});
// The small demo iPod (scripts/make-demo-ipod --small) at `ipod`, a new or empty folder, as
// the script makes it; `out` is what the script said. The script runs once in a test program
// (for each MLW_BIN_DIR), and each later iPod is a copy of that one with its times and modes:
// a dozen runs of ffmpeg, addsong and toipod take the better part of a minute on two busy
// cores, a copy next to nothing.
RunResult makeSmallDemoIpod(const std::filesystem::path& ipod);
// A gnuPod tool, as run() runs it. Its mktunes now and then dies on a sound-check value of its
// own making while it writes its shuffle database ("Can't take log of -0.005", or "Cannot
// pack NaN with 'N'"), on a database it writes cleanly every other time: it turns on the
// order Perl's hashes take, new in each run (16 runs in 400 on one 700-song database).
// Such a run is made again, three times at most, and the output of the runs that failed is
// kept in the result's.
RunResult runGnupod(const std::vector<std::string>& argv);

// Flips one byte in the middle of the data of a zip archive's first file entry (past its AES
// salt and password check, or the traditional scheme's header), the way a bad sector would;
// `out` holds that entry's name.
RunResult damageFirstZipEntry(const std::string& archive);

// True when a program of that name is on PATH.
bool haveProgram(const std::string& name);

// A peer tool that scripts/install-deps installs is part of the test bed: its absence is a
// broken machine, so a test asks `ASSERT_TRUE(requireProgram("ffprobe"))` and fails with a
// message naming the tool instead of passing by skipping its checks.
::testing::AssertionResult requireProgram(const std::string& name);

// While it lives, this process's writes past `bytes` in one file fail with "File too large"
// instead of ending it: a full disk for a test, where no small disk can be mounted.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // False when the limit could not be set.
    bool set() const { return set_; }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
    bool set_ = false;
};

// While it lives, `folder` is bound read-only over itself for this thread and the programs
// it starts, in a mount namespace of their own: a folder that takes no files, even for an
// administrator, whom permissions do not stop. set() is false where no such namespace can be
// made (an unprivileged user, whom the folder's permissions stop anyway).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::filesystem::path& folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool set() const { return set_; }

private:
    std::filesystem::path folder_;
    bool set_ = false;
};

// While it lives, this process can open no more files: its descriptor limit is lowered and
// what is left of its table filled, as in a program that leaks descriptors or has many
// songs open at once.
class OutOfDescriptors {
public:
    OutOfDescriptors();
    ~OutOfDescriptors();
    OutOfDescriptors(const OutOfDescriptors&) = delete;
    OutOfDescriptors& operator=(const OutOfDescriptors&) = delete;

private:
    rlimit old_{};
    std::vector<int> taken_;
};

}  // namespace testing_support
