#pragma once
// The small values that travel through one dictation, and the pure helpers the controller's
// larger steps share. Enumerations the views show are registered with the meta-object system
// (namespace klarinto::dictation) and re-exported into klarinto.

#include "dictation/dictation_status.h"
#include "foundation/clock.h"
#include "foundation/deadline.h"
#include "writing/smart_text_polisher.h"
#include "writing/writing_style.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <cstdint>
#include <optional>

namespace klarinto {

class SettingsStore;

namespace dictation {
Q_NAMESPACE

// What the listening overlay shows while the speech model is installed or started.
enum class ListeningOverlayNotice { installingSpeechRecognition, startingSpeechRecognition };
Q_ENUM_NS(ListeningOverlayNotice)

// The case of the speech model's state as the views see it (the failure message travels apart).
enum class SpeechModelStatus { failed, notInstalled, downloading, preparing, ready };
Q_ENUM_NS(SpeechModelStatus)

// The result of one delivery attempt.
enum class TextDeliveryResult { delivered, notDelivered, timedOut };
Q_ENUM_NS(TextDeliveryResult)

} // namespace dictation

using dictation::ListeningOverlayNotice;
using dictation::SpeechModelStatus;
using dictation::TextDeliveryResult;

// Where a dictation's text goes; chosen once when the dictation begins.
struct DictationDeliveryDestination {
    enum class Kind { externalApplication, onboardingPractice, unavailable };
    Kind kind = Kind::unavailable;
    qint64 processIdentifier = 0; // externalApplication only
    // unavailable only: the session cannot name the program in front (a Wayland desktop that does
    // not tell), rather than this program being in front itself.
    bool frontProgramUnknown = false;

    static DictationDeliveryDestination externalApplication(qint64 pid) { return {Kind::externalApplication, pid}; }
    static DictationDeliveryDestination onboardingPractice() { return {Kind::onboardingPractice, 0}; }
    static DictationDeliveryDestination unavailable() { return {Kind::unavailable, 0}; }
    static DictationDeliveryDestination unknownFrontProgram() { return {Kind::unavailable, 0, true}; }

    friend bool operator==(const DictationDeliveryDestination &a, const DictationDeliveryDestination &b)
    {
        return a.kind == b.kind &&
               (a.kind != Kind::externalApplication || a.processIdentifier == b.processIdentifier) &&
               a.frontProgramUnknown == b.frontProgramUnknown;
    }
};

// One text handed to the onboarding practice field.
struct OnboardingPracticeDelivery {
    Q_GADGET
    Q_PROPERTY(int sequence MEMBER sequence)
    Q_PROPERTY(QString text MEMBER text)
public:
    int sequence = 0;
    QString text; // trimmed
    friend bool operator==(const OnboardingPracticeDelivery &, const OnboardingPracticeDelivery &) = default;
};

struct OnboardingPracticeDeliveryBuffer {
    int sequence = 0; // the last delivery made; never reset while the process runs

    // The trimmed text with the next sequence number; nothing (and no new number) for a blank text.
    std::optional<OnboardingPracticeDelivery> makeDelivery(const QString &text);
    friend bool operator==(const OnboardingPracticeDeliveryBuffer &,
                           const OnboardingPracticeDeliveryBuffer &) = default;
};

// Latency figures of the latest dictation, in milliseconds.
struct DictationLatencyMetrics {
    Q_GADGET
    Q_PROPERTY(QVariant firstTextMilliseconds READ firstTextValue)
    Q_PROPERTY(QVariant afterReleaseMilliseconds READ afterReleaseValue)
    Q_PROPERTY(qint64 totalInsertionMilliseconds MEMBER totalInsertionMilliseconds)
public:
    std::optional<qint64> firstTextMilliseconds;
    std::optional<qint64> afterReleaseMilliseconds;
    qint64 totalInsertionMilliseconds = 0;

    QVariant firstTextValue() const { return firstTextMilliseconds ? QVariant(*firstTextMilliseconds) : QVariant(); }
    QVariant afterReleaseValue() const
    {
        return afterReleaseMilliseconds ? QVariant(*afterReleaseMilliseconds) : QVariant();
    }
    friend bool operator==(const DictationLatencyMetrics &, const DictationLatencyMetrics &) = default;
};

// The kept audio of a failed run and what its retry needs of that run: the retry must not read
// the session fields, which a later dictation may have renewed.
struct KeptRecordingContext {
    std::optional<qint64> targetProcessIdentifier;
    double captureDurationSeconds = 0;
    std::optional<QDateTime> sessionStartedAt;
    std::optional<QUuid> historyRecordID;
};

// True when any code point of the text is a letter or a digit of any script.
bool containsLetterOrDigit(const QString &text);

// The text trimmed of white space and line breaks when it holds a letter or a digit, else "".
QString usableText(const QString &text);

// Whole milliseconds from start to end (halves away from zero), 0 when negative; absent when either
// moment is absent.
std::optional<qint64> elapsedMilliseconds(const std::optional<QDateTime> &start, const std::optional<QDateTime> &end);

// The text to save at termination: only while listening or processing, the trimmed recovery
// text, else the trimmed transcript, without trailing asterisks.
std::optional<QString> pendingShutdownText(DictationStatus status, const std::optional<QString> &recoveryText,
                                           const QString &transcript);

// Whether a dictated text goes into a field after a space: the text before the caret ends in a
// letter, a digit or closing punctuation and the new text begins with a letter or a digit, so that
// consecutive dictations are not glued together. Text that is not there to read never asks for one.
bool needsSeparatingSpace(const QString &textBeforeCaret, const QString &text);

// The message about a language-model rewrite, by its outcome and the style that asked for it;
// none for an unchanged text or a proposal that equalled the safe text.
std::optional<QString> smartPolishOutcomeMessage(SmartPolishOutcome::Kind outcome, bool readyToWrite,
                                                 bool proposalShown);

// The success message when the language model's safe rewrite was delivered.
QString makeInsertionMessage(const SettingsStore &settings, bool viaPasteRoute);

// The bound of a recording's final transcription (and of its retry): 30 s plus three quarters of
// its length, at most 285 s; the processing watchdog allows 15 s more (45 s to 300 s).
Duration transcriptionDeadline(double captureDurationSeconds);
Duration processingWatchdogDuration(double captureDurationSeconds);

// What the bounded steps of a dictation's processing (drain, transcription, delivery) get back.
template <typename T>
using DictationProcessingDeadlineResult = DeadlineResult<T>;

// The stored writing style; missing or unknown reads as polished.
WritingStyleLevel storedWritingStyle(const SettingsStore &settings);

} // namespace klarinto

Q_DECLARE_METATYPE(klarinto::OnboardingPracticeDelivery)
Q_DECLARE_METATYPE(klarinto::DictationLatencyMetrics)
