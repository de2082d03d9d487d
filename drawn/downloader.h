#pragma once
// A small control that downloads a URL into a file and reports progress, completion and
// failure as events. Each download is named by its target file, which every event carries.
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>

class QNetworkAccessManager;
class QNetworkReply;

class Downloader : public QWidget {
    Q_OBJECT

public:
    explicit Downloader(QWidget* parent = nullptr);

    // Starts reading url; the data replaces SaveFile (a Windows-form or native path) once
    // the whole of it has arrived. Several downloads may run at once.
    void BeginDownload(const QString& url, const QString& SaveFile);
    // The control keeps a size of 32 x 32 pixels.
    void SizeIt();

    const QImage& surface() const { return surface_; }

signals:
    // Only while the total size is known.
    void DownloadProgress(std::int32_t CurBytes, std::int32_t MaxBytes, const QString& SaveFile);
    void DownloadError(const QString& SaveFile);
    // Always last; MaxBytes is 0 when the download failed.
    void DownloadComplete(std::int32_t MaxBytes, const QString& SaveFile);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void finish(QNetworkReply* reply);
    void fail(const QString& SaveFile);
    void drawSurface();

    QNetworkAccessManager* network_;
    QImage surface_;
};
