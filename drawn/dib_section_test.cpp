/*
 * Checks the bitmap's memory layout, its drawing and its resampling against values worked out by
 * hand. Two helpers turn small tables of numbers into the blue bytes of a bitmap and back, so the
 * resampling cases read as plain grids. They address the bytes through DIBSectionBitsPtr and
 * BytesPerScanLine, so table row 0 is the first stored row, which is the bottom of the picture.
 * The drawing cases go through QImage instead and count rows from the top.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drawn/dib_section.h"
#include "platform/testing/pictures.h"

namespace gdi = platform::gdi;

namespace {

// A DIB whose blue byte of stored row r, pixel x is values[r][x], other bytes 0.
std::unique_ptr<cDIBSection> fromBlue(const std::vector<std::vector<int>>& values) {
    auto dib = std::make_unique<cDIBSection>();
    // The first row sets the width, so the table needs at least one row and none longer than the
    // first.
    EXPECT_TRUE(dib->Create(int(values[0].size()), int(values.size())));
    for (std::size_t r = 0; r < values.size(); ++r)
        for (std::size_t x = 0; x < values[r].size(); ++x)
            dib->DIBSectionBitsPtr()[r * dib->BytesPerScanLine() + 3 * x] =
                std::uint8_t(values[r][x]);
    return dib;
}

// The reverse of fromBlue: reads the blue bytes in stored order and leaves out green, red and
// padding.
std::vector<std::vector<int>> blueOf(const cDIBSection& dib) {
    std::vector<std::vector<int>> out(std::size_t(dib.Height()));
    for (int r = 0; r < dib.Height(); ++r)
        for (int x = 0; x < dib.Width(); ++x)
            out[std::size_t(r)].push_back(
                dib.DIBSectionBitsPtr()[r * dib.BytesPerScanLine() + 3 * x]);
    return out;
}

}  // namespace

TEST(DibSection, RowsArePaddedToFourBytes) {
    // Widths 4 and 100 fill their rows exactly; 1, 3 and 5 need 3, 9 and 15 bytes and are padded
    // to 4, 12 and 16.
    const std::pair<int, int> cases[] = {{1, 4}, {4, 12}, {5, 16}, {100, 300}, {3, 12}};
    for (auto [width, stride] : cases) {
        cDIBSection dib;
        ASSERT_TRUE(dib.Create(width, 2));
        EXPECT_EQ(dib.BytesPerScanLine(), stride) << width;
        EXPECT_EQ(dib.Width(), width);
        EXPECT_EQ(dib.Height(), 2);
        EXPECT_NE(dib.hDib(), 0u);
    }
}

TEST(DibSection, SizesThatCannotBeMadeLeaveItEmpty) {
    // The last size would need 300000 x 100000 bytes, far above the limit of 1 << 30.
    const std::pair<int, int> cases[] = {{0, 10}, {10, 0}, {-1, 5}, {100000, 100000}};
    for (auto [w, h] : cases) {
        cDIBSection dib;
        // Starts with a real bitmap, to show that a refused Create also drops what was there.
        ASSERT_TRUE(dib.Create(2, 2));
        EXPECT_FALSE(dib.Create(w, h));
        EXPECT_EQ(dib.hDib(), 0u);
        EXPECT_EQ(dib.DIBSectionBitsPtr(), nullptr);
        EXPECT_EQ(dib.Width(), 0);
        EXPECT_EQ(dib.Resample(2, 2), nullptr);
    }
    cDIBSection none;
    none.CreateFromPicture(QImage());
    EXPECT_EQ(none.hDib(), 0u);
}

TEST(DibSection, PictureIsStoredBottomRowFirstAsBlueGreenRed) {
    QImage pic(100, 50, QImage::Format_RGB32);
    pic.fill(qRgb(1, 2, 3));
    // Only the bottom row differs, so a missing flip would show up in the first stored bytes.
    for (int x = 0; x < 100; ++x) pic.setPixel(x, 49, qRgb(200, 100, 50));
    cDIBSection dib;
    dib.CreateFromPicture(pic);
    EXPECT_EQ(dib.Width(), 100);
    EXPECT_EQ(dib.Height(), 50);
    EXPECT_EQ(dib.BytesPerScanLine(), 300);
    const std::uint8_t* bits = dib.DIBSectionBitsPtr();
    EXPECT_EQ(bits[0], 50);  // blue of the bottom row
    EXPECT_EQ(bits[1], 100);
    EXPECT_EQ(bits[2], 200);
    // Width 100 needs no padding, so the second stored row starts at byte 300.
    EXPECT_EQ(bits[300], 3);  // the row above
    EXPECT_EQ(dib.toImage(), pic);
}

TEST(DibSection, PaintPictureWithMaskAndMarker) {
    // The insertion marker drawn over a list: its mask with SRCAND, then itself with SRCPAINT.
    QImage maskPic(4, 2, QImage::Format_RGB32), markerPic(4, 2, QImage::Format_RGB32);
    // White leaves the screen alone under SRCAND and black does so under SRCPAINT, so row 1 of
    // both pictures is see-through. In row 0 the black mask clears the screen and the marker then
    // adds its red.
    maskPic.fill(Qt::white);
    markerPic.fill(Qt::black);
    for (int x = 0; x < 4; ++x)
        maskPic.setPixel(x, 0, qRgb(0, 0, 0)), markerPic.setPixel(x, 0, qRgb(255, 0, 0));
    cDIBSection mask, marker;
    mask.CreateFromPicture(maskPic);
    marker.CreateFromPicture(markerPic);
    QImage screen(10, 5, QImage::Format_RGB32);
    screen.fill(qRgb(0, 128, 0));
    gdi::Dc dc(screen);
    mask.PaintPicture(dc, 3, 1, -1, -1, 0, 0, gdi::SRCAND);
    marker.PaintPicture(dc, 3, 1, -1, -1, 0, 0, gdi::SRCPAINT);
    // The 4 pixels wide marker placed at x = 3 covers 3 to 6, so 7 is the first one untouched.
    EXPECT_EQ(screen.pixel(3, 1), qRgb(255, 0, 0));
    EXPECT_EQ(screen.pixel(6, 1), qRgb(255, 0, 0));
    EXPECT_EQ(screen.pixel(7, 1), qRgb(0, 128, 0));  // the whole DIB and no more
    EXPECT_EQ(screen.pixel(4, 2), qRgb(0, 128, 0));  // the marker's see-through row

    cDIBSection back;
    back.Create(3, 3);
    back.LoadPictureBlt(markerPic, 1, 0, -1, -1);  // a block from (1, 0)
    EXPECT_EQ(back.toImage().pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(back.toImage().pixel(0, 1), qRgb(0, 0, 0));
}

TEST(DibResample, WorkedExamples) {
    // 2 x 2 to 3 x 3: thirds across both ways.
    auto small = fromBlue({{0, 100}, {200, 255}});
    // The step is 1/3 both ways, so even the last output pixel, at 2/3, is still a blend: 180 and
    // not 255.
    auto grown = small->Resample(3, 3);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(blueOf(*grown),
              (std::vector<std::vector<int>>{{0, 33, 67}, {67, 95, 124}, {133, 156, 180}}));

    // 3 x 3 to 2 x 2: steps of exactly one, so the pixels are copied.
    auto three = fromBlue({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    // The step is (3 - 1) / 2 = 1, so the samples fall on source pixels 0 and 1, and the last row
    // and column are not reached.
    auto two = three->Resample(2, 2);
    EXPECT_EQ(blueOf(*two), (std::vector<std::vector<int>>{{1, 2}, {4, 5}}));

    // Same size: an exact copy in a new object, padding and all.
    three->RandomiseBits(false);
    auto copy = three->Resample(3, 3);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->DIBSectionBitsPtr(), three->DIBSectionBitsPtr());
    // Compares whole rows, 12 bytes for 9 of pixels, so the padding counts too.
    EXPECT_EQ(0, std::memcmp(copy->DIBSectionBitsPtr(), three->DIBSectionBitsPtr(),
                             std::size_t(three->BytesPerScanLine()) * 3));
}

TEST(DibResample, SourcesUnderTwoPixelsStayInside) {
    struct Case {
        std::vector<std::vector<int>> source;
        int newW, newH;
    };
    const Case cases[] = {
        {{{77}}, 4, 3},
        {{{10, 20, 30}}, 5, 2},
        {{{10}, {20}, {30}}, 2, 5},
    };
    // A blend of two values lies between them, so a result outside the source's range would mean
    // that bytes from elsewhere were read.
    for (const Case& c : cases) {
        auto src = fromBlue(c.source);
        auto out = src->Resample(c.newH, c.newW);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->Width(), c.newW);
        EXPECT_EQ(out->Height(), c.newH);
        int lo = 255, hi = 0;
        for (const auto& r : c.source)
            for (int v : r) lo = std::min(lo, v), hi = std::max(hi, v);
        for (const auto& r : blueOf(*out))
            for (int v : r) {
                EXPECT_GE(v, lo);
                EXPECT_LE(v, hi);
            }
    }
    auto one = fromBlue({{77}});
    // One pixel gives a step of 0 both ways, so each output pixel repeats it.
    EXPECT_EQ(blueOf(*one->Resample(2, 2)), (std::vector<std::vector<int>>{{77, 77}, {77, 77}}));
    EXPECT_EQ(one->Resample(0, 5), nullptr);
}

TEST(DibSection, RandomBitsAreGreyOrRedGreenAndLeaveThePadding) {
    cDIBSection dib;
    ASSERT_TRUE(dib.Create(5, 4));
    dib.RandomiseBits(true);
    // Stays valid for both calls, since RandomiseBits writes into the existing buffer.
    const std::uint8_t* b = dib.DIBSectionBitsPtr();
    for (int r = 0; r < 4; ++r) {
        for (int x = 0; x < 5; ++x) {
            const std::uint8_t* p = b + r * 16 + 3 * x;
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[1], p[2]);
        }
        // Five pixels take bytes 0 to 14 of a 16-byte row, so byte 15 is padding and keeps the 0
        // from Create.
        EXPECT_EQ(b[r * 16 + 15], 0);
    }
    dib.RandomiseBits(false);
    bool varied = false;
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(b[r * 16 + 3 * x], 0);
            // Looks for one pixel whose green or red differs from the first pixel's.
            varied |= b[r * 16 + 3 * x + 1] != b[1] || b[r * 16 + 3 * x + 2] != b[2];
        }
    EXPECT_TRUE(varied);

    auto big = fromBlue({{0, 255}, {255, 0}});
    QImage sheet = big->Resample(64, 64)->toImage();
    testing_support::saveSnapshot(QStringLiteral("drawn"), sheet, "dib_section_resample");
}
