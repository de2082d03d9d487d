/*
 * Gives tests throwaway folders, child programs and conditions under which file work fails. The
 * helpers that start a program go through run, which hands back exit code and both outputs as a
 * RunResult, also when the program cannot be started. The classes at the end impose a condition in
 * the constructor and lift it in the destructor, so a test holds one just for the scope that
 * should see it. The file size and descriptor limits act on the whole process, the read-only mount
 * on the calling thread's namespace.
 */
#include "platform/testing/test_support.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/process/thread_parts.h"

extern char** environ;

namespace testing_support {

TempDir::TempDir() {
    // Not TMPDIR: tests point TMPDIR at folders of their own, which come and go.
    const char* base = std::getenv("MLW_TEST_TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/mlw-test-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check flushes the buffer, so a full disk or a size limit shows up as an
    // exception here.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

// The demo iPod made first: removed at the end of the process that made it, never by a child
// that leaves through exit().
struct MadeDemoIpod {
    // Held by plain pointer so that the destructor can leave the folder alone in a forked child; a
    // TempDir member would be removed there too.
    TempDir* dir = new TempDir;
    std::string binDir, out;
    pid_t maker = ::getpid();
    MadeDemoIpod() = default;
    MadeDemoIpod(const MadeDemoIpod&) = delete;
    MadeDemoIpod& operator=(const MadeDemoIpod&) = delete;
    ~MadeDemoIpod() {
        if (::getpid() == maker) delete dir;
    }
};

}  // namespace

RunResult makeSmallDemoIpod(const std::filesystem::path& ipod) {
    static std::mutex mutex;
    static std::unique_ptr<MadeDemoIpod> made;
    // Held through making and copying, so threads asking together wait for one demo iPod.
    const std::lock_guard lock(mutex);
    std::error_code ec;
    // A folder that does not exist yet sets ec and passes; it is created below.
    if (!std::filesystem::is_empty(ipod, ec) && !ec)
        return {1, {}, "make-demo-ipod: " + ipod.string() + " is not empty"};
    const char* bin = std::getenv("MLW_BIN_DIR");
    const std::string binDir = bin ? bin : "";
    // A changed MLW_BIN_DIR has the iPod made anew. made is replaced only after success, so a
    // failed attempt is cleaned up with fresh and the next call tries again.
    if (!made || made->binDir != binDir) {
        auto fresh = std::make_unique<MadeDemoIpod>();
        RunResult r = run({MLW_SOURCE_DIR "/scripts/make-demo-ipod", "--small",
                           (fresh->dir->path() / "ipod").string()});
        if (r.exitCode != 0) return r;
        fresh->binDir = binDir;
        fresh->out = r.out;
        made = std::move(fresh);
    }
    std::filesystem::create_directories(ipod);
    RunResult copied =
        run({"cp", "-a", (made->dir->path() / "ipod").string() + "/.", ipod.string()});
    if (copied.exitCode != 0) return copied;
    // Later calls return the stored output of the first making, so callers see the same text
    // whether or not the script ran.
    return {0, made->out, {}};
}

namespace {
std::string drain(int fd) {
    std::string text;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}
}  // namespace

RunResult run(const std::vector<std::string>& argv, const std::string& stdinText) {
    int inPipe[2], outPipe[2], errPipe[2];
    // Only the dup2 copies at 0, 1 and 2 survive the exec. A write end leaking into another child
    // would keep drain from seeing end of file.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which must outlive the spawn; argv needs at least
    // the program name.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    RunResult result;
    if (rc != 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        result.err = "cannot start " + argv[0];
        return result;
    }
    // Fed and drained side by side: a program that fills one pipe while the test writes or reads
    // another would otherwise wait on it forever.
    platform::process::onThreads(3, [&](std::size_t part) {
        if (part == 0) {
            result.out = drain(outPipe[0]);
        } else if (part == 1) {
            result.err = drain(errPipe[0]);
        } else {
            // With empty stdinText the loop is skipped and the close gives the child end of file
            // at once.
            size_t off = 0;
            while (off < stdinText.size()) {
                ssize_t n = ::write(inPipe[1], stdinText.data() + off, stdinText.size() - off);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            ::close(inPipe[1]);
        }
    });
    int status = 0;
    // Waiting comes after the draining: a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    // Death by signal is told as shells do: signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Only mktunes is repeated, and only for the two messages below, at most four runs in all. Output
// of failed runs is put before the last run's err, while out holds the last run alone.
RunResult runGnupod(const std::vector<std::string>& argv) {
    const bool mktunes = !argv.empty() && std::filesystem::path(argv[0]).filename() == "mktunes";
    std::string failed;
    for (int attempt = 0;; ++attempt) {
        RunResult r = run(argv);
        const bool shuffleWriterDied = r.err.find("Can't take log") != std::string::npos ||
                                       r.err.find("Cannot pack NaN") != std::string::npos;
        if (r.exitCode == 0 || !mktunes || attempt == 3 || !shuffleWriterDied) {
            r.err = failed + r.err;
            return r;
        }
        failed += r.out + r.err + "(mktunes made again)\n";
    }
}

bool haveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (!dir.empty() && ::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

::testing::AssertionResult requireProgram(const std::string& name) {
    if (haveProgram(name)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the peer tool \"" << name
           << "\" is not on PATH; scripts/install-deps installs it, so this machine is not set up";
}

// Flips one bit in the middle of the data of the file entry that lies first in the archive, and
// returns that entry's name in out. For a 5-byte name, no extra field, method 8 and 112 compressed
// bytes, the byte is 30+5+0+12+50 = 97 past the entry's header. The compressed size must exceed
// h+t for the byte to fall inside the data.
RunResult damageFirstZipEntry(const std::string& archive) {
    return run({"python3", "-c",
                "import sys,zipfile,struct\n"
                "p=sys.argv[1]\n"
                "z=zipfile.ZipFile(p)\n"
                "i=min((i for i in z.infolist() if not i.is_dir()),\n"
                "      key=lambda i:i.header_offset)\n"
                "b=bytearray(open(p,'rb').read())\n"
                "n,m=struct.unpack_from('<HH',b,i.header_offset+26)\n"
                "h=18 if i.compress_type==99 else 12\n"
                "t=10 if i.compress_type==99 else 0\n"
                "b[i.header_offset+30+n+m+h+(i.compress_size-h-t)//2]^=1\n"
                "open(p,'wb').write(b)\n"
                "f=i.filename\n"
                "if not i.flag_bits&0x800: f=f.encode('cp437').decode()\n"
                "sys.stdout.write(f)\n",
                archive});
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    // With the signal ignored, a write past the limit fails with EFBIG instead of killing the
    // process.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
    rlimit limit = old_;
    // Only the soft limit is lowered, so the destructor can raise it again without privileges.
    limit.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
    if (set_) ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
}

ReadOnlyFolder::ReadOnlyFolder(const std::filesystem::path& folder) : folder_(folder) {
    // The namespace is the calling thread's own: mounts made in it reach no other program
    // of the machine, and none is left behind when the test ends.
    const char* at = folder_.c_str();
    // Propagation is made private before the bind mount, which would otherwise spread to other
    // namespaces. Binding the folder onto itself makes it a mount that can be remounted read-only
    // on its own.
    set_ = ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(at, at, nullptr, MS_BIND, nullptr) == 0;
    if (set_ && ::mount(nullptr, at, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        ::umount2(at, MNT_DETACH);
        set_ = false;
    }
}

ReadOnlyFolder::~ReadOnlyFolder() {
    // Must run on the thread that ran the constructor, since the mount exists in that thread's
    // namespace.
    if (set_) ::umount2(folder_.c_str(), MNT_DETACH);
}

OutOfDescriptors::OutOfDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    // A low limit keeps the count small: what is open already, and a few more.
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &low);
    // Opens until the limit refuses: with only 0, 1 and 2 open and a limit of 256, that takes 253
    // descriptors.
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        taken_.push_back(fd);
    }
}

OutOfDescriptors::~OutOfDescriptors() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old_);
}

}  // namespace testing_support
