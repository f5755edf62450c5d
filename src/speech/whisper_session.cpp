/*
 * Runs one dictation's speech recognition: audio buffers are converted and collected, then turned
 * into text by a Whisper pipeline that sessions can share, and the same session object can
 * download and install the model. Public operations hop onto the session's serial executor, where
 * the members are read and changed, and blocking engine calls go from there to a worker pool.
 * Other operations can run while one is suspended, so flags, counters and local copies guard what
 * must hold across an await. A finish that yields no usable text keeps its samples, so that the
 * transcription can be tried again until the audio is discarded.
 */
#include "speech/whisper_session.h"

#include "foundation/detail/hop.h"
#include "speech/asr_speech_engine.h"
#include "speech/model_hub_client.h"
#include "speech/text_rules.h"
#include "writing/dutch_transcript_formatter.h"

#include <QDir>
#include <QStandardPaths>
#include <QThreadPool>

#include <set>
#include <system_error>

namespace klarinto {

using namespace speech;

namespace {

// A pool apart from Qt's global one, so long engine calls do not use up the threads other code
// gets there. It is created on first use, and its destructor waits for calls still running.
QThreadPool &enginePool()
{
    static QThreadPool pool;
    return pool;
}

// Runs a blocking engine call on a worker thread; resumes the caller on its own thread.
template <typename F>
QCoro::Task<std::invoke_result_t<F>> offThread(F fn)
{
    using R = std::invoke_result_t<F>;
    // Shared by the worker's closure and the waiting coroutine, so it lives until both have let
    // go. The result sits in an optional, which means fn must return a value: a callable returning
    // void does not compile here.
    struct Outcome {
        explicit Outcome(F f) : fn(std::move(f)) {}
        F fn;
        std::optional<R> value;
        std::exception_ptr error;
        std::shared_ptr<OneShot> done = OneShot::create();
    };
    auto outcome = std::make_shared<Outcome>(std::move(fn));
    enginePool().start([outcome] {
        try {
            outcome->value.emplace(outcome->fn());
        } catch (...) {
            // An exception must not leave the pool's thread, so it is carried over and thrown
            // again in the caller.
            outcome->error = std::current_exception();
        }
        // Signalled last: the caller reads value and error as soon as it resumes, so one of them
        // has to be in place by then.
        outcome->done->signal();
    });
    // Work under way until the caller has resumed: the program's exit waits for a model load in
    // flight rather than leaving this frame suspended.
    detail::awaiterSuspended();
    co_await *outcome->done;
    detail::awaiterReleased();
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}

// Passes the length explicitly, so a zero byte inside the text does not cut it short.
QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Converts the engine's segments into values of their own, so nothing kept by the accumulator
// refers to the vector the engine passed to its callback.
std::vector<WhisperConfirmedTranscriptSegment> copySegments(const std::vector<asr::TranscriptionSegment> &segments)
{
    std::vector<WhisperConfirmedTranscriptSegment> copies;
    copies.reserve(segments.size());
    for (const auto &segment : segments)
        copies.push_back({segment.id, segment.seek, segment.start, fromUtf8(segment.text)});
    return copies;
}

} // namespace

WhisperSessionServices makeSystemWhisperSessionServices(const QString &programDirectory, std::shared_ptr<Clock> clock)
{
    WhisperSessionServices services;
    services.engine = std::make_shared<AsrSpeechEngine>();
    services.settings = makeApplicationModelSettings();
    services.layout = std::make_shared<WhisperModelLayout>(programDirectory, WhisperModelManifest::pinned());
    // The hub gets a copy of the clock pointer; the parameter is moved from only further down, so
    // that move has to stay after this line.
    services.hub = std::make_shared<HttpModelHub>(clock);
    services.cacheFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    services.clock = std::move(clock);
    return services;
}

// The public operations call shared_from_this, which throws on an object that no shared_ptr owns.
// Handing out sessions only in a shared_ptr meets that precondition.
std::shared_ptr<WhisperTranscriptionSession> WhisperTranscriptionSession::create(
    TextCallback onText, QStringList promptTerms, std::shared_ptr<WhisperInferenceCoordinator> coordinator,
    WhisperSessionServices services)
{
    return std::shared_ptr<WhisperTranscriptionSession>(new WhisperTranscriptionSession(
        std::move(onText), std::move(promptTerms), std::move(coordinator), std::move(services)));
}

WhisperTranscriptionSession::WhisperTranscriptionSession(TextCallback onText, QStringList promptTerms,
                                                         std::shared_ptr<WhisperInferenceCoordinator> coordinator,
                                                         WhisperSessionServices services)
    : m_onText(std::move(onText)), m_inferenceCoordinator(std::move(coordinator)), m_services(std::move(services)),
      m_promptTerms(std::move(promptTerms)),
      m_executor(std::make_unique<SerialExecutor>(QStringLiteral("speech-session")))
{
    // Sessions share one loaded model only when their services carry the same SharedSpeechModel.
    // Without one, this session gets a model of its own and loads separately.
    if (!m_services.model) m_services.model = std::make_shared<SharedSpeechModel>();
}

// Chooses the options for a real transcription from the length of the recording. A failed window
// may be decoded again at most once at another temperature, and special tokens are kept out of the
// text.
asr::DecodingOptions WhisperTranscriptionSession::finalDecodingOptions(size_t sampleCount)
{
    asr::DecodingOptions options;
    options.temperatureFallbackCount = 1;
    options.skipSpecialTokens = true;
    options.windowClipTime = 0.1f;
    options.noSpeechThreshold = 0.6f;
    const double seconds = double(sampleCount) / double(modelSampleRate);
    // Strictly more than 30 seconds: 30 times modelSampleRate samples give exactly 30.0 and stay
    // with the default strategy, while one sample more switches to chunks cut at voice activity
    // with four workers.
    if (seconds > 30.0) {
        options.concurrentWorkerCount = 4;
        options.chunkingStrategy = asr::ChunkingStrategy::voiceActivity;
    }
    return options;
}

// Options for the throwaway run in prepareHere, whose text is ignored. Temperature fallback is
// off, so silence is not decoded over and over.
asr::DecodingOptions WhisperTranscriptionSession::warmUpDecodingOptions()
{
    asr::DecodingOptions options;
    options.temperatureFallbackCount = 0;
    options.skipSpecialTokens = false;
    options.windowClipTime = 1.0f;
    options.noSpeechThreshold = 0.1f;
    return options;
}

void WhisperTranscriptionSession::logInference(WhisperInferenceOutcome outcome)
{
    // No transcription ever runs with a prompt.
    Logger &logger = m_services.logger ? *m_services.logger : systemLogger();
    logWhisperInference(logger, outcome, std::int64_t(m_samples.size()), false);
}

void WhisperTranscriptionSession::logKernelChoice(const SpeechEnginePipeline &pipeline)
{
    const std::string choice = pipeline.kernelChoice();
    Logger &logger = m_services.logger ? *m_services.logger : systemLogger();
    // An empty choice means there is nothing to report. The log category is checked before the
    // message is put together.
    if (!choice.empty() && logger.isEnabled(LogCategory::dictationPerformance))
        logger.write(LogCategory::dictationPerformance, "phase=whisper_kernels set=" + choice);
}

// Forgets the recording and whatever the converter still holds of it, so that nothing leaks into
// the next one. It has to run on the session's executor, like every use of m_samples.
void WhisperTranscriptionSession::dropAudio()
{
    m_samples.clear();
    // Clearing a vector keeps its capacity; this asks for the memory of a long recording to be
    // given back.
    m_samples.shrink_to_fit();
    m_converter.reset();
    // The count is taken and ignored, so that bad samples from the dropped recording are not
    // logged with the next one.
    m_converter.takeNonFiniteSampleCount();
}

// Returns the session's pipeline while the shared model still regards it as current. Otherwise it
// checks the installation on disk and in the settings, and loads through the shared model on a
// worker thread. Any gap in the installation gives modelNotInstalled before the engine is touched.
QCoro::Task<std::shared_ptr<SpeechEnginePipeline>> WhisperTranscriptionSession::loadModelHere(CancelToken token)
{
    // A reinstalled model replaces the shared one; this session then takes the new one too.
    if (m_services.model->isCurrent(m_whisperPipeline)) {
        // A copy first: GCC 12 moves a member named in co_return, which emptied the session's
        // pipeline at every second load.
        std::shared_ptr<SpeechEnginePipeline> held = m_whisperPipeline;
        co_return held;
    }
    const WhisperModelLayout &layout = *m_services.layout;
    const QString models = layout.modelsDirectory();
    const QString tokenizer = layout.tokenizerDirectory(models);
    const ModelSettings &settings = *m_services.settings;
    const auto folder = settings.stringValue(whisperModelFolderKey);
    if (!folder) throw WhisperSessionException(WhisperSessionError::modelNotInstalled);
    // A file that is missing, empty or a symbolic link counts as not installed, so a damaged
    // installation is reported as such instead of surfacing as an engine error.
    for (const QString &file : layout.manifest().requiredModelFiles)
        if (!isNonEmptyFile(QDir(*folder).filePath(file)))
            throw WhisperSessionException(WhisperSessionError::modelNotInstalled);
    for (const QString &file : layout.manifest().tokenizerFiles)
        if (!isNonEmptyFile(QDir(tokenizer).filePath(file)))
            throw WhisperSessionException(WhisperSessionError::modelNotInstalled);
    if (!storedRevisionsMatch(layout, settings)) throw WhisperSessionException(WhisperSessionError::modelNotInstalled);

    PipelineConfiguration configuration;
    // The model folder comes from the settings, the tokenizer folder from the layout.
    // installModelHere publishes its pipeline under the same two, so a change here needs the same
    // change there.
    configuration.modelFolder = folder->toStdString();
    configuration.tokenizerFolder = tokenizer.toStdString();
    configuration.downloadBase = models.toStdString();
    configuration.cacheFolder = m_services.cacheFolder.toStdString();
    configuration.prewarm = false;
    // A quit or a change of model stops the load (on a first start it measures the kernel sets,
    // many seconds on a slow machine) instead of waiting for it; nothing loaded is kept then.
    configuration.cancel = token;
    auto engine = m_services.engine;
    auto model = m_services.model;
    // Named first: a temporary in the awaited expression is destroyed twice by GCC 12.
    auto load = [model, engine, configuration] {
        // Translated on the worker, so that callers see a stopped load as the same
        // OperationCancelled they get from the other waits. Other engine errors pass through
        // unchanged.
        try {
            return model->pipeline(*engine, configuration);
        } catch (const asr::AsrError &error) {
            if (error.kind() == asr::AsrErrorKind::cancelled) throw OperationCancelled();
            throw;
        }
    };
    auto pipeline = co_await offThread(std::move(load));
    logKernelChoice(*pipeline);
    // Reached only after a successful load; a load that throws leaves the earlier pipeline in
    // place.
    m_whisperPipeline = pipeline;
    co_return pipeline;
}

// Loads the model and runs it once on silence, so that the first real transcription does not pay
// for the warm-up. One caller does the work while others wait, and it throws when loading or
// warming up fails or is cancelled.
QCoro::Task<void> WhisperTranscriptionSession::prepareHere(CancelToken token)
{
    // Both flags are read again after each 25 ms sleep. If the other caller succeeded, this one
    // returns; if it failed, m_isWarmingUp is false with nothing completed, and this caller takes
    // over the attempt.
    for (;;) {
        if (m_hasCompletedInferenceWarmUp) co_return;
        if (!m_isWarmingUp) break;
        // Awaited on its own: GCC 12 miscompiles a co_await inside a condition.
        const bool slept = co_await m_services.clock->sleep(std::chrono::milliseconds(25), token);
        if (!slept) throw OperationCancelled();
    }
    // There is no await between the test in the loop and this line, so two callers on the executor
    // cannot both claim the warm-up.
    m_isWarmingUp = true;
    try {
        auto pipeline = co_await loadModelHere(token);
        // Another session has already run this pipeline, so the silent inference would only hold
        // up the coordinator.
        if (m_services.model->isWarm(pipeline)) {
            m_hasCompletedInferenceWarmUp = true;
            m_isWarmingUp = false;
            co_return;
        }
        // Half a second of silence: modelSampleRate / 2 samples, each 0.
        std::vector<float> silence(size_t(modelSampleRate / 2), 0.0f);
        const asr::DecodingOptions options = warmUpDecodingOptions();
        co_await m_inferenceCoordinator->acquire(token);
        // The slot is held once acquire has returned, even if cancellation came in meanwhile. No
        // guard object gives it back, so each way out from here must call release exactly once, or
        // later transcriptions would wait for it.
        if (token.isCancelled()) {
            m_inferenceCoordinator->release();
            throw OperationCancelled();
        }
        CancelToken cancel;
        auto registration = token.onCancel([cancel] { cancel.cancel(); });
        try {
            auto warmUp = [pipeline, silence = std::move(silence), options, cancel] {
                pipeline->transcribe(silence, options, {}, {}, cancel);
                // The value has no meaning; offThread needs a result it can store.
                return true;
            };
            co_await offThread(std::move(warmUp));
        } catch (...) {
            m_inferenceCoordinator->release();
            throw;
        }
        m_inferenceCoordinator->release();
        // Set only after the run has succeeded, since other sessions sharing the model skip their
        // own warm-up on the strength of it.
        m_services.model->markWarm(pipeline);
    } catch (...) {
        // Without this, callers waiting in the loop above would go on sleeping until their own
        // tokens were cancelled.
        m_isWarmingUp = false;
        throw;
    }
    m_hasCompletedInferenceWarmUp = true;
    m_isWarmingUp = false;
}

// Turns the collected samples into the final text. Exceptions from preparing or transcribing do
// not reach the caller: the result is then an empty string, as it is for a recording without
// audio, and m_lastFinishFailedWithRecoverableAudio tells the two apart.
QCoro::Task<QString> WhisperTranscriptionSession::finishHere(CancelToken token)
{
    // The resampler holds the last tens of milliseconds of the recording in its filter delay.
    const std::vector<float> tail = m_converter.flush();
    m_samples.insert(m_samples.end(), tail.begin(), tail.end());
    if (const std::int64_t nonFinite = m_converter.takeNonFiniteSampleCount())
        logAudioIntake(m_services.logger ? *m_services.logger : systemLogger(), nonFinite);
    // Without samples there is nothing to retry, so this counts as an ordinary end and not as a
    // recoverable failure, and the model is not loaded for it.
    if (m_samples.empty()) {
        m_converter.reset();
        m_lastFinishFailedWithRecoverableAudio = false;
        logInference(WhisperInferenceOutcome::noAudio);
        co_return QString();
    }
    // While the count is above zero, hasRecoverableAudio and the retry accept the samples even
    // though no failure has been recorded yet.
    ++m_activeFinishCount;
    // Set when the caller's task is cancelled or the recording is abandoned; the engine checks
    // it between its steps, so an abandoned run lets go of the shared model promptly.
    CancelToken cancel;
    auto registration = token.onCancel([cancel] { cancel.cancel(); });
    // Each run gets its own id because a retry can start while an earlier finish is still
    // suspended; each must then remove only its own entry.
    const quint64 runningId = ++m_lastEngineCallId;
    m_runningEngineCalls.emplace(runningId, cancel);
    // Undoes the registration on every way out, including exceptions. It refers to members of the
    // session, which the public operation keeps alive until this coroutine has ended. The count
    // never drops below 0.
    struct FinishScope {
        int &count;
        std::map<quint64, CancelToken> &running;
        quint64 id;
        ~FinishScope()
        {
            count = std::max(0, count - 1);
            running.erase(id);
        }
    } scope{m_activeFinishCount, m_runningEngineCalls, runningId};

    m_lastFinishFailedWithRecoverableAudio = false;
    // Covers a missing model and a cancelled wait as well as engine errors. The samples stay where
    // they are, so a later retry can use them once the model is there.
    try {
        co_await prepareHere(token);
    } catch (...) {
        logInference(WhisperInferenceOutcome::failed);
        m_lastFinishFailedWithRecoverableAudio = true;
        co_return QString();
    }
    // A local copy, because loadModel or an installation may replace the member while this
    // coroutine is suspended.
    auto pipeline = m_whisperPipeline;
    if (!pipeline) {
        logInference(WhisperInferenceOutcome::failed);
        m_lastFinishFailedWithRecoverableAudio = true;
        co_return QString();
    }
    logInference(WhisperInferenceOutcome::started);
    QString text;
    // The second attempt has to be awaited, and the language does not allow co_await inside a
    // catch handler, so the failure is only noted there.
    bool failed = false;
    try {
        text = co_await transcribe(pipeline, token, cancel);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        logInference(WhisperInferenceOutcome::failed);
        // A cancelled run also ends up as a failure; trying again would only take the model from
        // someone else. Other failures get one more attempt.
        if (cancel.isCancelled()) {
            m_lastFinishFailedWithRecoverableAudio = true;
            co_return QString();
        }
        text = co_await transcribeAndDeliver(pipeline, token, cancel);
        if (m_lastFinishFailedWithRecoverableAudio) co_return QString();
    }
    // The engine may return normally although cancellation arrived meanwhile, and that text is
    // dropped. After cancel() the samples are already gone, and since hasRecoverableAudio also
    // asks for samples, the flag alone offers no retry.
    if (cancel.isCancelled()) {
        m_lastFinishFailedWithRecoverableAudio = true;
        co_return QString();
    }
    logInference(text.isEmpty() ? WhisperInferenceOutcome::empty : WhisperInferenceOutcome::succeeded);
    // Text without a letter or digit is no usable result. For example, "..." is logged as
    // succeeded because it is not empty, yet the caller gets an empty string and the audio is
    // kept.
    if (cancel.isCancelled() || !containsAlphanumeric(text)) {
        m_lastFinishFailedWithRecoverableAudio = true;
        co_return QString();
    }
    co_await deliver(text);
    // The failure paths have returned before this point, which is what leaves their samples
    // available to retryRecoverableTranscription.
    dropAudio();
    m_lastFinishFailedWithRecoverableAudio = false;
    co_return text;
}

// The second attempt made by finishHere. Its outcome is in m_lastFinishFailedWithRecoverableAudio
// and not in the returned text: "..." comes back unchanged with the flag set, and finishHere then
// returns an empty string.
QCoro::Task<QString> WhisperTranscriptionSession::transcribeAndDeliver(std::shared_ptr<SpeechEnginePipeline> pipeline,
                                                                       CancelToken token, CancelToken cancel)
{
    if (cancel.isCancelled()) {
        m_lastFinishFailedWithRecoverableAudio = true;
        co_return QString();
    }
    logInference(WhisperInferenceOutcome::started);
    QString text;
    try {
        text = co_await transcribe(pipeline, token, cancel);
    } catch (...) {
        logInference(WhisperInferenceOutcome::failed);
        m_lastFinishFailedWithRecoverableAudio = true;
        co_return QString();
    }
    if (cancel.isCancelled()) {
        m_lastFinishFailedWithRecoverableAudio = true;
        co_return QString();
    }
    logInference(text.isEmpty() ? WhisperInferenceOutcome::empty : WhisperInferenceOutcome::succeeded);
    if (containsAlphanumeric(text)) {
        co_await deliver(text);
        m_lastFinishFailedWithRecoverableAudio = false;
        co_return text;
    }
    m_lastFinishFailedWithRecoverableAudio = true;
    co_return text;
}

// Runs the engine once over the samples and publishes partial texts along the way. The token ends
// the wait for the coordinator, while cancel stops the engine and is also set when the recording
// is abandoned. Failures are thrown to the caller after the run has been closed at the publisher.
QCoro::Task<QString> WhisperTranscriptionSession::transcribe(std::shared_ptr<SpeechEnginePipeline> pipeline,
                                                             CancelToken token, CancelToken cancel)
{
    // New for each run, so a second attempt does not build on segments confirmed by the failed
    // one.
    auto accumulator = std::make_shared<WhisperPartialTranscriptAccumulator>();
    // Made here, so that partial texts are published on this session's executor.
    if (!m_partialTranscriptPublisher)
        m_partialTranscriptPublisher = WhisperPartialTranscriptPublisher::create(m_onText);
    auto publisher = m_partialTranscriptPublisher;
    // The id goes with every partial text posted below, which ties it to this run and not to an
    // earlier or later one on the same publisher.
    const int runID = publisher->beginRun();
    const asr::DecodingOptions options = finalDecodingOptions(m_samples.size());
    Clock &clock = *m_services.clock;

    std::exception_ptr failure;
    std::vector<asr::TranscriptionResult> results;
    try {
        const auto requested = clock.now();
        co_await m_inferenceCoordinator->acquire(token);
        const auto acquired = clock.now();
        // Cancellation may have come while waiting. The slot is already held at this point and has
        // to be returned before throwing.
        if (cancel.isCancelled()) {
            m_inferenceCoordinator->release();
            throw OperationCancelled();
        }
        // The callbacks are handed to the engine and must not prolong the publisher's life. Once
        // it is gone, lock gives null and the partial text is dropped.
        std::weak_ptr<WhisperPartialTranscriptPublisher> weakPublisher = publisher;
        asr::SegmentCallback handleConfirmedSegments = [accumulator, weakPublisher,
                                                        runID](const std::vector<asr::TranscriptionSegment> &segments) {
            // An empty result means there is nothing to publish yet. Otherwise the text is posted
            // with its sequence number.
            if (auto release = accumulator->confirmSegments(copySegments(segments)))
                if (auto target = weakPublisher.lock()) target->post(release->text, release->sequence, runID);
        };
        asr::ProgressCallback handleProgress = [accumulator, weakPublisher,
                                                runID](const asr::TranscriptionProgress &progress) {
            if (auto release =
                    accumulator->updateChunk(progress.windowId, progress.totalFallbacks, fromUtf8(progress.text)))
                if (auto target = weakPublisher.lock()) target->post(release->text, release->sequence, runID);
            // Constant, because a run is stopped through cancel and not through this return value.
            return true;
        };
        std::vector<float> samples = m_samples; // the run keeps its own copy
        try {
            auto decode = [pipeline, samples = std::move(samples), options, handleProgress, handleConfirmedSegments,
                           cancel] {
                // The pipeline outlives this run and may serve other sessions, so its earlier
                // callback is put back on success and on failure alike. The swap happens while the
                // coordinator's slot is held.
                const asr::SegmentCallback saved = pipeline->segmentDiscoveryCallback();
                pipeline->setSegmentDiscoveryCallback(handleConfirmedSegments);
                try {
                    auto results =
                        pipeline->transcribe(samples, options, handleProgress, handleConfirmedSegments, cancel);
                    pipeline->setSegmentDiscoveryCallback(saved);
                    return results;
                } catch (...) {
                    pipeline->setSegmentDiscoveryCallback(saved);
                    throw;
                }
            };
            results = co_await offThread(std::move(decode));
        } catch (...) {
            m_inferenceCoordinator->release();
            throw;
        }
        const auto finished = clock.now();
        m_inferenceCoordinator->release();
        // Time spent waiting, then time spent in the engine. With requested at 100 ms, acquired at
        // 140 and finished at 900, the values are 40 and 760. A run that throws leaves the earlier
        // metrics as they were.
        m_inferencePerformanceMetrics =
            SpeechInferencePerformanceMetrics{durationMilliseconds(requested, acquired).value_or(0),
                                              durationMilliseconds(acquired, finished).value_or(0)};
    } catch (...) {
        failure = std::current_exception();
    }
    // Must happen on failure too, which is why the exception is held back until the next line.
    publisher->finishRun(runID);
    if (failure) std::rethrow_exception(failure);

    QStringList texts;
    for (const auto &result : results) texts.append(fromUtf8(result.text));
    // The services can replace the Dutch formatter. The pieces are then joined with single spaces,
    // so "Dit is" and "een test" become "Dit is een test"; an empty list gives an empty string.
    texts = m_services.assembleSegmentTexts ? m_services.assembleSegmentTexts(texts)
                                            : DutchTranscriptFormatter::assembleSegmentTexts(texts);
    co_return trimWhiteSpace(texts.join(u' '));
}

namespace {

// std::errc has no constant for an exhausted disk quota, so that case is compared by its raw
// number.
bool isOutOfSpace(const std::error_code &code)
{
    return code == std::errc::no_space_on_device || code.value() == EDQUOT;
}

// The user's side of a failed installation, read from the error and the errors nested in it.
WhisperSessionError mapInstallationError(std::exception_ptr error)
{
    // Each turn rethrows one error and replaces it with the one nested inside, or with null when
    // there is none. A general hub error wrapping a system_error for a full disk thus ends as
    // insufficientStorage, and a chain without a known cause as installationFailed.
    while (error) {
        try {
            std::rethrow_exception(error);
        } catch (const WhisperSessionException &failure) {
            return failure.error();
        } catch (const HubError &failure) {
            if (failure.kind() == HubError::Kind::noSpace) return WhisperSessionError::insufficientStorage;
            if (failure.kind() == HubError::Kind::network) return WhisperSessionError::networkUnavailable;
            // Clearing the pointer does not invalidate failure: the exception being handled lives
            // until its handler is left.
            error = nullptr;
            try {
                std::rethrow_if_nested(failure);
            } catch (...) {
                error = std::current_exception();
            }
        } catch (const std::system_error &failure) {
            if (isOutOfSpace(failure.code())) return WhisperSessionError::insufficientStorage;
            error = nullptr;
            try {
                std::rethrow_if_nested(failure);
            } catch (...) {
                error = std::current_exception();
            }
        } catch (const std::exception &failure) {
            error = nullptr;
            try {
                std::rethrow_if_nested(failure);
            } catch (...) {
                error = std::current_exception();
            }
        } catch (...) {
            error = nullptr;
        }
    }
    return WhisperSessionError::installationFailed;
}

} // namespace

// Downloads tokenizer and model, has the engine build a pipeline from them, and only then records
// the installation and shares the pipeline. Failures are mapped to a WhisperSessionException,
// after a downloaded model that is not in use has been removed.
QCoro::Task<void> WhisperTranscriptionSession::installModelHere(std::function<void(double)> progress, CancelToken token)
{
    const WhisperModelLayout &layout = *m_services.layout;
    const WhisperModelManifest &manifest = layout.manifest();
    QString models;
    try {
        models = layout.modelsDirectory();
    } catch (...) {
        throw WhisperSessionException(mapInstallationError(std::current_exception()));
    }
    std::optional<QString> downloadedFolder;
    const auto capacity = m_services.availableCapacity ? m_services.availableCapacity(models) : std::nullopt;
    // An unknown capacity does not stop the installation. Exactly 2,000,000,000 free bytes are
    // enough; one byte less is refused.
    if (capacity && *capacity < minimumFreeBytes)
        throw WhisperSessionException(WhisperSessionError::insufficientStorage);

    std::exception_ptr failure;
    try {
        if (!isRevisionWellFormed(manifest.tokenizer.revision))
            throw WhisperSessionException(WhisperSessionError::installationFailed);
        // The two downloads share one scale from 0 to 1, with the tokenizer taking the first 2
        // percent. Half of the tokenizer reports 0.01, and half of the model 0.02 + 0.49 = 0.51.
        auto tokenizerProgress = [progress](double fraction) {
            if (progress) progress(fraction * 0.02);
        };
        const QString tokenizerFolder = co_await m_services.hub->download(
            models, manifest.tokenizer, manifest.pinnedFiles, tokenizerProgress, token);
        for (const QString &file : manifest.tokenizerFiles)
            if (!isNonEmptyFile(QDir(tokenizerFolder).filePath(file)))
                throw WhisperSessionException(WhisperSessionError::installationFailed);

        if (!isRevisionWellFormed(manifest.model.revision))
            throw WhisperSessionException(WhisperSessionError::installationFailed);
        auto modelProgress = [progress](double fraction) {
            if (progress) progress(0.02 + fraction * 0.98);
        };
        const QString modelFolder =
            co_await m_services.hub->download(models, manifest.model, manifest.pinnedFiles, modelProgress, token);
        downloadedFolder = modelFolder;

        PipelineConfiguration configuration;
        configuration.modelFolder = modelFolder.toStdString();
        configuration.tokenizerFolder = tokenizerFolder.toStdString();
        configuration.downloadBase = models.toStdString();
        configuration.cacheFolder = m_services.cacheFolder.toStdString();
        // Unlike a normal load, the installation asks for prewarming.
        configuration.prewarm = true;
        auto engine = m_services.engine;
        auto create = [engine, configuration] { return engine->createPipeline(configuration); };
        auto pipeline = co_await offThread(std::move(create));
        logKernelChoice(*pipeline);

        const std::optional<std::string> reported = pipeline->modelFolder();
        // The folder the engine reports is the one checked and recorded, not the download folder,
        // so the settings name what was really loaded.
        if (!reported) throw WhisperSessionException(WhisperSessionError::installationFailed);
        const QString installedFolder = QString::fromStdString(*reported);
        for (const QString &file : manifest.requiredModelFiles)
            if (!isNonEmptyFile(QDir(installedFolder).filePath(file)))
                throw WhisperSessionException(WhisperSessionError::installationFailed);

        // Written only after the pipeline was built and its files were checked. Until then an
        // earlier installation's settings stay untouched, so a failed attempt does not replace
        // them.
        m_services.settings->setStringValue(whisperModelFolderKey, installedFolder);
        m_services.settings->setStringValue(whisperModelRevisionKey, manifest.model.revision);
        m_services.settings->setStringValue(whisperTokenizerRevisionKey, manifest.tokenizer.revision);
        // Published under the folders a later load reads from the settings, so no session loads
        // a second copy of the model just installed.
        PipelineConfiguration installed;
        installed.modelFolder = installedFolder.toStdString();
        installed.tokenizerFolder = layout.tokenizerDirectory(models).toStdString();
        m_services.model->publish(installed, pipeline);
        m_whisperPipeline = pipeline;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;

    const WhisperSessionError mapped = mapInstallationError(failure);
    // Once the model download has completed, every failure removes it again (not only
    // installationFailed): a full disk must not leave 1.6 GB behind.
    if (downloadedFolder) {
        // A folder that the settings name and that holds all required files is excluded from
        // removal, so a failed reinstallation into the same place does not delete the working
        // model.
        const std::optional<QString> installed = installedModelFolder(layout, *m_services.settings);
        const bool removed = removePartialModelFolder(*downloadedFolder, models, installed);
        // This applies when the settings named the folder but it lacked a required file. The key
        // goes too, so that it does not point to a folder that no longer exists.
        if (removed && m_services.settings->stringValue(whisperModelFolderKey) == *downloadedFolder)
            m_services.settings->remove(whisperModelFolderKey);
    }
    throw WhisperSessionException(mapped);
}

// Awaits the receiver, so the caller goes on only after the text has been taken. Without a
// callback it does nothing.
QCoro::Task<void> WhisperTranscriptionSession::deliver(QString text)
{
    if (m_onText) co_await m_onText(std::move(text));
}

void WhisperTranscriptionSession::discardAudioHere()
{
    dropAudio();
    m_lastFinishFailedWithRecoverableAudio = false;
}

// The public operations hop onto the session's executor and resume the caller on its own
// thread. The caller's task keeps the session alive and the operations hold a plain pointer,
// so the last reference is never dropped on the executor's own thread (which would destroy
// the executor from its own worker).

QCoro::Task<void> WhisperTranscriptionSession::prepare(CancelToken token)
{
    auto self = shared_from_this();
    auto running = m_executor->run([this, token] { return prepareHere(token); });
    co_await std::move(running);
}

QCoro::Task<void> WhisperTranscriptionSession::start(CancelToken token)
{
    auto self = shared_from_this();
    // The return type is spelled out because a coroutine's cannot be deduced. The captures live in
    // the lambda object and not in the coroutine's frame, so the executor has to keep that object
    // until the task has ended.
    auto running = m_executor->run([this, token]() -> QCoro::Task<void> {
        // Cleared first, so that the figures of an earlier recording are not read as those of the
        // new one.
        m_inferencePerformanceMetrics.reset();
        co_await prepareHere(token);
    });
    co_await std::move(running);
}

// Converts a buffer and adds it to the recording. A null buffer is ignored without a hop, and one
// that converts to nothing adds no samples. The lambda shares ownership of the buffer until the
// conversion is done.
QCoro::Task<void> WhisperTranscriptionSession::append(std::shared_ptr<const AudioPcmBuffer> buffer, double)
{
    if (!buffer) co_return;
    auto self = shared_from_this();
    auto running = m_executor->run([this, buffer] {
        if (auto converted = m_converter.convert(*buffer))
            m_samples.insert(m_samples.end(), converted->begin(), converted->end());
    });
    co_await std::move(running);
}

QCoro::Task<QString> WhisperTranscriptionSession::finish(CancelToken token)
{
    auto self = shared_from_this();
    auto running = m_executor->run([this, token] { return finishHere(token); });
    co_return co_await std::move(running);
}

QCoro::Task<std::shared_ptr<SpeechEnginePipeline>> WhisperTranscriptionSession::loadModel()
{
    auto self = shared_from_this();
    // A fresh token that nobody cancels, so a load started this way runs to its end.
    auto running = m_executor->run([this] { return loadModelHere(CancelToken()); });
    co_return co_await std::move(running);
}

QCoro::Task<void> WhisperTranscriptionSession::installModel(std::function<void(double)> progress, CancelToken token)
{
    auto self = shared_from_this();
    auto running =
        m_executor->run([this, progress = std::move(progress), token] { return installModelHere(progress, token); });
    co_await std::move(running);
}

// True while samples exist and either the last finish failed or one is still running. Samples
// still being recorded, with neither of these, do not count.
QCoro::Task<bool> WhisperTranscriptionSession::hasRecoverableAudio()
{
    auto self = shared_from_this();
    auto running = m_executor->run(
        [this] { return !m_samples.empty() && (m_lastFinishFailedWithRecoverableAudio || m_activeFinishCount > 0); });
    co_return co_await std::move(running);
}

QCoro::Task<QString> WhisperTranscriptionSession::retryRecoverableTranscription(CancelToken token)
{
    auto self = shared_from_this();
    auto running = m_executor->run([this, token]() -> QCoro::Task<QString> {
        // The same condition as in hasRecoverableAudio, tested again on the executor because the
        // state may have changed since the caller asked.
        if (m_samples.empty() || (m_activeFinishCount < 1 && !m_lastFinishFailedWithRecoverableAudio))
            co_return QString();
        co_return co_await finishHere(token);
    });
    co_return co_await std::move(running);
}

QCoro::Task<void> WhisperTranscriptionSession::discardRecoverableAudio()
{
    auto self = shared_from_this();
    auto running = m_executor->run([this] { discardAudioHere(); });
    co_await std::move(running);
}

QCoro::Task<void> WhisperTranscriptionSession::cancel()
{
    auto self = shared_from_this();
    auto running = m_executor->run([this] {
        // The recording is abandoned: a transcription still running for it stops too, so it
        // does not keep the shared model from the next dictation.
        for (const auto &[id, flag] : m_runningEngineCalls) flag.cancel();
        discardAudioHere();
    });
    co_await std::move(running);
}

QCoro::Task<void> WhisperTranscriptionSession::setPromptTerms(QStringList terms)
{
    auto self = shared_from_this();
    auto running = m_executor->run([this, terms = std::move(terms)] { m_promptTerms = terms; });
    co_await std::move(running);
}

// Empty after start until a transcription has completed.
QCoro::Task<std::optional<SpeechInferencePerformanceMetrics>> WhisperTranscriptionSession::inferencePerformanceMetrics()
{
    auto self = shared_from_this();
    auto running = m_executor->run([this] { return m_inferencePerformanceMetrics; });
    co_return co_await std::move(running);
}

} // namespace klarinto
