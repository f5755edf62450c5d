/*
 * Runs an audio input, passes on its buffers with their levels, and restarts it when its
 * configuration changes. Start, stop and recovery take turns on a serial executor, apart from the
 * final stop in the destructor. The tap's callback works on its own copies of the handlers and
 * touches no shared state. Each start allows two recoveries; a further change, or a restart that
 * fails, ends the capture and calls onInterruption.
 */
#include "dictation/audio_capture_service.h"

#include "dictation/audio_level.h"

#include "foundation/serial_executor.h"

#include <mutex>

namespace klarinto {

// Shared ownership lets a queued start or stop keep the core alive. The configuration handler
// holds it only weakly, because the core owns the engine that is given that handler, and a strong
// reference could form a cycle.
struct AudioCaptureService::Core : std::enable_shared_from_this<Core> {
    std::unique_ptr<AudioInput> audioEngine;
    BufferHandler onBuffer;
    LevelHandler onAudioLevel;
    InterruptionHandler onInterruption;
    // Where the audio thread sends configuration changes; cleared before the executor goes.
    std::mutex executorLock;
    SerialExecutor *executor = nullptr;

    mutable std::mutex stateLock; // `state` is also read from other threads
    AudioCaptureState state;
    // Counts since the last start(); a successful recovery does not reset it.
    int configurationRecoveryAttemptCount = 0;
    bool configurationObserverInstalled = false;

    void setState(AudioCaptureState next)
    {
        std::lock_guard guard(stateLock);
        state = std::move(next);
    }
    AudioCaptureState::Kind kind() const
    {
        std::lock_guard guard(stateLock);
        return state.kind;
    }
    // Starting counts as running, so a configuration change handled in that state is not ignored.
    bool isRunning() const
    {
        const auto k = kind();
        return k == AudioCaptureState::Kind::starting || k == AudioCaptureState::Kind::capturing;
    }

    std::optional<AudioCaptureError> start()
    {
        // Starting twice is a success that leaves the engine alone. The counter is reset here and
        // not in startEngine, which recovery also calls; there the limit of two would never be
        // reached.
        if (isRunning()) return std::nullopt;
        configurationRecoveryAttemptCount = 0;
        return startEngine();
    }

    std::optional<AudioCaptureError> startEngine()
    {
        setState({AudioCaptureState::Kind::starting, {}});
        // Checked before a tap is installed, so only the state needs setting. During a recovery,
        // failAfterConfigurationChange then removes the earlier observer and replaces this message
        // with its own.
        if (audioEngine->inputFormat().channelCount == 0) {
            setState(AudioCaptureState::failed(audioCaptureNoInputMessage));
            return AudioCaptureError{AudioCaptureError::Kind::noInput, audioCaptureNoInputMessage};
        }
        // A new reporter for each engine start, so smoothing does not carry over levels from
        // before a restart.
        auto reporter = std::make_shared<AudioLevelReporter>();
        audioEngine->installTap(
            [reporter, onBuffer = onBuffer, onAudioLevel = onAudioLevel](const AudioPcmBuffer &buffer) {
                const double level = speechLevel(buffer);
                try {
                    if (const auto smoothed = reporter->report(level, std::chrono::steady_clock::now());
                        smoothed && onAudioLevel)
                        onAudioLevel(*smoothed);
                } catch (...) {
                    // A level that could not be posted (no memory) is one missed meter update; an
                    // exception must never reach the audio server's callback.
                }
                if (onBuffer) onBuffer(buffer, level);
            });
        // Installed before the engine starts, so that a change during the start is also noticed; a
        // failed start takes it down again.
        installConfigurationObserver();
        if (const std::optional<QString> failure = audioEngine->start()) {
            removeConfigurationObserver();
            audioEngine->removeTap();
            setState(AudioCaptureState::failed(audioCaptureStartFailedMessage));
            return AudioCaptureError{AudioCaptureError::Kind::engineFailed, *failure};
        }
        setState({AudioCaptureState::Kind::capturing, {}});
        return std::nullopt;
    }

    void stop()
    {
        // A failed capture keeps its state, so its message stays readable after a stop.
        if (!isRunning()) return;
        // The observer goes first, so a change reported while the engine stops does not queue a
        // recovery.
        removeConfigurationObserver();
        audioEngine->stop();
        audioEngine->removeTap();
        setState({AudioCaptureState::Kind::stopped, {}});
    }

    void installConfigurationObserver()
    {
        removeConfigurationObserver();
        std::weak_ptr<Core> weakSelf = weak_from_this();
        // Runs on the audio thread: hop onto the executor without waiting.
        audioEngine->setConfigurationChangeHandler([weakSelf] {
            auto self = weakSelf.lock();
            if (!self) return;
            // Held during spawn as well, so the destructor cannot clear the pointer and destroy
            // the executor between the test and the call.
            std::lock_guard guard(self->executorLock);
            if (self->executor)
                self->executor->spawn([weakSelf] {
                    if (auto self = weakSelf.lock()) self->handleConfigurationChange();
                });
        });
        configurationObserverInstalled = true;
    }

    void removeConfigurationObserver()
    {
        if (!configurationObserverInstalled) return;
        audioEngine->setConfigurationChangeHandler({});
        configurationObserverInstalled = false;
    }

    void handleConfigurationChange()
    {
        // A change queued before a stop can arrive after it and must not start the capture again.
        if (!isRunning()) return;
        // The first and second change after a start raise the count to 1 and 2 and restart the
        // engine; the third finds 2 and fails.
        if (configurationRecoveryAttemptCount >= 2) {
            failAfterConfigurationChange();
            return;
        }
        ++configurationRecoveryAttemptCount;
        // The old tap is taken down before startEngine installs another and reads the input format
        // anew.
        audioEngine->stop();
        audioEngine->removeTap();
        audioEngine->reset();
        if (startEngine()) failAfterConfigurationChange();
    }

    void failAfterConfigurationChange()
    {
        removeConfigurationObserver();
        audioEngine->stop();
        audioEngine->removeTap();
        setState(AudioCaptureState::failed(audioCaptureConfigurationChangedMessage));
        // Called after the state is set and with no lock held, so the handler can read state() and
        // finds the failure there.
        if (onInterruption) onInterruption(AudioCaptureInterruption::inputConfigurationChanged);
    }
};

AudioCaptureService::AudioCaptureService(std::unique_ptr<AudioInput> audioEngine, BufferHandler onBuffer,
                                         LevelHandler onAudioLevel, InterruptionHandler onInterruption)
    : m_core(std::make_shared<Core>()), m_executor(std::make_unique<SerialExecutor>(QStringLiteral("AudioCapture")))
{
    m_core->audioEngine = std::move(audioEngine);
    m_core->onBuffer = std::move(onBuffer);
    m_core->onAudioLevel = std::move(onAudioLevel);
    m_core->onInterruption = std::move(onInterruption);
    m_core->executor = m_executor.get();
}

AudioCaptureService::~AudioCaptureService()
{
    {
        std::lock_guard guard(m_core->executorLock);
        // Must be cleared before the executor is destroyed: a change reported from now on finds
        // null and queues nothing.
        m_core->executor = nullptr;
    }
    // Waits for an operation that has begun; queued ones are dropped. Then nothing but this thread
    // touches the capture, and it can be ended here.
    m_executor.reset();
    // Runs on the destroying thread and does nothing if the capture has already ended.
    m_core->stop();
}

QCoro::Task<std::optional<AudioCaptureError>> AudioCaptureService::start()
{
    // Named, not a temporary of the co_await expression: g++ 12 destroys those twice.
    auto operation = [core = m_core] { return core->start(); };
    const std::optional<AudioCaptureError> error = co_await m_executor->run(std::move(operation));
    co_return error;
}

QCoro::Task<void> AudioCaptureService::stop()
{
    auto operation = [core = m_core] { core->stop(); };
    co_await m_executor->run(std::move(operation));
}

AudioCaptureState AudioCaptureService::state() const
{
    // The copy is made under the lock, so kind and message belong together.
    std::lock_guard guard(m_core->stateLock);
    return m_core->state;
}

} // namespace klarinto
