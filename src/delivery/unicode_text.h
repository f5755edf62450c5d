#pragma once

// The few Unicode rules delivery needs, through ICU: trimming by the White_Space property,
// user-perceived character counts and locale-independent lower-casing.

#include <QString>

namespace klarinto::delivery_text {

QString trimmedWhitespace(const QString &text);
qsizetype graphemeCount(const QString &text);
QString lowercased(const QString &text);
// Equal as Unicode strings: canonically equivalent forms (composed or decomposed) are equal.
bool canonicallyEqual(const QString &a, const QString &b);
// The text in its composed form (NFC); unchanged where ICU cannot compose it.
QString composed(const QString &text);

} // namespace klarinto::delivery_text
