/*
 * Asks the Tagwell library for one tag field at a time and tidies the raw answers. Getters other
 * than GetComment pass a field name to GetField, which binds the library if needed, calls it for
 * the path given to setFileName and returns the text, or an empty one when the export is missing.
 * Tagwell can echo the field name in place of a value, and the getters differ in whether they
 * blank that echo or pass it on. All instances share one binding, but each has its own path.
 */
#include "audio-info/clsInputDLLWrapper.h"

#include <mutex>

#include "audio-info/vbnumber.h"
#include "platform/fs/fs.h"
#include "platform/tags/bstr.h"
#include "platform/tags/library.h"
#include "platform/tags/names.h"
#include "tag-input/tagwell.h"

namespace {

// Holds the loaded library with two function pointers into it, which are valid only while
// `library` stays open.
struct Binding {
    std::string fileName = platform::tags::kTagwellLibrary;
    bool tried = false;
    platform::tags::SharedLibrary library;
    tagwell::GetFileInfoFn getFileInfo = nullptr;
    tagwell::IsDLLUsableFn isDllUsable = nullptr;

    void bind() {
        if (tried) return;
        // Set before the load is tried, so a missing library is looked for once and not again at
        // each field.
        tried = true;
        library = platform::tags::SharedLibrary::open(fileName);
        getFileInfo = reinterpret_cast<tagwell::GetFileInfoFn>(library.symbol("GetFileInfo"));
        isDllUsable = reinterpret_cast<tagwell::IsDLLUsableFn>(library.symbol("IsDLLUsable"));
    }
};

// Bound at the first call of either export and kept for the rest of the run.
Binding& state() {
    static Binding b;
    return b;
}

// Files are read on more than one thread at once: the first calls must bind once.
std::mutex& bindingMutex() {
    static std::mutex m;
    return m;
}

// The lock covers the binding, not the later use of the pointers, so setLibraryFileName must not
// run while another thread is reading a field.
Binding& binding() {
    Binding& b = state();
    std::lock_guard lock(bindingMutex());
    b.bind();
    return b;
}

QString cutAtNul(const QString& s) {
    const qsizetype nul = s.indexOf(QChar(0));
    return nul < 0 ? s : s.left(nul);
}

// A real value equal to the field name is blanked too, as it cannot be told from an echo.
QString blankEcho(const QString& answer, const QString& fieldName) {
    const QString cut = cutAtNul(answer);
    return cut == fieldName ? QString() : cut;
}

}  // namespace

void clsInputDLLWrapper::setLibraryFileName(const std::string& fileName) {
    Binding& b = state();
    std::lock_guard lock(bindingMutex());
    b.library.close();
    b.getFileInfo = nullptr;
    b.isDllUsable = nullptr;
    b.tried = false;
    b.fileName = fileName;
}

void clsInputDLLWrapper::setFileName(const QString& path) {
    m_fileName = path;
}

bool clsInputDLLWrapper::isWrapperUsable() {
    Binding& b = binding();
    return b.isDllUsable && b.isDllUsable() == 1;
}

QString clsInputDLLWrapper::GetField(const QString& fieldName) {
    Binding& b = binding();
    if (!b.getFileInfo) return {};
    // The name goes in a buffer of 150 characters padded with NULs, plus the terminator.
    char field[tagwell::kFieldBufferSize] = {};
    const QByteArray name = fieldName.toUtf8().left(tagwell::kFieldBufferSize - 1);
    std::copy(name.begin(), name.end(), field);
    const QByteArray path = m_fileName.toUtf8();
    platform::tags::Bstr answer = b.getFileInfo(path.constData(), field);
    // `bytes` is a view of the answer's memory, so the text has to be copied out before bstrFree.
    const std::string_view bytes = platform::tags::bstrBytes(answer);
    const QString text = QString::fromStdString(platform::fs::toUtf8(bytes));
    platform::tags::bstrFree(answer);
    if (text.isEmpty() || text.front() == QChar(0)) return {};
    return text;
}

// An echoed "Title" is kept here, so callers see it as the title of a file without one.
QString clsInputDLLWrapper::GetTitle() {
    return cutAtNul(GetField(QStringLiteral("Title")));
}

QString clsInputDLLWrapper::GetComment() {
    return {};
}

QString clsInputDLLWrapper::GetArtist() {
    return blankEcho(GetField(QStringLiteral("Artist")), QStringLiteral("Artist"));
}

QString clsInputDLLWrapper::GetAlbum() {
    return blankEcho(GetField(QStringLiteral("Album")), QStringLiteral("Album"));
}

QString clsInputDLLWrapper::GetGenre() {
    return blankEcho(GetField(QStringLiteral("Genre")), QStringLiteral("Genre"));
}

QString clsInputDLLWrapper::GetTrack() {
    return TrackNumberOf(GetField(QStringLiteral("Track")));
}

// "/10" also gives "0", since the part before the slash is empty.
QString clsInputDLLWrapper::TrackNumberOf(const QString& answer) {
    const QString number = answer.section(u'/', 0, 0);
    return number.isEmpty() ? QStringLiteral("0") : number;
}

// A missing length, empty or echoed, gives 0 and does not throw. 1500 ms is 1.5 seconds, rounded
// to 2.
qint32 clsInputDLLWrapper::GetLength() {
    const QString answer = GetField(QStringLiteral("Length"));
    if (answer.isEmpty() || answer == u"Length") return 0;
    const auto ms = importing::toNumber(answer);
    if (!ms) throw ConversionError("Type mismatch: length \"" + answer.toStdString() + "\"");
    // Whole seconds in 32 bits: audiobooks run past the 9 hours a 16-bit count holds.
    const auto seconds = importing::roundToWhole(*ms / 1000.0, INT32_MIN, INT32_MAX);
    if (!seconds) throw ConversionError("Overflow: length \"" + answer.toStdString() + "\"");
    return static_cast<qint32>(*seconds);
}

// An echoed "Bitrate" passes through; clsAudioFile finds no number in it and estimates the rate
// from size and length.
QString clsInputDLLWrapper::GetBitrate() {
    const QString answer = GetField(QStringLiteral("Bitrate"));
    return answer.isEmpty() ? QStringLiteral("0") : answer;
}

QString clsInputDLLWrapper::GetYear() {
    return GetField(QStringLiteral("Year"));
}
