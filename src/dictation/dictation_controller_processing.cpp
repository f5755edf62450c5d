// Text stages of a dictation, the processing run and the processing timeout.
// Placeholder bodies until the processing run lands.
#include "dictation/dictation_controller.h"

namespace klarinto {

QString DictationController::makeSafeText(const QString &raw)
{
    return raw;
}

QCoro::Task<QString> DictationController::polishAndDeliver(QString safeText, qint64, std::optional<QUuid>, CancelToken)
{
    co_return safeText;
}

QCoro::Task<TextDeliveryResult> DictationController::deliverText(DictationDeliveryDestination, CancelToken)
{
    co_return TextDeliveryResult::notDelivered;
}

bool DictationController::deliverToOnboardingPractice(const QString &)
{
    return false;
}

QCoro::Task<void> DictationController::saveHistoryRecord(QString, std::optional<DictationTargetApp>)
{
    co_return;
}

void DictationController::finishCaptureAndProcess() {}

QCoro::Task<void> DictationController::runProcessing(ProcessingRunSnapshot, CancelToken)
{
    co_return;
}

QCoro::Task<void> DictationController::runProcessingWatchdog(qint64, Duration, DictationDeliveryDestination,
                                                             std::shared_ptr<SpeechTranscriptionSession>,
                                                             std::optional<qint64>, CancelToken)
{
    co_return;
}

QCoro::Task<void> DictationController::handleProcessingTimeout(qint64, DictationDeliveryDestination,
                                                               std::shared_ptr<SpeechTranscriptionSession>,
                                                               std::optional<qint64>)
{
    co_return;
}

} // namespace klarinto
