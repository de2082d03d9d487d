#include "drawn/downloader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>

#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/ui/gdi/dc.h"

namespace gdi = platform::gdi;

namespace {

const char* const kSaveFile = "mlwSaveFile";

std::int32_t clamp32(qint64 v) {
    return std::int32_t(std::clamp<qint64>(v, 0, std::numeric_limits<std::int32_t>::max()));
}

qint64 announcedTotal(QNetworkReply* reply) {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? length.toLongLong() : 0;
}

// The file a download goes to: Windows-form names through the drive map, others as given.
QString nativePath(const QString& saveFile) {
    static const QRegularExpression windowsForm(QStringLiteral("^[A-Za-z]:|\\\\"));
    if (!windowsForm.match(saveFile).hasMatch()) return saveFile;
    return platform::fs::nativePath(saveFile);
}

}  // namespace

Downloader::Downloader(QWidget* parent)
    : QWidget(parent), network_(new QNetworkAccessManager(this)) {
    SizeIt();
    drawSurface();
}

void Downloader::SizeIt() {
    resize(32, 32);
}

void Downloader::BeginDownload(const QString& url, const QString& SaveFile) {
    const QUrl target(url, QUrl::StrictMode);
    if (!target.isValid() || target.isRelative()) {
        // Reported like any other failed download, so a caller waiting for the end hears it.
        QTimer::singleShot(0, this, [this, SaveFile] { fail(SaveFile); });
        return;
    }
    QNetworkRequest request(target);
    QNetworkReply* reply = network_->get(request);
    reply->setProperty(kSaveFile, SaveFile);

    // The data goes to a temporary file beside the target, which replaces it only when the
    // whole download arrived; a failed download leaves the old file as it was.
    auto* file = new QSaveFile(nativePath(SaveFile), reply);
    if (file->fileName().isEmpty() || !file->open(QIODevice::WriteOnly)) file->cancelWriting();

    connect(reply, &QNetworkReply::readyRead, this, [reply, file] {
        const QByteArray chunk = reply->readAll();
        if (file->isOpen() && file->write(chunk) != chunk.size()) file->cancelWriting();
    });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply, SaveFile](qint64 received, qint64) {
                // The total is what the server announced; without it there is nothing to
                // report against (the last progress of such a reply only echoes the count).
                const qint64 total = announcedTotal(reply);
                if (total <= 0) return;
                emit DownloadProgress(clamp32(received), clamp32(total), SaveFile);
            });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void Downloader::finish(QNetworkReply* reply) {
    reply->deleteLater();
    const QString saveFile = reply->property(kSaveFile).toString();
    auto* file = reply->findChild<QSaveFile*>();
    const qint64 total = announcedTotal(reply);
    if (reply->error() != QNetworkReply::NoError || total <= 0 || !file) return fail(saveFile);
    const QByteArray rest = reply->readAll();
    if (file->isOpen() && file->write(rest) != rest.size()) file->cancelWriting();
    if (!file->isOpen() || !file->commit()) return fail(saveFile);
    emit DownloadComplete(clamp32(total), saveFile);
}

void Downloader::fail(const QString& SaveFile) {
    emit DownloadError(SaveFile);
    emit DownloadComplete(0, SaveFile);
}

void Downloader::drawSurface() {
    surface_ = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    gdi::Dc dc(surface_);
    gdi::Rect r{0, 0, surface_.width(), surface_.height()};
    dc.fillRect(r, gdi::systemColor(gdi::COLOR_BTNFACE));
    dc.drawEdge(r, gdi::EDGE_RAISED, gdi::BF_RECT | gdi::BF_ADJUST);
    // A downward arrow, so the control can be found on the window it sits on.
    const int cx = surface_.width() / 2;
    dc.fillRect(gdi::Rect{cx - 3, 7, cx + 3, 16}, 0);
    for (int i = 0; i < 8; ++i) dc.fillRect(gdi::Rect{cx - 8 + i, 16 + i, cx + 8 - i, 17 + i}, 0);
}

void Downloader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, surface_);
}

void Downloader::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (size() != QSize(32, 32)) return SizeIt();
    drawSurface();
}
