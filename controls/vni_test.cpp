#include <gtest/gtest.h>

#include "controls/vni.h"

using mUnicode::VniToUnicode;

namespace {

struct Case {
    const char16_t* vni;
    const char16_t* unicode;
};

// The marker is U+00A6.
const Case kCases[] = {
    {u"D9o62ng y1", u"\u0110\u1ED3ng \u00FD"},
    {u"Nu1t kie63m", u"N\u00FAt ki\u1EC3m"},
    {u"Nu1t cho5n", u"N\u00FAt ch\u1ECDn"},
    {u"Te65p tin", u"T\u1EC7p tin"},
    {u"a61", u"\u1EA5"},
    {u"a16", u"\u1EA5"},  // marks in either order
    {u"o71", u"\u1EDB"},
    {u"o17", u"\u1EDB"},
    {u"o75", u"\u1EE3"},   // ợ
    {u"a48", u"\u1EB5"},   // ẵ
    {u"o72", u"\u1EDD"},   // ờ
    {u"U75", u"\u1EF0"},   // Ự
    {u"A1", u"\u00C1"},    // upper case stays upper case
    {u"a12", u"\u00E12"},  // only one tone
    {u"a66", u"\u00E26"},  // a shape it already has
    {u"i6", u"i6"},        // a shape the letter cannot take
    {u"u8", u"u8"},
    {u"9a", u"9a"},  // the first character is never combined
    {u"x1", u"x1"},
    {u"d1", u"d1"},  // d takes only the stroke
    {u"d9D9", u"\u0111\u0110"},
    {u"100", u"100"},
    {u"a\u00A61", u"a1"},  // the marker ends the letter and goes
    {u"\u00A6", u""},
    {u"", u""},
    {u"y5 Y3 i4 e2", u"\u1EF5 \u1EF6 \u0129 \u00E8"},
    {u"Kho6i phu5c", u"Kh\u00F4i ph\u1EE5c"},
    {u"Ki1ch co74", u"K\u00EDch c\u1EE1"},
};

TEST(VniToUnicode, ConvertsTheTableOfCases) {
    for (const Case& c : kCases) {
        const QString in = QString::fromUtf16(c.vni);
        EXPECT_EQ(VniToUnicode(in), QString::fromUtf16(c.unicode)) << in.toStdString();
    }
}

TEST(VniToUnicode, EveryResultIsOnePrecomposedLetter) {
    // Each of the 24 vowels takes each tone, and the shaped vowels keep a tone they had.
    const QString vowels = QString::fromUtf16(
        u"aA\u0103\u0102\u00E2\u00C2eE\u00EA\u00CAiIoO\u00F4\u00D4\u01A1\u01A0uU\u01B0\u01AFyY");
    ASSERT_EQ(vowels.size(), 24);
    for (QChar v : vowels)
        for (char tone = '1'; tone <= '5'; ++tone) {
            const QString out = VniToUnicode(QString(v) + QLatin1Char(tone));
            EXPECT_EQ(out.size(), 1) << QString(v).toStdString() << tone;
            EXPECT_EQ(out.normalized(QString::NormalizationForm_C), out);
        }
    for (const char* base : {"a", "A", "e", "E", "o", "O"})
        for (char tone = '1'; tone <= '5'; ++tone)
            EXPECT_EQ(VniToUnicode(QString::fromLatin1(base) + QLatin1Char(tone) + QLatin1Char('6'))
                          .size(),
                      1);
}

TEST(VniToUnicode, RemovesAnotherMarkerWhenAsked) {
    EXPECT_EQ(VniToUnicode(QStringLiteral("a#1#"), QStringLiteral("#")), QStringLiteral("a1"));
    EXPECT_EQ(VniToUnicode(QStringLiteral("a1"), QString()), QString::fromUtf16(u"\u00E1"));
}

}  // namespace
