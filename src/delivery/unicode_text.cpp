/*
 * Does trimming, counting, case and normalization in ICU and returns the results as Qt strings.
 * Both libraries store UTF-16, so an index or length found in one is valid in the other.
 */
#include "delivery/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace klarinto::delivery_text {

namespace {
icu::UnicodeString toIcu(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}
} // namespace

QString trimmedWhitespace(const QString &text)
{
    const icu::UnicodeString s = toIcu(text);
    int32_t start = 0;
    int32_t end = s.length();
    while (start < end && u_hasBinaryProperty(s.char32At(start), UCHAR_WHITE_SPACE)) start = s.moveIndex32(start, 1);
    // Steps back by whole code points, so a surrogate pair is never split. For a space, "ab" and a
    // space, start is 1 and end is 3; for white space alone the two meet and the result is empty.
    while (end > start) {
        const int32_t previous = s.moveIndex32(end, -1);
        if (!u_hasBinaryProperty(s.char32At(previous), UCHAR_WHITE_SPACE)) break;
        end = previous;
    }
    return text.mid(start, end - start);
}

qsizetype graphemeCount(const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // The UTF-16 length is never below the number of graphemes, so a length limit can only become
    // stricter by this fallback.
    if (U_FAILURE(status)) return text.size();
    const icu::UnicodeString s = toIcu(text);
    it->setText(s);
    qsizetype count = 0;
    // Each call returns the end of one grapheme, so a letter with a combining accent counts once
    // and empty text gives 0.
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
    return count;
}

QString lowercased(const QString &text)
{
    icu::UnicodeString s = toIcu(text);
    // The root locale keeps the result independent of the system language; Turkish rules would
    // lower-case "I" differently.
    s.toLower(icu::Locale::getRoot());
    return fromIcu(s);
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    if (a == b) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return false;
    const icu::UnicodeString na = nfc->normalize(toIcu(a), status);
    const icu::UnicodeString nb = nfc->normalize(toIcu(b), status);
    // ICU calls do nothing once the status holds a failure, so one check after both calls covers
    // them.
    return U_SUCCESS(status) && na == nb;
}

QString composed(const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString normal = nfc->normalize(toIcu(text), status);
    return U_SUCCESS(status) ? fromIcu(normal) : text;
}

} // namespace klarinto::delivery_text
