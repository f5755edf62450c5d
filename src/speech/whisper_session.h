#pragma once

#include "foundation/serial_executor.h"
#include "platform/logger.h"
#include "speech/audio_converter.h"
#include "speech/inference_coordinator.h"
#include "speech/model_hub.h"
#include "speech/partial_transcripts.h"
#include "speech/shared_speech_model.h"
#include "speech/speech_engine.h"
#include "speech/speech_session.h"
#include "speech/whisper_model.h"

#include <functional>
#include <map>
#include <memory>

namespace klarinto {

// What a Whisper session is built on besides its callback and coordinator.
struct WhisperSessionServices {
    std::shared_ptr<speech::SpeechEngine> engine;
    std::shared_ptr<speech::ModelSettings> settings;
    std::shared_ptr<speech::WhisperModelLayout> layout;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<speech::ModelHub> hub;
    // The loaded model, shared by every session made from copies of these services.
    std::shared_ptr<speech::SharedSpeechModel> model = std::make_shared<speech::SharedSpeechModel>();
    // Where the lifecycle lines go; the process-wide logger when empty.
    std::shared_ptr<Logger> logger;
    // Tidies the texts of the engine's results (one per audio chunk) before they are joined;
    // the Dutch transcript formatter when empty.
    std::function<QStringList(const QStringList &)> assembleSegmentTexts;
    // Where the engine keeps what it measured about this CPU (the user's cache folder); nothing is
    // kept when empty.
    QString cacheFolder;
    // Free bytes at a path; none when unknown.
    std::function<std::optional<qint64>(const QString &)> availableCapacity = speech::availableCapacity;
};

// The services of the running program: our engine, the application's settings, the pinned
// model below the program's folder (foundation programDirectory()), the model hub over HTTPS.
WhisperSessionServices makeSystemWhisperSessionServices(const QString &programDirectory, std::shared_ptr<Clock> clock);

// The Whisper implementation of a speech session: loads and warms the model, converts and
// accumulates the recording, transcribes it under the shared coordinator with partial
// texts, and keeps the audio of a failed transcription for a retry. Its state lives on its own
// serial executor: every operation runs there (interleaving at its suspension points) and
// resumes the caller on the caller's thread; the engine runs on a worker pool. The text
// callback is called on the executor and ends there (see speech::TextCallback).
class WhisperTranscriptionSession final : public SpeechTranscriptionSession,
                                          public std::enable_shared_from_this<WhisperTranscriptionSession>
{
public:
    static constexpr int modelSampleRate = 16000;
    static constexpr int chunkingThresholdSamples = 30 * modelSampleRate;

    static std::shared_ptr<WhisperTranscriptionSession> create(speech::TextCallback onText, QStringList promptTerms,
                                                               std::shared_ptr<WhisperInferenceCoordinator> coordinator,
                                                               WhisperSessionServices services);

    QCoro::Task<void> prepare(CancelToken token = {}) override;
    QCoro::Task<void> start(CancelToken token = {}) override;
    QCoro::Task<void> append(std::shared_ptr<const AudioPcmBuffer> buffer, double speechLevel) override;
    QCoro::Task<QString> finish(CancelToken token = {}) override;
    QCoro::Task<bool> hasRecoverableAudio() override;
    QCoro::Task<QString> retryRecoverableTranscription(CancelToken token = {}) override;
    QCoro::Task<void> discardRecoverableAudio() override;
    QCoro::Task<void> cancel() override;
    QCoro::Task<void> setPromptTerms(QStringList terms) override;
    QCoro::Task<std::optional<SpeechInferencePerformanceMetrics>> inferencePerformanceMetrics() override;

    // Installs the pinned model; throws WhisperSessionException.
    QCoro::Task<void> installModel(std::function<void(double)> progress, CancelToken token = {});
    // The loaded pipeline, loading it first when needed; throws WhisperSessionException
    // (modelNotInstalled), std::system_error or asr::AsrError.
    QCoro::Task<std::shared_ptr<speech::SpeechEnginePipeline>> loadModel();

    static asr::DecodingOptions finalDecodingOptions(size_t sampleCount);
    static asr::DecodingOptions warmUpDecodingOptions();

    // For tests, read between operations: the state behind hasRecoverableAudio.
    size_t sampleCount() const { return m_samples.size(); }
    const QStringList &promptTerms() const { return m_promptTerms; }

private:
    WhisperTranscriptionSession(speech::TextCallback onText, QStringList promptTerms,
                                std::shared_ptr<WhisperInferenceCoordinator> coordinator,
                                WhisperSessionServices services);

    QCoro::Task<void> prepareHere(CancelToken token);
    QCoro::Task<QString> finishHere(CancelToken token);
    QCoro::Task<std::shared_ptr<speech::SpeechEnginePipeline>> loadModelHere(CancelToken token);
    QCoro::Task<void> installModelHere(std::function<void(double)> progress, CancelToken token);
    void discardAudioHere();
    QCoro::Task<void> deliver(QString text);
    QCoro::Task<QString> transcribe(std::shared_ptr<speech::SpeechEnginePipeline> pipeline, CancelToken token,
                                    CancelToken cancel);
    QCoro::Task<QString> transcribeAndDeliver(std::shared_ptr<speech::SpeechEnginePipeline> pipeline, CancelToken token,
                                              CancelToken cancel);
    void logInference(WhisperInferenceOutcome outcome);
    void logKernelChoice(const speech::SpeechEnginePipeline &pipeline);
    void dropAudio();

    speech::TextCallback m_onText;
    std::shared_ptr<WhisperInferenceCoordinator> m_inferenceCoordinator;
    WhisperSessionServices m_services;
    std::shared_ptr<speech::SpeechEnginePipeline> m_whisperPipeline;
    std::vector<float> m_samples;
    speech::ModelFormatConverter m_converter;
    bool m_hasCompletedInferenceWarmUp = false;
    bool m_isWarmingUp = false;
    int m_activeFinishCount = 0;
    bool m_lastFinishFailedWithRecoverableAudio = false;
    std::optional<SpeechInferencePerformanceMetrics> m_inferencePerformanceMetrics;
    QStringList m_promptTerms;
    std::shared_ptr<speech::WhisperPartialTranscriptPublisher> m_partialTranscriptPublisher;
    // The cancel flags of the finishes now running, so that cancel() can stop them.
    std::map<quint64, CancelToken> m_runningEngineCalls;
    quint64 m_lastEngineCallId = 0;
    // Last: destroyed first, so no operation outlives the state it works on.
    std::unique_ptr<SerialExecutor> m_executor;
};

} // namespace klarinto
