#pragma once
// The text semantics the speech services need, from the writing text kit.

#include <QString>

namespace klarinto::speech {

// Removes Unicode white space (which includes line breaks) from both ends.
QString trimWhiteSpace(const QString &text);
// User-perceived characters (grapheme clusters).
qsizetype graphemeCount(const QString &text);
// True when the trimmed text holds a code point of the general categories L, M or N.
bool containsAlphanumeric(const QString &text);

} // namespace klarinto::speech
