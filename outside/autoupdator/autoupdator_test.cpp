/*
 * Runs a copy of the built updater alone in a temporary folder and compares that folder's paths
 * and write times before and after, checking in between the line it prints and that it keeps
 * running.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "platform/testing/test_support.h"

namespace stdfs = std::filesystem;

namespace {

// Nothing beside it changes: it only says that there is no update.
TEST(AutoUpdator, SaysNoUpdateIsAvailableAndChangesNothing) {
    testing_support::TempDir dir;
    stdfs::copy_file(MLW_BINARY_DIR "/bin/autoupdator", dir / "autoupdator");
    auto listing = [&] {
        std::string names;
        for (const auto& e : stdfs::recursive_directory_iterator(dir.path()))
            names += e.path().string() + " " +
                     std::to_string(stdfs::last_write_time(e).time_since_epoch().count()) + "\n";
        return names;
    };
    const std::string before = listing();
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    // Qt's offscreen platform lets the message box open on a machine without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    p.start(QString::fromStdString((dir / "autoupdator").string()), {});
    ASSERT_TRUE(p.waitForStarted());
    // Its message stays up until the user answers it.
    ASSERT_TRUE(p.waitForReadyRead(20000));
    EXPECT_EQ(p.readLine().toStdString(), "Mellowin is up to date. No update is available.\n");
    EXPECT_FALSE(p.waitForFinished(500));
    // The box still holds the process, so it is killed, and waited for so that the second listing
    // comes after its end.
    p.kill();
    p.waitForFinished();
    EXPECT_EQ(listing(), before);
}

}  // namespace
