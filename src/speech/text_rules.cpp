/*
 * Adapts the text kit's trimming, character counting and alphanumeric test.
 */
#include "speech/text_rules.h"

#include "writing/text_kit.h"

#include <QList>

namespace klarinto::speech {

QString trimWhiteSpace(const QString &text)
{
    return text::trimmed(text);
}

qsizetype graphemeCount(const QString &text)
{
    return text::characterCount(text);
}

bool containsAlphanumeric(const QString &text)
{
    // Iterating UCS-4 tests whole code points, not halves of surrogate pairs.
    for (char32_t c : text::trimmed(text).toUcs4())
        if (text::isAlphanumeric(c)) return true;
    return false;
}

} // namespace klarinto::speech
