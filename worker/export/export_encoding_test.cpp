// The conversion settings: rates and qualities from the stored quality number, and the
// encoder switch texts as the recorder's tokenizer is to read them.
#include "worker/export/export_encoding.h"

#include <gtest/gtest.h>

#include "platform/media/switches.h"
#include "platform/testing/qt_printers.h"

using modExportEncoding::Branch;

namespace {

TEST(ExportEncoding, RatesFromTheQualityNumber) {
    struct Case {
        Branch branch;
        int quality, rate;
    } cases[] = {
        {Branch::Mp3, 96, 96}, {Branch::Mp3, 0, 320}, {Branch::Aac, 0, 152}, {Branch::Aac, 96, 96},
        {Branch::Ogg, 0, 10},  {Branch::Ogg, 96, 10}, {Branch::Ogg, 95, 10}, {Branch::Ogg, 85, 8},
        {Branch::Ogg, 5, 0},   {Branch::Wma, 0, 100}, {Branch::Wma, 96, 96},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modExportEncoding::RateFor(c.branch, c.quality), c.rate)
            << int(c.branch) << " " << c.quality;
}

TEST(ExportEncoding, BranchesInTheirOrder) {
    EXPECT_EQ(modExportEncoding::BranchOf("Convert to MP3"), Branch::Mp3);
    EXPECT_EQ(modExportEncoding::BranchOf("Convert to OGG Vorbis"), Branch::Ogg);
    EXPECT_EQ(modExportEncoding::BranchOf("Convert to AAC"), Branch::Aac);
    EXPECT_EQ(modExportEncoding::BranchOf("Convert to WMA"), Branch::Wma);
    EXPECT_EQ(modExportEncoding::BranchOf("Convert to WAV"), Branch::Wav);
    EXPECT_EQ(modExportEncoding::BranchOf("No Conversion"), Branch::None);
}

TEST(ExportEncoding, Mp3SwitchesCarryEveryTagQuoted) {
    modExportEncoding::SongRecord song;
    song.title = "Déjà vu";
    song.artist = "Zoë";
    song.year = "2004";
    song.genre = "Jazz";
    // 104 characters: the cut at 100 leaves the 98 letters and two spaces, which must be trimmed
    // after the cut for the check below to hold.
    song.comments = QString(98, 'c') + "  tail";
    const QString text = modExportEncoding::Mp3Switches(192, song);
    EXPECT_TRUE(text.startsWith(" --add-id3v2 --ignore-tag-errors -p -b 192 --ta \"Zoë\""));
    // The album was never set, yet its switch keeps an empty quoted value; without one the
    // tokenizer could take the next switch as the album.
    EXPECT_TRUE(text.contains(" --tl \"\" --ty \"2004\""));
    EXPECT_EQ(song.comments, QString(98, 'c'));
    auto parsed = platform::media::parseLameSwitches(text.toStdString());
    // Stops the test here on a parse error, since the settings checked next would mean nothing.
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.settings.bitrateKbps, 192);
    EXPECT_EQ(parsed.settings.tags["title"], "Déjà vu");
}

TEST(ExportEncoding, AacAndOggFillTheirDefaults) {
    modExportEncoding::SongRecord song;
    song.year = "0";
    song.trackNbr = "07";
    const QString aac = modExportEncoding::AacSwitches(152, song);
    EXPECT_TRUE(aac.contains(" --genre \"None\" --year 0")) << aac.toStdString();
    EXPECT_TRUE(aac.startsWith("-w -b 152 "));
    // A fresh record, because AacSwitches may have written its defaults into the first one.
    modExportEncoding::SongRecord ogg;
    ogg.year = "0";
    ogg.trackNbr = "07";
    // The 8 is already in tenths, as RateFor returns it for Ogg, not a stored quality number.
    const QString text = modExportEncoding::OggSwitches(8, ogg);
    EXPECT_TRUE(text.endsWith(" --date 2000 --tracknum 07")) << text.toStdString();
    EXPECT_TRUE(text.startsWith(" --quality 8 "));
}

}  // namespace
