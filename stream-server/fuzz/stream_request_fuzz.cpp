// Any bytes a client may send as its request head: the reader must neither crash nor read
// past its buffers, and whatever path comes out must not lead outside the web folder. The
// same bytes also go through the other readers of outside data: the settings scanner and
// the clock that reads MP3 frame headers.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "stream-server/client_session.h"
#include "stream-server/mp3_clock.h"
#include "stream-server/paths.h"
#include "stream-server/station_files.h"
#include "stream-server/stream_config.h"
#include "stream-server/stream_request.h"

namespace {
std::filesystem::path gWebRoot;
std::filesystem::path gScratch;

void writeFile(const std::filesystem::path& p, const char* text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/brindle-fuzz-XXXXXX";
    std::filesystem::path root = ::mkdtemp(tmpl);
    gScratch = root;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(gScratch, ec);
    });
    gWebRoot = std::filesystem::canonical(root) / "web";
    writeFile(gWebRoot / "index.htm", "<%=OUTPUTPLAYLIST()%>");
    writeFile(gWebRoot / "sub/page.htm", "page");
    writeFile(root / "secret.txt", "secret");
    writeFile(root / "web2/sibling.htm", "sibling");
    std::filesystem::create_directory_symlink(root, gWebRoot / "up");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    brindle::StreamRequest request;
    brindle::MemoryLineSource source(bytes);
    request.readFrom(source);

    const std::string& path = request.find("GET-STRING");
    brindle::trackNumberOf(path);
    brindle::textToInt(request.find("ICY-METADATA"));
    brindle::metadataBlock(request.find("USER-AGENT"));
    static const auto web = brindle::StationFolder::open(gWebRoot);
    // Whatever the path, what is opened is a file of the web folder.
    const auto inside = [](const brindle::WebFile& file) {
        const auto real =
            std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.fd()));
        auto rel = real.lexically_relative(gWebRoot);
        if (rel.empty() || *rel.begin() == "..") std::abort();
    };
    if (auto file = brindle::resolveWebPath(*web, path)) inside(*file);
    // The raw bytes as a path too, without the reader's upper-casing in between.
    if (auto file = brindle::resolveWebPath(*web, bytes)) inside(*file);

    brindle::StreamConfig config;
    config.scan(bytes);
    brindle::Mp3Clock clock;
    double seconds = clock.feed(data, size / 2);
    seconds += clock.feed(data + size / 2, size - size / 2);
    if (seconds < 0) std::abort();
    return 0;
}
