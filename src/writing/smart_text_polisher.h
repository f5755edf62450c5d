#pragma once

// Asks the local language model for one rewrite of the safe text and lets the rewrite analyzers
// decide what may be done with it. The safe text is always the fallback: a rewrite is inserted
// only when the analyzer calls it automatically safe.

#include "writing/rewrite_analyzers.h"
#include "writing/writing_style.h"

#include "foundation/cancel_token.h"
#include "foundation/clock.h"
#include "foundation/serial_executor.h"
#include "platform/language_model.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace klarinto {

struct SmartPolishOutcome {
    enum class Kind { automaticallySafe, proposal, unchanged, unavailable, timedOut, rejected };
    Kind kind = Kind::unavailable;
    QString text; // the trimmed rewrite, for automaticallySafe and proposal only

    static SmartPolishOutcome automaticallySafe(QString rewrite)
    {
        return {Kind::automaticallySafe, std::move(rewrite)};
    }
    static SmartPolishOutcome proposal(QString rewrite) { return {Kind::proposal, std::move(rewrite)}; }
    static SmartPolishOutcome unchanged() { return {Kind::unchanged, {}}; }
    static SmartPolishOutcome unavailable() { return {Kind::unavailable, {}}; }
    static SmartPolishOutcome timedOut() { return {Kind::timedOut, {}}; }
    static SmartPolishOutcome rejected() { return {Kind::rejected, {}}; }
    friend bool operator==(const SmartPolishOutcome &, const SmartPolishOutcome &) = default;
};

// What a dictation delivers once the rewrite step is over.
struct AutomaticWritingSelection {
    QString textForInsertion;
    std::optional<QString> visibleProposal; // offered for review
    std::optional<QString> candidate;       // recorded as the text state's model candidate
    std::optional<TextChangeClassification> classification;
    friend bool operator==(const AutomaticWritingSelection &, const AutomaticWritingSelection &) = default;
};

// The smart polisher (on macOS the platform model's polisher; here any LanguageModel, on Linux a
// local model server). One serial executor: a request that waits for the model lets the next in.
class SmartTextPolisher
{
public:
    explicit SmartTextPolisher(std::shared_ptr<LanguageModel> model);

    // The model's instructions for a style; spellings are trimmed, blank ones dropped.
    static QString instructions(WritingStyleLevel style, const QStringList &protectedSpellings);
    static QString polishInstructions();
    static QString readyToWriteInstructions();

    // One rewrite of text for polished or readyToWrite; unavailable for any other style, without
    // a usable model or when the request fails or is cancelled. Never throws.
    QCoro::Task<SmartPolishOutcome> polish(QString text, WritingStyleLevel style, QStringList protectedSpellings,
                                           CancelToken cancel = {});
    // Warms the model once with the ready-to-write instructions; nothing when it cannot be used.
    QCoro::Task<> prewarm();
    bool hasPrewarmed() const { return m_hasPrewarmed.load(); }
    // A language model is set up that takes Dutch: without one, polish never asks anything.
    bool canAskModel() const;

private:
    // A new session with the style's instructions, or nothing when the model cannot be used.
    std::unique_ptr<LanguageModelSession> makePolishSession(WritingStyleLevel style,
                                                            const QStringList &protectedSpellings);
    QCoro::Task<SmartPolishOutcome> polishHere(QString text, WritingStyleLevel style, QStringList protectedSpellings,
                                               CancelToken cancel);
    QCoro::Task<> prewarmHere();

    const std::shared_ptr<LanguageModel> m_model;
    std::atomic<bool> m_hasPrewarmed{false};
    SerialExecutor m_executor; // last: stops before what its operations use goes away
};

inline constexpr Duration kSmartPolishDeadline = std::chrono::seconds(2);

// The first-result-wins race of the polish against its deadline: timedOut when the deadline (or
// the cancellation of `awaiting`) comes first; the late answer is dropped and its request cancelled.
QCoro::Task<SmartPolishOutcome> polishWithDeadline(Clock &clock, Duration deadline,
                                                   std::function<QCoro::Task<SmartPolishOutcome>(CancelToken)> polish,
                                                   CancelToken awaiting = {});

AutomaticWritingSelection makeAutomaticWritingSelection(const QString &safeText, const SmartPolishOutcome &outcome);

} // namespace klarinto
