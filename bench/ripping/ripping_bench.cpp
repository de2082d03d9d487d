// Times a rip of a three-track disc image through the recorder control, the way the rip
// panel drives it (one track after the other, each started when the last one stopped),
// against cd-paranoia reading the same image: to WAV, and to MP3 at 320 kbit/s with
// cd-paranoia's output piped into ffmpeg. Prints both times and their ratio.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "main/ripping/rip_rules.h"
#include "platform/media/cd.h"
#include "platform/media/recorder.h"
#include "platform/testing/test_support.h"

using namespace platform::media;
namespace fsys = std::filesystem;

namespace {

// Shared by the image and all the rip loops, so that they agree on the tracks. makeImage writes a
// literal 0 before the track number in the cue sheet, which gives two digits only up to track 9.
constexpr int kTracks = 3;

// Builds disc.bin by appending the raw samples of one track after the other, and a cue sheet that
// says where each track starts. Returns the path of the cue sheet; if ffmpeg fails, the whole
// program ends with code 1.
fsys::path makeImage(const fsys::path& dir, int seconds) {
    // The cue sheet names disc.bin without a directory, so the two files have to stay side by
    // side.
    std::string cue = "PERFORMER \"Bench\"\nTITLE \"Bench Album\"\nFILE \"disc.bin\" BINARY\n";
    std::ofstream bin(dir / "disc.bin", std::ios::binary);
    for (int t = 1; t <= kTracks; ++t) {
        const fsys::path raw = dir / "t.raw";
        // The tracks are tones of 220, 440 and 660 Hz with a little noise, so each one has
        // different content.
        const std::string expr = "sin(" + std::to_string(220 * t) + "*2*PI*t)*0.4+random(" +
                                 std::to_string(t) + ")*0.05";
        // Headerless 16-bit little-endian stereo at 44100 Hz is the sample layout of an audio CD.
        // One second is 176400 bytes, exactly 75 sectors of 2352 bytes, so whole seconds keep each
        // track start on a sector boundary.
        auto r = testing_support::run(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "aevalsrc=" + expr + "|" + expr + ":s=44100:d=" + std::to_string(seconds), "-f",
             "s16le", raw.string()});
        if (r.exitCode != 0) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
            std::exit(1);
        }
        std::ifstream in(raw, std::ios::binary);
        bin << in.rdbuf();
        // Tracks lie back to back, so a start is the total length of those before it. With 120 s
        // tracks, track 3 starts at 240 s and is written as 04:00:00; the last field counts frames
        // and stays 00 because lengths are whole seconds.
        const int start = (t - 1) * seconds;
        char index[64];
        std::snprintf(index, sizeof index, "    INDEX 01 %02d:%02d:00\n", start / 60, start % 60);
        cue += "  TRACK 0" + std::to_string(t) + " AUDIO\n    TITLE \"Track " + std::to_string(t) +
               "\"\n" + index;
    }
    // The temporary stream is closed at the end of this statement, so the cue sheet is fully
    // written before its path is returned.
    std::ofstream(dir / "disc.cue") << cue;
    return dir / "disc.cue";
}

// The whole disc through the recorder, one track at a time as the rip panel asks for them.
double ripOurs(SoundRecorder& rec, int drive, int format, const fsys::path& out) {
    QElapsedTimer t;
    t.start();
    for (int track = 1; track <= kTracks; ++track) {
        bool stopped = false;
        int completed = 0;
        // Connected before the rip is started, so that the stop signal cannot be missed. The third
        // argument of the signal is kept as the success flag tested below.
        auto c = QObject::connect(&rec, &SoundRecorder::CdRippingStopped, [&](int, int, int ok) {
            stopped = true;
            completed = ok;
        });
        if (format == ripping::FormatMp3) {
            // The format is set for each track because main uses the same recorder for the WAV and
            // the MP3 rounds.
            rec.ExportFormat = ExportMp3;
            rec.Mp3EncodeMode = 3;
            rec.Mp3EncoderSwitches = ripping::Mp3Switches(
                320, ripping::WithDefaults({"Bench", "Track", "Bench Album", "Other", "2007"}));
        } else {
            rec.ExportFormat = ExportWav;
        }
        const auto file = out / ("track" + std::to_string(track) +
                                 (format == ripping::FormatMp3 ? ".mp3" : ".wav"));
        rec.CdRipTrack(drive, track, QString::fromStdString(file.string()));
        while (!stopped) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The handler refers to stopped and completed, which end with this pass of the loop, so it
        // must be disconnected here. Otherwise the next track's signal would also call the old
        // handler and write to dead variables.
        QObject::disconnect(c);
        if (!completed) {
            std::fprintf(stderr, "track %d was not ripped (error %d)\n", track,
                         rec.LastErrorCode());
            std::exit(1);
        }
    }
    // Waiting inside the timed span counts work the recorder finishes after its last stop signal.
    rec.waitIdle();
    return t.elapsed() / 1000.0;
}

// `verify` keeps cd-paranoia's re-reading and comparing; without it (-Z) it reads straight
// through, as the recorder reads an image (a real drive goes through paranoia there too).
double ripPeerWav(const fsys::path& cue, const fsys::path& out, bool verify) {
    QElapsedTimer t;
    t.start();
    for (int track = 1; track <= kTracks; ++track) {
        // One cd-paranoia process is started per track, with the cue sheet given in place of a
        // drive.
        std::vector<std::string> argv{"cd-paranoia", "-q", "-d", cue.string()};
        if (!verify) argv.push_back("-Z");
        argv.insert(argv.end(), {"-w", std::to_string(track),
                                 (out / ("track" + std::to_string(track) + ".wav")).string()});
        auto r = testing_support::run(argv);
        if (r.exitCode != 0) {
            std::fprintf(stderr, "cd-paranoia failed: %s\n", r.err.c_str());
            std::exit(1);
        }
    }
    return t.elapsed() / 1000.0;
}

// Runs cd-paranoia and ffmpeg at the same time for each track, joined by a pipe, so reading and
// encoding overlap. The reader gets no -Z here, so its checking stays on, as in the WAV run with
// verify set.
double ripPeerMp3(const fsys::path& cue, const fsys::path& out) {
    QElapsedTimer t;
    t.start();
    for (int track = 1; track <= kTracks; ++track) {
        QProcess reader, encoder;
        // The pipe has to be set up before either process starts.
        reader.setStandardOutputProcess(&encoder);
        reader.setStandardErrorFile(QProcess::nullDevice());
        const QString file =
            QString::fromStdString((out / ("track" + std::to_string(track) + ".mp3")).string());
        // Raw samples carry no header, so ffmpeg must be told the sample format, rate and channel
        // count ahead of the input.
        encoder.start("ffmpeg", {"-v",
                                 "error",
                                 "-y",
                                 "-f",
                                 "s16le",
                                 "-ar",
                                 "44100",
                                 "-ac",
                                 "2",
                                 "-i",
                                 "-",
                                 "-c:a",
                                 "libmp3lame",
                                 "-b:a",
                                 "320k",
                                 "-metadata",
                                 "artist=Bench",
                                 "-metadata",
                                 "album=Bench Album",
                                 file});
        reader.start("cd-paranoia", {"-q", "-d", QString::fromStdString(cue.string()), "-r",
                                     QString::number(track), "-"});
        reader.waitForFinished(-1);
        // ffmpeg completes the MP3 only when its input ends, so the reader is waited for first and
        // the encoder after it.
        encoder.closeWriteChannel();
        encoder.waitForFinished(-1);
        // Either end of the pipe can fail on its own, so both exit codes are checked.
        if (reader.exitCode() != 0 || encoder.exitCode() != 0) {
            std::fprintf(stderr, "cd-paranoia | ffmpeg failed\n");
            std::exit(1);
        }
    }
    return t.elapsed() / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("MELLOWIN_AUDIO", "null");
    QCoreApplication app(argc, argv);
    // Text that is no number gives 0 from atoi and is raised to 1, so there is always some sound
    // to rip and at least one round to time.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    testing_support::TempDir dir;
    std::printf("making a disc image of %d tracks of %d s...\n", kTracks, seconds);
    const fsys::path cue = makeImage(dir.path(), seconds);
    // Set before cdDrives is called, so that the image is already named when the drives are
    // listed. The last entry of that list is then used: with two entries, drive is 1.
    qputenv("MELLOWIN_CD_IMAGES", QByteArray::fromStdString(cue.string()));
    const int drive = static_cast<int>(cdDrives().size()) - 1;
    SoundRecorder rec;
    for (const char* d : {"ours", "peer"}) fsys::create_directories(dir / d);

    // Best of a few rounds each, so that a cold cache or a busy moment does not decide.
    auto best = [&](auto fn) {
        // Starts above any real time, so the first round always replaces it. Rounds of 2.1, 1.8
        // and 1.9 s give 1.8.
        double b = 1e9;
        for (int i = 0; i < rounds; ++i) b = std::min(b, fn());
        return b;
    };
    const double oursWav =
        best([&] { return ripOurs(rec, drive, ripping::FormatWav, dir / "ours"); });
    const double peerWav = best([&] { return ripPeerWav(cue, dir / "peer", true); });
    // Both cd-paranoia runs and every round write to the same file names, so the directories do
    // not grow with the number of rounds.
    const double peerWavZ = best([&] { return ripPeerWav(cue, dir / "peer", false); });
    std::printf("WAV: recorder control %.3f s   cd-paranoia %.3f s   ratio %.3f (goal <= 1.2)\n",
                oursWav, peerWav, oursWav / peerWav);
    std::printf("WAV: recorder control %.3f s   cd-paranoia -Z %.3f s   ratio %.3f\n", oursWav,
                peerWavZ, oursWav / peerWavZ);
    const double oursMp3 =
        best([&] { return ripOurs(rec, drive, ripping::FormatMp3, dir / "ours"); });
    const double peerMp3 = best([&] { return ripPeerMp3(cue, dir / "peer"); });
    std::printf(
        "MP3: recorder control %.3f s   cd-paranoia | ffmpeg %.3f s   ratio %.3f (goal <= 1.0)\n",
        oursMp3, peerMp3, oursMp3 / peerMp3);
    // The goals are only printed; a ratio above them does not change the exit code.
    return 0;
}
