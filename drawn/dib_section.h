#pragma once
// One 24-bit device-independent bitmap whose pixel bytes callers read and write directly:
// Height rows of BytesPerScanLine bytes, the picture's bottom row first, three bytes per
// pixel in the order blue, green, red, each row padded to a multiple of 4 bytes. It needs
// no window: the JPEG writer reads covers from it as they are.
#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/gdi/dc.h"

class cDIBSection {
public:
    cDIBSection() = default;
    ~cDIBSection() { ClearUp(); }
    cDIBSection(const cDIBSection&) = delete;
    cDIBSection& operator=(const cDIBSection&) = delete;

    // A new bitmap of that size, all black; false (and an empty object) when the size is
    // not positive or too large to hold.
    bool Create(int lWidth, int lHeight);
    // The bitmap at the picture's size, holding the picture; a picture without pixels leaves
    // the object empty.
    void CreateFromPicture(const QImage& picThis);

    int BytesPerScanLine() const { return bytesPerScanLine_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    std::uint8_t* DIBSectionBitsPtr() { return bits_.empty() ? nullptr : bits_.data(); }
    const std::uint8_t* DIBSectionBitsPtr() const { return bits_.empty() ? nullptr : bits_.data(); }
    // Non-zero while the object holds a bitmap.
    std::uintptr_t hDib() const { return reinterpret_cast<std::uintptr_t>(DIBSectionBitsPtr()); }

    // A block of src at (lSrcLeft, lSrcTop) into this bitmap at (0, 0) with a raster
    // operation; a negative width or height stands for this bitmap's.
    void LoadPictureBlt(const QImage& src, int lSrcLeft, int lSrcTop, int lSrcWidth, int lSrcHeight,
                        std::uint32_t eRop = platform::gdi::SRCCOPY);
    // This bitmap, from (lSrcLeft, lSrcTop), onto dst with a raster operation, unscaled; a
    // negative width or height stands for this bitmap's.
    void PaintPicture(platform::gdi::Dc& dst, int lDestLeft, int lDestTop, int lDestWidth = -1,
                      int lDestHeight = -1, int lSrcLeft = 0, int lSrcTop = 0,
                      std::uint32_t eRop = platform::gdi::SRCCOPY) const;

    void RandomiseBits(bool bGray = false);
    void ClearUp();
    // A new object of the new size (height first), filled by bilinear interpolation, or
    // none when that size cannot be made.
    std::unique_ptr<cDIBSection> Resample(int lNewHeight, int lNewWidth) const;

    // The picture the right way up, for drawing with the rest of the program.
    QImage toImage() const;

private:
    const std::uint8_t* row(int r) const {
        return bits_.data() + std::size_t(r) * bytesPerScanLine_;
    }
    std::uint8_t* row(int r) { return bits_.data() + std::size_t(r) * bytesPerScanLine_; }
    void fromImage(const QImage& img);

    std::vector<std::uint8_t> bits_;
    int width_ = 0, height_ = 0, bytesPerScanLine_ = 0;
};
