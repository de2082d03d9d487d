#include "platform/media/codec.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <thread>

#include "platform/media/media_test_util.h"
#include "platform/testing/fifo.h"
#include "platform/testing/test_support.h"

using namespace platform::media;
using testing_support::TempDir;

namespace {

const char* kTitle = "Say \"Hi\" \xC3\x86r\xC3\xB8 Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC";

struct FormatCase {
    Format format;
    const char* ext;
    const char* codec;
    int bitrate;     // 0: not checked
    double frameMs;  // one codec frame
};

class ExportRoundTrip : public testing::TestWithParam<FormatCase> {};

TEST_P(ExportRoundTrip, FfprobeReadsWhatWasWritten) {
    ASSERT_TRUE(testing_support::requireProgram("ffprobe"));
    const FormatCase& c = GetParam();
    if (c.format == Format::Wma) {
        ASSERT_TRUE(haveEncoder("wmav2")) << "this FFmpeg cannot write WMA";
    }
    TempDir dir;
    const long frames = 44100 * 3 + 1234;
    Samples pcm = media_test::testTone(frames);
    EncodeSettings s;
    s.format = c.format;
    s.bitrateKbps = c.bitrate;
    if (c.format == Format::Ogg) s.oggQuality = 5;
    s.tags = {{"title", kTitle},
              {"artist", "AC'DC \"Live\""},
              {"album", "M\xC3\xBCnchen"},
              {"date", "1999"},
              {"genre", "Rock"}};
    auto file = dir / (std::string("out") + c.ext);
    Encoder enc;
    ASSERT_EQ(enc.open(file.string(), s), 0);
    // Written in uneven pieces, as the controls feed it.
    for (long at = 0; at < frames;) {
        long n = std::min<long>(frames - at, 3001);
        ASSERT_EQ(enc.write(pcm.data() + at * 2, n), 0);
        at += n;
    }
    ASSERT_EQ(enc.finish(), 0);

    auto p = media_test::ffprobe(file);
    EXPECT_EQ(p["codec_name"], c.codec);
    EXPECT_EQ(p["sample_rate"], "44100");
    EXPECT_EQ(p["channels"], "2");
    double want = static_cast<double>(frames) / 44100.0;
    double got = std::stod(p.count("duration") && p["duration"] != "N/A" ? p["duration"]
                                                                         : p["format.duration"]);
    // MP3 reports its encoder delay as a start time inside the length.
    if (p.count("start_time") && p["start_time"] != "N/A") got -= std::stod(p["start_time"]);
    EXPECT_NEAR(got, want, c.frameMs / 1000.0) << c.ext;
    if (c.bitrate > 0) {
        std::string br =
            p["bit_rate"] != "N/A" && !p["bit_rate"].empty() ? p["bit_rate"] : p["format.bit_rate"];
        EXPECT_NEAR(std::stod(br), c.bitrate * 1000.0, c.bitrate * 100.0) << c.ext;
    }
    if (c.format != Format::Wav) {
        EXPECT_EQ(p["tag.title"], kTitle);
        EXPECT_EQ(p["tag.artist"], "AC'DC \"Live\"");
        EXPECT_EQ(p["tag.album"], "M\xC3\xBCnchen");
        EXPECT_EQ(p["tag.genre"], "Rock");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ExportRoundTrip,
    testing::Values(FormatCase{Format::Mp3, ".mp3", "mp3", 192, 1152 * 1000.0 / 44100},
                    FormatCase{Format::Aac, ".m4a", "aac", 128, 1024 * 1000.0 / 44100},
                    FormatCase{Format::Ogg, ".ogg", "vorbis", 0, 2048 * 1000.0 / 44100},
                    FormatCase{Format::Wma, ".wma", "wmav2", 128, 2048 * 1000.0 / 44100},
                    FormatCase{Format::Wav, ".wav", "pcm_s16le", 1411, 1}),
    [](const auto& info) { return std::string(info.param.ext + 1); });

TEST(Codec, WavExportIsBitExactAndDecodesBackBitExact) {
    TempDir dir;
    Samples pcm = media_test::testTone(44100 * 2 + 17, 3);
    EncodeSettings s;
    s.format = Format::Wav;
    Encoder enc;
    ASSERT_EQ(enc.open((dir / "a.wav").string(), s), 0);
    ASSERT_EQ(enc.write(pcm.data(), static_cast<long>(pcm.size() / 2)), 0);
    ASSERT_EQ(enc.finish(), 0);
    std::string bytes = testing_support::readFile(dir / "a.wav");
    auto pos = bytes.find("data");
    ASSERT_NE(pos, std::string::npos);
    std::string body = bytes.substr(pos + 8);
    ASSERT_EQ(body.size(), pcm.size() * 2);
    EXPECT_EQ(0, std::memcmp(body.data(), pcm.data(), body.size()));

    Samples back;
    ASSERT_EQ(decodeFile((dir / "a.wav").string(), back), 0);
    EXPECT_EQ(back, pcm);

    // A seek lands on the exact frame of a PCM file.
    Decoder dec;
    ASSERT_EQ(dec.open((dir / "a.wav").string()), 0);
    ASSERT_TRUE(dec.seekMs(1000));
    Samples part;
    ASSERT_EQ(dec.read(part, 100), 100);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), pcm.begin() + 44100 * 2));
}

TEST(Codec, DecodesOtherRatesAndLayoutsToWorkingPcm) {
    TempDir dir;
    Samples mono(22050);
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.05));
    media_test::writeWav(dir / "mono.wav", mono, 22050, 1);
    Samples out;
    ASSERT_EQ(decodeFile((dir / "mono.wav").string(), out), 0);
    // One second of 22050 Hz mono becomes one second of 44100 Hz stereo.
    EXPECT_NEAR(static_cast<double>(out.size()) / 2, 44100.0, 64);
    EXPECT_EQ(out[20000], out[20001]);
}

// The descriptor through which this process has `file` open; -1 when none.
int openDescriptorOf(const std::filesystem::path& file) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const auto target = std::filesystem::read_symlink(e.path(), ec);
        if (!ec && target == file) return std::stoi(e.path().filename().string());
    }
    return -1;
}

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif

// From now on, every read(2) of the calling thread on `fd` fails with EIO, as a disk whose
// sectors went bad under an open file answers. Other threads and descriptors read on.
bool failReadsOn(int fd) {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_read, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(fd), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

// A local file that breaks part way through the reading: a file cut shorter simply ends
// there, as a damaged tail does; a read the disk refuses is an error, never a shorter sound
// passed off as the whole. Either way what was read before the break comes out first.
TEST(Codec, ALocalFileThatBreaksMidReadEndsOrFailsAsItBroke) {
    TempDir dir;
    const Samples tone = media_test::testTone(44100 * 2);
    const long head = 4410;  // well inside the reader's first buffer
    enum class Break { None, CutShort, Unreadable };
    struct Case {
        const char* name;
        Break breaks;
        long last;  // the final read's answer
        bool whole;
    } cases[] = {{"whole", Break::None, 0, true},
                 {"cut short under the reader", Break::CutShort, 0, false},
                 {"unreadable under the reader", Break::Unreadable, err::InvalidFile, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / (std::string(c.name) + ".wav");
        media_test::writeWav(file, tone);
        Decoder dec;
        ASSERT_EQ(dec.open(file.string()), 0);
        Samples out;
        ASSERT_EQ(dec.read(out, head), head);
        long last = 1;
        bool broken = true;
        // The reads run on a thread of their own: a failure put on it goes with it.
        std::thread reader([&] {
            if (c.breaks == Break::CutShort) std::filesystem::resize_file(file, 100000);
            if (c.breaks == Break::Unreadable) {
                const int fd = openDescriptorOf(file);
                broken = fd >= 0 && failReadsOn(fd);
            }
            while ((last = dec.read(out, 44100)) > 0) {
            }
        });
        reader.join();
        ASSERT_TRUE(broken) << "no read failure could be set up";
        EXPECT_EQ(last, c.last);
        const std::size_t got = out.size();
        if (c.whole) {
            EXPECT_EQ(out, tone);
        } else {
            EXPECT_LT(got, tone.size());
            EXPECT_GE(got, static_cast<std::size_t>(head) * kChannels);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), tone.begin()));
        }
    }
}

TEST(Codec, RefusesWhatIsNotSound) {
    TempDir dir;
    testing_support::writeFile(dir / "junk.mp3", std::string(5000, 'x'));
    testing_support::writeFile(dir / "empty.wav", "");
    Decoder dec;
    EXPECT_EQ(dec.open((dir / "junk.mp3").string()), err::InvalidFile);
    EXPECT_EQ(dec.open((dir / "empty.wav").string()), err::InvalidFile);
    EXPECT_EQ(dec.open((dir / "missing.mp3").string()), err::InvalidFile);
    // Names are file names, never FFmpeg protocols.
    EXPECT_EQ(dec.open("concat:" + (dir / "junk.mp3").string()), err::InvalidFile);
    EXPECT_EQ(dec.open("http://127.0.0.1:9/x.mp3"), err::InvalidFile);
    EXPECT_LT(probeDurationMs((dir / "junk.mp3").string()), 0);

    // A target that cannot be created is refused and leaves nothing behind.
    Encoder enc;
    EncodeSettings s;
    EXPECT_EQ(enc.open((dir / "no" / "such" / "x.wav").string(), s), err::FileCreation);
}

TEST(Codec, UnfinishedExportLeavesNoFile) {
    TempDir dir;
    auto file = dir / "half.mp3";
    {
        Encoder enc;
        EncodeSettings s;
        s.format = Format::Mp3;
        ASSERT_EQ(enc.open(file.string(), s), 0);
        Samples pcm = media_test::testTone(4410);
        ASSERT_EQ(enc.write(pcm.data(), 4410), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A disk that fills while the file is finished: the finish fails, the encoder takes no more
// sound, nothing is written twice and the cut-off file goes. The disk has room for a
// file's head only, and a second of sound stays in the output buffer until the finish, so
// that is where the disk is found full.
TEST(Codec, AFinishOnAFullDiskFailsAndLeavesNoFile) {
    ASSERT_TRUE(haveEncoder("wmav2") && haveEncoder("libmp3lame"));
    struct Case {
        Format format;
        const char* ext;
    } cases[] = {{Format::Mp3, ".mp3"},
                 {Format::Aac, ".m4a"},
                 {Format::Ogg, ".ogg"},
                 {Format::Wma, ".wma"},
                 {Format::AcmWav, ".wav"}};
    const Samples pcm = media_test::testTone(44100);
    media_test::FullDisk disk(4096);
    for (const auto& c : cases) {
        const auto file = disk.dir() / (std::string("out") + c.ext);
        {
            EncodeSettings s;
            s.format = c.format;
            s.acmCodec = "libmp3lame";
            Encoder enc;
            ASSERT_EQ(enc.open(file.string(), s), 0) << c.ext;
            ASSERT_EQ(enc.write(pcm.data(), 44100), 0) << c.ext;
            EXPECT_LT(enc.finish(), 0) << c.ext;
            EXPECT_EQ(enc.write(pcm.data(), 100), err::NoSound) << c.ext;
            EXPECT_EQ(enc.finish(), err::NoSound) << c.ext;
        }
        EXPECT_FALSE(std::filesystem::exists(file)) << c.ext;
    }
}

// Pipes named like a song or a picture are refused before they are opened: opening one
// would wait for a writer that never comes.
TEST(Codec, PipesAreRefusedWithoutWaiting) {
    TempDir dir;
    testing_support::Fifo song(dir / "x.mp3");
    testing_support::Fifo cover(dir / "cover.jpg");
    Decoder dec;
    EXPECT_EQ(dec.open(song.path().string()), err::InvalidFile);
    EXPECT_EQ(probeDurationMs(song.path().string()), probeDurationMs((dir / "none.mp3").string()));
    EXPECT_TRUE(embeddedPicture(song.path().string()).empty());
    Samples pcm;
    EXPECT_NE(decodeFile(song.path().string(), pcm), 0);
    // An export whose cover is a pipe is written without a cover.
    EncodeSettings s;
    s.format = Format::Mp3;
    s.coverArtPath = cover.path().string();
    Encoder enc;
    ASSERT_EQ(enc.open((dir / "out.mp3").string(), s), 0);
    const Samples tone = media_test::testTone(4410);
    ASSERT_EQ(enc.write(tone.data(), 4410), 0);
    EXPECT_EQ(enc.finish(), 0);
    EXPECT_FALSE(song.readerWaited());
    EXPECT_FALSE(cover.readerWaited());
}

TEST(Codec, AcmListOffersWorkingEncoders) {
    TempDir dir;
    ASSERT_FALSE(acmCodecs().empty());
    for (const auto& c : acmCodecs()) {
        EncodeSettings s;
        s.format = Format::AcmWav;
        s.acmCodec = c.encoder;
        s.sampleRate = c.formats.back().first;
        s.channels = c.formats.back().second;
        Encoder enc;
        auto file = dir / (c.encoder + ".wav");
        ASSERT_EQ(enc.open(file.string(), s), 0) << c.name;
        Samples pcm = media_test::testTone(8000);
        ASSERT_EQ(enc.write(pcm.data(), 8000), 0);
        ASSERT_EQ(enc.finish(), 0) << c.name;
        Samples back;
        EXPECT_EQ(decodeFile(file.string(), back), 0) << c.name;
        EXPECT_GT(back.size(), 7000u) << c.name;
    }
}

}  // namespace

namespace {

TEST(Codec, WavKeepsTheChosenRateChannelsAndBits) {
    ASSERT_TRUE(testing_support::requireProgram("ffprobe"));
    TempDir dir;
    EncodeSettings s;
    s.format = Format::Wav;
    s.sampleRate = 22050;
    s.channels = 1;
    s.bits = 8;
    Encoder enc;
    ASSERT_EQ(enc.open((dir / "small.wav").string(), s), 0);
    Samples pcm = media_test::testTone(44100);
    ASSERT_EQ(enc.write(pcm.data(), 44100), 0);
    ASSERT_EQ(enc.finish(), 0);
    auto p = media_test::ffprobe(dir / "small.wav");
    EXPECT_EQ(p["codec_name"], "pcm_u8");
    EXPECT_EQ(p["sample_rate"], "22050");
    EXPECT_EQ(p["channels"], "1");
    EXPECT_NEAR(std::stod(p["duration"]), 1.0, 0.01);
}

}  // namespace
