#include "common/globals.h"

#include <gtest/gtest.h>

TEST(Globals, ResetPutsEveryStartUpValueBack) {
    ModMainCode::gIPodRoot = "E:";
    ModMainCode::gIPodName = "iPod";
    ModMainCode::gFirewireGuid = "000A270001234567";
    ModMainCode::gIPodType = "NANO";
    ModMainCode::gIPodModel = "nano";
    ModMainCode::gIPodCapacity = 40;
    ModMainCode::gStartingUp = ModMainCode::gFormLoading = ModMainCode::gDbEditEnabled = true;
    ModMainCode::gRefreshRequested = ModMainCode::gEnableCoverFlow = ModMainCode::gITunesFound =
        true;
    ModMainCode::gITunesExePath = "C:\\iTunes\\iTunes.exe";
    ModMainCode::gIPodKind = "NEW";
    ModMainCode::gIsNT = true;
    ModMainCode::gOSShortCode = "XP";
    modOpenDir::gBrowseStartFolder = "C:\\Music";
    ModMainCode::ResetGlobals();
    for (const QString* text :
         {&ModMainCode::gIPodRoot, &ModMainCode::gIPodName, &ModMainCode::gFirewireGuid,
          &ModMainCode::gIPodType, &ModMainCode::gIPodModel, &ModMainCode::gOSShortCode,
          &ModMainCode::gITunesExePath, &ModMainCode::gIPodKind, &modOpenDir::gBrowseStartFolder})
        EXPECT_TRUE(text->isEmpty()) << text->toStdString();
    EXPECT_EQ(ModMainCode::gIPodCapacity, 0);
    EXPECT_FALSE(ModMainCode::gStartingUp || ModMainCode::gFormLoading ||
                 ModMainCode::gDbEditEnabled || ModMainCode::gIsNT);
}
