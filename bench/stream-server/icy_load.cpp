// Many ICY listeners in one process: each connects, asks for metadata, reads at a fixed byte
// rate, takes the metadata blocks out and checks that the audio is a chain of well-formed
// MP3 frames. Usage:
//   icy_load --port P [--host 127.0.0.1] [--path /] [--listeners 1000] [--rate 16000]
//            [--seconds 30] [--no-metadata] [--read-size 65536] [--tick-ms 20]
//            [--tracks N] [--sources N]
// --tracks N spreads the listeners over the paths /1 to /N (a track each, on a station that
// lets a listener pick one); --sources N connects them from N loopback addresses
// (127.1.x.y), as listeners of many homes would, for a server that shares its places out by
// address.
// The default reads everything allowed in one go every 20 ms; "--read-size 160 --tick-ms 10"
// is the other pattern a player shows: many small reads on a short timer.
// Prints one summary line of key=value pairs; the exit code is 0 when every listener stayed
// and heard audio and no frame or block was malformed. A listener still connected at the end
// that never received an audio byte (a server that took it and then held it) is no dropped
// one: it is counted apart as silent, those without even a head as headless among them. A
// dropped listener is told with when it was
// dropped (seconds from the moment all were connected; negative while they were joining) and
// why: the server closed the connection, reset it, refused it, or sent a head past 16 KB.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// MPEG audio frame length from a four-byte header; 0 when it is no valid header.
int frameLength(const std::uint8_t* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    int version = (h[1] >> 3) & 3;  // 3 = MPEG1, 2 = MPEG2, 0 = MPEG2.5
    int layer = (h[1] >> 1) & 3;    // 1 = layer III
    int bitrateIndex = h[2] >> 4;
    int rateIndex = (h[2] >> 2) & 3;
    int padding = (h[2] >> 1) & 1;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static const int kbpsV1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kbpsV2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int rates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    int sampleRate = rates[version][rateIndex];
    if (version == 3) return 144000 * kbpsV1[bitrateIndex] / sampleRate + padding;
    return 72000 * kbpsV2[bitrateIndex] / sampleRate + padding;
}

struct Listener {
    int fd = -1;
    bool connected = false;
    bool headDone = false;
    bool closed = false;
    bool dropped = false;
    std::chrono::steady_clock::time_point droppedAt;
    std::string why;  // why it was dropped
    std::string head;
    int metaint = 0;
    long untilMeta = 0;  // audio bytes left before the next block
    int metaLeft = -1;   // block bytes still to come; -1 when reading audio
    std::string meta;
    double allowance = 0;             // bytes it may still read now
    std::vector<std::uint8_t> audio;  // bytes not yet checked
    bool synced = false;
    long long audioBytesAtStart = 0;
    long long audioBytes = 0, frames = 0, badFrames = 0, resyncSkipped = 0;
    long long blocks = 0, titledBlocks = 0, badBlocks = 0;
};

void checkFrames(Listener& l) {
    std::size_t pos = 0;
    auto& a = l.audio;
    while (a.size() - pos >= 4) {
        int len = frameLength(&a[pos]);
        if (!l.synced) {
            // Before the first frame (a server may start mid-frame): look for a header that is
            // followed by another.
            if (len == 0 || a.size() - pos < static_cast<std::size_t>(len) + 4) {
                if (len == 0) {
                    ++pos;
                    ++l.resyncSkipped;
                    continue;
                }
                break;
            }
            if (frameLength(&a[pos + len]) == 0) {
                ++pos;
                ++l.resyncSkipped;
                continue;
            }
            l.synced = true;
        }
        if (len == 0) {
            ++l.badFrames;
            l.synced = false;
            continue;
        }
        if (a.size() - pos < static_cast<std::size_t>(len)) break;
        ++l.frames;
        pos += static_cast<std::size_t>(len);
    }
    a.erase(a.begin(), a.begin() + static_cast<long>(pos));
}

void takeAudio(Listener& l, const std::uint8_t* p, std::size_t n) {
    l.audio.insert(l.audio.end(), p, p + n);
    l.audioBytes += static_cast<long long>(n);
    if (l.audio.size() > 8192) checkFrames(l);
}

void finishBlock(Listener& l) {
    ++l.blocks;
    std::size_t end = l.meta.find('\0');
    std::string text = l.meta.substr(0, end);
    if (!l.meta.empty()) {
        if (text.rfind("StreamTitle='", 0) == 0 && text.find("';") != std::string::npos)
            ++l.titledBlocks;
        else
            ++l.badBlocks;
        // After the text only padding may follow.
        if (end != std::string::npos && l.meta.find_first_not_of('\0', end) != std::string::npos)
            ++l.badBlocks;
    }
    l.meta.clear();
    l.metaLeft = -1;
    l.untilMeta = l.metaint;
}

void consume(Listener& l, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        if (!l.headDone) {
            l.head.push_back(static_cast<char>(*p++));
            --n;
            if (l.head.size() >= 4 && l.head.compare(l.head.size() - 4, 4, "\r\n\r\n") == 0) {
                l.headDone = true;
                std::string lower = l.head;
                for (char& c : lower) c = static_cast<char>(std::tolower(c));
                auto at = lower.find("icy-metaint:");
                if (at != std::string::npos) l.metaint = std::atoi(lower.c_str() + at + 12);
                l.untilMeta = l.metaint;
            }
            if (l.head.size() > 16384) {
                l.dropped = true;
                l.why = "head-too-long";
                return;
            }
            continue;
        }
        if (l.metaint <= 0) {
            takeAudio(l, p, n);
            return;
        }
        if (l.metaLeft < 0 && l.untilMeta > 0) {
            std::size_t take = std::min<std::size_t>(n, static_cast<std::size_t>(l.untilMeta));
            takeAudio(l, p, take);
            p += take;
            n -= take;
            l.untilMeta -= static_cast<long>(take);
            continue;
        }
        if (l.metaLeft < 0) {
            l.metaLeft = *p++ * 16;
            --n;
            if (l.metaLeft == 0) finishBlock(l);
            continue;
        }
        std::size_t take = std::min<std::size_t>(n, static_cast<std::size_t>(l.metaLeft));
        l.meta.append(reinterpret_cast<const char*>(p), take);
        p += take;
        n -= take;
        l.metaLeft -= static_cast<int>(take);
        if (l.metaLeft == 0) finishBlock(l);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", path = "/";
    int port = 0, count = 1000, seconds = 30;
    double rate = 16000;
    bool metadata = true;
    std::size_t readSize = 65536;
    long tickMs = 20;
    int tracks = 0, sources = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--host")
            host = next();
        else if (a == "--port")
            port = std::atoi(next().c_str());
        else if (a == "--path")
            path = next();
        else if (a == "--listeners")
            count = std::atoi(next().c_str());
        else if (a == "--rate")
            rate = std::atof(next().c_str());
        else if (a == "--seconds")
            seconds = std::atoi(next().c_str());
        else if (a == "--no-metadata")
            metadata = false;
        else if (a == "--read-size")
            readSize = std::clamp<std::size_t>(std::strtoul(next().c_str(), nullptr, 10), 1, 65536);
        else if (a == "--tick-ms")
            tickMs = std::clamp(std::atol(next().c_str()), 1L, 999L);
        else if (a == "--tracks")
            tracks = std::max(0, std::atoi(next().c_str()));
        else if (a == "--sources")
            sources = std::clamp(std::atoi(next().c_str()), 0, 60000);
    }
    if (port <= 0) {
        std::fprintf(stderr, "usage: icy_load --port P [options]\n");
        return 2;
    }
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    auto requestFor = [&](std::size_t index) {
        const std::string p = tracks > 0 ? "/" + std::to_string(1 + index % tracks) : path;
        return "GET " + p + " HTTP/1.0\r\nHost: " + host + "\r\n" + "User-Agent: icy_load/1\r\n" +
               (metadata ? "Icy-MetaData: 1\r\n" : "") + "\r\n";
    };

    std::vector<Listener> listeners(static_cast<std::size_t>(count));
    int failedConnects = 0;
    auto start = Clock::now();
    auto drop = [&](Listener& l, const std::string& why) {
        // The first reason and time stand.
        if (l.droppedAt != Clock::time_point{}) return;
        l.dropped = true;
        if (l.why.empty()) l.why = why;
        l.droppedAt = Clock::now();
    };
    auto errnoName = [](int err) {
        switch (err) {
            case ECONNRESET:
                return std::string("reset");
            case ECONNREFUSED:
                return std::string("refused");
            case ETIMEDOUT:
                return std::string("timed-out");
            case EPIPE:
                return std::string("broken-pipe");
            default:
                return "errno-" + std::to_string(err);
        }
    };
    // Connections are made without blocking, so that listeners already there keep reading
    // while a server with a short accept queue lets the others in.
    auto connectOne = [&](Listener& l) {
        l.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // A small receive buffer keeps the reading rate close to what reaches the listener.
        int buf = 32768;
        setsockopt(l.fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
        if (sources > 0) {
            const int k = static_cast<int>(&l - listeners.data()) % sources;
            sockaddr_in own{};
            own.sin_family = AF_INET;
            own.sin_addr.s_addr =
                htonl((127u << 24) | (1u << 16) | static_cast<std::uint32_t>((k / 250) << 8) |
                      static_cast<std::uint32_t>(k % 250 + 1));
            bind(l.fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
        }
        if (connect(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
            errno != EINPROGRESS) {
            ++failedConnects;
            drop(l, "connect-" + errnoName(errno));
            close(l.fd);
            l.fd = -1;
        }
    };
    // True once the connection is up and the request sent.
    auto finishConnect = [&](Listener& l) {
        pollfd p{l.fd, POLLOUT, 0};
        if (poll(&p, 1, 0) <= 0) return false;
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(l.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        const std::string request = requestFor(static_cast<std::size_t>(&l - listeners.data()));
        if (err != 0 || send(l.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                            static_cast<ssize_t>(request.size())) {
            ++failedConnects;
            drop(l, "connect-" + errnoName(err != 0 ? err : errno));
            close(l.fd);
            l.fd = -1;
            return false;
        }
        l.connected = true;
        return true;
    };
    std::size_t up = 0;

    // Listeners join a few at a time while those already there keep reading, as they would
    // on a real station; the measured time starts when all are there.
    std::size_t joined = 0;
    auto end = start + std::chrono::hours(1);
    auto last = start;
    std::vector<std::uint8_t> buffer(65536);
    while (Clock::now() < end) {
        for (int k = 0; k < 25 && joined < listeners.size(); ++k) connectOne(listeners[joined++]);
        if (up < listeners.size()) {
            std::size_t ready = 0;
            for (auto& l : listeners) {
                if (!l.connected && l.fd >= 0) finishConnect(l);
                if (l.connected || (l.fd < 0 && &l - listeners.data() < static_cast<long>(joined)))
                    ++ready;
            }
            up = ready;
            if (up == listeners.size()) {
                std::printf("all listeners connected\n");
                std::fflush(stdout);
                start = Clock::now();
                end = start + std::chrono::seconds(seconds);
                for (auto& l : listeners) l.audioBytesAtStart = l.audioBytes;
            }
        }
        // A server that lets a listener go is seen at once, not when the listener has read
        // the seconds of sound still in its buffers.
        std::vector<pollfd> watched;
        std::vector<Listener*> owners;
        for (auto& l : listeners)
            if (l.connected && !l.closed && l.droppedAt == Clock::time_point{}) {
                watched.push_back({l.fd, POLLRDHUP, 0});
                owners.push_back(&l);
            }
        if (!watched.empty() && poll(watched.data(), watched.size(), 0) > 0)
            for (std::size_t i = 0; i < watched.size(); ++i)
                if (watched[i].revents & (POLLRDHUP | POLLHUP | POLLERR))
                    drop(*owners[i], watched[i].revents & POLLERR ? "reset" : "closed-by-server");
        auto now = Clock::now();
        double dt = std::chrono::duration<double>(now - last).count();
        last = now;
        for (auto& l : listeners) {
            if (!l.connected || l.closed) continue;
            // Up to a quarter second of reading may be saved up, no more.
            l.allowance = std::min(l.allowance + rate * dt, rate / 4 + 4096);
            while (l.allowance >= 1) {
                std::size_t want =
                    std::min<std::size_t>(readSize, static_cast<std::size_t>(l.allowance));
                if (!l.headDone) want = 1;  // the head exactly, byte by byte
                ssize_t n = recv(l.fd, buffer.data(), want, 0);
                if (n > 0) {
                    l.allowance -= static_cast<double>(n);
                    consume(l, buffer.data(), static_cast<std::size_t>(n));
                    if (l.dropped) {
                        drop(l, l.why);
                        break;
                    }
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                l.closed = true;
                drop(l, n == 0 ? "closed-by-server" : errnoName(errno));
                break;
            }
        }
        struct timespec ts {
            0, tickMs * 1000 * 1000
        };
        nanosleep(&ts, nullptr);
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    long long audio = 0, frames = 0, bad = 0, blocks = 0, titled = 0, badBlocks = 0, dropped = 0;
    long long skipped = 0, silent = 0, headless = 0;
    std::map<std::string, int> reasons;
    std::map<int, int> bySecond;
    double firstDrop = 1e9, lastDrop = -1e9;
    for (auto& l : listeners) {
        if (l.fd >= 0) {
            // A server that gave up on a listener may have closed while data still waits in
            // the buffers: the hang-up shows at once.
            pollfd p{l.fd, POLLRDHUP, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                drop(l, "closed-by-server");
            checkFrames(l);
            close(l.fd);
        }
        if (l.dropped) {
            ++dropped;
            const double at = std::chrono::duration<double>(l.droppedAt - start).count();
            ++reasons[l.why.empty() ? "unknown" : l.why];
            // Dropped while joining counts at second -1.
            ++bySecond[at < 0 ? -1 : static_cast<int>(at)];
            firstDrop = std::min(firstDrop, at);
            lastDrop = std::max(lastDrop, at);
        }
        if (!l.dropped && l.audioBytes == 0) {
            ++silent;
            if (l.head.empty()) ++headless;
        }
        audio += l.audioBytes - l.audioBytesAtStart;
        frames += l.frames;
        bad += l.badFrames;
        blocks += l.blocks;
        titled += l.titledBlocks;
        badBlocks += l.badBlocks;
        skipped += l.resyncSkipped;
    }
    std::printf(
        "listeners=%d dropped=%lld silent=%lld headless=%lld connect_failures=%d seconds=%.1f "
        "audio_bytes=%lld "
        "rate_per_listener=%.0f frames=%lld bad_frames=%lld skipped_to_first_frame=%lld "
        "meta_blocks=%lld titled_blocks=%lld bad_blocks=%lld",
        count, dropped, silent, headless, failedConnects, elapsed, audio,
        audio / elapsed / std::max(1, count), frames, bad, skipped, blocks, titled, badBlocks);
    if (dropped > 0) {
        std::string why, when;
        for (const auto& [reason, n] : reasons)
            why += (why.empty() ? "" : ",") + reason + ":" + std::to_string(n);
        for (const auto& [second, n] : bySecond)
            when += (when.empty() ? "" : ",") + std::to_string(second) + ":" + std::to_string(n);
        std::printf(" first_drop=%.1f last_drop=%.1f drop_reasons=%s drops_by_second=%s", firstDrop,
                    lastDrop, why.c_str(), when.c_str());
    }
    std::printf("\n");
    return dropped == 0 && silent == 0 && bad == 0 && badBlocks == 0 ? 0 : 1;
}
