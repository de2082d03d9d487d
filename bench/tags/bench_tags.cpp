// Reads the tags of many files (10,000 by default) the suite's ways and with TagLib's own
// FileRef on the same files, and prints the times side by side.
//   bench_tags [files=10000] [rounds=3]
// The files are copies of the tagged fixtures (MP3 in every ID3 flavour and M4A), made in
// a private temp folder and removed afterwards. Each figure is the best of its rounds, with
// the files in the page cache.
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio-info/clsAudioFile.h"
#include "audio-info/mdlID3.h"
#include "platform/fs/fs.h"
#include "platform/tags/bstr.h"
#include "platform/tags/library.h"
#include "platform/tags/names.h"
#include "platform/tags/text.h"
#include "tag-input/tagwell.h"

namespace fs = std::filesystem;

namespace {

std::size_t gSink = 0;  // printed at the end, so that no read can be left out

double bestOf(int rounds, const std::function<void()>& pass) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        pass();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const fs::path fixtures = fs::path(MLW_SOURCE_DIR) / "audio-info/fixtures";
    std::vector<fs::path> sources;
    for (const auto& e : fs::directory_iterator(fixtures)) {
        const auto ext = e.path().extension();
        if (ext == ".mp3" || ext == ".m4a") sources.push_back(e.path());
    }
    std::sort(sources.begin(), sources.end());
    if (sources.empty()) {
        std::fprintf(stderr, "no fixtures in %s\n", fixtures.c_str());
        return 1;
    }

    const fs::path dir =
        platform::fs::tempFolderNative() / ("bench-tags-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        const fs::path& src = sources[i % sources.size()];
        const fs::path dst = dir / (std::to_string(i) + "-" + src.filename().string());
        fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
        files.push_back(dst.string());
    }
    std::printf("%d files (%zu fixtures repeated), best of %d rounds\n", count, sources.size(),
                rounds);

    // TagLib alone: the fields the suite asks, plus the length.
    const double taglib = bestOf(rounds, [&] {
        for (const auto& f : files) {
            TagLib::FileRef ref(f.c_str());
            if (ref.isNull() || !ref.tag()) continue;
            const TagLib::Tag* t = ref.tag();
            gSink += t->title().size() + t->artist().size() + t->album().size() +
                     t->genre().size() + t->track() + t->year();
            if (ref.audioProperties()) gSink += ref.audioProperties()->lengthInMilliseconds();
        }
    });

    // Tagwell, asked field by field as clsInputDLLWrapper asks it.
    auto lib = platform::tags::SharedLibrary::open(platform::tags::kTagwellLibrary);
    auto info = reinterpret_cast<tagwell::GetFileInfoFn>(lib.symbol("GetFileInfo"));
    if (!info) {
        std::fprintf(stderr, "Tagwell not found\n");
        return 1;
    }
    const double tagwellDirect = bestOf(rounds, [&] {
        for (const auto& f : files) {
            for (const char* field :
                 {"Title", "Artist", "Album", "Genre", "Track", "Length", "Bitrate", "Year"}) {
                char buffer[tagwell::kFieldBufferSize] = {};
                std::strcpy(buffer, field);
                platform::tags::Bstr answer = info(f.c_str(), buffer);
                gSink += platform::tags::bstrByteLength(answer);
                platform::tags::bstrFree(answer);
            }
        }
    });

    std::vector<QString> qfiles;
    for (const auto& f : files) qfiles.push_back(QString::fromStdString(f));
    const double audioFile = bestOf(rounds, [&] {
        for (const auto& f : qfiles) {
            clsAudioFile a;
            a.LoadInfo(f);
            gSink += a.title.size() + a.Length;
        }
    });

    const double id3 = bestOf(rounds, [&] {
        for (const auto& f : qfiles) {
            if (!f.endsWith(u".mp3")) continue;
            mdlID3::TagRecord r;
            try {
                mdlID3::ReadID3v2(f, r);
            } catch (const mdlID3::ID3Error&) {
                // A damaged tag costs its time like any other; the old tag is tried next.
            }
            if (r.title.isEmpty()) mdlID3::ReadID3v1(f, r);
            gSink += r.title.size();
        }
    });

    auto genie = platform::tags::SharedLibrary::open(platform::tags::kAudioGenieLibrary);
    auto analyse =
        reinterpret_cast<std::int16_t (*)(const char16_t*)>(genie.symbol("AUDIOAnalyzeFile"));
    auto title = reinterpret_cast<platform::tags::Bstr (*)()>(genie.symbol("GetAUDIOTitle"));
    auto album = reinterpret_cast<platform::tags::Bstr (*)()>(genie.symbol("GetAUDIOAlbum"));
    std::vector<std::u16string> wfiles;
    for (const auto& f : files) wfiles.push_back(platform::tags::utf8ToUtf16(f));
    const double tagLibrary = bestOf(rounds, [&] {
        for (const auto& f : wfiles) {
            gSink += analyse(f.c_str());
            for (auto get : {title, album}) {
                platform::tags::Bstr s = get();
                gSink += platform::tags::bstrLength(s);
                platform::tags::bstrFree(s);
            }
        }
    });

    fs::remove_all(dir);
    auto row = [&](const char* name, double seconds) {
        std::printf("%-44s %8.3f s  %7.1f us/file  %5.2fx TagLib\n", name, seconds,
                    seconds / count * 1e6, seconds / taglib);
    };
    row("TagLib FileRef (tags and length)", taglib);
    row("Tagwell GetFileInfo, 8 fields a file", tagwellDirect);
    row("clsAudioFile.LoadInfo through Tagwell", audioFile);
    row("ID3 reader (MP3 files only, no length)", id3);
    row("tag library: analyse, title, album", tagLibrary);
    std::printf("(checksum %zu)\n", gSink);
    return 0;
}
