/*
 * Computes CRC-16 and CRC-32 by table lookup, one byte at a time, over a running register. Each
 * successful calculation ends in AddBytes: the text and file calls turn their input into bytes,
 * the Calculate calls clear the register first, and the Add calls go on from what it holds. The
 * selected algorithm decides which register and table are used.
 */
#include "common/cls_crc.h"

#include <QFile>
#include <filesystem>
#include <system_error>

#include "platform/fs/fs.h"

namespace {

// The standard table of the reflected polynomial 0xEDB88320, computed once at compile time.
constexpr std::array<std::uint32_t, 256> makeCrc32Table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // Eight shifts take in one byte. For entry 128 the bit moves down to 1 in seven of them,
        // and the eighth shifts it out and leaves the polynomial itself.
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr auto kCrc32Table = makeCrc32Table();
static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[128] == 0xEDB88320u);

}  // namespace

clsCRC::clsCRC() {
    setAlgorithm(1);
}

void clsCRC::setAlgorithm(std::int32_t algorithm) {
    crc32_ = algorithm != 0;
    if (crc32_ && !crc32Ready_) InitCrc32();
    if (!crc32_ && !crc16Ready_) InitCrc16();
    Clear();
}

void clsCRC::InitCrc16() {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = 0;
        std::uint32_t a = i * 256;
        for (int k = 0; k < 8; ++k) {
            // Only bit 15 steers the division, so bits carried above it do no harm here; AddBytes
            // masks them off. For i = 1 the bit reaches 0x8000 on the eighth pass, which gives
            // 0x1021.
            c = ((c ^ a) & 0x8000u) ? (c * 2) ^ 0x1021u : c * 2;
            a *= 2;
        }
        crc16Table_[i] = c;
    }
    crc16Ready_ = true;
}

void clsCRC::InitCrc32() {
    crc32Ready_ = true;
}

void clsCRC::Clear() {
    crc16Register_ = 0;
    crc32Register_ = 0xFFFFFFFFu;
}

QVariant clsCRC::Value() const {
    // Inverted on the way out only, so the register can take more bytes afterwards.
    if (crc32_) return QVariant(static_cast<std::int32_t>(~crc32Register_));
    return QVariant(static_cast<std::int32_t>(crc16Register_ & 0xFFFFu));
}

void clsCRC::setValue(std::int32_t value) {
    if (crc32_)
        crc32Register_ = static_cast<std::uint32_t>(value);
    else
        crc16Register_ = static_cast<std::uint32_t>(value);
}

QVariant clsCRC::AddBytes(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (crc32_) {
        std::uint32_t r = crc32Register_;
        for (qsizetype i = 0; i < n; ++i) r = (r >> 8) ^ kCrc32Table[(r ^ p[i]) & 0xFFu];
        crc32Register_ = r;
    } else {
        // The mask keeps the index below 256: after setValue(0x12345), r >> 8 would otherwise be
        // 0x123, past the table's end.
        std::uint32_t r = crc16Register_ & 0xFFFFu;
        for (qsizetype i = 0; i < n; ++i) {
            std::uint32_t index = p[i] ^ (r >> 8);
            r = ((crc16Table_[index] & 0xFFFFu) ^ ((r & 0xFFu) << 8)) & 0xFFFFu;
        }
        crc16Register_ = r;
    }
    return Value();
}

QVariant clsCRC::AddString(const QString& text) {
    return AddBytes(text.toUtf8());
}

QVariant clsCRC::CalculateBytes(const QByteArray& bytes) {
    Clear();
    return AddBytes(bytes);
}

QVariant clsCRC::CalculateString(const QString& text) {
    return CalculateBytes(text.toUtf8());
}

QVariant clsCRC::CalculateFile(const QString& fileName) {
    auto native = platform::fs::toNative(fileName.toStdString());
    if (!native) return QVariant();
    std::error_code ec;
    auto size = std::filesystem::file_size(*native, ec);
    if (ec || size == 0) return QVariant();
    QFile file(QString::fromStdString(native->string()));
    if (!file.open(QIODevice::ReadOnly)) return QVariant(QStringLiteral("00000000"));
    QByteArray bytes = file.readAll();
    // A size other than the one found above means a short read or a file that changed meanwhile.
    if (file.error() != QFileDevice::NoError || static_cast<std::uint64_t>(bytes.size()) != size)
        return QVariant(QStringLiteral("00000000"));
    return CalculateBytes(bytes);
}
