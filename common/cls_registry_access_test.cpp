/*
 * Runs the registry access class against a throwaway store and checks both what its calls return
 * and what they leave behind. The fixture points an environment variable at a store file in a
 * temporary folder, so the class and the direct registry calls see the same data. Tests write
 * through the class and read back either through it or through raw(), which shows the stored type
 * and bytes without the class's conversions. Export and import tests also compare or prepare files
 * in that folder, and the last test spoils the store file itself.
 */
#include "common/cls_registry_access.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"

namespace reg = platform::registry;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Each test works on a store of its own, through the setting every program uses.
class RegistryAccessTest : public ::testing::Test {
protected:
    // Google Test builds a new fixture object for each test, so the path comes from that test's
    // own dir_ and keys written by one test are not there for the next.
    void SetUp() override {
        qputenv("MELLOWIN_REGISTRY", QByteArray::fromStdString((dir_ / "store.sqlite").string()));
    }
    // The environment belongs to the whole process and outlives the fixture; left set, it would
    // still name this test's folder afterwards.
    void TearDown() override { qunsetenv("MELLOWIN_REGISTRY"); }

    // The Windows form of a file in the test's folder (Z: is the root).
    QString winPath(const std::string& name) {
        // Export and import take Windows paths while readFile and writeFile take native ones, so
        // the tests name the same file in both ways.
        return QString::fromStdString(platform::fs::toWindows(dir_ / name));
    }
    // The key text must parse, since the result is dereferenced unchecked. The name is taken
    // literally: "" is the default value and "@" is a value really called "@".
    std::optional<reg::Value> raw(const char* key, const QString& name) {
        return reg::Registry::shared()->value(*reg::KeyPath::parse(key), name);
    }

    TempDir dir_;
    clsRegistryAccess r_;
};

}  // namespace

TEST_F(RegistryAccessTest, KeyPathsNameKeysByEitherRootForm) {
    EXPECT_EQ(r_.CreateKey("HKEY_CURRENT_USER\\Software\\X"), 1);
    EXPECT_TRUE(r_.KeyExists("hkcu\\Software\\X"));
    // Key names, like root names, match without regard to case.
    EXPECT_TRUE(r_.KeyExists("HKCU\\SOFTWARE\\x"));
    EXPECT_FALSE(r_.KeyExists("HKLM\\Software\\X"));

    // The users root is HKUS; HKU names nothing.
    EXPECT_EQ(r_.CreateKey("HKU\\Profile"), 0);
    EXPECT_EQ(r_.CreateKey("HKUS\\Profile"), 1);
    // Looks past the class to confirm that the short name landed in the users hive.
    EXPECT_TRUE(reg::Registry::shared()->keyExists(reg::KeyPath{reg::Hive::Users, {"Profile"}}));
    // A root alone is the root itself.
    EXPECT_TRUE(r_.KeyExists("HKCU"));
    // True because of the Profile key created above, which also ties the long root name to HKUS.
    EXPECT_TRUE(r_.HaveSubkey("HKEY_USERS"));
    EXPECT_EQ(r_.WriteString("HKCC", "AtRoot", "yes"), 1);
    EXPECT_EQ(r_.ReadString("HKEY_CURRENT_CONFIG", "AtRoot"), "yes");
    // Only a whole root name is a root, at the start of the path only.
    EXPECT_EQ(r_.CreateKey("HKCUX\\Software"), 0);
    EXPECT_EQ(r_.CreateKey("Software\\HKCU"), 0);
    // A root name inside a later part of the path is plain text, so it must not be taken for a
    // root or replaced there.
    EXPECT_EQ(r_.CreateKey("HKCU\\Software\\HKLM Tools"), 1);
    EXPECT_TRUE(r_.KeyExists("HKCU\\Software\\HKLM Tools"));
}

TEST_F(RegistryAccessTest, StringsReadBackAsTheFixedAreaGivesThem) {
    const char* key = "HKCU\\Software\\Strings";
    // Leading blanks are lost on reading and trailing ones are kept. A stored empty text reads as
    // empty, not as the default. With its terminating zero, a text of 254 one-byte characters
    // takes 255 bytes and still reads; 255 characters take 256 bytes and give the default.
    struct Case {
        QString written;
        QString read;
    } cases[] = {
        {"C:\\Program Files\\iTunes\\iTunes.exe", "C:\\Program Files\\iTunes\\iTunes.exe"},
        {"  leading", "leading"},
        {"trailing  ", "trailing  "},
        {"", ""},
        {"ünïcödé", "ünïcödé"},
        {QString(254, 'a'), QString(254, 'a')},
        {QString(255, 'a'), "default"},
    };
    // Each round overwrites the same value, so the row of 255 characters must stay last: the size
    // check after the loop looks at what it left.
    for (const auto& c : cases) {
        ASSERT_EQ(r_.WriteString(key, "Value", c.written), 1);
        EXPECT_EQ(r_.ReadString(key, "Value", "default"), c.read) << c.written.toStdString();
    }
    // The long text was stored whole; it is ReadString that gives the default for it.
    EXPECT_EQ(raw(key, "Value")->type, reg::ValueType::String);
    EXPECT_EQ(raw(key, "Value")->data.size(), 256);  // with its terminating zero

    EXPECT_EQ(r_.ReadString(key, "Missing", "default"), "default");
    EXPECT_EQ(r_.ReadString("HKCU\\Software\\Nowhere", "Value", "default"), "default");

    // "@" is the default value for strings only.
    EXPECT_EQ(r_.WriteString(key, "@", "the default"), 1);
    EXPECT_EQ(raw(key, "")->toString(), "the default");
    EXPECT_EQ(r_.ReadString(key, ""), "the default");
    // These two calls share a value literally named "@": the number is written first, then
    // replaced by the binary data. The default value keeps its string, as the two type checks
    // show.
    EXPECT_EQ(r_.WriteDWORD(key, "@", 5), 1);
    EXPECT_EQ(r_.WriteBinary(key, "@", "01"), 1);
    EXPECT_EQ(raw(key, "@")->type, reg::ValueType::Binary);
    EXPECT_EQ(raw(key, "")->type, reg::ValueType::String);
}

TEST_F(RegistryAccessTest, WritesCreateMissingKeysOnlyWhenAllowed) {
    EXPECT_TRUE(r_.CreateKeyIfDoesntExists());
    r_.CreateKeyIfDoesntExists(false);
    EXPECT_EQ(r_.WriteString("HKCU\\Software\\New", "a", "x"), 0);
    EXPECT_EQ(r_.WriteDWORD("HKCU\\Software\\New", "a", 1), 0);
    EXPECT_EQ(r_.WriteBinary("HKCU\\Software\\New", "a", "01"), 0);
    // The refused writes must not leave an empty key behind.
    EXPECT_FALSE(r_.KeyExists("HKCU\\Software\\New"));
    r_.CreateKeyIfDoesntExists(true);
    // With the flag on, one write creates the whole missing chain, here both New and Deeper.
    EXPECT_EQ(r_.WriteString("HKCU\\Software\\New\\Deeper", "a", "x"), 1);
    EXPECT_EQ(r_.ReadString("HKCU\\Software\\New\\Deeper", "a"), "x");
}

TEST_F(RegistryAccessTest, NumbersAndBinaryData) {
    const char* key = "HKLM\\Software\\Typed";
    EXPECT_EQ(r_.WriteDWORD(key, "Answer", 42), 1);
    EXPECT_EQ(r_.ReadDWORD(key, "Answer", -7), 42);
    // The number is stored lowest byte first, 42 being 2A 00 00 00. The length is given because
    // the literal would otherwise end at its first zero.
    EXPECT_EQ(raw(key, "Answer")->data, QByteArray("\x2a\0\0\0", 4));
    EXPECT_EQ(r_.WriteDWORD(key, "Minus", -1), 1);
    EXPECT_EQ(r_.ReadDWORD(key, "Minus"), -1);
    EXPECT_EQ(r_.ReadDWORD(key, "Missing", -7), -7);

    EXPECT_EQ(r_.WriteBinary(key, "Data", "01 0a ff"), 1);
    EXPECT_EQ(raw(key, "Data")->data, QByteArray("\x01\x0a\xff"));
    // The leading blank that BinToStr produces is not part of this result.
    EXPECT_EQ(r_.ReadBinary(key, "Data"), "01 0A FF");
    EXPECT_EQ(r_.WriteBinary(key, "Empty", ""), 1);
    EXPECT_TRUE(r_.ValueExists(key, "Empty"));
    // A value with no bytes counts as present, so the default is not used.
    EXPECT_EQ(r_.ReadBinary(key, "Empty", "default"), "");
    EXPECT_EQ(r_.ReadBinary(key, "Missing", "default"), "default");

    // The type is not checked: a short string reads as a small number, its bytes as binary.
    r_.WriteString(key, "Text", "A");
    // "A" is stored as the two bytes 41 00; the bytes lacking up to four count as zero, giving
    // 0x41.
    EXPECT_EQ(r_.ReadDWORD(key, "Text"), 0x41);
    EXPECT_EQ(r_.ReadBinary(key, "Text"), "41 00");
    // The four bytes 2A 00 00 00 lose the last one as the terminator, leaving "*" and two zero
    // characters.
    EXPECT_EQ(r_.ReadString(key, "Answer"), QString("*") + QChar(0) + QChar(0));
    r_.WriteString(key, "Long", "12345");
    // "12345" takes six bytes with its zero, more than a 32-bit number holds, so the default comes
    // back.
    EXPECT_EQ(r_.ReadDWORD(key, "Long", 9), 9);

    EXPECT_EQ(r_.KillValue(key, "Data"), 1);
    EXPECT_FALSE(r_.ValueExists(key, "Data"));
    EXPECT_EQ(r_.KillValue(key, "Data"), 1);  // the key opened; the value was gone already
    EXPECT_EQ(r_.KillValue("HKLM\\Software\\Nowhere", "Data"), 0);
}

TEST_F(RegistryAccessTest, HexadecimalText) {
    // Digits are taken in pairs after the blanks are removed. A last single digit makes a byte of
    // its own, so "ABC" gives AB and 0C; the pair "0G" gives 0 rather than an error. The cleaned
    // text keeps its case.
    struct Case {
        QString text;
        QString cleaned;
        QByteArray bytes;
    } cases[] = {
        {"01 0a ff", "010aff", QByteArray("\x01\x0a\xff")},
        {"00 00", "0000", QByteArray(2, '\0')},
        {"", "", QByteArray()},
        {"0G 1", "0G1", QByteArray("\x00\x01", 2)},
        {"ABC", "ABC", QByteArray("\xab\x0c")},
    };
    for (const auto& c : cases) {
        // StrToBin writes the cleaned text back through its argument, so it needs a copy that can
        // change.
        QString text = c.text;
        EXPECT_EQ(r_.StrToBin(text), c.bytes) << c.text.toStdString();
        EXPECT_EQ(text, c.cleaned);
    }
    EXPECT_EQ(r_.BinToStr(QByteArray("\x01\x0a\xff\x00", 4)), " 01 0A FF 00");
    EXPECT_EQ(r_.BinToStr({}), "");

    for (const char* valid : {"0a 1B", "ABC", " ff "}) EXPECT_TRUE(r_.isBinValid(valid)) << valid;
    // Empty text is invalid here although WriteBinary accepts it as a value without bytes, so a
    // caller using this as a gate shuts out empty data.
    for (const char* invalid : {"", "   ", "0G", "0x1F"})
        EXPECT_FALSE(r_.isBinValid(invalid)) << invalid;
}

TEST_F(RegistryAccessTest, EnumeratesKeysAndValuesByType) {
    const char* key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";
    r_.WriteString(key, "0", "IDE\\DiskST3500\\5&1");
    r_.WriteDWORD(key, "Count", 2);
    r_.WriteString(key, "1", "USBSTOR\\Disk&Ven_Apple&Prod_iPod\\000A27001A2B3C4D&0");
    r_.WriteBinary(key, "Blob", "de ad");
    // The class has no member that writes this type, so the value goes straight into the registry.
    reg::Registry::shared()->setValue(*reg::KeyPath::parse(key), "Path",
                                      reg::Value::fromString("%x%", reg::ValueType::ExpandString));

    // The old entries show that a successful call replaces the lists instead of adding to them.
    QStringList names{"stale"};
    QVariantList values{"stale"};
    EXPECT_EQ(r_.EnumValues(key, names, values, 1), 2);
    EXPECT_EQ(names, (QStringList{"0", "1"}));
    EXPECT_EQ(values[1].toString(), "USBSTOR\\Disk&Ven_Apple&Prod_iPod\\000A27001A2B3C4D&0");
    EXPECT_EQ(r_.EnumValues(key, names, values, 4), 1);
    EXPECT_EQ(values[0], QVariant(std::int32_t(2)));
    EXPECT_EQ(r_.EnumValues(key, names, values, 3), 1);
    EXPECT_EQ(values[0].toString(), "DE AD");
    EXPECT_EQ(r_.EnumValues(key, names, values, -1), 5);
    // Values come back in the order they were first written, not sorted by name.
    EXPECT_EQ(names, (QStringList{"0", "Count", "1", "Blob", "Path"}));
    EXPECT_FALSE(values[4].isValid());  // other types carry no value
    // A type that no value has gives 0 and empties both lists; -1 is kept for a missing key.
    EXPECT_EQ(r_.EnumValues(key, names, values, 7), 0);
    EXPECT_TRUE(names.isEmpty());
    EXPECT_TRUE(values.isEmpty());

    names = {"kept"};
    values = {1};
    EXPECT_EQ(r_.EnumValues("HKLM\\SYSTEM\\Nowhere", names, values, -1), -1);
    EXPECT_EQ(names, QStringList{"kept"});
    EXPECT_EQ(values.size(), 1);

    r_.CreateKey("HKLM\\SYSTEM\\CurrentControlSet\\Services\\cdrom");
    EXPECT_EQ(r_.EnumKeys("HKLM\\SYSTEM\\CurrentControlSet\\Services", names), 2);
    // Sub-keys come sorted without regard to case: "cdrom" is before "Disk" although it was
    // created later.
    EXPECT_EQ(names, (QStringList{"cdrom", "Disk"}));
    EXPECT_TRUE(r_.HaveSubkey("HKLM\\SYSTEM\\CurrentControlSet\\Services"));
    EXPECT_FALSE(r_.HaveSubkey(key));
    EXPECT_EQ(r_.EnumKeys(key, names), 0);
    names = {"emptied"};
    // Unlike EnumValues, EnumKeys empties the list even when the key is missing.
    EXPECT_EQ(r_.EnumKeys("HKLM\\Nowhere", names), -1);
    EXPECT_TRUE(names.isEmpty());

    // KillKey takes the sub-keys with it.
    EXPECT_EQ(r_.KillKey("HKLM\\SYSTEM\\CurrentControlSet"), 1);
    EXPECT_FALSE(r_.KeyExists(key));
    EXPECT_EQ(r_.KillKey("HKLM\\SYSTEM\\CurrentControlSet"), 0);
    EXPECT_EQ(r_.KillKey("HKLM"), 1);  // opens, but a root stays
    EXPECT_TRUE(r_.KeyExists("HKLM\\SYSTEM"));
}

TEST_F(RegistryAccessTest, ExportWritesTheRegedit4Form) {
    const char* key = "HKCU\\Software\\Exported";
    r_.WriteString(key, "@", "default text");
    r_.WriteDWORD(key, "Number", 42);
    r_.WriteString(key, "Name", "C:\\Music\\\"Best\" of");
    r_.WriteBinary(key, "Data", "01 0A FF");
    r_.WriteBinary(key, "NoBytes", "");
    r_.WriteString(key, "Empty", "");
    r_.WriteString("HKCU\\Software\\Exported\\Sub\\Leaf", "Leaf", "deep");
    r_.WriteString("HKCU\\Software\\Exported\\Another", "x", "y");
    reg::Registry::shared()->setValue(*reg::KeyPath::parse(key), "Expand",
                                      reg::Value::fromString("%x%", reg::ValueType::ExpandString));

    QLineEdit progress;
    ASSERT_EQ(r_.ExportToReg("hkcu\\Software\\Exported", winPath("all.reg"), true, &progress), 1);
    // Values are grouped by type (strings, binary, numbers), which is why Number comes last
    // although it was written before Name. The expandable string has no line. Quotes inside a text
    // are written unescaped, the short root becomes its full name, and Sub gets a heading though
    // it holds no values.
    EXPECT_EQ(readFile(dir_ / "all.reg"),
              "REGEDIT4\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\Exported]\r\n"
              "@=\"default text\"\r\n"
              "\"Name\"=\"C:\\Music\\\"Best\" of\"\r\n"
              "\"Empty\"=\"\"\r\n"
              "\"Data\"=hex:01,0A,FF\r\n"
              "\"NoBytes\"=hex:\r\n"
              "\"Number\"=dword:0000002A\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Exported\\Another]\r\n"
              "\"x\"=\"y\"\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Exported\\Sub]\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Exported\\Sub\\Leaf]\r\n"
              "\"Leaf\"=\"deep\"\r\n"
              "\r\n");
    // The field is left showing the last key exported.
    EXPECT_EQ(progress.text(), "HKEY_CURRENT_USER\\Software\\Exported\\Sub\\Leaf");

    ASSERT_EQ(r_.ExportToReg(key, winPath("one.reg"), false), 1);
    EXPECT_EQ(readFile(dir_ / "one.reg").find("Another"), std::string::npos);

    // An existing file is left as it was; a missing key writes nothing.
    writeFile(dir_ / "taken.reg", "mine");
    EXPECT_EQ(r_.ExportToReg(key, winPath("taken.reg"), true), 0);
    EXPECT_EQ(readFile(dir_ / "taken.reg"), "mine");
    EXPECT_EQ(r_.ExportToReg("HKCU\\Software\\Nowhere", winPath("none.reg"), true), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "none.reg"));
    // A bare file name without a drive is refused.
    EXPECT_EQ(r_.ExportToReg(key, "relative.reg", true), 0);
}

TEST_F(RegistryAccessTest, ExportThenImportBringsTheKeyBack) {
    const char* key = "HKCU\\Software\\RoundTrip";
    // Too long for ReadString, so this value is checked through raw() after the import.
    const QString longText(400, 'L');
    r_.WriteString(key, "@", "default");
    r_.WriteString(key, "Plain", "C:\\Program Files\\x");
    r_.WriteString(key, "Quoted", "say \"hi\"");
    // Together with "Name=With=Equals" below, this rules out splitting a line at its first or its
    // last "="; the quotes have to decide where the name ends.
    r_.WriteString(key, "Equals", "a=b=c");
    // Inside quotes "-" is text, while bare it deletes the value; likewise the quoted "hex:01"
    // below must not become binary data.
    r_.WriteString(key, "Dash", "-");
    r_.WriteString(key, "LooksHex", "hex:01");
    r_.WriteString(key, "Long", longText);
    r_.WriteString(key, "Name=With=Equals", "v");
    r_.WriteBinary(key, "Data", "00 01 0A FF");
    r_.WriteDWORD(key, "Number", -2);
    r_.CreateKey("HKCU\\Software\\RoundTrip\\EmptyChild");
    r_.WriteDWORD("HKCU\\Software\\RoundTrip\\Child", "n", 7);

    ASSERT_EQ(r_.ExportToReg(key, winPath("round.reg"), true), 1);
    // With the key gone, whatever is read below can only have come from the file.
    ASSERT_EQ(r_.KillKey(key), 1);
    ASSERT_FALSE(r_.KeyExists(key));
    // The import creates keys even with the flag off, and it leaves the flag on. A caller that
    // wants it off has to set it again afterwards.
    r_.CreateKeyIfDoesntExists(false);
    ASSERT_EQ(r_.ImportFromReg(winPath("round.reg")), 1);
    EXPECT_TRUE(r_.CreateKeyIfDoesntExists());

    EXPECT_EQ(r_.ReadString(key, ""), "default");
    EXPECT_EQ(r_.ReadString(key, "Plain"), "C:\\Program Files\\x");
    EXPECT_EQ(r_.ReadString(key, "Quoted"), "say \"hi\"");
    EXPECT_EQ(r_.ReadString(key, "Equals"), "a=b=c");
    EXPECT_EQ(r_.ReadString(key, "Dash"), "-");
    EXPECT_EQ(r_.ReadString(key, "LooksHex"), "hex:01");
    EXPECT_EQ(raw(key, "Long")->toString(), longText);
    EXPECT_EQ(r_.ReadString(key, "Name=With=Equals"), "v");
    EXPECT_EQ(raw(key, "Data")->type, reg::ValueType::Binary);
    EXPECT_EQ(r_.ReadBinary(key, "Data"), "00 01 0A FF");
    EXPECT_EQ(raw(key, "Number")->type, reg::ValueType::DWord);
    EXPECT_EQ(r_.ReadDWORD(key, "Number"), -2);
    // This key had no values, so its heading alone brings it back.
    EXPECT_TRUE(r_.KeyExists("HKCU\\Software\\RoundTrip\\EmptyChild"));
    EXPECT_EQ(r_.ReadDWORD("HKCU\\Software\\RoundTrip\\Child", "n"), 7);
    QStringList names;
    QVariantList values;
    // Eight strings, one binary value and one number; the values of the sub-keys are not counted.
    EXPECT_EQ(r_.EnumValues(key, names, values, -1), 10);
}

TEST_F(RegistryAccessTest, ImportsAHandWrittenFile) {
    // These three values exist beforehand so that the file has a key, a named value and a default
    // value to remove.
    r_.WriteString("HKCU\\Software\\Old", "x", "y");
    r_.WriteString("HKCU\\Software\\App", "Gone", "y");
    r_.WriteString("HKCU\\Software\\App", "@", "old default");
    writeFile(dir_ / "hand.reg",
              "Regedit4\r\n"
              "\r\n"
              "; a comment line\r\n"
              "[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
              "\"Ignored\"=\"no key for this line\"\r\n"
              "\r\n"
              "  [hkcu\\Software\\App]  \r\n"
              "\"Path\"=\"C:\\\\Program Files\\\\App\"\r\n"
              "\"Bytes\"=hex:de,AD,be,ef\r\n"
              "\"Flag\"=DWORD:0000002a\r\n"
              "\"Max\"=dword:ffffffff\r\n"
              "\"Gone\"=-\r\n"
              "\"Spaced\" = hex:01\r\n"
              "@=\"\"\r\n"
              "NoEqualsSign\r\n"
              "[HKCU\\Software\\App\\Child]\r\n"
              "\"Unicode\"=\"G\xc3\xbcnther\"\r\n");
    // The signature and the type words match in any case, and blanks around a key heading are
    // ignored. After a heading that deletes a key there is no current key, so the "Ignored" line
    // is skipped. Neither it nor the line without "=" makes the import fail.
    ASSERT_EQ(r_.ImportFromReg(winPath("hand.reg")), 1);

    const char* app = "HKCU\\Software\\App";
    EXPECT_FALSE(r_.KeyExists("HKCU\\Software\\Old"));
    // The form has no escapes: what is between the quotes is the value.
    EXPECT_EQ(r_.ReadString(app, "Path"), "C:\\\\Program Files\\\\App");
    EXPECT_EQ(r_.ReadBinary(app, "Bytes"), "DE AD BE EF");
    EXPECT_EQ(r_.ReadDWORD(app, "Flag"), 42);
    // The eight digits fill all 32 bits, and ffffffff read as a signed number is -1.
    EXPECT_EQ(r_.ReadDWORD(app, "Max"), -1);
    EXPECT_FALSE(r_.ValueExists(app, "Gone"));
    // Blanks around "=" stay with the name and the data, which is then text.
    EXPECT_EQ(raw(app, "Spaced ")->type, reg::ValueType::String);
    EXPECT_EQ(raw(app, "Spaced ")->toString(), " hex:01");
    // An empty text for "@" removes the default value instead of storing an empty one, so the old
    // default is gone.
    EXPECT_FALSE(r_.ValueExists(app, ""));
    EXPECT_FALSE(r_.ValueExists(app, "NoEqualsSign"));
    // The file is read as UTF-8: the bytes C3 BC are one letter.
    EXPECT_EQ(r_.ReadString("HKCU\\Software\\App\\Child", "Unicode"), "Günther");

    // Line feeds alone are lines too.
    writeFile(dir_ / "unix.reg", "REGEDIT4\n\n[HKCU\\Software\\Unix]\n\"a\"=\"b\"\n");
    EXPECT_EQ(r_.ImportFromReg(winPath("unix.reg")), 1);
    EXPECT_EQ(r_.ReadString("HKCU\\Software\\Unix", "a"), "b");
}

TEST_F(RegistryAccessTest, RefusesFilesItCannotApply) {
    writeFile(
        dir_ / "v5.reg",
        "Windows Registry Editor Version 5.00\r\n\r\n[HKCU\\Software\\V5]\r\n\"a\"=\"b\"\r\n");
    // The first line is checked before anything is applied, so no key appears.
    EXPECT_EQ(r_.ImportFromReg(winPath("v5.reg")), 0);
    EXPECT_FALSE(r_.KeyExists("HKCU\\Software\\V5"));
    EXPECT_EQ(r_.ImportFromReg(winPath("missing.reg")), 0);

    // A number too big for 32 bits stops the import; what came before it stays.
    writeFile(dir_ / "big.reg",
              "REGEDIT4\r\n\r\n[HKCU\\Software\\Big]\r\n\"before\"=\"kept\"\r\n"
              "\"n\"=dword:100000000\r\n\"after\"=\"never\"\r\n");
    // Hexadecimal 100000000 is 2 to the power 32, one more than the largest number that fits,
    // ffffffff.
    EXPECT_EQ(r_.ImportFromReg(winPath("big.reg")), 0);
    EXPECT_EQ(r_.ReadString("HKCU\\Software\\Big", "before"), "kept");
    EXPECT_FALSE(r_.ValueExists("HKCU\\Software\\Big", "after"));
}

TEST_F(RegistryAccessTest, ADamagedStoreShowsAsFailuresNotAsACrash) {
    // Spoils the store before this test makes its first registry call.
    writeFile(dir_ / "store.sqlite", std::string(4096, '#'));
    QStringList names{"x"};
    QVariantList values{1};
    EXPECT_EQ(r_.CreateKey("HKCU\\Software\\X"), 0);
    // Even a root, which exists in a new store without being created, is reported missing here.
    EXPECT_FALSE(r_.KeyExists("HKCU"));
    EXPECT_EQ(r_.WriteString("HKCU\\Software\\X", "a", "b"), 0);
    EXPECT_EQ(r_.ReadString("HKCU\\Software\\X", "a", "default"), "default");
    EXPECT_EQ(r_.EnumValues("HKCU\\Software\\X", names, values, -1), -1);
    EXPECT_EQ(r_.ExportToReg("HKCU", winPath("out.reg"), true), 0);
    writeFile(dir_ / "in.reg", "REGEDIT4\r\n\r\n[HKCU\\Software\\X]\r\n\"a\"=\"b\"\r\n");
    // The file itself is well formed; the import fails because its key cannot be written.
    EXPECT_EQ(r_.ImportFromReg(winPath("in.reg")), 0);
    // The failed calls must leave the damaged file byte for byte as it was, not replace it with an
    // empty store.
    EXPECT_EQ(readFile(dir_ / "store.sqlite"), std::string(4096, '#'));
}
