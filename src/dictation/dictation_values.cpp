/*
 * Holds the free functions one dictation run uses for its text, timings, messages and deadlines,
 * plus the numbering of texts for the practice field. Text is trimmed before it is judged, so
 * blank input ends as no value or an empty string rather than as a delivery. The style functions
 * read the settings store on each call and keep no copy. The two deadline functions share one
 * slope and differ by a fixed margin, so they must be changed together.
 */
#include "dictation/dictation_values.h"

#include "foundation/deadline.h"

#include "platform/settings_store.h"
#include "writing/dutch_transcript_formatter.h"
#include "writing/text_kit.h"

#include <cmath>

namespace klarinto {

std::optional<OnboardingPracticeDelivery> OnboardingPracticeDeliveryBuffer::makeDelivery(const QString &text)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty()) return std::nullopt;
    // The number rises only after the blank check, so blank input leaves no gap. Because it
    // differs for each delivery, the same text dictated twice still compares as two deliveries.
    ++sequence;
    return OnboardingPracticeDelivery{sequence, trimmed};
}

bool containsLetterOrDigit(const QString &text)
{
    // Going through UTF-32 tests whole code points; a letter outside the basic plane would
    // otherwise be seen as two surrogate halves.
    for (const char32_t c : text.toStdU32String()) {
        if (text::isAlphanumeric(c)) return true;
    }
    return false;
}

QString usableText(const QString &text)
{
    QString trimmed = text::trimmed(text);
    // For example, " 5. " gives "5.", while " ... " gives an empty string.
    return containsLetterOrDigit(trimmed) ? trimmed : QString();
}

std::optional<qint64> elapsedMilliseconds(const std::optional<QDateTime> &start, const std::optional<QDateTime> &end)
{
    if (!start || !end) return std::nullopt;
    const qint64 milliseconds = start->msecsTo(*end);
    // A wall clock set back during a dictation can put the end before the start; that counts as 0.
    return milliseconds < 0 ? 0 : milliseconds;
}

std::optional<QString> pendingShutdownText(DictationStatus status, const std::optional<QString> &recoveryText,
                                           const QString &transcript)
{
    if (status != DictationStatus::listening && status != DictationStatus::processing) return std::nullopt;
    QString text = recoveryText ? text::trimmed(*recoveryText) : QString();
    // A recovery text of only white space is treated like an absent one and falls through to the
    // transcript.
    if (text.isEmpty()) text = text::trimmed(transcript);
    if (text.isEmpty()) return std::nullopt;
    return DutchTranscriptFormatter::removeTrailingAsterisks(text);
}

bool needsSeparatingSpace(const QString &textBeforeCaret, const QString &text)
{
    // This also guards the calls below, which look at the last and the first character.
    if (textBeforeCaret.isEmpty() || text.isEmpty()) return false;
    const QStringView last = text::lastCharacter(textBeforeCaret);
    // "Hallo." before "Dag" asks for a space; "Hallo " before "Dag" does not, since a space ends
    // no word, and neither does "Hallo" before ", dag".
    const bool endsAWord =
        text::isLetterOrNumber(last) || text::isOneOf(last, u".,;:!?\u2026)]}\u00BB\u201D\u2019"); // … » ” ’
    const char32_t first = text::firstCodePoint(text);
    return endsAWord && (text::isLetter(first) || text::isNumber(first));
}

std::optional<QString> smartPolishOutcomeMessage(SmartPolishOutcome::Kind outcome, bool readyToWrite,
                                                 bool proposalShown)
{
    using K = SmartPolishOutcome::Kind;
    switch (outcome) {
    case K::automaticallySafe:
        return readyToWrite ? QStringLiteral("De tekst is lokaal schrijfklaar gemaakt en automatisch ingevoegd.")
                            : QStringLiteral("De veilig verzorgde versie is automatisch gebruikt.");
    case K::proposal:
        if (!proposalShown) return std::nullopt;
        return readyToWrite
                   ? QStringLiteral("Dit schrijfklaar voorstel vraagt je controle. De veilige versie is ingevoegd.")
                   : QStringLiteral("Dit voorstel vraagt je controle. De veilige versie is ingevoegd.");
    case K::unchanged:
        return std::nullopt;
    case K::unavailable:
        return readyToWrite ? QStringLiteral("Schrijfklaar is niet beschikbaar; de veilige lokale versie is gebruikt.")
                            : QStringLiteral("De veilige lokale versie is gebruikt.");
    case K::timedOut:
        return readyToWrite
                   ? QStringLiteral("De veilige versie is direct gebruikt omdat Schrijfklaar langer duurde.")
                   : QStringLiteral("De veilige versie is direct gebruikt omdat extra verzorging langer duurde.");
    case K::rejected:
        return readyToWrite
                   ? QStringLiteral("Een onveilig schrijfklaar resultaat is afgewezen. De veilige versie is ingevoegd.")
                   : QStringLiteral("Een onveilig AI-resultaat is afgewezen. De veilige versie is ingevoegd.");
    }
    return std::nullopt;
}

WritingStyleLevel storedWritingStyle(const SettingsStore &settings)
{
    // An invalid variant means the key is missing, which is passed on as no value, distinct from a
    // stored empty string.
    const QVariant stored = settings.value(QString::fromLatin1(kWritingStyleLevelKey));
    return writingStyleLevelFromStoredValue(stored.isValid() ? std::optional<QString>(stored.toString())
                                                             : std::nullopt);
}

QString makeInsertionMessage(const SettingsStore &settings, bool viaPasteRoute)
{
    const QVariant stored = settings.value(QString::fromLatin1(kWritingStyleLevelKey));
    // A missing or unknown style stays empty here, and an empty optional equals no style, so the
    // message falls back to "verzorgd".
    const auto style = stored.isValid() ? writingStyleLevelFromRawValue(stored.toString()) : std::nullopt;
    QString message = style == WritingStyleLevel::readyToWrite ? QStringLiteral("Tekst lokaal schrijfklaar gemaakt en")
                                                               : QStringLiteral("Tekst lokaal verzorgd en");
    if (viaPasteRoute) message += QStringLiteral(" via de veilige plakroute");
    message += QStringLiteral(" ingevoegd.");
    return message;
}

Duration transcriptionDeadline(double captureDurationSeconds)
{
    // A 60 s recording gets 0.75 * 60 + 30 = 75 s. The upper bound is reached at 340 s, and a
    // negative length counts as 0 and gives 30 s.
    return clampedDeadline(0.75 * std::max(captureDurationSeconds, 0.0) + 30, 30, 285);
}

Duration processingWatchdogDuration(double captureDurationSeconds)
{
    // The same 60 s recording gives 90 s, and the cap is also reached at 340 s. Both limits
    // therefore stay 15 s apart at every length, so the transcription's own deadline expires
    // before the watchdog.
    return clampedDeadline(0.75 * std::max(captureDurationSeconds, 0.0) + 45, 45, 300);
}

} // namespace klarinto
