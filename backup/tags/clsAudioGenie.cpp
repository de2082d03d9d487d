/*
 * Turns member calls into calls of tag library functions found by name at run time. Macros expand
 * a shared member list into bodies that convert the arguments, fetch a typed pointer from bind and
 * convert the result; members with unusual signatures are written out below them. The loaded
 * library, its file name and the addresses found so far sit in one mutex-guarded state shared by
 * all clsAudioGenie objects. Strings the library returns are freed here, and byte arrays cross in
 * malloc memory that the library may replace.
 */
#include "backup/tags/clsAudioGenie.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "backup/tags/modAudioGenie.h"
#include "platform/fs/fs.h"
#include "platform/tags/audiogenie.h"
#include "platform/tags/bstr.h"
#include "platform/tags/library.h"
#include "platform/tags/names.h"

namespace modAudioGenie {
std::unique_ptr<clsAudioGenie> gAudioGenie;
}

namespace {

using platform::tags::Bstr;
using Text = const char16_t*;

// The addresses in bound belong to the library held beside them, so the two must be dropped
// together.
struct LibraryState {
    std::mutex mutex;
    std::string fileName = platform::tags::kAudioGenieLibrary;
    platform::tags::SharedLibrary library;
    // Functions stay bound for the rest of the run once found. Looked up by the caller's own
    // name, not a copy of it: a backup asks for three functions for every song.
    struct NameHash {
        using is_transparent = void;
        // Hashes a view, so a lookup by a plain C string builds no std::string; that also needs
        // the transparent equal_to<> in the map's type.
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    std::unordered_map<std::string, void*, NameHash, std::equal_to<>> bound;
};

// Built at first use, so a call made during static initialisation elsewhere still finds a
// constructed state.
LibraryState& state() {
    static LibraryState s;
    return s;
}

// Returns the address of the named function as Fn, loading the library first if need be. The cast
// is unchecked: Fn must match the exported function's parameters and result exactly. The lock
// covers the lookup only; the library function itself runs after it is released.
template <typename Fn>
Fn bind(const char* name) {
    LibraryState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.library.loaded()) {
        // A failed open leaves the library unloaded, so the next call tries again and can succeed
        // once the file is there.
        s.library = platform::tags::SharedLibrary::open(s.fileName);
        if (!s.library.loaded())
            throw clsAudioGenie::Error(53, QString::fromStdString("File not found: " + s.fileName));
    }
    auto it = s.bound.find(std::string_view(name));
    if (it == s.bound.end()) {
        // A missing function is not remembered: the error leaves the map unchanged, and a later
        // call looks the name up again.
        void* address = s.library.symbol(name);
        if (!address)
            throw clsAudioGenie::Error(
                453, QString::fromStdString(std::string("Can't find DLL entry point ") + name +
                                            " in " + s.fileName));
        it = s.bound.emplace(name, address).first;
    }
    return reinterpret_cast<Fn>(it->second);
}

// A zero-terminated copy of the caller's text that lives until the call returns.
std::u16string copy(const QString& text) {
    // The length is given explicitly, so zeros inside the text are copied too, though a callee
    // reading up to the terminator stops at the first of them. A null QString yields an empty
    // string, not a null pointer.
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

// The caller's own string, for the arguments taken by reference.
Text own(QString& text) {
    // No copy is made: the pointer holds only as long as the caller's string is neither changed
    // nor destroyed.
    return reinterpret_cast<Text>(text.utf16());
}

// Takes over a string returned by the library. The units point into it, so the text is copied
// before the free; a null string comes out as empty text.
QString take(Bstr s) {
    const std::u16string_view units = platform::tags::bstrText(s);
    QString out = QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
    platform::tags::bstrFree(s);
    return out;
}

// Refuses what 16 bits cannot hold instead of wrapping: 32767 and -32768 pass, while 32768 throws
// the overflow error rather than becoming -32768.
std::int16_t narrow(qint32 value) {
    if (value < -32768 || value > 32767) throw platform::errors::overflow();
    return static_cast<std::int16_t>(value);
}

// True crosses as -1, all 16 bits set. Reading back is looser: the flag members take a nonzero
// value as true.
std::int16_t flag(bool value) {
    return value ? -1 : 0;
}

// A one-element byte array for the library to fill, resize or replace.
class ByteArrayArg {
public:
    // Without an argument the array starts as a single zero byte, and that byte is what comes back
    // if the library leaves the array alone.
    explicit ByteArrayArg(const QByteArray& initial = QByteArray(1, '\0')) {
        arg_.size = static_cast<std::int32_t>(initial.size());
        // The buffer comes from malloc because the library may free or reallocate it. At least one
        // byte is requested, since malloc(0) may return null and an empty array would then look
        // like exhausted memory.
        arg_.data =
            static_cast<unsigned char*>(std::malloc(std::max<qsizetype>(initial.size(), 1)));
        if (!arg_.data) throw std::bad_alloc();
        std::memcpy(arg_.data, initial.constData(), initial.size());
    }
    // Frees whatever buffer the structure holds by now, which may be one the library put there.
    // Copying is disabled because two owners would free it twice.
    ~ByteArrayArg() { std::free(arg_.data); }
    ByteArrayArg(const ByteArrayArg&) = delete;
    ByteArrayArg& operator=(const ByteArrayArg&) = delete;
    MlwByteArray* get() { return &arg_; }
    // Copies the bytes, so the result outlives this object; a null buffer or a size of zero or
    // less gives an empty array.
    QByteArray value() const {
        if (!arg_.data || arg_.size <= 0) return {};
        return QByteArray(reinterpret_cast<const char*>(arg_.data), arg_.size);
    }

private:
    MlwByteArray arg_{};
};

}  // namespace

// Opens nothing itself: a wrong name shows up as error 53 at the next member call.
void clsAudioGenie::setLibraryFileName(const std::string& fileName) {
    LibraryState& s = state();
    std::lock_guard lock(s.mutex);
    // Without this, bind would go on returning addresses from the previous library for names it
    // had already found.
    s.bound.clear();
    s.library.close();
    s.fileName = fileName;
}

// The member's name is turned into text to build the function names: APEAlbum reads through
// "GetAPEAlbum" and writes through "SetAPEAlbum". The copy is a named local so that its buffer
// lasts until the library returns. The header defines the same macro names as declarations, so a
// new kind of member needs a definition in both places.
#define MLW_AG_PROPERTY_TEXT(n)                    \
    QString clsAudioGenie::n() {                   \
        return take(bind<Bstr (*)()>("Get" #n)()); \
    }                                              \
    void clsAudioGenie::n(const QString& value) {  \
        const std::u16string v = copy(value);      \
        bind<void (*)(Text)>("Set" #n)(v.c_str()); \
    }
// The key goes first in both directions, and the setter's value follows it.
#define MLW_AG_PROPERTY_KEYED(n)                                      \
    QString clsAudioGenie::n(const QString& key) {                    \
        const std::u16string k = copy(key);                           \
        return take(bind<Bstr (*)(Text)>("Get" #n)(k.c_str()));       \
    }                                                                 \
    void clsAudioGenie::n(const QString& key, const QString& value) { \
        const std::u16string k = copy(key), v = copy(value);          \
        bind<void (*)(Text, Text)>("Set" #n)(k.c_str(), v.c_str());   \
    }
#define MLW_AG_PROPERTY_GENRE_ID(n)                    \
    qint16 clsAudioGenie::n() {                        \
        return bind<std::int16_t (*)()>("Get" #n)();   \
    }                                                  \
    void clsAudioGenie::n(qint16 value) {              \
        bind<void (*)(std::int16_t)>("Set" #n)(value); \
    }
// Any nonzero result reads as true, so 1 and -1 are equal here; writing sends -1 or 0.
#define MLW_AG_PROPERTY_FLAG(n)                              \
    bool clsAudioGenie::n() {                                \
        return bind<std::int16_t (*)()>("Get" #n)() != 0;    \
    }                                                        \
    void clsAudioGenie::n(bool value) {                      \
        bind<void (*)(std::int16_t)>("Set" #n)(flag(value)); \
    }
// The counter comes as a 32-bit number and is given as decimal text.
#define MLW_AG_PROPERTY_COUNTER(n)                                    \
    QString clsAudioGenie::n() {                                      \
        return QString::number(bind<std::int32_t (*)()>("Get" #n)()); \
    }                                                                 \
    void clsAudioGenie::n(const QString& value) {                     \
        const std::u16string v = copy(value);                         \
        bind<void (*)(Text)>("Set" #n)(v.c_str());                    \
    }
// From here on the library function bears the member's own name, without "Get" or "Set".
#define MLW_AG_METHOD_TEXT(n)                \
    QString clsAudioGenie::n() {             \
        return take(bind<Bstr (*)()>(#n)()); \
    }
#define MLW_AG_METHOD_TEXT_OF_NUMBER(n)                        \
    QString clsAudioGenie::n(qint32 number) {                  \
        return take(bind<Bstr (*)(std::int32_t)>(#n)(number)); \
    }
#define MLW_AG_METHOD_I32(n)                   \
    qint32 clsAudioGenie::n() {                \
        return bind<std::int32_t (*)()>(#n)(); \
    }
#define MLW_AG_METHOD_I16(n)                   \
    qint16 clsAudioGenie::n() {                \
        return bind<std::int16_t (*)()>(#n)(); \
    }
#define MLW_AG_METHOD_FLAG(n)                       \
    bool clsAudioGenie::n() {                       \
        return bind<std::int16_t (*)()>(#n)() != 0; \
    }
#define MLW_AG_METHOD_FLOAT(n)          \
    float clsAudioGenie::n() {          \
        return bind<float (*)()>(#n)(); \
    }
// The library answers in 16 bits and the sign is kept when widening: 0xFFFF arrives as -1, not as
// 65535. Declaring the pointer with a 32-bit result would read bits the function does not define.
#define MLW_AG_METHOD_WIDENED(n)               \
    qint32 clsAudioGenie::n() {                \
        return bind<std::int16_t (*)()>(#n)(); \
    }
#define MLW_AG_METHOD_WIDENED_OF_FILE(n)                    \
    qint32 clsAudioGenie::n(const QString& fileName) {      \
        const std::u16string f = copy(fileName);            \
        return bind<std::int16_t (*)(Text)>(#n)(f.c_str()); \
    }
// The reference is only read: the library gets the value, so the caller's variable stays as it
// was.
#define MLW_AG_METHOD_WIDENED_OF_I16(n)                         \
    qint32 clsAudioGenie::n(qint16& value) {                    \
        return bind<std::int16_t (*)(std::int16_t)>(#n)(value); \
    }
#define MLW_AG_METHOD_NOTHING(n) \
    void clsAudioGenie::n() {    \
        bind<void (*)()>(#n)();  \
    }
// The function is looked up before the array is allocated, so a missing one throws with nothing
// yet to release.
#define MLW_AG_METHOD_BYTES_OF_NUMBER(n)                           \
    QByteArray clsAudioGenie::n(qint32 number) {                   \
        auto fn = bind<void (*)(std::int32_t, MlwByteArray*)>(#n); \
        ByteArrayArg array;                                        \
        fn(number, array.get());                                   \
        return array.value();                                      \
    }
// Expands to nothing, because members listed under this kind have their bodies written out below.
#define MLW_AG_METHOD_OWN(n)
#include "backup/tags/clsAudioGenie_members.inc"
#include "backup/tags/clsAudioGenie_undef.inc"

qint32 clsAudioGenie::AUDIOAnalyzeFile(QString& fileName) {
    return bind<std::int16_t (*)(Text)>("AUDIOAnalyzeFile")(own(fileName));
}

qint32 clsAudioGenie::AUDIOAnalyzeFileHead(QString& fileName, QByteArrayView head,
                                           qint64 fileSize) {
    using Fn = std::int16_t (*)(Text, const unsigned char*, std::int32_t, std::int64_t);
    // Caps the length at INT32_MAX, as a longer view would wrap in the 32-bit parameter. The
    // file's own size travels in 64 bits and needs no cap.
    return bind<Fn>("AUDIOAnalyzeFileHead")(
        own(fileName), reinterpret_cast<const unsigned char*>(head.data()),
        static_cast<std::int32_t>(std::min<qsizetype>(head.size(), INT32_MAX)), fileSize);
}

// Does not go through take, which reads UTF-16 units: this string is read as bytes and converted
// to UTF-8 first. The free has to follow that conversion.
QString clsAudioGenie::AUDIOGetLastFile() {
    Bstr s = bind<Bstr (*)()>("AUDIOGetLastFile")();
    const QString text = QString::fromStdString(platform::fs::toUtf8(platform::tags::bstrBytes(s)));
    platform::tags::bstrFree(s);
    return text;
}

namespace {
// These helpers differ in the argument order the library expects, so the one chosen for a member
// fixes its call signature. All of them widen a 16-bit result.
qint32 numberAndText(const char* name, qint32 number, const QString& text) {
    const std::u16string t = copy(text);
    return bind<std::int16_t (*)(std::int32_t, Text)>(name)(number, t.c_str());
}
qint32 textAndNumber(const char* name, const QString& text, qint32 number) {
    const std::u16string t = copy(text);
    return bind<std::int16_t (*)(Text, std::int32_t)>(name)(t.c_str(), number);
}
qint32 numberAndTwoTexts(const char* name, qint32 number, const QString& a, const QString& b) {
    const std::u16string x = copy(a), y = copy(b);
    return bind<std::int16_t (*)(std::int32_t, Text, Text)>(name)(number, x.c_str(), y.c_str());
}
qint32 numberAndThreeTexts(const char* name, qint32 number, const QString& a, const QString& b,
                           const QString& c) {
    const std::u16string x = copy(a), y = copy(b), z = copy(c);
    return bind<std::int16_t (*)(std::int32_t, Text, Text, Text)>(name)(number, x.c_str(),
                                                                        y.c_str(), z.c_str());
}
// Reorders the arguments to array, text, value, n. With "hello", 12, "cover" and 300 the library
// sees five bytes, "cover", 12, 300.
qint32 pictureArray(const char* name, QByteArray& array, qint16& value, QString& text, qint32& n) {
    // Narrowed before anything else, so an overflow leaves the caller's array untouched and calls
    // nothing.
    const std::int16_t narrowed = narrow(n);
    auto fn = bind<std::int16_t (*)(MlwByteArray*, Text, std::int16_t, std::int16_t)>(name);
    ByteArrayArg arg(array);
    const std::int16_t result = fn(arg.get(), own(text), value, narrowed);
    // Written back whatever the result says, so the caller's array changes even when the library
    // reports a failure code.
    array = arg.value();
    return result;
}
}  // namespace

qint32 clsAudioGenie::ID3V2GetPicture(qint32 index, const QString& fileName) {
    return numberAndText("ID3V2GetPicture", index, fileName);
}
qint32 clsAudioGenie::WMAGetPicture(qint32 index, const QString& fileName) {
    return numberAndText("WMAGetPicture", index, fileName);
}
qint32 clsAudioGenie::MP4LoadPicture(const QString& fileName, qint32 number) {
    return textAndNumber("MP4LoadPicture", fileName, number);
}
qint32 clsAudioGenie::MPEGModifyCopyrightBit(const QString& fileName, qint32 value) {
    return textAndNumber("MPEGModifyCopyrightBit", fileName, value);
}
qint32 clsAudioGenie::MPEGModifyOriginalBit(const QString& fileName, qint32 value) {
    return textAndNumber("MPEGModifyOriginalBit", fileName, value);
}
qint32 clsAudioGenie::MPEGModifyPrivateBit(const QString& fileName, qint32 value) {
    return textAndNumber("MPEGModifyPrivateBit", fileName, value);
}
qint32 clsAudioGenie::ID3V2SetUserFrame(qint32 index, const QString& a, const QString& b) {
    return numberAndTwoTexts("ID3V2SetUserFrame", index, a, b);
}
qint32 clsAudioGenie::ID3V2SetUserText(qint32 index, const QString& a, const QString& b) {
    return numberAndTwoTexts("ID3V2SetUserText", index, a, b);
}
qint32 clsAudioGenie::ID3V2SetUserURL(qint32 index, const QString& a, const QString& b) {
    return numberAndTwoTexts("ID3V2SetUserURL", index, a, b);
}
qint32 clsAudioGenie::ID3V2SetComment(qint32 index, const QString& a, const QString& b,
                                      const QString& c) {
    return numberAndThreeTexts("ID3V2SetComment", index, a, b, c);
}
qint32 clsAudioGenie::ID3V2SetLyric(qint32 index, const QString& a, const QString& b,
                                    const QString& c) {
    return numberAndThreeTexts("ID3V2SetLyric", index, a, b, c);
}

// Rating and counter cross as 32-bit numbers, so no overflow check applies here.
qint32 clsAudioGenie::ID3V2SetPopularimeter(qint32 index, const QString& email, qint32 rating,
                                            qint32 counter) {
    const std::u16string e = copy(email);
    return bind<std::int16_t (*)(std::int32_t, Text, std::int32_t, std::int32_t)>(
        "ID3V2SetPopularimeter")(index, e.c_str(), rating, counter);
}

qint32 clsAudioGenie::ID3V2SetSyncLyric(qint32 index, const QString& x, const QString& y,
                                        const QString& z, qint32 a, qint32 b) {
    // Checked before the lookup: an argument out of range gives error 6 even when the library or
    // the function is missing.
    const std::int16_t a16 = narrow(a), b16 = narrow(b);
    const std::u16string u = copy(x), v = copy(y), w = copy(z);
    return bind<std::int16_t (*)(std::int32_t, Text, Text, Text, std::int16_t, std::int16_t)>(
        "ID3V2SetSyncLyric")(index, u.c_str(), v.c_str(), w.c_str(), a16, b16);
}

// Unlike WMASetPicture, the library function returns 32 bits here, so the two pointer types must
// not be merged.
qint32 clsAudioGenie::ID3V2SetPicture(const QString& x, const QString& y, qint32 number, qint32 a,
                                      qint32 b) {
    const std::int16_t a16 = narrow(a), b16 = narrow(b);
    const std::u16string u = copy(x), v = copy(y);
    return bind<std::int32_t (*)(Text, Text, std::int32_t, std::int16_t, std::int16_t)>(
        "ID3V2SetPicture")(u.c_str(), v.c_str(), number, a16, b16);
}

qint32 clsAudioGenie::WMASetPicture(const QString& x, const QString& y, qint32 number, qint32 a) {
    const std::int16_t a16 = narrow(a);
    const std::u16string u = copy(x), v = copy(y);
    return bind<std::int16_t (*)(Text, Text, std::int32_t, std::int16_t)>("WMASetPicture")(
        u.c_str(), v.c_str(), number, a16);
}

qint32 clsAudioGenie::ID3V2SetPictureArray(QByteArray& array, qint16& value, QString& text,
                                           qint32& n) {
    return pictureArray("ID3V2SetPictureArray", array, value, text, n);
}

qint32 clsAudioGenie::WMASetPictureArray(QByteArray& array, qint16& value, QString& text,
                                         qint32& n) {
    return pictureArray("WMASetPictureArray", array, value, text, n);
}

// The counter comes back in full 32 bits, whereas the rating below is a 16-bit result; both take
// the index by value.
qint32 clsAudioGenie::ID3V2GetPopularimeterCounter(qint16& index) {
    return bind<std::int32_t (*)(std::int16_t)>("ID3V2GetPopularimeterCounter")(index);
}

qint16 clsAudioGenie::ID3V2GetPopularimeterRating(qint16& index) {
    return bind<std::int16_t (*)(std::int16_t)>("ID3V2GetPopularimeterRating")(index);
}

qint32 clsAudioGenie::ID3V2GetSyncLyricContentType(qint32 index) {
    return bind<std::int32_t (*)(std::int32_t)>("ID3V2GetSyncLyricContentType")(index);
}
