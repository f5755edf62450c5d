#pragma once

// Deterministic verdicts on a language-model rewrite of the safe text. A rewrite may drop a
// negation, change a number, lose a name or invent content, so it is never trusted as such.

#include <QString>
#include <QStringList>

#include <optional>

namespace klarinto {

enum class TextChangeClassification { automaticallySafe, proposalOnly, rejected };
QString rawValue(TextChangeClassification classification);
std::optional<TextChangeClassification> textChangeClassificationFromRawValue(QStringView raw);

// For the polished style: automatically safe only when the rewrite keeps every word of the
// base in order except fillers and stuttered repeats, and keeps the punctuation between words.
class TextChangeAnalyzer
{
public:
    static TextChangeClassification classify(const QString &base, const QString &candidate,
                                             const QStringList &protectedTerms);
    // The punctuation between the words, gap by gap ("2:,", "5:dots:3"); public for tests.
    static QStringList punctuationSignature(const QString &text);
};

// For the ready-to-write style: rephrasing is allowed, but addresses, numbers, quotations,
// negations, protected terms and names must survive, and the content must stay recognisable.
class SemanticRewriteAnalyzer
{
public:
    static TextChangeClassification classify(const QString &base, const QString &candidate,
                                             const QStringList &protectedTerms);
};

} // namespace klarinto
