#pragma once
// 16-bit (XMODEM) and 32-bit (zlib/PKZIP) cyclic redundancy checks over bytes, texts and
// whole files, in one call or piece by piece.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <array>
#include <cstdint>

class clsCRC {
public:
    // A new object computes CRC-32.
    clsCRC();

    // 0 selects CRC-16, anything else CRC-32; both registers are cleared.
    void setAlgorithm(std::int32_t algorithm);
    // 0 for CRC-16, -1 for CRC-32.
    std::int32_t Algorithm() const { return crc32_ ? -1 : 0; }

    // CRC-32: the finished value as a signed 32-bit number; CRC-16: 0 to 65535.
    QVariant Value() const;
    // Stored into the running register as given (a CRC-32 register is not inverted).
    void setValue(std::int32_t value);
    void Clear();

    QVariant AddBytes(const QByteArray& bytes);
    // Texts are taken in the system's code page, UTF-8 here.
    QVariant AddString(const QString& text);
    QVariant CalculateBytes(const QByteArray& bytes);
    QVariant CalculateString(const QString& text);
    // An empty value for a missing or empty file, the text "00000000" when it cannot be
    // read, otherwise the CRC of all its bytes. The name is a Windows path.
    QVariant CalculateFile(const QString& fileName);

private:
    void InitCrc16();
    void InitCrc32();

    bool crc32_ = true;
    std::uint32_t crc16Register_ = 0;
    std::uint32_t crc32Register_ = 0xFFFFFFFFu;
    std::array<std::uint32_t, 256> crc16Table_{};
    bool crc16Ready_ = false;
    bool crc32Ready_ = false;
};
