#include "writing/safe_writing_pipeline.h"

#include "writing/amounts_and_times.h"
#include "writing/built_in_jargon_correction_policy.h"
#include "writing/dutch_transcript_formatter.h"

namespace klarinto {

namespace {

// The rules that run between dictionary replacements; a replacement itself is never touched.
QString finish(const QString &gap, const PersonalDictionaryMatcher &dictionary)
{
    QString text = gap;
    if (!text.isEmpty())
        text = BuiltInJargonCorrectionPolicy::applyContextualRules(
            BuiltInJargonCorrectionPolicy::applyRules(BuiltInJargonCorrectionPolicy::baseRules(), text));
    text = normalizeAmountsAndTimes(text);
    // Catches spoken forms that only appear after the rules above.
    return dictionary.apply(text);
}

QString cleanUp(const QString &mechanical, const PersonalDictionaryMatcher &dictionary)
{
    const QString text = DutchTranscriptFormatter::format(SafeWritingPipeline::mechanicalPass(mechanical));
    const auto edits = dictionary.edits(text);
    if (edits.empty()) return finish(text, dictionary);
    QString result;
    qsizetype position = 0;
    for (const auto &edit : edits) {
        result += finish(text.mid(position, edit.range.start - position), dictionary);
        result += edit.replacement;
        position = edit.range.end;
    }
    result += finish(text.mid(position), dictionary);
    return result;
}

} // namespace

QString SafeWritingPipeline::mechanicalPass(const QString &text)
{
    using F = DutchTranscriptFormatter;
    return F::splitVrijNemen(
        F::joinSplitParticiple(F::normalizeEllipses(F::removeTrailingAsterisks(F::removeControlCharacters(text)))));
}

QString SafeWritingPipeline::safeText(const QString &raw, WritingStyleLevel style,
                                      const PersonalDictionaryMatcher &dictionary)
{
    const QString mechanical = mechanicalPass(raw);
    if (style == WritingStyleLevel::exact) return mechanical;
    const text::RegexLimitWatch watch;
    const QString cleaned = cleanUp(mechanical, dictionary);
    // A rule that gave up saw nothing where there may have been an address or an amount that
    // the other rules then took apart: none of the rules' work is kept, the dictionary's is.
    if (watch.limitReached()) return dictionary.apply(mechanical);
    return cleaned;
}

QString SafeWritingPipeline::safeText(const QString &raw, WritingStyleLevel style,
                                      const PersonalDictionaryEntries &entries)
{
    if (style == WritingStyleLevel::exact) return mechanicalPass(raw);
    return safeText(raw, style, PersonalDictionaryMatcher(entries));
}

QStringList protectedTerms(const PersonalDictionaryEntries &entries)
{
    QStringList terms;
    for (const PersonalDictionaryEntry &entry : entries)
        if (entry.isEnabled) terms.append(entry.preferredSpelling);
    return terms;
}

} // namespace klarinto
