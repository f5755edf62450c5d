#pragma once

#include "writing/personal_dictionary.h"
#include "writing/writing_style.h"

#include <QString>
#include <QStringList>

namespace klarinto {

// Raw transcript to safe text for a writing style: the formatter's mechanical pass, then (for
// every style but exact) the full Dutch format, the personal dictionary, the jargon rules and
// the amounts and clock times. Deterministic, no state; any thread.
class SafeWritingPipeline
{
public:
    // dictionary: the store's whole list, prepared once per change of it.
    static QString safeText(const QString &raw, WritingStyleLevel style, const PersonalDictionaryMatcher &dictionary);
    // The same, preparing entries (store order; disabled ones ignored) for this one text.
    static QString safeText(const QString &raw, WritingStyleLevel style, const PersonalDictionaryEntries &entries);
    static QString mechanicalPass(const QString &text);
};

// The preferred spellings of the enabled entries, in store order: what a rewrite must keep.
QStringList protectedTerms(const PersonalDictionaryEntries &entries);

} // namespace klarinto
