// The program as a user meets it on a desktop: the real executable on a small demo iPod, on a
// private X server with a real window manager (openbox) that frames, moves and maximises its
// window, driven with the mouse and keys through xdotool.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <filesystem>
#include <optional>

#include "platform/testing/test_support.h"

using testing_support::TempDir;
namespace stdfs = std::filesystem;

namespace {

// An X server of the test's own with openbox on it. The display number is the server's
// choice unless MLW_XVFB_DISPLAY names one.
class Desktop {
public:
    static constexpr int kWidth = 1600, kHeight = 1000;

    bool start() {
        QStringList args{QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp")};
        const QString fixed = qEnvironmentVariable("MLW_XVFB_DISPLAY");
        if (fixed.isEmpty())
            args << QStringLiteral("-displayfd") << QStringLiteral("1");
        else
            args.prepend(QLatin1Char(':') + fixed);
        server_.start(QStringLiteral("Xvfb"), args);
        if (!server_.waitForStarted(10000)) return false;
        if (fixed.isEmpty()) {
            QElapsedTimer t;
            t.start();
            while (!server_.canReadLine() && t.elapsed() < 15000) server_.waitForReadyRead(200);
            display_ = QLatin1Char(':') + QString::fromLatin1(server_.readLine().trimmed());
        } else {
            display_ = QLatin1Char(':') + fixed;
        }
        if (display_.size() < 2) return fail("Xvfb named no display");
        // A loaded two-core machine may take many seconds to bring up a server and its
        // window manager; a minute each is what the test gives them.
        if (!waitUntil(
                [&] {
                    return x({QStringLiteral("xprop"), QStringLiteral("-root")});
                },
                kStartMs))
            return fail("no answer from the X server on " + display_);
        // openbox keeps its state under HOME: a home of its own keeps it from any other
        // openbox of the machine. A window manager that has not taken the screen after
        // half a minute is started once more before the test gives up.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (wm_.state() != QProcess::NotRunning) {
                wm_.kill();
                wm_.waitForFinished();
            }
            auto env = environment();
            env.insert(QStringLiteral("HOME"), home_.path());
            wm_.setProcessEnvironment(env);
            wm_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            if (!wm_.waitForStarted(10000)) return fail("openbox did not start");
            // openbox announces itself on the root window once it manages the screen.
            if (waitUntil(
                    [&] {
                        return output({QStringLiteral("xprop"), QStringLiteral("-root"),
                                       QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                            .contains(QLatin1String("window id"));
                    },
                    kStartMs / 2))
                return true;
        }
        return fail("openbox did not take the screen " + display_ + ": " +
                    QString::fromLocal8Bit(wm_.readAllStandardError()));
    }
    // Why the last start failed, for the test's message.
    QString failure() const { return failure_; }
    ~Desktop() {
        for (QProcess* p : {&wm_, &server_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill(), p->waitForFinished();
        }
    }

    QProcessEnvironment environment() const {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    // Runs an X tool on this display; its output, or nothing when it failed.
    std::optional<QString> x(const QStringList& argv) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(argv.first(), argv.mid(1));
        if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QString output(const QStringList& argv) const { return x(argv).value_or(QString()); }
    bool xdotool(const QStringList& args) const {
        return x(QStringList{QStringLiteral("xdotool")} + args).has_value();
    }

    template <typename F>
    static bool waitUntil(F&& condition, int ms = 30000) {
        QElapsedTimer t;
        t.start();
        while (!condition()) {
            if (t.elapsed() > ms) return false;
            QThread::msleep(100);
        }
        return true;
    }

    // The window of that exact title that is on the screen, if any.
    QString windowNamed(const QString& title) const {
        return output({QStringLiteral("xdotool"), QStringLiteral("search"),
                       QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                       QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .value(0);
    }

    // The outer frame of a managed window: where its inside is, less the frame's margins
    // that the window manager announces.
    std::optional<QRect> frameOf(const QString& window) const {
        const QString info = output({QStringLiteral("xwininfo"), QStringLiteral("-id"), window});
        const QString extents = output({QStringLiteral("xprop"), QStringLiteral("-id"), window,
                                        QStringLiteral("_NET_FRAME_EXTENTS")});
        auto number = [&](const char* label) -> std::optional<int> {
            const auto m =
                QRegularExpression(QLatin1String(label) + QStringLiteral(":\\s*(-?\\d+)"))
                    .match(info);
            if (!m.hasMatch()) return std::nullopt;
            return m.captured(1).toInt();
        };
        const auto m =
            QRegularExpression(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"))
                .match(extents);
        const auto ax = number("Absolute upper-left X"), ay = number("Absolute upper-left Y");
        const auto w = number("Width"), h = number("Height");
        if (!m.hasMatch() || !ax || !ay || !w || !h) return std::nullopt;
        const int left = m.captured(1).toInt(), right = m.captured(2).toInt(),
                  top = m.captured(3).toInt(), bottom = m.captured(4).toInt();
        return QRect(*ax - left, *ay - top, *w + left + right, *h + top + bottom);
    }

    // The frame once the window manager has stopped moving it.
    std::optional<QRect> settledFrameOf(const QString& window) const {
        std::optional<QRect> last;
        int same = 0;
        waitUntil(
            [&] {
                const auto now = frameOf(window);
                same = (now && now == last) ? same + 1 : 0;
                last = now;
                return same >= 5;
            },
            15000);
        return last;
    }

    // The frame once it stands where it is wanted, or, when it does not get there within a
    // minute, where it settled: a busy desktop frames a window late, and the program puts it
    // in its place only after that.
    std::optional<QRect> frameReaching(const QString& window, const QRect& wanted) const {
        waitUntil([&] { return frameOf(window) == wanted; }, kStartMs);
        return settledFrameOf(window);
    }

private:
    static constexpr int kStartMs = 60000;
    bool fail(const QString& why) {
        failure_ = why;
        return false;
    }
    QProcess server_, wm_;
    QTemporaryDir home_;
    QString display_;
    QString failure_;
};

class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::requireProgram("Xvfb"));
        ASSERT_TRUE(testing_support::requireProgram("openbox"));
        ASSERT_TRUE(testing_support::requireProgram("xdotool"));
        ASSERT_TRUE(testing_support::requireProgram("xwininfo"));
        auto made = testing_support::makeSmallDemoIpod(ipod().string());
        ASSERT_EQ(made.exitCode, 0) << made.err;
        stdfs::create_directories(dir_.path() / "tmp");
        ASSERT_TRUE(desktop_.start())
            << "no X server with openbox: " << desktop_.failure().toStdString();
    }
    void TearDown() override {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished();
        }
    }

    stdfs::path ipod() const { return dir_.path() / "ipod"; }

    QProcessEnvironment environment(const stdfs::path& temp) const {
        auto env = desktop_.environment();
        env.insert("TMPDIR", QString::fromStdString(temp.string()));
        env.insert("MELLOWIN_DRIVES", QString::fromStdString("E:=" + ipod().string()));
        env.insert("MELLOWIN_REGISTRY",
                   QString::fromStdString((dir_.path() / "reg.sqlite").string()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("MELLOWIN_AUDIO", "null");
        return env;
    }

    // Starts the program and waits for its main window; its X window id.
    QString startProgram() {
        program_.setProcessEnvironment(environment(dir_.path() / "tmp"));
        program_.setProcessChannelMode(QProcess::MergedChannels);
        program_.start(MLW_BINARY_DIR "/bin/mellowin", {});
        QString window;
        Desktop::waitUntil(
            [&] {
                window = desktop_.windowNamed(QStringLiteral("Mellowin"));
                return !window.isEmpty() || program_.state() == QProcess::NotRunning;
            },
            60000);
        return window;
    }

    // Closes the main window the way a user does, with Alt+F4 to the window manager.
    bool closeProgram(const QString& window) {
        desktop_.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        desktop_.xdotool(
            {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")});
        return program_.waitForFinished(30000);
    }

    // Drags the window by its title bar.
    void dragTitleBar(const QRect& frame, QPoint by) {
        const QPoint grip = frame.topLeft() + QPoint(frame.width() / 3, 8);
        auto at = [](QPoint p) {
            return QStringList{QString::number(p.x()), QString::number(p.y())};
        };
        desktop_.xdotool(QStringList{QStringLiteral("mousemove")} + at(grip));
        desktop_.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        for (int step = 1; step <= 5; ++step)
            desktop_.xdotool(QStringList{QStringLiteral("mousemove")} + at(grip + by * step / 5));
        desktop_.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    TempDir dir_;
    Desktop desktop_;
    QProcess program_;
};

std::string text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

TEST_F(WindowManagerTest, TheWindowComesBackWhereItWasLeftStartAfterStart) {
    QString window = startProgram();
    ASSERT_FALSE(window.isEmpty()) << program_.readAll().toStdString();
    auto first = desktop_.settledFrameOf(window);
    ASSERT_TRUE(first);
    // Somewhere a first start would not put it.
    dragTitleBar(*first, QPoint(90, 120));
    const auto placed = desktop_.settledFrameOf(window);
    ASSERT_TRUE(placed);
    ASSERT_NE(placed->topLeft(), first->topLeft()) << "the title bar drag did not move it";
    ASSERT_TRUE(closeProgram(window));

    for (int start = 2; start <= 4; ++start) {
        SCOPED_TRACE(start);
        window = startProgram();
        ASSERT_FALSE(window.isEmpty()) << program_.readAll().toStdString();
        const auto frame = desktop_.frameReaching(window, *placed);
        ASSERT_TRUE(frame);
        EXPECT_EQ(text(*frame), text(*placed));
        ASSERT_TRUE(closeProgram(window));
    }
}

TEST_F(WindowManagerTest, AWindowClosedMaximisedComesBackAtItsNormalPlaceWithItsTitleBar) {
    QString window = startProgram();
    ASSERT_FALSE(window.isEmpty()) << program_.readAll().toStdString();
    auto first = desktop_.settledFrameOf(window);
    ASSERT_TRUE(first);
    dragTitleBar(*first, QPoint(60, 80));
    const auto normal = desktop_.settledFrameOf(window);
    ASSERT_TRUE(normal);
    // A double click on the title bar maximises.
    const QPoint title = normal->topLeft() + QPoint(normal->width() / 3, 8);
    desktop_.xdotool(
        {QStringLiteral("mousemove"), QString::number(title.x()), QString::number(title.y())});
    desktop_.xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                      QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    ASSERT_TRUE(Desktop::waitUntil([&] {
        const auto f = desktop_.frameOf(window);
        return f && f->width() >= Desktop::kWidth - 2;
    })) << "not maximised";
    const auto maximised = desktop_.settledFrameOf(window);
    ASSERT_TRUE(closeProgram(window));

    window = startProgram();
    ASSERT_FALSE(window.isEmpty()) << program_.readAll().toStdString();
    const auto back = desktop_.frameReaching(window, *normal);
    ASSERT_TRUE(back);
    EXPECT_EQ(text(*back), text(*normal)) << "maximised it was " << text(*maximised);
    EXPECT_GE(back->top(), 0);
    ASSERT_TRUE(closeProgram(window));
}

// A temp folder on a file system of its own that is nearly full: the start stops with the
// storage message before anything is extracted, whatever room the root file system has.
TEST_F(WindowManagerTest, ATempFolderOnAFullFileSystemStopsTheStartWithTheStorageMessage) {
    if (!testing_support::haveProgram("unshare")) GTEST_SKIP() << "no unshare";
    const stdfs::path small = dir_.path() / "small";
    stdfs::create_directories(small);
    // A mount namespace of the program's own holds a 16 kB tmpfs as its temp folder.
    const auto probe = testing_support::run(
        {"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=16k tmpfs \"$0\"", small.string()});
    if (probe.exitCode != 0) GTEST_SKIP() << "no private mounts here: " << probe.err;

    program_.setProcessEnvironment(environment(small));
    program_.setProcessChannelMode(QProcess::MergedChannels);
    program_.start("unshare",
                   {"-rm", "sh", "-c", "mount -t tmpfs -o size=16k tmpfs \"$0\" && exec \"$1\"",
                    QString::fromStdString(small.string()), MLW_BINARY_DIR "/bin/mellowin"});
    QString message;
    ASSERT_TRUE(Desktop::waitUntil(
        [&] {
            message = desktop_.windowNamed(QStringLiteral("Important information"));
            return !message.isEmpty() || program_.state() == QProcess::NotRunning;
        },
        60000))
        << program_.readAll().toStdString();
    ASSERT_FALSE(message.isEmpty()) << program_.readAll().toStdString();
    EXPECT_TRUE(desktop_.windowNamed(QStringLiteral("Mellowin")).isEmpty());
    desktop_.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), message});
    desktop_.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(program_.waitForFinished(20000));
}

}  // namespace
