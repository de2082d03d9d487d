#include "platform/ui/dialogs/dialogs.h"

#include <gtest/gtest.h>

using namespace platform::ui;

TEST(ScriptedDialogs, AnswersInOrderAndRecordsUnexpectedPrompts) {
    auto owned = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs* d = owned.get();
    Dialogs::setInstance(std::move(owned));
    d->expectMessage("Eject iPod?", mb::Yes);
    d->expectInput("playlist name", QStringLiteral("Road trip"));
    d->expectInput("another", std::nullopt);

    EXPECT_EQ(MsgBox("Eject iPod?", mb::YesNo | mb::Question), mb::Yes);
    EXPECT_EQ(InputBox("Enter the playlist name"), std::optional<QString>("Road trip"));
    EXPECT_EQ(InputBox("another one"), std::nullopt);
    EXPECT_TRUE(d->failures().isEmpty());
    EXPECT_EQ(d->seen()[0].title, "Mellowin");  // no title of its own: the program's

    // Out of script: answered with Cancel and recorded.
    EXPECT_EQ(MsgBox("Surprise", mb::OkCancel), mb::Cancel);
    // Wrong text: also recorded.
    d->expectMessage("expected text");
    MsgBox("other text");
    EXPECT_EQ(d->failures().size(), 2);
    Dialogs::setInstance(nullptr);
}
