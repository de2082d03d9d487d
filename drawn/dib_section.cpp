/*
 * Holds a picture as raw 24-bit rows and converts it to and from QImage, where the raster
 * operations take place. Create sets the size and a black buffer; an empty buffer marks an object
 * without a bitmap, which the drawing and resampling methods test first. LoadPictureBlt goes out
 * through toImage and back through fromImage, while PaintPicture only goes out. Resample works on
 * the stored bytes directly and fills a second object.
 */
#include "drawn/dib_section.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <random>

namespace gdi = platform::gdi;

bool cDIBSection::Create(int lWidth, int lHeight) {
    // The old bitmap goes before the checks, so a refused size leaves the object empty, and pixel
    // pointers taken earlier are void either way.
    ClearUp();
    if (lWidth <= 0 || lHeight <= 0) return false;
    // Rounds the row up to a multiple of 4: width 5 needs 15 bytes, 15 + 3 = 18, and masking gives
    // 16.
    const std::int64_t stride = (std::int64_t(lWidth) * 3 + 3) & ~std::int64_t(3);
    const std::int64_t size = stride * lHeight;
    // Bigger than the platform would make; refused instead of exhausting memory.
    if (stride > std::numeric_limits<std::int32_t>::max() || size > (std::int64_t(1) << 30))
        return false;
    try {
        bits_.assign(std::size_t(size), 0);
    } catch (const std::bad_alloc&) {
        bits_.clear();
        return false;
    }
    // Set only once the buffer exists, so a non-empty buffer goes with a real size.
    width_ = lWidth;
    height_ = lHeight;
    bytesPerScanLine_ = int(stride);
    return true;
}

void cDIBSection::ClearUp() {
    // The swap gives the memory back; clear() alone would keep the capacity.
    std::vector<std::uint8_t>().swap(bits_);
    width_ = height_ = bytesPerScanLine_ = 0;
}

void cDIBSection::CreateFromPicture(const QImage& picThis) {
    if (!Create(picThis.width(), picThis.height())) return;
    LoadPictureBlt(picThis, 0, 0, -1, -1, gdi::SRCCOPY);
}

QImage cDIBSection::toImage() const {
    if (bits_.empty()) return {};
    QImage img(width_, height_, QImage::Format_RGB32);
    gdi::Dc dc(img);
    dc.setDIBitsToDevice(0, 0, width_, height_, bits_.data(), true);
    return img;
}

void cDIBSection::fromImage(const QImage& img) {
    for (int y = 0; y < height_; ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        // Flips the rows: with height 50, picture row 49 lands in stored row 0. The image must
        // have 32-bit pixels and at least this bitmap's size, as the one from toImage does.
        std::uint8_t* out = row(height_ - 1 - y);
        for (int x = 0; x < width_; ++x) {
            out[3 * x] = std::uint8_t(qBlue(in[x]));
            out[3 * x + 1] = std::uint8_t(qGreen(in[x]));
            out[3 * x + 2] = std::uint8_t(qRed(in[x]));
        }
    }
}

void cDIBSection::LoadPictureBlt(const QImage& src, int lSrcLeft, int lSrcTop, int lSrcWidth,
                                 int lSrcHeight, std::uint32_t eRop) {
    if (bits_.empty()) return;
    if (lSrcWidth < 0) lSrcWidth = width_;
    if (lSrcHeight < 0) lSrcHeight = height_;
    // Starting from the present pixels lets eRop combine with them and keeps whatever lies outside
    // the block.
    QImage here = toImage();
    gdi::Dc dc(here);
    dc.bitBlt(0, 0, lSrcWidth, lSrcHeight, src, lSrcLeft, lSrcTop, eRop);
    fromImage(here);
}

void cDIBSection::PaintPicture(gdi::Dc& dst, int lDestLeft, int lDestTop, int lDestWidth,
                               int lDestHeight, int lSrcLeft, int lSrcTop,
                               std::uint32_t eRop) const {
    if (bits_.empty()) return;
    if (lDestWidth < 0) lDestWidth = width_;
    if (lDestHeight < 0) lDestHeight = height_;
    dst.bitBlt(lDestLeft, lDestTop, lDestWidth, lDestHeight, toImage(), lSrcLeft, lSrcTop, eRop);
}

void cDIBSection::RandomiseBits(bool bGray) {
    std::mt19937 rng(
        std::uint32_t(std::chrono::steady_clock::now().time_since_epoch().count() & 0xFFFFFFFF));
    std::uniform_real_distribution<float> r(0.0f, 1.0f);
    auto level = [&] { return std::uint8_t(std::min(255.0f, std::nearbyint(r(rng) * 255.0f))); };
    for (int y = 0; y < height_; ++y) {
        std::uint8_t* p = row(y);
        for (int x = 0; x < width_; ++x) {
            if (bGray) {
                const std::uint8_t v = level();
                p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = v;
            } else {
                // Blue stays 0, so the coloured noise mixes only red and green.
                p[3 * x] = 0;
                p[3 * x + 1] = level();
                p[3 * x + 2] = level();
            }
        }
    }
}

std::unique_ptr<cDIBSection> cDIBSection::Resample(int lNewHeight, int lNewWidth) const {
    if (bits_.empty()) return nullptr;  // nothing to resample
    auto out = std::make_unique<cDIBSection>();
    if (!out->Create(lNewWidth, lNewHeight)) return nullptr;
    if (lNewWidth == width_ && lNewHeight == height_) {
        // The general path would not reproduce the source here: 3 pixels to 3 gives a step of 2/3,
        // not 1.
        out->bits_ = bits_;
        return out;
    }
    const int sw = width_, sh = height_, dw = lNewWidth, dh = lNewHeight;
    // Dividing by the new size keeps samples short of the last source pixel: 2 to 3 samples at 0,
    // 1/3 and 2/3.
    const float xs = float(sw - 1) / float(dw);
    const float ys = float(sh - 1) / float(dh);
    // A source one pixel wide or high has no neighbour to blend with; its last pixel and
    // row stand in, so nothing outside the bitmap is read.
    for (int i = 0; i < dh; ++i) {
        const float y = float(i) * ys;
        const int y0 = std::min(int(std::floor(y)), sh - 1);
        const int y1 = std::min(y0 + 1, sh - 1);
        const float fy = y - float(y0);
        const std::uint8_t* top = row(y0);
        const std::uint8_t* below = row(y1);
        std::uint8_t* dest = out->row(i);
        for (int j = 0; j < dw; ++j) {
            const float x = xs * float(j);
            const int x0 = std::min(int(std::floor(x)), sw - 1);
            const int x1 = std::min(x0 + 1, sw - 1);
            const float fx = x - float(x0);
            for (int k = 0; k < 3; ++k) {
                const float a = top[3 * x0 + k], b = top[3 * x1 + k];
                const float c = below[3 * x0 + k], d = below[3 * x1 + k];
                // Blends down the rows first and rounds, then across. For the middle of {0, 100},
                // {200, 255} at 3 x 3, left is 67, right is 152, and 2/3 of 67 plus 1/3 of 152
                // rounds to 95.
                const float left = std::nearbyint((1 - fy) * a + fy * c);
                const float right = std::nearbyint((1 - fy) * b + fy * d);
                const float v = std::nearbyint((1 - fx) * left + fx * right);
                dest[3 * j + k] = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
    return out;
}
