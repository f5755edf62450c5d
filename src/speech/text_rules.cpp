#include "speech/text_rules.h"

#include <QList>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace klarinto::speech {

QString trimWhiteSpace(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end) {
        const char32_t c = QStringView(text).mid(start, 2).toUcs4().value(0);
        if (!u_isUWhiteSpace(UChar32(c)))
            break;
        start += QChar::requiresSurrogates(c) ? 2 : 1;
    }
    while (end > start) {
        qsizetype width = 1;
        if (end - start >= 2 && QChar::isLowSurrogate(text.at(end - 1).unicode())
            && QChar::isHighSurrogate(text.at(end - 2).unicode()))
            width = 2;
        const char32_t c = QStringView(text).mid(end - width, width).toUcs4().value(0);
        if (!u_isUWhiteSpace(UChar32(c)))
            break;
        end -= width;
    }
    return text.mid(start, end - start);
}

qsizetype graphemeCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator)
        return text.size();
    const icu::UnicodeString view(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    iterator->setText(view);
    qsizetype count = 0;
    iterator->first();
    while (iterator->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

bool containsAlphanumeric(const QString &text)
{
    for (char32_t c : trimWhiteSpace(text).toUcs4()) {
        const int32_t mask = U_GET_GC_MASK(UChar32(c));
        if (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))
            return true;
    }
    return false;
}

} // namespace klarinto::speech
