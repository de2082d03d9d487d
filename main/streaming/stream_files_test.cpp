// The streaming files' layouts and the rules for what goes into them, and the server's
// reading of what the main program writes.
#include "main/streaming/stream_files.h"

#include <gtest/gtest.h>

#include <QString>
#include <filesystem>

#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"

using namespace streaming;
namespace fs = std::filesystem;

namespace {

QStringList lines(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    text.chop(2);
    return text.split(QStringLiteral("\r\n"));
}

}  // namespace

TEST(StreamFiles, ConfigXmlHasTwelveLinesWithValuesEscaped) {
    StationSettings s{QString::fromUtf8("Zoë's <Rock> & Roll"), "6000", "R&B",
                      "http://x.org/?a=1&b=2", "192"};
    const QStringList l = lines(configXml(s));
    ASSERT_EQ(l.size(), 12);
    EXPECT_EQ(l[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_EQ(l[1], "<vellory_config>");
    EXPECT_EQ(l[2], QString::fromUtf8("<server>Zoë's &lt;Rock&gt; &amp; Roll</server>"));
    EXPECT_EQ(l[3], "<port>6000</port>");
    EXPECT_EQ(l[4], QString::fromUtf8("<icy-name>Zoë's &lt;Rock&gt; &amp; Roll</icy-name>"));
    EXPECT_TRUE(l[5].startsWith("<icy-notice1>This music is streaming from Mellowin"));
    EXPECT_EQ(l[6], "<icy-notice2>Want the best iPod music application then visit " +
                        makerWebAddress() + " today</icy-notice2>");
    EXPECT_EQ(l[7], "<icy-genre>R&amp;B</icy-genre>");
    EXPECT_EQ(l[8], "<icy-url>http://x.org/?a=1&amp;b=2</icy-url>");
    EXPECT_EQ(l[9], "<icy-br>192</icy-br>");
    EXPECT_EQ(l[10], "<icy-pub>0</icy-pub>");
    EXPECT_EQ(l[11], "</vellory_config>");
    // A line break inside a value cannot start a line of its own.
    s.name = "Two\r\nLines";
    EXPECT_EQ(lines(configXml(s)).size(), 12);
}

TEST(StreamFiles, ListSaveFallsBackForMissingOrEmptyKeys) {
    const auto s = settingsForListSave(std::nullopt, QString(), QString("Jazz"), std::nullopt,
                                       QString("7000"));
    EXPECT_EQ(s.name, "Mellowin Radio");
    EXPECT_EQ(s.url, makerWebAddress());
    EXPECT_EQ(s.genre, "Jazz");
    EXPECT_EQ(s.bitrate, "128");
    EXPECT_EQ(s.port, "7000");
}

TEST(StreamFiles, MusicTxtOnePathPerLine) {
    EXPECT_EQ(recMp3Line("E:\\"), "E:\\rec.mp3");
    EXPECT_EQ(recMp3Line("Z:\\opt\\mellowin"), "Z:\\opt\\mellowin\\rec.mp3");
    QStringList skipped;
    const QByteArray bytes =
        musicTxt("E:\\rec.mp3",
                 {"  E:\\iPod_Control\\Music\\F00\\AB CD.mp3 ",
                  QString::fromUtf8("E:\\a \"q\" & <b> ü.mp3"), "E:\\bad\nname.mp3"},
                 &skipped);
    EXPECT_EQ(bytes, QString::fromUtf8("E:\\rec.mp3\r\nE:\\iPod_Control\\Music\\F00\\AB CD.mp3\r\n"
                                       "E:\\a \"q\" & <b> ü.mp3\r\n")
                         .toUtf8());
    EXPECT_EQ(skipped, QStringList{"E:\\bad\nname.mp3"});
    // Read back: the lines as written; a Windows-1252 byte from an older list survives.
    EXPECT_EQ(musicTxtLines(bytes),
              (QStringList{"E:\\rec.mp3", "E:\\iPod_Control\\Music\\F00\\AB CD.mp3",
                           QString::fromUtf8("E:\\a \"q\" & <b> ü.mp3")}));
    EXPECT_EQ(musicTxtLines("E:\\caf\xe9.mp3\n"), QStringList{QString::fromUtf8("E:\\café.mp3")});
}

TEST(StreamFiles, ListLoadAndAddRules) {
    struct Case {
        const char* line;
        bool exists;
        const char* title;
        bool taken;
    } cases[] = {
        {"E:\\iPod_Control\\Music\\F00\\ABCD.mp3", true, "Song", true},
        {"E:\\iPod_Control\\Music\\F00\\ABCD.MP3", true, "Song", true},
        {"E:\\iPod_Control\\Music\\F00\\ABCD.mp3", false, "Song", false},
        {"E:\\iPod_Control\\Music\\F00\\ABCD.m4a", true, "Song", false},
        {"E:\\iPod_Control\\Music\\F00\\myrec.mp3", true, "Song", false},
        {"E:\\rec.mp3", true, "rec", false},
        {"E:\\iPod_Control\\Music\\F00\\ABCD.mp3", true, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(takesStreamLine(c.line, c.exists, c.title), c.taken) << c.line;
    for (const char* refused : {"\\x\\A.m4a", "\\x\\B.M4B", "\\x\\c.m4v", "\\x\\d.ogg",
                                "\\x\\e.wav", "\\x\\f.mov", "\\x\\g.mpeg", "\\x\\h.mp4"})
        EXPECT_TRUE(refusedForStreaming(refused)) << refused;
    for (const char* passed : {"\\x\\A.mp3", "\\x\\B.MP3", "\\x\\c.aac"})
        EXPECT_FALSE(refusedForStreaming(passed)) << passed;
}

TEST(StreamFiles, ListenAddressesCompareWholeAddresses) {
    using platform::net::Adapter;
    const std::vector<Adapter> adapters = {
        {"eth0", {"10.0.0.12", "10.0.0.99"}},
        {"eth1", {"10.0.0.1"}},
        {"eth2", {"10.0.0.12"}},
        {"VMware Network Adapter", {"192.168.5.1"}},
        {"eth3", {"0.0.0.0"}},
        {"eth4", {}},
    };
    EXPECT_EQ(listenAddressText(adapters, "5555"),
              "http://10.0.0.12:5555\r\nhttp://10.0.0.1:5555\r\n");
    EXPECT_EQ(listenAddressText({{"vmware1", {"10.1.1.1"}}}, "5555"), "");
    EXPECT_EQ(listenAddressText({}, "5555"), "");
}

TEST(StreamFiles, PortsAreValidTcpPorts) {
    struct Case {
        const char* text;
        int port;  // 0: refused
        const char* problem;
    } cases[] = {
        {"5555", 5555, ""},
        {"  5555 ", 5555, ""},
        {"1", 1, ""},
        {"65535", 65535, ""},
        {"0", 0, "Port must be a whole number from 1 to 65535!"},
        {"65536", 0, "Port must be a whole number from 1 to 65535!"},
        {"12.5", 0, "Port must be a whole number from 1 to 65535!"},
        {"-3", 0, "Port must be a whole number from 1 to 65535!"},
        {"abc", 0, "Port must be a number!"},
        {"", 0, "Port must be a number!"},
        {"   ", 0, "Port must be a number!"},
    };
    for (const Case& c : cases) {
        const auto port = validTcpPort(c.text);
        EXPECT_EQ(port.value_or(0), c.port) << c.text;
        EXPECT_EQ(portProblem(c.text), QString::fromLatin1(c.problem)) << c.text;
    }
}

TEST(StreamFiles, BitrateNumberAndLists) {
    EXPECT_EQ(bitrateNumber("Low Quality (64 kbps)"), "64");
    EXPECT_EQ(bitrateNumber("1280"), "128");
    EXPECT_EQ(bitrateNumber("letters"), "");
    EXPECT_EQ(bitrateNumber("  "), "192");
    EXPECT_EQ(bitrateNumber("Best Quality (320 kbps)"), "320");
    ASSERT_EQ(genreNames().size(), 126);
    EXPECT_EQ(genreNames().front(), "Blues");
    EXPECT_EQ(genreNames().back(), "Dance Hall");
    EXPECT_EQ(bitrateEntries().size(), 6);
}

// Two titles share a key exactly when Qt's letter-case-blind compare finds them equal once
// trimmed: the add's hashed duplicate test must agree with that compare on every pair.
TEST(StreamFiles, TitleKeysMatchExactlyTheTitlesThatCompareEqualLetterCaseAside) {
    const QStringList titles = {
        QStringLiteral("Open Road"),
        QStringLiteral("OPEN ROAD"),
        QStringLiteral("  open road "),
        QStringLiteral("Road"),
        QStringLiteral("Open  Road"),
        QString::fromUtf8("Stra\xC3\x9F"
                          "e"),     // with sharp s
        QStringLiteral("STRASSE"),  // its full folding, which Qt does not take
        QString::fromUtf8("STRA\xE1\xBA\x9E"
                          "E"),  // capital sharp s
        QString::fromUtf8("\xCE\xA3\xCE\x8A\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3"),  // final
        QString::fromUtf8("\xCF\x83\xCE\xAF\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x82"),  // sigmas
        QString::fromUtf8("\xC3\x89t\xC3\xA9"),
        QString::fromUtf8("\xC3\xA9T\xC3\x89"),
        QString::fromUtf8("E\xCC\x81t\xC3\xA9"),       // a decomposed accent is another text
        QString::fromUtf8("\xF0\x90\x90\x80 x"),       // Deseret capital, outside the 16-bit plane
        QString::fromUtf8("\xF0\x90\x90\xA8 X"),       // its small letter
        QString(QChar(0xD800)) + QStringLiteral("a"),  // lone surrogates
        QString(QChar(0xDC00)) + QStringLiteral("A"),
        QString(QChar(0xFFFD)) + QStringLiteral("a"),
        QStringLiteral("I"),
        QString::fromUtf8("\xC4\xB1"),  // dotless i
        QString::fromUtf8("\xC4\xB0"),  // capital I with dot
        QStringLiteral(""),
        QStringLiteral("   "),
    };
    for (const QString& a : titles)
        for (const QString& b : titles) {
            const QString ta = a.trimmed(), tb = b.trimmed();
            const bool equal = ta.size() == tb.size() && ta.compare(tb, Qt::CaseInsensitive) == 0;
            EXPECT_EQ(titleKey(a) == titleKey(b), equal)
                << a.toStdString() << " | " << b.toStdString();
        }
}

// A list may come from anyone: a file is held only where it lies once every link is resolved.
// Files of one folder are judged in order, so that a link is met after a plain sibling has
// made its folder known, and a missing one after a link to it.
TEST(StreamFiles, FolderBoundsHoldOnlyWhatLiesInsideOnceResolved) {
    testing_support::TempDir dir;
    const fs::path music = dir / "ipod/Music";
    fs::create_directories(music / "F00");
    fs::create_directories(dir / "outside");
    for (const fs::path& f : {music / "F00/a.mp3", music / "F00/b.mp3", dir / "outside/x.mp3"})
        testing_support::writeFile(f, "x");
    fs::create_symlink(dir / "outside/x.mp3", music / "F00/out.mp3");
    fs::create_symlink(music / "F00/b.mp3", music / "F00/in.mp3");
    fs::create_symlink(music / "F00/gone.mp3", music / "F00/dangling.mp3");
    fs::create_directory_symlink(dir / "outside", music / "Out");
    fs::create_directory_symlink(music / "F00", dir / "outside/Back");
    const struct {
        fs::path file;
        bool held;
    } cases[] = {
        {music / "F00/a.mp3", true},
        {music / "F00/out.mp3", false},
        {music / "F00/in.mp3", true},
        {music / "F00/dangling.mp3", false},
        {music / "F00/missing.mp3", false},
        {music / "F00/../../../outside/x.mp3", false},
        {music / "Out/x.mp3", false},
        {music / "Out/Back/a.mp3", true},
        {dir / "outside/x.mp3", false},
        {dir / "outside/Back/b.mp3", true},
        {music / "F00", true},
        {music / "F00/..", false},
    };
    const FolderBounds bounds(QString::fromStdString(music.string()));
    for (const auto& c : cases) {
        const QString file = QString::fromStdString(c.file.string());
        EXPECT_EQ(bounds.holds(file), c.held) << c.file;
        EXPECT_EQ(liesInside(file, QString::fromStdString(music.string())), c.held) << c.file;
    }
}
