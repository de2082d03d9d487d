/*
 * Checks that ResetGlobals returns the shared state to its starting values and that each start-up
 * phase gives the expected answers. Both tests work on the process-wide variables themselves, so
 * both call ResetGlobals once they have changed them and leave nothing behind for tests that run
 * later in the same process.
 */
#include "common/globals.h"

#include <gtest/gtest.h>

TEST(Globals, ResetPutsEveryStartUpValueBack) {
    ModMainCode::iPodForTests().root = "E:";
    ModMainCode::iPodForTests().name = "iPod";
    ModMainCode::iPodForTests().firewireGuid = "000A270001234567";
    ModMainCode::iPodForTests().type = "NANO";
    ModMainCode::iPodForTests().model = "nano";
    ModMainCode::iPodForTests().capacity = 40;
    // In this phase startingUp, formLoading and dbEditEnabled are all true, so the checks after
    // the reset can tell that it had an effect.
    ModMainCode::setStartPhase(ModMainCode::StartPhase::LoadingWindow);
    ModMainCode::gEnableCoverFlow = ModMainCode::gITunesFound = true;
    ModMainCode::gITunesExePath = "C:\\iTunes\\iTunes.exe";
    ModMainCode::gIPodKind = "NEW";
    ModMainCode::gIsNT = true;
    ModMainCode::gOSShortCode = "XP";
    modOpenDir::gBrowseStartFolder = "C:\\Music";
    ModMainCode::ResetGlobals();
    for (const QString* text :
         {&ModMainCode::iPodForTests().root, &ModMainCode::iPodForTests().name,
          &ModMainCode::iPodForTests().firewireGuid, &ModMainCode::iPodForTests().type,
          &ModMainCode::iPodForTests().model, &ModMainCode::gOSShortCode,
          &ModMainCode::gITunesExePath, &ModMainCode::gIPodKind, &modOpenDir::gBrowseStartFolder})
        EXPECT_TRUE(text->isEmpty()) << text->toStdString();
    EXPECT_EQ(ModMainCode::iPodForTests().capacity, 0);
    EXPECT_EQ(ModMainCode::startPhase(), ModMainCode::StartPhase::NotStarted);
    // Joined with "or", so a single value left true fails the check.
    EXPECT_FALSE(ModMainCode::startingUp() || ModMainCode::formLoading() ||
                 ModMainCode::dbEditEnabled() || ModMainCode::gIsNT);
}

TEST(Globals, EachStartPhaseAnswersTheStartUpQuestionsAsTheSequenceNeedsThem) {
    using P = ModMainCode::StartPhase;
    struct Case {
        P phase;
        bool startingUp, formLoading, dbEditEnabled;
    };
    // The answers overlap rather than exclude each other: LoadingWindow is the one phase with all
    // three true, and editing stays allowed in Running, after the start-up is over.
    const Case cases[] = {
        {P::NotStarted, false, false, false}, {P::Checking, true, false, false},
        {P::LoadingData, true, true, false},  {P::LoadingWindow, true, true, true},
        {P::Finishing, true, false, true},    {P::Running, false, false, true},
    };
    for (const Case& c : cases) {
        ModMainCode::setStartPhase(c.phase);
        EXPECT_EQ(ModMainCode::startingUp(), c.startingUp) << static_cast<int>(c.phase);
        EXPECT_EQ(ModMainCode::formLoading(), c.formLoading) << static_cast<int>(c.phase);
        EXPECT_EQ(ModMainCode::dbEditEnabled(), c.dbEditEnabled) << static_cast<int>(c.phase);
    }
    // A phase once passed stays passed: a late step that names an earlier phase changes
    // nothing.
    ModMainCode::advanceStartPhase(P::LoadingData);
    // The loop above ended on Running, which lies beyond LoadingData.
    EXPECT_EQ(ModMainCode::startPhase(), P::Running);
    ModMainCode::ResetGlobals();
}
