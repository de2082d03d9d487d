/*
 * Checks the name, time and picture helpers against tables of inputs, then the folder picker and
 * the list helpers. The picker test replaces the shared Dialogs instance with a scripted one and
 * must put it back, because that instance and gBrowseStartFolder outlive the test.
 */
#include "common/name_helpers.h"

#include <gtest/gtest.h>

#include <QListWidget>

#include "platform/testing/qt_printers.h"
#include "platform/ui/dialogs/dialogs.h"

TEST(NameHelpers, FileTypeCode) {
    struct Case {
        const char* file;
        const char* kind;
        int picture;
    } cases[] = {
        {"song.M4V", "", 14},
        {"x.m4p", "", 34},
        {"x.ogg", "", 1},
        {"x.mp3", "AAC audio file", 12},
        {"x.m4p", "MPEG-4 video (m4v)", 14},  // the kind decides, m4v before m4p
        {"x.wav", "", 16},
        {"x.aac", "", 12},
        {"", "", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModMainCode::FileTypeCode(c.file, c.kind), c.picture) << c.file << " " << c.kind;
}

TEST(NameHelpers, SecondsToMinSec) {
    EXPECT_EQ(ModMainCode::SecondsToMinSec(59), "0:59");
    // Exactly one hour leaves nothing, the boundary at which the hour is dropped.
    EXPECT_EQ(ModMainCode::SecondsToMinSec(3600), "0:00");
    EXPECT_EQ(ModMainCode::SecondsToMinSec(125), "2:05");
    EXPECT_EQ(ModMainCode::SecondsToMinSec(3725), "2:05");
}

TEST(NameHelpers, SanitizeAndStrip) {
    // The last case strings the removed characters together. "&GT;" in capitals goes as well
    // because the removal ignores case, while the blanks between the parts stay.
    struct Case {
        const char* in;
        bool keepColon;
        const char* out;
    } cases[] = {
        {"AUX", false, "AUX_"},
        {"con", false, "con_"},
        {"aux.mp3", false, "aux.mp3"},
        {"xa:b", false, "xab"},
        {"xa:b", true, "xa:b"},
        {"a:b", false, "a:b"},  // a second character ':' reads as a drive letter
        {"C:\\x\\a:b", false, "C:\\x\\a:b"},
        {"a\\.\\b", false, "a\\\\b"},
        {"what? \"a\"/b &lt;c&GT; *|;[x]=", false, "what ab c x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModMainCode::SanitizePath(c.in, c.keepColon), c.out) << c.in;
    EXPECT_EQ(ModMainCode::StripNameChars(" a/b "), "ab");
    EXPECT_EQ(ModMainCode::StripNameChars("x:\\*?<>\u00ac\"|y"), "xy");
}

TEST(NameHelpers, FolderPickerRemembersItsLastAnswer) {
    auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
    auto* d = owned.get();
    // Ownership moves to Dialogs here, and d stays only as a plain pointer for scripting answers.
    // It may be used until the instance is replaced at the end of the test.
    platform::ui::Dialogs::setInstance(std::move(owned));
    using Kind = platform::ui::ScriptedDialogs::Kind;
    d->expect({Kind::Folder, {}, 0, QStringLiteral("E:\\Music"), {}});
    // An answer of nullopt plays the user's cancel.
    d->expect({Kind::Folder, {}, 0, std::nullopt, {}});
    EXPECT_EQ(modOpenDir::BrowseForFolder(nullptr), "E:\\Music");
    EXPECT_EQ(modOpenDir::gBrowseStartFolder, "E:\\Music");
    EXPECT_EQ(modOpenDir::BrowseForFolder(nullptr), "");
    EXPECT_EQ(modOpenDir::gBrowseStartFolder, "");  // a cancel forgets the start folder
    // Asked before the instance is reset, while d still points to a living object.
    EXPECT_TRUE(d->failures().isEmpty());
    platform::ui::Dialogs::setInstance(nullptr);
}

TEST(NameHelpers, ItemPositionOfAListRow) {
    QListWidget list;
    list.addItems({"a", "b", "c"});
    list.resize(200, 200);
    list.show();
    QPoint p;
    ASSERT_TRUE(m_Support::GetItemPosition(&list, 1, p));
    // Row 1 lies below row 0, so its top must be greater than zero whatever the font or style.
    EXPECT_GT(p.y(), 0);
    EXPECT_FALSE(m_Support::GetItemPosition(&list, 5, p));
    m_Support::ForceRedraw(&list);
}
