#include "writing/safe_writing_pipeline.h"

#include "writing/amounts_and_times.h"
#include "writing/built_in_jargon_correction_policy.h"
#include "writing/dutch_transcript_formatter.h"

namespace klarinto {

namespace {

// The rules that run between dictionary replacements; a replacement itself is never touched.
QString finish(const QString &gap, const PersonalDictionaryEntries &entries)
{
    QString text = gap;
    if (!text.isEmpty())
        text = BuiltInJargonCorrectionPolicy::applyContextualRules(
            BuiltInJargonCorrectionPolicy::applyRules(BuiltInJargonCorrectionPolicy::baseRules(), text));
    text = normalizeAmountsAndTimes(text);
    // Catches spoken forms that only appear after the rules above.
    return PersonalDictionaryProcessor::applyEntries(text, entries);
}

} // namespace

QString SafeWritingPipeline::mechanicalPass(const QString &text)
{
    using F = DutchTranscriptFormatter;
    return F::splitVrijNemen(
        F::joinSplitParticiple(F::normalizeEllipses(F::removeTrailingAsterisks(F::removeControlCharacters(text)))));
}

QString SafeWritingPipeline::safeText(const QString &raw, WritingStyleLevel style,
                                      const PersonalDictionaryEntries &entries)
{
    const QString mechanical = mechanicalPass(raw);
    if (style == WritingStyleLevel::exact) return mechanical;
    const QString text = DutchTranscriptFormatter::format(mechanicalPass(mechanical));
    const auto edits = PersonalDictionaryProcessor::edits(text, entries);
    if (edits.empty()) return finish(text, entries);
    QString result;
    qsizetype position = 0;
    for (const auto &edit : edits) {
        result += finish(text.mid(position, edit.range.start - position), entries);
        result += edit.replacement;
        position = edit.range.end;
    }
    result += finish(text.mid(position), entries);
    return result;
}

QStringList protectedTerms(const PersonalDictionaryEntries &entries)
{
    QStringList terms;
    for (const PersonalDictionaryEntry &entry : entries)
        if (entry.isEnabled) terms.append(entry.preferredSpelling);
    return terms;
}

} // namespace klarinto
