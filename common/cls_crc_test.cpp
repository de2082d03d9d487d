/*
 * Checks the CRC class against Python's own functions, against fixed check values and on files.
 * The first test sends all its inputs to one Python process and compares each answer with the CRC
 * of the whole input and of the same input in two pieces, for both algorithms. The others need no
 * Python and cover switching, register writes and a file on a temporary folder mapped as drive E:.
 */
#include "common/cls_crc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// Unsigned, as Python prints them; the CRC-32 is cast to a signed number before it is compared
// with the class's result.
struct Expected {
    std::uint32_t crc32;
    std::uint32_t crc16;
};

// Asks Python's zlib.crc32 and binascii.crc_hqx(data, 0) about each input.
std::vector<Expected> fromPython(const std::vector<QByteArray>& inputs) {
    std::string lines;
    // Hexadecimal keeps zero bytes and line ends out of the text. An empty input becomes an empty
    // line and still gets an answer, since the script drops only the piece after the last line
    // end.
    for (const auto& in : inputs) lines += in.toHex().toStdString() + "\n";
    auto r = testing_support::run({"python3", "-c",
                                   "import sys, zlib, binascii\n"
                                   "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                                   "    d = bytes.fromhex(line)\n"
                                   "    print(zlib.crc32(d), binascii.crc_hqx(d, 0))\n"},
                                  lines);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<Expected> out;
    std::istringstream s(r.out);
    Expected e{};
    while (s >> e.crc32 >> e.crc16) out.push_back(e);
    return out;
}

std::vector<QByteArray> sampleInputs() {
    // Bytes from 0x80 up would index outside the CRC-16 table if they were taken as signed.
    std::vector<QByteArray> inputs = {
        QByteArray(),          QByteArray("123456789"), QByteArray(1, '\0'),
        QByteArray(1, '\xff'), QByteArray(4096, '\0'),  QStringLiteral("Grüße aus Köln").toUtf8(),
    };
    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(static_cast<char>(i));
    inputs.push_back(all);
    std::mt19937 gen(7);
    QByteArray noise;
    for (int i = 0; i < 100003; ++i) noise.append(static_cast<char>(gen() & 0xFF));
    inputs.push_back(noise);
    return inputs;
}

}  // namespace

TEST(CrcTest, AgreesWithPythonOnWholeAndPiecewiseInput) {
    ASSERT_TRUE(testing_support::requireProgram("python3"));
    auto inputs = sampleInputs();
    auto expected = fromPython(inputs);
    // With an answer missing, expected[i] below would read past the end.
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        clsCRC crc;
        EXPECT_EQ(crc.CalculateBytes(inputs[i]).toInt(),
                  static_cast<std::int32_t>(expected[i].crc32));
        // The same bytes fed in two uneven pieces.
        crc.Clear();
        // Nine bytes split into 3 and 6, a single byte into 0 and 1, so an empty first piece is
        // covered too.
        qsizetype cut = inputs[i].size() / 3;
        crc.AddBytes(inputs[i].left(cut));
        EXPECT_EQ(crc.AddBytes(inputs[i].mid(cut)).toInt(),
                  static_cast<std::int32_t>(expected[i].crc32));

        crc.setAlgorithm(0);
        EXPECT_EQ(crc.CalculateBytes(inputs[i]).toInt(), static_cast<int>(expected[i].crc16));
        crc.Clear();
        crc.AddBytes(inputs[i].left(cut));
        EXPECT_EQ(crc.AddBytes(inputs[i].mid(cut)).toInt(), static_cast<int>(expected[i].crc16));
    }
}

TEST(CrcTest, CheckValuesAlgorithmSwitchAndRegisterWrites) {
    clsCRC crc;
    EXPECT_EQ(crc.Algorithm(), -1);
    // This is 0xCBF43926 read as a signed 32-bit number.
    EXPECT_EQ(crc.CalculateString(QStringLiteral("123456789")).toInt(), -873187034);
    crc.setAlgorithm(0);
    EXPECT_EQ(crc.Algorithm(), 0);
    EXPECT_EQ(crc.CalculateString(QStringLiteral("123456789")).toInt(), 12739);

    // Texts added piecewise give the same value as the whole text.
    clsCRC pieces;
    pieces.AddString(QStringLiteral("1234"));
    EXPECT_EQ(pieces.AddString(QStringLiteral("56789")).toInt(), -873187034);
    // An empty text adds nothing.
    EXPECT_EQ(pieces.AddString(QString()).toInt(), -873187034);

    // Switching clears both registers, even to the algorithm already selected.
    pieces.setAlgorithm(1);
    // The cleared register holds 0xFFFFFFFF, which reads as 0 once inverted.
    EXPECT_EQ(pieces.Value().toInt(), 0);
    EXPECT_EQ(pieces.Algorithm(), -1);  // any non-zero selects CRC-32

    // A written CRC-32 register reads back inverted; a CRC-16 one as its low 16 bits.
    pieces.setValue(0);
    EXPECT_EQ(pieces.Value().toInt(), -1);
    pieces.setAlgorithm(0);
    pieces.setValue(0x12345);
    EXPECT_EQ(pieces.Value().toInt(), 0x2345);
}

TEST(CrcTest, CalculateFile) {
    TempDir dir;
    setenv("MELLOWIN_DRIVES", ("E:=" + dir.path().string()).c_str(), 1);
    platform::fs::DriveMap::reload();
    writeFile(dir / "song.bin", "123456789");
    writeFile(dir / "empty.bin", "");
    clsCRC crc;
    // Leaves the register in use, so the file's CRC below is right only if CalculateFile clears it
    // first.
    crc.AddString(QStringLiteral("left over from before"));
    EXPECT_EQ(crc.CalculateFile(QStringLiteral("E:\\SONG.BIN")).toInt(), -873187034);
    EXPECT_FALSE(crc.CalculateFile(QStringLiteral("E:\\empty.bin")).isValid());
    EXPECT_FALSE(crc.CalculateFile(QStringLiteral("E:\\missing.bin")).isValid());
    // The environment outlives this test, so the mapping is taken back and reloaded for the tests
    // that follow.
    unsetenv("MELLOWIN_DRIVES");
    platform::fs::DriveMap::reload();
}
