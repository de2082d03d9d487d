/*
 * Carries a drag's text and files between Qt's mime data and handlers that ask by clipboard format
 * number. Built from a QMimeData, the object copies the text and local files out once, in the
 * constructor, and later calls work on those copies. Built empty, it is filled through SetData and
 * AddFile and turned back into mime data by toMimeData.
 */
#include "platform/ui/common_controls/data_object.h"

#include <QUrl>

#include "platform/fs/fs.h"

namespace platform::ui {

DataObject::DataObject() = default;

DataObject::DataObject(const QMimeData* mime) : mime_(mime) {
    if (!mime_) return;
    if (mime_->hasText()) {
        text_ = mime_->text();
        hasText_ = true;
    }
    readFiles();
}

void DataObject::readFiles() {
    for (const QUrl& url : mime_->urls()) {
        // A web link has no local path and is left out, so FilesCount can be smaller than the
        // number of URLs dropped.
        if (!url.isLocalFile()) continue;
        const std::string native = url.toLocalFile().toStdString();
        files_.push_back(QString::fromStdString(platform::fs::toWindows(native)));
    }
}

bool DataObject::GetFormat(int format) const {
    if (format == vbCFText) return hasText_;
    if (format == vbCFFiles) return !files_.isEmpty();
    return false;
}

QString DataObject::GetData(int format) const {
    if (format == vbCFFiles) return files_.join(QStringLiteral("\r\n"));
    return text_;
}

void DataObject::SetData(const QString& text, int format) {
    // In the files format the text is appended as one path; it is not split at line breaks.
    if (format == vbCFFiles) {
        AddFile(text);
        return;
    }
    text_ = text;
    hasText_ = true;
}

void DataObject::Clear() {
    text_.clear();
    hasText_ = false;
    files_.clear();
}

int DataObject::FilesCount() const {
    return int(files_.size());
}

QString DataObject::Files(int index) const {
    if (index < 1 || index > FilesCount()) return {};
    return files_[index - 1];
}

const QStringList& DataObject::FileList() const {
    return files_;
}

void DataObject::AddFile(const QString& windowsPath) {
    files_.push_back(windowsPath);
}

std::unique_ptr<QMimeData> DataObject::toMimeData() const {
    auto mime = std::make_unique<QMimeData>();
    if (hasText_) mime->setText(text_);
    QList<QUrl> urls;
    for (const QString& file : files_) {
        // A path with no native form yields no URL and is left out.
        if (auto native = platform::fs::toNative(file.toStdString()))
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(native->string())));
    }
    if (!urls.isEmpty()) mime->setUrls(urls);
    return mime;
}

}  // namespace platform::ui
