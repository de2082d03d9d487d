#include "common/jpeg_saving.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <sys/stat.h>
#include <utime.h>

#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"

namespace {

using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::writeFile;

struct Rgb {
    int width = 0, height = 0;
    std::string pixels;  // top row first, R G B
};

Rgb parsePpm(const std::string& bytes) {
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    Rgb out;
    in >> magic >> out.width >> out.height >> maxval;
    in.get();
    EXPECT_EQ(magic, "P6");
    out.pixels.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(out.pixels.size(), static_cast<size_t>(out.width * out.height * 3));
    return out;
}

Rgb decode(const std::filesystem::path& jpeg) {
    auto r = run({"djpeg", "-pnm", jpeg.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return parsePpm(r.out);
}

// An odd-sized picture whose rows need padding: its top 16 rows (one block row, so the
// edge does not blur under colour subsampling) reddish, the rest
// bluish, with a gradient across, so a flipped or skewed save shows.
struct Bitmap {
    int width = 37, height = 23;
    int stride = (37 * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> bits;
    Rgb upright;

    Bitmap() {
        bits.assign(static_cast<size_t>(stride * height), 0xAB);  // padding holds junk
        upright.width = width;
        upright.height = height;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t r = y < 16 ? 220 : 30;
                std::uint8_t g = static_cast<std::uint8_t>(x * 255 / (width - 1));
                std::uint8_t b = y < 16 ? 40 : 200;
                upright.pixels +=
                    {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
                // The bitmap keeps the top row last in memory, in blue-green-red order.
                std::uint8_t* p = &bits[static_cast<size_t>((height - 1 - y) * stride + x * 3)];
                p[0] = b, p[1] = g, p[2] = r;
            }
        }
    }
    platform::jpeg::BottomUpBgrView view() const { return {width, height, bits.data(), stride}; }
    // The accessors a bitmap section has.
    int Width() const { return width; }
    int Height() const { return height; }
    int BytesPerScanLine() const { return stride; }
    const void* DIBSectionBitsPtr() const { return bits.data(); }
};

class JpegSavingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::requireProgram("djpeg"));
        ASSERT_TRUE(testing_support::requireProgram("cjpeg"));
        setenv("MELLOWIN_DRIVES", ("E:=" + dir_.path().string()).c_str(), 1);
        platform::fs::DriveMap::reload();
    }
    void TearDown() override {
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }
    TempDir dir_;
    Bitmap bitmap_;
};

}  // namespace

TEST_F(JpegSavingTest, OddWidthSavesUprightWithoutSkewAtTheGivenQuality) {
    ASSERT_NE((bitmap_.width * 3) % 4, 0);
    ASSERT_TRUE(mIntelJPEGLibrary::SaveJPG(bitmap_, QStringLiteral("E:\\cover.jpg"), 90));
    Rgb ours = decode(dir_ / "cover.jpg");
    ASSERT_EQ(ours.width, bitmap_.width);
    ASSERT_EQ(ours.height, bitmap_.height);

    long total = 0;
    int worst = 0;
    for (size_t i = 0; i < ours.pixels.size(); ++i) {
        int d = std::abs(static_cast<unsigned char>(ours.pixels[i]) -
                         static_cast<unsigned char>(bitmap_.upright.pixels[i]));
        total += d;
        worst = std::max(worst, d);
    }
    EXPECT_LT(static_cast<double>(total) / ours.pixels.size(), 4.0);
    EXPECT_LT(worst, 60);

    // cjpeg at quality 90 from the same upright picture decodes to the very same pixels.
    writeFile(dir_ / "upright.ppm", "P6\n37 23\n255\n" + bitmap_.upright.pixels);
    auto r = run({"cjpeg", "-quality", "90", "-outfile", (dir_ / "peer.jpg").string(),
                  (dir_ / "upright.ppm").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(decode(dir_ / "peer.jpg").pixels == ours.pixels);
}

TEST_F(JpegSavingTest, ANewFileGetsDefaultPermissionsAndTheCurrentTime) {
    auto before = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2);
    ASSERT_TRUE(mIntelJPEGLibrary::SaveJPG(bitmap_.view(), QStringLiteral("E:\\new.jpg"), 90));
    EXPECT_GE(std::filesystem::last_write_time(dir_ / "new.jpg"), before);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "new.jpg").c_str(), &st), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(JpegSavingTest, ReplacingKeepsTheOldFilesTimesAndPermissions) {
    auto file = dir_ / "Cover.JPG";
    writeFile(file, "old picture");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    struct utimbuf old {
        1000000000, 1100000000
    };
    ASSERT_EQ(::utime(file.c_str(), &old), 0);

    // The iPod's file system ignores case, so another spelling names the same file.
    ASSERT_TRUE(mIntelJPEGLibrary::SaveJPG(bitmap_.view(), QStringLiteral("E:\\cover.jpg"), 90));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(st.st_mtime, 1100000000);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(decode(file).width, bitmap_.width);
}

TEST_F(JpegSavingTest, FailuresLoseNothing) {
    writeFile(dir_ / "keep.jpg", "old picture");
    platform::jpeg::BottomUpBgrView broken = bitmap_.view();
    broken.bytesPerScanLine = bitmap_.width * 3 - 1;
    EXPECT_FALSE(mIntelJPEGLibrary::SaveJPG(broken, QStringLiteral("E:\\keep.jpg"), 90));
    broken = bitmap_.view();
    broken.bits = nullptr;
    EXPECT_FALSE(mIntelJPEGLibrary::SaveJPG(broken, QStringLiteral("E:\\keep.jpg"), 90));
    EXPECT_EQ(readFile(dir_ / "keep.jpg"), "old picture");

    // A folder that does not exist, and a drive that is not there.
    EXPECT_FALSE(mIntelJPEGLibrary::SaveJPG(bitmap_.view(), QStringLiteral("E:\\none\\a.jpg"), 90));
    EXPECT_FALSE(mIntelJPEGLibrary::SaveJPG(bitmap_.view(), QStringLiteral("Q:\\a.jpg"), 90));

    // A name taken by a folder cannot be replaced: that reaches the caller.
    std::filesystem::create_directory(dir_ / "taken.jpg");
    EXPECT_THROW(mIntelJPEGLibrary::SaveJPG(bitmap_.view(), QStringLiteral("E:\\taken.jpg"), 90),
                 platform::errors::Error);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
}
