/*
 * Runs the downloader against a small local server and checks the events it sends and the file it
 * leaves. TinyServer picks its answer by request path, covering a full reply, one without a
 * length, one cut short and a 404. Recorder owns a Downloader, notes its events in order and waits
 * in run until the closing DownloadComplete. Server and client share the test's thread, so both
 * make progress only while that wait runs the event loop.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "drawn/downloader.h"
#include "platform/fs/fs.h"
#include "platform/testing/pictures.h"
#include "platform/testing/test_support.h"

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// GoogleTest finds this by the argument's type, so it stands outside the unnamed namespace; failed
// comparisons then show the text.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// A small web server on the loopback interface with a few fixed answers.
class TinyServer {
public:
    static QByteArray body() {
        QByteArray b;
        // The repeating alphabet makes lost or misplaced pieces visible, which a single repeated
        // byte would hide.
        for (int i = 0; i < 200000; ++i) b += char('a' + i % 26);
        return b;
    }

    TinyServer() {
        // Port 0 lets the system choose a free one, which url() then reads back.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied.
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] { answer(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }

private:
    static void answer(QTcpSocket* s) {
        // A request can arrive in pieces. They are gathered in a property of the socket until the
        // blank line that ends the headers.
        const QByteArray request = s->property("request").toByteArray() + s->readAll();
        s->setProperty("request", request);
        if (!request.contains("\r\n\r\n")) return;
        // The second word of a request line such as "GET /file HTTP/1.1".
        const QByteArray path = request.split(' ').value(1);
        const QByteArray data = body();
        if (path == "/file") {
            s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(data.size()) +
                     "\r\nConnection: close\r\n\r\n" + data);
        } else if (path == "/unknown-length") {
            // All 500 bytes arrive, but without a length the total is 0, which the downloader
            // treats as a failure.
            s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + data.left(500));
        } else if (path == "/short") {
            // Announces 1000 bytes and closes after 100, so the reply ends in an error.
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" +
                     data.left(100));
        } else {
            s->write(
                "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
                "not found");
        }
        // Closes only after the pending bytes are written, so the long body is not cut off.
        s->disconnectFromHost();
    }

    QTcpServer server_;
};

// Every event of one downloader, in order.
struct Recorder {
    Downloader d;
    QStringList events;
    QList<std::pair<int, int>> progress;

    Recorder() {
        QObject::connect(&d, &Downloader::DownloadProgress,
                         [this](std::int32_t cur, std::int32_t max, const QString&) {
                             progress << std::make_pair(int(cur), int(max));
                         });
        // Progress is kept apart from these events, because the number of progress reports depends
        // on how the data arrives.
        QObject::connect(&d, &Downloader::DownloadError,
                         [this](const QString& f) { events << "Error " + f; });
        QObject::connect(&d, &Downloader::DownloadComplete,
                         [this](std::int32_t max, const QString& f) {
                             events << QStringLiteral("Complete %1 %2").arg(max).arg(f);
                         });
    }
    // True once the download has ended, false after 20 seconds. The events are not cleared, so
    // each run needs a new Recorder: an old "Complete" would end the wait at once.
    bool run(const QString& url, const QString& file) {
        d.BeginDownload(url, file);
        return QTest::qWaitFor(
            [this] { return !events.isEmpty() && events.last().startsWith("Complete"); }, 20000);
    }
};

}  // namespace

TEST(Downloader, CompletedDownloadReplacesTheWholeFile) {
    TinyServer server;
    TempDir dir;
    const auto target = dir / "song.bin";
    // With 300000 old bytes against 200000 new ones, writing over the old file in place would
    // leave a tail.
    writeFile(target, std::string(300000, 'z'));  // longer than the download
    const QString file = QString::fromStdString(target.string());
    Recorder r;
    ASSERT_TRUE(r.run(server.url("/file"), file));
    EXPECT_EQ(r.events, QStringList{"Complete 200000 " + file});
    EXPECT_EQ(QByteArray::fromStdString(readFile(target)), TinyServer::body());
    ASSERT_FALSE(r.progress.isEmpty());
    for (auto [cur, max] : r.progress) EXPECT_EQ(max, 200000);
    EXPECT_EQ(r.progress.last().first, 200000);
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Downloader, FailuresReportErrorThenCompleteWithZeroAndKeepTheOldFile) {
    TinyServer server;
    TempDir dir;
    struct Case {
        QString url;
        const char* file;
    };
    const Case cases[] = {
        {server.url("/unknown-length"), "unknown.bin"},  // no total: no file
        {server.url("/missing"), "missing.bin"},         // an error page is not the file
        {server.url("/short"), "short.bin"},             // the connection ends early
        {QStringLiteral("http://[bad"), "bad-url.bin"},
        {QStringLiteral("http://127.0.0.1:1/refused"), "refused.bin"},
    };
    // Whatever the cause, the outcome is the same: the error, then a completion with 0, and the
    // old content still in place. The malformed address fails before any request, yet reports from
    // a timer, so run hears it in the same way.
    for (const Case& c : cases) {
        const auto target = dir / c.file;
        writeFile(target, "old");
        const QString file = QString::fromStdString(target.string());
        Recorder r;
        ASSERT_TRUE(r.run(c.url, file)) << c.file;
        EXPECT_EQ(r.events, (QStringList{"Error " + file, "Complete 0 " + file})) << c.file;
        EXPECT_EQ(readFile(target), "old") << c.file;
        if (QString(c.file) == "unknown.bin") {
            EXPECT_TRUE(r.progress.isEmpty());
        }
    }
}

TEST(Downloader, UnwritableTargetIsAFailureAndWindowsPathsGoThroughTheDriveMap) {
    TinyServer server;
    TempDir dir;
    // QSaveFile cannot open its temporary file in a missing folder, so the download fails although
    // the server sends everything.
    const QString nowhere = QString::fromStdString((dir / "no-such-folder" / "x.bin").string());
    Recorder r;
    ASSERT_TRUE(r.run(server.url("/file"), nowhere));
    EXPECT_EQ(r.events, (QStringList{"Error " + nowhere, "Complete 0 " + nowhere}));

    setenv("MELLOWIN_DRIVES", ("Q:=" + dir.path().string()).c_str(), 1);
    // The map is reloaded after the variable is set and before the download looks up its target.
    platform::fs::DriveMap::reload();
    Recorder w;
    ASSERT_TRUE(w.run(server.url("/file"), QStringLiteral("Q:\\cover.bin")));
    // The event carries the name as the caller gave it, not the native path the data went to.
    EXPECT_EQ(w.events, QStringList{"Complete 200000 Q:\\cover.bin"});
    EXPECT_EQ(QByteArray::fromStdString(readFile(dir / "cover.bin")), TinyServer::body());
}

TEST(Downloader, KeepsItsSize) {
    Downloader d;
    EXPECT_EQ(d.size(), QSize(32, 32));
    // Qt holds back resize events for hidden widgets, and the size is restored in resizeEvent, so
    // the control must be shown first.
    d.show();
    d.resize(80, 40);
    EXPECT_EQ(d.size(), QSize(32, 32));
    testing_support::saveSnapshot(QStringLiteral("drawn"), d.surface(), "downloader");
}
