#include "dictation/audio_capture_service.h"

#include "dictation/audio_level.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <mutex>

namespace klarinto {

struct AudioCaptureService::Core : std::enable_shared_from_this<Core> {
    std::unique_ptr<AudioInput> audioEngine;
    BufferHandler onBuffer;
    LevelHandler onAudioLevel;
    InterruptionHandler onInterruption;
    // One thread, one operation at a time: the service's serial executor.
    QThreadPool executor;

    mutable std::mutex stateLock; // `state` is also read from other threads
    AudioCaptureState state;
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
    bool isRunning() const
    {
        const auto k = kind();
        return k == AudioCaptureState::Kind::starting || k == AudioCaptureState::Kind::capturing;
    }

    std::optional<AudioCaptureError> start()
    {
        if (isRunning())
            return std::nullopt;
        configurationRecoveryAttemptCount = 0;
        return startEngine();
    }

    std::optional<AudioCaptureError> startEngine()
    {
        setState({AudioCaptureState::Kind::starting, {}});
        if (audioEngine->inputFormat().channelCount == 0) {
            setState(AudioCaptureState::failed(audioCaptureNoInputMessage));
            return AudioCaptureError{AudioCaptureError::Kind::noInput, audioCaptureNoInputMessage};
        }
        auto reporter = std::make_shared<AudioLevelReporter>();
        audioEngine->installTap([reporter, onBuffer = onBuffer, onAudioLevel = onAudioLevel](const AudioPcmBuffer &buffer) {
            const double level = speechLevel(buffer);
            if (const auto smoothed = reporter->report(level, std::chrono::steady_clock::now()); smoothed && onAudioLevel)
                onAudioLevel(*smoothed);
            if (onBuffer)
                onBuffer({std::make_shared<const AudioPcmBuffer>(buffer), level});
        });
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
        if (!isRunning())
            return;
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
            if (auto self = weakSelf.lock())
                self->executor.start([weakSelf] {
                    if (auto self = weakSelf.lock())
                        self->handleConfigurationChange();
                });
        });
        configurationObserverInstalled = true;
    }

    void removeConfigurationObserver()
    {
        if (!configurationObserverInstalled)
            return;
        audioEngine->setConfigurationChangeHandler({});
        configurationObserverInstalled = false;
    }

    void handleConfigurationChange()
    {
        if (!isRunning())
            return;
        if (configurationRecoveryAttemptCount >= 2) {
            failAfterConfigurationChange();
            return;
        }
        ++configurationRecoveryAttemptCount;
        audioEngine->stop();
        audioEngine->removeTap();
        audioEngine->reset();
        if (startEngine())
            failAfterConfigurationChange();
    }

    void failAfterConfigurationChange()
    {
        removeConfigurationObserver();
        audioEngine->stop();
        audioEngine->removeTap();
        setState(AudioCaptureState::failed(audioCaptureConfigurationChangedMessage));
        if (onInterruption)
            onInterruption(AudioCaptureInterruption::inputConfigurationChanged);
    }
};

AudioCaptureService::AudioCaptureService(std::unique_ptr<AudioInput> audioEngine, BufferHandler onBuffer,
                                         LevelHandler onAudioLevel, InterruptionHandler onInterruption)
    : core_(std::make_shared<Core>())
{
    core_->audioEngine = std::move(audioEngine);
    core_->onBuffer = std::move(onBuffer);
    core_->onAudioLevel = std::move(onAudioLevel);
    core_->onInterruption = std::move(onInterruption);
    core_->executor.setMaxThreadCount(1);
}

AudioCaptureService::~AudioCaptureService()
{
    core_->executor.start([core = core_.get()] { core->stop(); });
    core_->executor.waitForDone();
}

QCoro::Task<std::optional<AudioCaptureError>> AudioCaptureService::start()
{
    // The future is made outside the co_await expression: GCC 12 destroys temporaries of such
    // expressions twice.
    auto core = core_;
    QFuture<std::optional<AudioCaptureError>> done = QtConcurrent::run(&core->executor, [core] { return core->start(); });
    co_return co_await done;
}

QCoro::Task<void> AudioCaptureService::stop()
{
    auto core = core_;
    QFuture<void> done = QtConcurrent::run(&core->executor, [core] { core->stop(); });
    co_await done;
}

AudioCaptureState AudioCaptureService::state() const
{
    std::lock_guard guard(core_->stateLock);
    return core_->state;
}

} // namespace klarinto
