#include "common/byte_masks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Both ways of telling the masks tell each byte as a look at the byte itself does: the
// processor's own compares and the eight-bytes-at-a-time way other processors take.
TEST(ByteMasks, TellEveryBlankEqualsSignAndQuoteOfSixteenBytes) {
    const std::string alphabet = std::string(" =\"a<>/&") + '\0' + "\x7f\x80\xa0\xbd\xdd\xff!";
    std::mt19937 random(5);
    for (int round = 0; round < 20000; ++round) {
        char block[16];
        for (char& c : block) c = alphabet[random() % alphabet.size()];
        bytemasks::Masks expected;
        for (unsigned k = 0; k < 16; ++k) {
            expected.blank |= std::uint32_t(block[k] == ' ') << k;
            expected.equals |= std::uint32_t(block[k] == '=') << k;
            expected.quote |= std::uint32_t(block[k] == '"') << k;
        }
        for (const bytemasks::Masks& m :
             {bytemasks::masksOf(block), bytemasks::portableMasksOf(block)}) {
            ASSERT_EQ(m.blank, expected.blank) << std::string(block, 16);
            ASSERT_EQ(m.equals, expected.equals) << std::string(block, 16);
            ASSERT_EQ(m.quote, expected.quote) << std::string(block, 16);
        }
    }
    // Where two texts first differ, at every place in and across the blocks.
    for (int round = 0; round < 20000; ++round) {
        const std::size_t n = random() % 70;
        std::string a(n, 'x');
        for (char& c : a) c = alphabet[random() % alphabet.size()];
        std::string b = a;
        if (n > 0 && random() % 4) b[random() % n] ^= 0x21;
        std::size_t expected = 0;
        while (expected < n && a[expected] == b[expected]) ++expected;
        ASSERT_EQ(bytemasks::sameBytes(a.data(), b.data(), n), expected) << a << "|" << b;
        ASSERT_EQ(bytemasks::portableSameBytes(a.data(), b.data(), n), expected) << a << "|" << b;
    }
    for (std::uint32_t m = 0; m < 0x10000; ++m) {
        unsigned bits = 0;
        for (std::uint32_t x = m; x; x &= x - 1) ++bits;
        ASSERT_EQ(bytemasks::bitsIn(m), bits) << m;
    }
}

}  // namespace
