#pragma once
// The data a drag carries, as the list's drag events hand it to their handlers: text and
// files, asked for by clipboard format number.
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <memory>

namespace platform::ui {

// Clipboard formats and drop effects as the handlers test them.
constexpr int vbCFText = 1;
constexpr int vbCFFiles = 15;
constexpr int vbDropEffectNone = 0;
constexpr int vbDropEffectCopy = 1;
constexpr int vbDropEffectMove = 2;
constexpr int vbDropEffectScroll = int(0x80000000);
// State argument of a drag-over event.
constexpr short vbEnter = 0;
constexpr short vbLeave = 1;
constexpr short vbOver = 2;

class DataObject {
public:
    // An empty object of our own, filled by a drag's start handler.
    DataObject();
    // A view of what another program or list offers; `mime` must outlive this object.
    explicit DataObject(const QMimeData* mime);

    bool GetFormat(int format) const;
    QString GetData(int format = vbCFText) const;
    void SetData(const QString& text, int format = vbCFText);
    void Clear();

    // The dropped files and folders in Windows form, in the order the sender gave them.
    // Files(i) is 1-based like the original collection.
    int FilesCount() const;
    QString Files(int index) const;
    const QStringList& FileList() const;
    void AddFile(const QString& windowsPath);

    // What goes on the wire when our own list starts a drag.
    std::unique_ptr<QMimeData> toMimeData() const;

private:
    void readFiles();

    const QMimeData* mime_ = nullptr;
    QString text_;
    bool hasText_ = false;
    QStringList files_;
};

}  // namespace platform::ui
