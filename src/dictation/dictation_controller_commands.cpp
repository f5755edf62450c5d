// The user's commands on the last dictation.
// Placeholder bodies until the commands land.
#include "dictation/dictation_controller.h"

namespace klarinto {

void DictationController::stopDictation()
{
    setIsHandsFreeListening(false);
    if (m_status != DictationStatus::listening && !m_isStartingCapture) return;
    if (m_isStartingCapture) {
        m_stopRequestedWhileStarting = true;
        setStatus(DictationStatus::processing);
        return;
    }
    finishCaptureAndProcess();
}

void DictationController::retryLastTranscription() {}

QCoro::Task<void> DictationController::discardKeptRecording()
{
    co_return;
}

QCoro::Task<void> DictationController::pasteLatestTranscript()
{
    co_return;
}

void DictationController::undoLastInsertion() {}

void DictationController::clearTranscript() {}

void DictationController::copySmartPolishCandidate() {}

bool DictationController::applyCorrectionToRecoveryText(const QString &, const QString &, PersonalDictionaryCategory)
{
    return false;
}

void DictationController::setDictationShortcutScheme(DictationShortcutScheme) {}

void DictationController::resetLocalSpeechPipeline() {}

QCoro::Task<void> DictationController::runTranscriptionRecovery(std::shared_ptr<SpeechTranscriptionSession>,
                                                                KeptRecordingContext, std::optional<QUuid>, CancelToken)
{
    co_return;
}

} // namespace klarinto
