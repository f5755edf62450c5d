// The speech model's lifecycle: installation, preparation of an installed model, progress.
#include "dictation/dictation_controller.h"

#include "platform/logger.h"
#include "speech/async_support.h"

#include <algorithm>
#include <string>

namespace klarinto {

namespace {

// The log's name of a failed installation's reason: a fixed word, never a path or an address.
std::string installationFailureName(std::optional<WhisperSessionError> error)
{
    // Empty when something other than a WhisperSessionException was thrown: the catch-all in
    // runModelInstallation sets the failure text but no kind.
    if (!error) return "unexpected";
    switch (*error) {
    case WhisperSessionError::modelNotInstalled:
        return "model_not_installed";
    case WhisperSessionError::audioConversionUnavailable:
        return "audio_conversion_unavailable";
    case WhisperSessionError::insufficientStorage:
        return "insufficient_storage";
    case WhisperSessionError::networkUnavailable:
        return "network_unavailable";
    case WhisperSessionError::installationFailed:
        return "installation_failed";
    }
    return "unexpected";
}

} // namespace

// Starts an installation unless one is running or the model is ready or on its way. A failed state
// passes the check, so calling this again is also the retry.
void DictationController::ensureSpeechModelInstalled()
{
    // The same task runs prepareInstalledSpeechModel's work, so an installation and a preparation
    // never overlap.
    if (m_modelInstallationTask.isActive()) return;
    const auto kind = m_whisperModelState.kind;
    if (kind == WhisperModelState::Case::ready || kind == WhisperModelState::Case::downloading ||
        kind == WhisperModelState::Case::preparing)
        return;
    QPointer<DictationController> self(this);
    m_modelInstallationTask.start([self](CancelToken token) -> QCoro::Task<> {
        if (self) co_await self->runModelInstallation(token);
    });
}

QCoro::Task<void> DictationController::runModelInstallation(CancelToken token)
{
    QPointer<DictationController> self(this);
    // These exits come before the generations are advanced and before any state is set, so a
    // refused attempt leaves everything as it was.
    if (m_status == DictationStatus::listening || m_status == DictationStatus::processing) co_return;
    const auto kind = m_whisperModelState.kind;
    if (kind == WhisperModelState::Case::downloading || kind == WhisperModelState::Case::preparing) co_return;

    // Marks this attempt. A later attempt raises the member, and the comparisons after each long
    // wait then keep this one from overwriting the newer state.
    const qint64 installation = ++m_modelInstallationGeneration;
    const TimePoint attemptStarted = m_clock.now();
    setWhisperModelState(WhisperModelState::downloading());
    setWhisperDownloadProgress(0.0);
    // No dictation can start while the model is not ready, so the new session's generation can be
    // taken now; no other session can ever carry it.
    const qint64 generation = ++m_speechPipelineGeneration;
    std::shared_ptr<SpeechTranscriptionSession> session = makeSpeechSession(generation);
    std::shared_ptr<LocalSpeechModel> model = m_ports.speechModel;

    QObject *home = speech::threadContext();
    // Progress is posted to the context taken when the installation began. Whether the controller
    // still exists is tested inside the posted call, since it can be destroyed before that call
    // runs.
    auto progress = [self, home, token](double fraction) {
        speech::postTo(home, [self, token, fraction] {
            if (self) self->handleInstallationProgress(fraction, token);
        });
    };
    std::optional<QString> failure;
    std::optional<WhisperSessionError> failureKind;
    try {
        co_await model->installModel(session, progress, token);
        if (!self) co_return;
        if (installation == m_modelInstallationGeneration) {
            setWhisperModelState(WhisperModelState::preparing());
            setWhisperDownloadProgress(std::nullopt);
        }
        // The new session is still local here. If preparing it throws, m_speechSession and the
        // audio pipeline stay as they were.
        co_await session->prepare(token);
    } catch (const WhisperSessionException &error) {
        failure = error.description();
        failureKind = error.error();
    } catch (...) {
        // failureKind stays empty, so the log says "unexpected" while the user sees the general
        // installation text.
        failure = description(WhisperSessionError::installationFailed);
    }
    // An attempt that fails at once (no network: the name lookup fails in a fraction of a second)
    // still shows that it ran before the failure is told again.
    if (failure && self && !token.isCancelled()) {
        // An attempt that failed after 0.2 s sleeps for the minimum less 0.2 s; one that already
        // lasted the minimum does not wait.
        const Duration shown = m_clock.now() - attemptStarted;
        if (shown < minimumInstallationAttemptShown) {
            const bool slept = co_await m_clock.sleep(minimumInstallationAttemptShown - shown, token);
            (void)slept;
        }
    }
    // A cancelled installation that ends after a newer one began leaves the newer one's state alone.
    if (!self || installation != m_modelInstallationGeneration) co_return;
    if (failure) {
        setWhisperDownloadProgress(std::nullopt);
        // A cancelled attempt is not reported or logged as a failure. The state then follows from
        // whether the model is installed.
        if (token.isCancelled())
            setWhisperModelState(model->isModelInstalled() ? WhisperModelState::ready()
                                                           : WhisperModelState::notInstalled());
        else {
            if (m_logger.isEnabled(LogCategory::dictationLifecycle))
                m_logger.write(LogCategory::dictationLifecycle,
                               "phase=model_installation_failed reason=" + installationFailureName(failureKind));
            setWhisperModelState(WhisperModelState::failed(*failure));
        }
        co_return;
    }
    if (token.isCancelled()) co_return;
    m_speechWarmUpTask.cancel();
    m_selectedSpeechEngine = LocalSpeechEngine::whisper;
    // The session and its pipeline are put in place before the state becomes ready, because ready
    // is what lets a dictation start.
    m_speechSession = session;
    rebuildAudioPipeline(session);
    setWhisperModelState(WhisperModelState::ready());
    setWhisperDownloadProgress(std::nullopt);
    clearListeningOverlayNotice();
    if (m_status == DictationStatus::error) {
        setStatus(DictationStatus::idle);
        setLastError({});
    }
}

void DictationController::handleInstallationProgress(double fraction, CancelToken)
{
    // Clamps to the range 0 to 1: -0.2 becomes 0.0 and 1.3 becomes 1.0.
    const double p = fraction <= 0 ? 0.0 : std::min(fraction, 1.0);
    const auto kind = m_whisperModelState.kind;
    // A posted report can arrive after the installation has ended; it must not turn a ready or
    // failed state back into progress.
    if (kind != WhisperModelState::Case::downloading && kind != WhisperModelState::Case::preparing) return;
    // From 0.999 on the download counts as done: 0.9995 switches to preparing and clears the
    // number, without waiting for installModel to return.
    if (p >= 0.999) {
        setWhisperModelState(WhisperModelState::preparing());
        setWhisperDownloadProgress(std::nullopt);
        return;
    }
    // The shown progress never falls: with 0.6 stored, a report of 0.4 leaves 0.6. Once preparing,
    // lower fractions are ignored.
    if (kind == WhisperModelState::Case::downloading)
        setWhisperDownloadProgress(std::max(m_whisperDownloadProgress.value_or(0.0), p));
}

// Prepares a model that needs no download. It acts only when the state is already preparing, which
// the caller must have arranged. An installation passes through that state too, but its active
// task stops this method first.
void DictationController::prepareInstalledSpeechModel()
{
    if (m_modelInstallationTask.isActive()) return;
    if (m_whisperModelState.kind != WhisperModelState::Case::preparing) return;
    QPointer<DictationController> self(this);
    m_modelInstallationTask.start([self](CancelToken token) -> QCoro::Task<> {
        if (self) co_await self->runInstalledModelPreparation(token);
    });
}

QCoro::Task<void> DictationController::runInstalledModelPreparation(CancelToken token)
{
    QPointer<DictationController> self(this);
    // Works on the current session, so unlike an installation it builds no new one and leaves the
    // pipeline alone. The local shared pointer keeps the session alive across the wait.
    std::shared_ptr<SpeechTranscriptionSession> session = speechSession();
    bool prepared = true;
    try {
        co_await session->prepare(token);
    } catch (...) {
        // The reason is dropped; every failure here shows the same fixed message.
        prepared = false;
    }
    // The controller may be gone after the wait, so this test comes before any member is touched.
    if (!self || token.isCancelled()) co_return;
    if (!prepared) {
        setWhisperModelState(WhisperModelState::failed(modelPreparationFailedMessage));
        co_return;
    }
    setWhisperModelState(WhisperModelState::ready());
    clearListeningOverlayNotice();
    // Only an error status is reset, together with its text; any other status is left alone.
    if (m_status == DictationStatus::error) {
        setStatus(DictationStatus::idle);
        setLastError({});
    }
}

} // namespace klarinto
