// The probe's verdicts, step by step with an engine that answers as told, and the real
// program's final value in a private settings store.
#include "tools/probemark/probe.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <cstdlib>

#include "platform/registry/settings_store.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"

namespace {

// The engine is a lambda that answers by flag: `first` for start(false), `second` for start(true).
// A first success stores "F" and then the empty verdict after one try; two failures store "F",
// "True", "True".
TEST(Probemark, TheStoredValuesFollowTheEnginesAnswers) {
    struct Case {
        bool first, second;
        QStringList values;
        int tries;
    } cases[] = {
        {true, true, {"F", ""}, 1},
        {false, true, {"F", "True", ""}, 2},
        {false, false, {"F", "True", "True"}, 2},
    };
    for (const Case& c : cases) {
        QStringList stored;
        QList<bool> flags;
        probemark::Probe([&](const QString& v) { stored << v; },
                         [&](bool flag) {
                             flags << flag;
                             return flag ? c.second : c.first;
                         });
        EXPECT_EQ(stored, c.values);
        // Fatal on a mismatch, because flags[0] and flags[1] below would read past a list that
        // came out too short.
        ASSERT_EQ(flags.size(), c.tries);
        EXPECT_FALSE(flags[0]);
        if (c.tries == 2) {
            EXPECT_TRUE(flags[1]);
        }
    }
}

// Runs the built program once per mode, handing it the store and the engine mode through the
// environment it inherits. "True" is left only when both tries fail, so the two empty verdicts
// mean that one of the tries succeeded.
TEST(Probemark, TheProgramLeavesItsVerdictInTheSettings) {
    testing_support::TempDir dir;
    setenv("MELLOWIN_REGISTRY", (dir / "registry.sqlite").c_str(), 1);
    const std::string program = std::string(std::getenv("MLW_BIN_DIR")) + "/probemark";
    for (auto [mode, verdict] :
         {std::pair{"", ""}, std::pair{"retry", ""}, std::pair{"off", "True"}}) {
        // The last argument overwrites the mode left by the previous round.
        setenv("MELLOWIN_DISC_ENGINE", mode, 1);
        auto r = testing_support::run({program});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The default "missing" tells a value that was not stored from a stored empty verdict.
        EXPECT_EQ(platform::registry::SettingsStore(QStringLiteral("Mellowin"))
                      .value(QStringLiteral("Settings"), QStringLiteral("CheckCDRDIS"), "missing"),
                  QString::fromUtf8(verdict))
            << mode;
    }
    unsetenv("MELLOWIN_DISC_ENGINE");
    unsetenv("MELLOWIN_REGISTRY");
}

}  // namespace
