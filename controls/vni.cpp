#include "controls/vni.h"

namespace mUnicode {

namespace {

// Marks as Unicode decomposes the Vietnamese letters into them.
constexpr char16_t kAcute = 0x0301, kGrave = 0x0300, kHook = 0x0309, kTilde = 0x0303,
                   kDotBelow = 0x0323;
constexpr char16_t kCircumflex = 0x0302, kHorn = 0x031B, kBreve = 0x0306;

bool isTone(char16_t m) {
    return m == kAcute || m == kGrave || m == kHook || m == kTilde || m == kDotBelow;
}
bool isShape(char16_t m) {
    return m == kCircumflex || m == kHorn || m == kBreve;
}

// A Latin vowel split into its base letter, its shape mark and its tone mark; empty
// when the character is not one of the letters the digits work on.
struct Letter {
    char16_t base = 0;
    char16_t shape = 0;
    char16_t tone = 0;
};

bool splitLetter(QChar c, Letter& out) {
    const QString d = QString(c).normalized(QString::NormalizationForm_D);
    if (d.isEmpty()) return false;
    out = Letter{d[0].unicode(), 0, 0};
    for (qsizetype i = 1; i < d.size(); ++i) {
        const char16_t m = d[i].unicode();
        if (isShape(m) && !out.shape)
            out.shape = m;
        else if (isTone(m) && !out.tone)
            out.tone = m;
        else
            return false;
    }
    return true;
}

bool baseIn(char16_t base, const char* letters) {
    for (const char* p = letters; *p; ++p)
        if (base == char16_t(*p)) return true;
    return false;
}

// The shapes a vowel may carry and still take a tone: the 24 vowels of the tone digits.
bool isToneableVowel(const Letter& l) {
    if (l.tone) return false;
    if (!l.shape) return baseIn(l.base, "aAeEiIoOuUyY");
    if (l.shape == kCircumflex) return baseIn(l.base, "aAeEoO");
    if (l.shape == kHorn) return baseIn(l.base, "oOuU");
    return l.shape == kBreve && baseIn(l.base, "aA");
}

QChar compose(char16_t base, char16_t shape, char16_t tone) {
    QString s{QChar(base)};
    if (shape) s += QChar(shape);
    if (tone) s += QChar(tone);
    const QString c = s.normalized(QString::NormalizationForm_C);
    return c.size() == 1 ? c[0] : QChar();
}

// The letter `digit` makes of `p`, or a null character when it makes none.
QChar combine(QChar p, char16_t digit) {
    if (digit == u'9') {
        if (p == QLatin1Char('d')) return QChar(0x0111);
        if (p == QLatin1Char('D')) return QChar(0x0110);
        return {};
    }
    Letter l;
    if (!splitLetter(p, l)) return {};
    static constexpr char16_t tones[] = {kAcute, kGrave, kHook, kTilde, kDotBelow};
    if (digit >= u'1' && digit <= u'5') {
        if (!isToneableVowel(l)) return {};
        return compose(l.base, l.shape, tones[digit - u'1']);
    }
    if (l.shape) return {};
    if (digit == u'6' && baseIn(l.base, "aAeEoO")) return compose(l.base, kCircumflex, l.tone);
    if (digit == u'7' && baseIn(l.base, "oOuU")) return compose(l.base, kHorn, l.tone);
    if (digit == u'8' && baseIn(l.base, "aA")) return compose(l.base, kBreve, l.tone);
    return {};
}

}  // namespace

QString VniToUnicode(const QString& VniText, const QString& Marker) {
    if (VniText.isEmpty()) return {};
    QString result;
    result.reserve(VniText.size());
    result += VniText[0];
    for (qsizetype i = 1; i < VniText.size(); ++i) {
        const QChar c = VniText[i];
        if (c.unicode() >= u'1' && c.unicode() <= u'9') {
            const QChar made = combine(result.back(), c.unicode());
            if (!made.isNull()) {
                result.back() = made;
                continue;
            }
        }
        result += c;
    }
    if (!Marker.isEmpty()) result.remove(Marker, Qt::CaseSensitive);
    return result;
}

}  // namespace mUnicode
