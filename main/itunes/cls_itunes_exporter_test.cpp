/*
 * Pins the escapes of punctuation, a space, a tab's single digit and a CJK character's four
 * digits.
 */
#include "main/itunes/cls_itunes_exporter.h"

#include <gtest/gtest.h>

#include "platform/testing/qt_printers.h"

TEST(ITunesExporter, URLEncode) {
    EXPECT_EQ(clsITunesExporter::URLEncode("a-b.c_d 9"), "a%2Db%2Ec%5Fd%209");
    EXPECT_EQ(clsITunesExporter::URLEncode("\t"), "%9");
    EXPECT_EQ(clsITunesExporter::URLEncode(QString::fromUtf8("\xe6\x9d\xb1")), "%6771");
}
