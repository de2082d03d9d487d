/*
 * Checks which values a bag keeps, how it finds them by name, and that a saved block either loads
 * whole or is refused.
 */
#include <gtest/gtest.h>

#include <QFont>

#include "controls/property_bag.h"

using corvalen::PropertyBag;

namespace {

TEST(PropertyBag, LeavesOutDefaultsAndMatchesNamesWithoutCase) {
    PropertyBag bag;
    bag.WriteProperty("Shadow", true, true);
    bag.WriteProperty("Caption", QStringLiteral("x"), QStringLiteral("Nu1t kie63m"));
    bag.WriteProperty("ForeColor", 0, 0);
    bag.WriteProperty("Checked", 1, false);  // a number against a flag compares by value
    bag.WriteProperty("Always", 5);          // no default: always written
    EXPECT_EQ(bag.names(), (QStringList{"Caption", "Checked", "Always"}));
    EXPECT_EQ(bag.ReadProperty("caption", "d").toString(), "x");
    EXPECT_EQ(bag.ReadProperty("SHADOW", false).toBool(), false);  // missing: the default
    // Writing a name again in another case drops the old entry and appends the new one, so CAPTION
    // moves behind Always and takes the new spelling.
    bag.WriteProperty("CAPTION", QStringLiteral("y"), QString());
    EXPECT_EQ(bag.names(), (QStringList{"Checked", "Always", "CAPTION"}));
}

TEST(PropertyBag, SavesAndLoadsAndRefusesDamage) {
    PropertyBag bag;
    bag.WriteProperty("Caption", QString::fromUtf16(u"Đ\u00A6x"));
    bag.WriteProperty("Font", QFont("Arial", 9));
    // With its top bit set this is negative as a qint32, so the round trip also covers the sign.
    bag.WriteProperty("BackColor", qint32(0x8000000F));
    const QByteArray saved = bag.save();

    PropertyBag back;
    QString error;
    ASSERT_TRUE(PropertyBag::load(saved, back, &error)) << error.toStdString();
    EXPECT_EQ(back.names(), bag.names());
    EXPECT_EQ(back.ReadProperty("caption").toString(), QString::fromUtf16(u"Đ\u00A6x"));
    EXPECT_EQ(back.ReadProperty("Font").value<QFont>().family(), "Arial");
    EXPECT_EQ(back.ReadProperty("BackColor").toInt(), qint32(0x8000000F));

    PropertyBag untouched;
    untouched.WriteProperty("Keep", 1);
    // Noise, a block cut short by three bytes, and one with a byte too many. The target already
    // holds a value, which shows that a failed load leaves it as it was.
    for (const QByteArray& bad :
         {QByteArray("garbage"), saved.left(saved.size() - 3), saved + "x"}) {
        EXPECT_FALSE(PropertyBag::load(bad, untouched, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(untouched.contains("Keep"));
    }
}

}  // namespace
