#include "stream-server/stream_server.h"

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/fs/fs.h"
#include "platform/process/long_thread.h"

namespace brindle {

struct StreamServer::Shared {
    std::shared_ptr<const StreamConfig> config;
    std::shared_ptr<Console> console;
    SessionOptions session;
    int maxConnections = 0;
    int maxPerAddress = 0;
    std::mutex mutex;
    std::condition_variable idle;
    // Every connection served, with its client's address, and the count of each address.
    std::map<int, std::uint32_t> active;
    std::map<std::uint32_t, int> perAddress;

    // Under the mutex.
    void forget(int socket) {
        auto it = active.find(socket);
        if (it == active.end()) return;
        auto count = perAddress.find(it->second);
        if (count != perAddress.end() && --count->second <= 0) perAddress.erase(count);
        active.erase(it);
    }
    bool stopping = false;
};

namespace {
int defaultMaxConnections() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 10000;
    long usable = (static_cast<long>(lim.rlim_cur) - 64) / 2;
    return static_cast<int>(std::clamp(usable, 16L, 10000L));
}

// A clear answer for a client past the limit, sent without waiting: the socket is fresh, so
// the text fits its buffer.
void refuse(int socket) {
    static constexpr char text[] =
        "HTTP/1.0 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\n"
        "\r\nThe station has too many listeners; please try again later.\r\n";
    ::send(socket, text, sizeof text - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(socket, SHUT_WR);
    // Whatever the client sent already is taken, so that closing does not reset the
    // connection before it has read the answer.
    char drain[1024];
    while (::recv(socket, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    ::close(socket);
}

std::string peerOf(int socket) {
    SocketBase s(socket);
    return s.peerIp();
}

// The client's IPv4 address, 0 when it cannot be told.
std::uint32_t addressOf(int socket) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET)
        return 0;
    return ntohl(addr.sin_addr.s_addr);
}

// An icecast2 as shipped serves this many clients in all.
constexpr int kIcecastClients = 100;
}  // namespace

StreamServer::StreamServer(std::shared_ptr<const StreamConfig> config,
                           std::shared_ptr<Console> console, ServerOptions options)
    : shared_(std::make_shared<Shared>()) {
    shared_->config = std::move(config);
    shared_->console = std::move(console);
    shared_->session = std::move(options.session);
    if (!shared_->session.web) shared_->session.web = StationFolder::open(shared_->session.webRoot);
    maxConnections_ = options.maxConnections > 0 ? options.maxConnections : defaultMaxConnections();
    shared_->maxConnections = maxConnections_;
    shared_->maxPerAddress = options.maxPerAddress > 0
                                 ? options.maxPerAddress
                                 : std::clamp(maxConnections_ / 4, 1, kIcecastClients);
    bindAddress_ = options.bindAddress;
}

StreamServer::~StreamServer() {
    stop();
}

int StreamServer::listen(int port) {
    return listener_.listen(port, &StreamServer::onConnectionAccepted, this,
                            bindAddress_.empty() ? nullptr : bindAddress_.c_str());
}

int StreamServer::maxPerAddress() const {
    return shared_->maxPerAddress;
}

int StreamServer::activeConnections() const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<int>(shared_->active.size());
}

void StreamServer::stop() {
    listener_.stop();
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    // A thread blocked in a send or a read wakes with a failure and ends its session.
    for (const auto& [fd, address] : shared_->active) ::shutdown(fd, SHUT_RDWR);
    shared_->idle.wait_for(lock, std::chrono::seconds(5), [&] { return shared_->active.empty(); });
}

void StreamServer::onConnectionAccepted(void* context, int socket, int count, const char* message) {
    if (socket == kInvalidSocket) return;
    auto* self = static_cast<StreamServer*>(context);
    Shared& sh = *self->shared_;
    bool admitted = false;
    const char* why = "too many listeners";
    const std::uint32_t address = addressOf(socket);
    {
        std::lock_guard lock(sh.mutex);
        int& mine = sh.perAddress[address];
        if (mine >= sh.maxPerAddress) {
            why = "too many connections from this address";
        } else if (!sh.stopping && static_cast<int>(sh.active.size()) < sh.maxConnections) {
            sh.active.emplace(socket, address);
            ++mine;
            admitted = true;
        }
        if (mine == 0) sh.perAddress.erase(address);
    }
    if (admitted) {
        // A session needs little stack; a small one lets thousands of listeners fit.
        if (platform::process::startUnwaited(
                [shared = self->shared_, socket] { serveClient(shared, socket); }, 64 * 1024))
            return;
        std::lock_guard lock(sh.mutex);
        sh.forget(socket);
        sh.idle.notify_all();
    }
    sh.console->logSessionEvent(0, peerOf(socket), "refused",
                                admitted ? "no thread could be started" : why);
    refuse(socket);
}

void StreamServer::serveClient(const std::shared_ptr<Shared>& shared, int socket) {
    int number = shared->console->nextSessionNumber();
    SessionOptions options = shared->session;
    options.beforeClose = [&shared](int fd) {
        std::lock_guard lock(shared->mutex);
        shared->forget(fd);
        shared->idle.notify_all();
    };
    // The session (with its input buffer) lives on the heap: the thread's stack then fits in
    // two pages, which is most of what a listener costs.
    auto session = std::make_unique<ClientSession>();
    session->run(socket, *shared->config, *shared->console, number, options);
}

// ---- console keys and signals

namespace {
int gSignalPipe[2] = {-1, -1};

extern "C" void onStopSignal(int) {
    int saved = errno;
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &c, 1);
    errno = saved;
}
}  // namespace

void installSignalHandlers() {
    ::signal(SIGPIPE, SIG_IGN);
    if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
}

struct ConsoleKeyReader::Saved {
    termios mode{};
};

ConsoleKeyReader::ConsoleKeyReader() : tty_(::isatty(STDIN_FILENO) == 1) {
    if (!tty_) return;
    saved_ = std::make_unique<Saved>();
    if (::tcgetattr(STDIN_FILENO, &saved_->mode) != 0) return;
    // One key at a time, without echo and without Enter; Ctrl+C still stops the server.
    termios raw = saved_->mode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    rawMode_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

ConsoleKeyReader::~ConsoleKeyReader() {
    if (rawMode_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
}

int ConsoleKeyReader::waitKey() {
    for (;;) {
        pollfd fds[2];
        int n = 0;
        if (gSignalPipe[0] >= 0) fds[n++] = {gSignalPipe[0], POLLIN, 0};
        if (inputOpen_) fds[n++] = {STDIN_FILENO, POLLIN, 0};
        if (n == 0) {
            ::pause();
            continue;
        }
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == gSignalPipe[0]) return -1;
            unsigned char key = 0;
            ssize_t got = ::read(STDIN_FILENO, &key, 1);
            if (got == 1) return key;
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // No terminal (or its end): the server keeps running until it is stopped.
            inputOpen_ = false;
        }
    }
}

// ---- the run loop

bool runServer(const RunOptions& options, const std::shared_ptr<Console>& console,
               KeyReader& keys) {
    auto config = std::make_shared<StreamConfig>();
    bool quit = false;
    if (!config->load(options.configDir, options.musicDir, *console)) {
        console->print("Failed to load config.xml or the Music directory is empty.\n\n");
    } else {
        console->print("Randomize Tracks: " + std::to_string(config->randomize()) + "\n\n");
        StreamServer server(config, console, options.server);
        if (!server.startup()) {
            console->print(server.error().text() + "\n");
        } else {
            console->print("Winsock layer successfully initialized..\n\n");
            if (server.listen(config->port()) <= 0) {
                console->print(server.error().text() + "\n");
            } else {
                console->print("Listening for incoming connections on ");
                for (;;) {
                    int key = keys.waitKey();
                    if (key == 'q' || key == 'Q' || key < 0) break;
                }
                server.stop();
                quit = true;
            }
        }
    }
    if (!quit) {
        console->print("Press any key to continue!\n");
        if (keys.interactive()) keys.waitKey();
    }
    return quit;
}

std::shared_ptr<const StationFolder> webFolder(Console& console) {
    // The main program starts the server in the iPod's folder, which holds no pages; the
    // sample pages are installed with the suite's data (beside the program in the build
    // tree). A web folder in the current folder (a server started by hand in a folder of its
    // own) still comes first, when it is a folder there and not a link: a link put on the
    // iPod would hand the whole computer to the network.
    if (auto here = StationFolder::open(".")) {
        struct ::stat st {};
        if (auto web = here->folder("web")) return web;
        if (::fstatat(AT_FDCWD, "web", &st, AT_SYMLINK_NOFOLLOW) == 0)
            console.print("The web folder here is a link: the installed pages are served.\n");
    }
    return StationFolder::open(platform::fs::programDataNative("web"));
}

namespace {
void raiseDescriptorLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    rlim_t want = lim.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(lim.rlim_max, 65536);
    if (want > lim.rlim_cur) {
        lim.rlim_cur = want;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
}

std::string folderArgument(const char* arg) {
    std::string text(arg);
    if (text.size() > 243) text.resize(243);
    return text;
}
}  // namespace

int brindleMain(int argc, char** argv) {
    RunOptions options;
    if (argc > 1) options.configDir = folderArgument(argv[1]);
    if (argc > 2) options.musicDir = folderArgument(argv[2]);
    installSignalHandlers();
    raiseDescriptorLimit();
    // Thousands of client threads would otherwise each get a malloc arena of their own for
    // the few small blocks a session allocates.
    ::mallopt(M_ARENA_MAX, 2);
    if (const char* bind = std::getenv("MELLOWIN_STREAM_BIND")) options.server.bindAddress = bind;

    auto console = std::make_shared<Console>();
    options.server.session.web = webFolder(*console);
    char address[64];
    std::snprintf(
        address, sizeof address, "musicDir address = %lx\n",
        static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(options.musicDir.c_str())));
    console->print(address);
    console->print("musicDir = " + terminalSafe(options.musicDir) + "\n");
    console->print("Stream Server 1.5\n\n");

    ConsoleKeyReader keys;
    // A station that never listened ends with a failure, so a script or a service manager
    // that started it can tell; the main program watches the process, not this code.
    return runServer(options, console, keys) ? 0 : 1;
}

}  // namespace brindle
