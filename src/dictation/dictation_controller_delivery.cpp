// Delivery into other programs and the word correction.
// Placeholder bodies until delivery lands.
#include "dictation/dictation_controller.h"

namespace klarinto {

QCoro::Task<TextDeliveryResult> DictationController::insertIntoTargetApplication(QString, qint64, CancelToken)
{
    co_return TextDeliveryResult::notDelivered;
}

QString DictationController::insertionSuccessMessage() const
{
    return {};
}

void DictationController::appendHistoryFailureNotice() {}

void DictationController::recordHistoryWriteTime(ContinuousTimePoint) {}

QCoro::Task<void> DictationController::runSelectedTextCapture(CancelToken)
{
    co_return;
}

QCoro::Task<void> DictationController::runSelectedTextReplacement(SelectedTextCorrectionRequest, QString, qint64,
                                                                  CancelToken)
{
    co_return;
}

void DictationController::handleDictionaryCorrectionShortcut() {}

void DictationController::dismissSelectedTextCorrection() {}

bool DictationController::saveSelectedTextCorrection(const QString &, PersonalDictionaryCategory)
{
    return false;
}

} // namespace klarinto
