#pragma once
// The listener and the thread of every connection, and the program's run loop around them.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "stream-server/client_session.h"
#include "stream-server/console.h"
#include "stream-server/socket_base.h"
#include "stream-server/station_files.h"
#include "stream-server/stream_config.h"

namespace brindle {

struct ServerOptions {
    // Connections served at once; past it a client gets a short refusal. 0 takes a limit
    // from the process's descriptor limit (every listener holds a socket and a file).
    int maxConnections = 0;
    // Connections one client address may hold at once, so that one address cannot take
    // every slot from the others. 0 takes a quarter of the slots, at most as many as an
    // icecast2 serves in all as shipped (100).
    int maxPerAddress = 0;
    // Dotted IPv4 address to listen on; empty for every local address.
    std::string bindAddress;
    SessionOptions session;
};

class StreamServer {
public:
    StreamServer(std::shared_ptr<const StreamConfig> config, std::shared_ptr<Console> console,
                 ServerOptions options = {});
    // Stops as stop() does.
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    bool startup() { return listener_.startup(); }
    // 1 when listening, 0 with error() set.
    int listen(int port);
    // Stops accepting, cuts the running connections and waits for their threads, so that
    // nothing they use is freed under them.
    void stop();

    int port() const { return listener_.boundPort(); }
    const NetError& error() const { return listener_.error(); }
    int activeConnections() const;
    int maxConnections() const { return maxConnections_; }
    int maxPerAddress() const;

private:
    struct Shared;
    static void onConnectionAccepted(void* context, int socket, int count, const char* message);
    static void serveClient(const std::shared_ptr<Shared>& shared, int socket);

    std::shared_ptr<Shared> shared_;
    ListenServer listener_;
    int maxConnections_ = 0;
    std::string bindAddress_;
};

// Keys of the console: the quit key ends the run loop; so does SIGINT or SIGTERM.
class KeyReader {
public:
    virtual ~KeyReader() = default;
    // The next key, or -1 when a stop was asked for by signal.
    virtual int waitKey() = 0;
    // The prompt after a failure waits for a key only when a user can press one.
    virtual bool interactive() const = 0;
};

// Standard input in raw mode when it is a terminal; at its end (no terminal, /dev/null) only
// a signal stops the server.
class ConsoleKeyReader : public KeyReader {
public:
    ConsoleKeyReader();
    ~ConsoleKeyReader() override;
    int waitKey() override;
    bool interactive() const override { return tty_; }

private:
    bool tty_ = false;
    bool inputOpen_ = true;
    bool rawMode_ = false;
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// Installs the SIGINT/SIGTERM handlers that wake the key reader, and ignores SIGPIPE.
void installSignalHandlers();

// The folder of the pages a browser gets, held open; null when there is none.
std::shared_ptr<const StationFolder> webFolder(Console& console);

struct RunOptions {
    std::string configDir = ".\\";
    std::string musicDir = ".\\";
    ServerOptions server;
};

// The server's whole life: load the settings and the track list, listen, wait for the quit
// key, tear down. Prints on the console as it goes. False when it never listened (the
// settings, the track list or the port failed).
bool runServer(const RunOptions& options, const std::shared_ptr<Console>& console, KeyReader& keys);

// The program: arguments are the folders of config.xml and music.txt.
int brindleMain(int argc, char** argv);

}  // namespace brindle
