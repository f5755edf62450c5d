/*
 * Stands in for what a speech session needs from outside, so that tests control time, engine
 * answers and failures. A test puts steps into the scripted pipeline; each transcribe call takes
 * the next step, plays its reports, optionally holds, and then fails or returns results, while a
 * record of the call is kept. The scripted engine hands out that same pipeline for each successful
 * load, but under a separate handle per load, so that a test can see when a load has been let go.
 * The session works on its own thread, hence the locks and atomics around the state that both
 * sides touch.
 */
#pragma once
// Fakes of the speech services' ports: a virtual clock, a scripted engine, in-memory settings.

#include "foundation/clock.h"
#include "platform/logger.h"
#include "speech/async_support.h"
#include "speech/speech_engine.h"
#include "speech/whisper_model.h"

#include <QCoreApplication>
#include <QMap>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace klarinto::speech::testing {

using klarinto::VirtualClock;

// Keeps the lines written to it.
class RecordingLogger final : public Logger
{
public:
    bool isEnabled(LogCategory) const override { return true; }
    void write(LogCategory category, std::string_view line) override
    {
        std::lock_guard lock(m_mutex);
        // Lifecycle and performance lines are kept apart; lines of other categories are dropped.
        if (category == LogCategory::dictationLifecycle)
            m_lines.append(QString::fromUtf8(line.data(), qsizetype(line.size())));
        if (category == LogCategory::dictationPerformance)
            m_performanceLines.append(QString::fromUtf8(line.data(), qsizetype(line.size())));
    }
    void signpostEvent(std::string_view, std::string_view) override {}
    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    QStringList performanceLines() const
    {
        std::lock_guard lock(m_mutex);
        return m_performanceLines;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines, m_performanceLines;
};

// Runs the event loop until condition holds (work on other threads may be involved; their
// results arrive as events). Gives up after about a minute of waiting.
inline bool settleUntil(const std::function<bool()> &condition)
{
    // Without a regular event the blocking wait below could sleep forever, for instance when
    // another thread changes the condition but posts nothing. At 10 ms a round, 6000 rounds come
    // to about 60 seconds.
    QTimer wakeUp; // bounds each wait for an event
    wakeUp.start(10);
    for (int i = 0; i < 6000 && !condition(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Checked again before blocking, because the events just handled may already have met the
        // condition.
        if (!condition()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // False means that time ran out, so callers have to test the result.
    return condition();
}

class MemoryModelSettings final : public ModelSettings
{
public:
    std::optional<QString> stringValue(const QString &key) const override
    {
        std::lock_guard lock(m_mutex);
        // A missing key and a stored empty string stay distinguishable: only the first gives no
        // value.
        if (!m_values.contains(key)) return std::nullopt;
        return m_values.value(key);
    }
    void setStringValue(const QString &key, const QString &value) override
    {
        std::lock_guard lock(m_mutex);
        m_values.insert(key, value);
    }
    void remove(const QString &key) override
    {
        std::lock_guard lock(m_mutex);
        m_values.remove(key);
    }

private:
    mutable std::mutex m_mutex;
    QMap<QString, QString> m_values;
};

// One scripted answer of the engine to a transcription call.
struct EngineStep {
    // The members are played in this order: progress reports, segment batches, the hold, the
    // failure, and last the results. Tests fill the struct by position, as in {{}, {}, {}, false,
    // true} for a step that only holds, so moving a member would change those steps.
    std::vector<asr::TranscriptionProgress> progress;
    std::vector<std::vector<asr::TranscriptionSegment>> segments;
    std::vector<std::string> results; // one per chunk
    bool fails = false;
    // Keeps transcribe inside the call after its reports have gone out, so a test can act while
    // the engine is busy.
    bool holdsUntilReleasedOrCancelled = false;
};

struct EngineCall {
    size_t sampleCount = 0;
    // The samples themselves are not kept, so this is worked out during the call.
    bool samplesFinite = true;
    asr::DecodingOptions options;
    bool cancelled = false; // the call ended because its cancel flag was set
};

class ScriptedPipeline final : public SpeechEnginePipeline
{
public:
    explicit ScriptedPipeline(std::optional<std::string> folder) : m_folder(std::move(folder)) {}

    void setModelFolder(std::optional<std::string> folder)
    {
        std::lock_guard lock(m_mutex);
        m_folder = std::move(folder);
    }

    void script(std::vector<EngineStep> steps)
    {
        std::lock_guard lock(m_mutex);
        // Replaces what is left of the old script, so unused steps do not leak into the next part
        // of a test. The record of calls stays.
        m_steps.assign(steps.begin(), steps.end());
    }
    void releaseHeld()
    {
        std::lock_guard lock(m_mutex);
        // Stays set until a holding step uses it up. Released before the step arrives, that step
        // passes without waiting.
        m_released = true;
        m_changed.notify_all();
    }
    std::vector<EngineCall> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    int running() const { return m_running.load(); }

    std::optional<std::string> modelFolder() const override
    {
        std::lock_guard lock(m_mutex);
        return m_folder;
    }

    std::vector<asr::TranscriptionResult> transcribe(const std::vector<float> &samples,
                                                     const asr::DecodingOptions &options,
                                                     asr::ProgressCallback progress, asr::SegmentCallback segments,
                                                     CancelToken cancel) override
    {
        // Raised before the script is read and before any report goes out. A test that waits for
        // running() == 1 thus knows that the call has begun, not that it has reached its hold.
        m_running.fetch_add(1);
        // Lowers the count on each way out, the exceptions for cancellation and scripted failure
        // included.
        struct Done {
            std::atomic<int> &running;
            ~Done() { running.fetch_sub(1); }
        } done{m_running};
        // With no script left the step stays empty: no reports, no hold, no failure and no
        // results. The warm-up made by start relies on this in tests that script only afterwards.
        EngineStep step;
        size_t callIndex;
        {
            std::lock_guard lock(m_mutex);
            if (!m_steps.empty()) {
                step = m_steps.front();
                m_steps.pop_front();
            }
            // An index rather than a reference, because another call may make the vector grow and
            // move its elements while this one is held.
            callIndex = m_calls.size();
            m_calls.push_back({samples.size(),
                               std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); }),
                               options, false});
        }
        // Reports go out without the lock, so a callback may use the pipeline's own methods
        // without blocking itself.
        for (const auto &report : step.progress)
            if (progress) progress(report);
        for (const auto &batch : step.segments)
            if (segments) segments(batch);
        if (step.holdsUntilReleasedOrCancelled) {
            std::unique_lock lock(m_mutex);
            // The engine polls its flag between steps; so does this fake.
            while (!m_released && !cancel.isCancelled()) m_changed.wait_for(lock, std::chrono::milliseconds(1));
            // Used up here, so that a later holding step needs a release of its own. Cancellation
            // is tested afterwards and wins when both have happened.
            m_released = false;
            if (cancel.isCancelled()) {
                m_calls[callIndex].cancelled = true;
                throw asr::AsrError(asr::AsrErrorKind::cancelled, "cancelled");
            }
        }
        if (step.fails) throw asr::AsrError(asr::AsrErrorKind::io, "scripted failure");
        std::vector<asr::TranscriptionResult> results;
        for (const auto &text : step.results) {
            asr::TranscriptionResult result;
            result.text = text;
            results.push_back(std::move(result));
        }
        return results;
    }

    asr::SegmentCallback segmentDiscoveryCallback() const override { return m_ownCallback; }
    // Only stored: transcribe reports through its arguments and does not call this one, so a test
    // can tell the two routes apart.
    void setSegmentDiscoveryCallback(asr::SegmentCallback callback) override { m_ownCallback = std::move(callback); }
    std::optional<asr::TranscriptionMetrics> lastMetrics() const override { return std::nullopt; }

private:
    std::optional<std::string> m_folder;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<EngineStep> m_steps;
    std::vector<EngineCall> m_calls;
    bool m_released = false;
    std::atomic<int> m_running{0};
    asr::SegmentCallback m_ownCallback;
};

class ScriptedEngine final : public SpeechEngine
{
public:
    // Exists before the first load, so a test can script the warm-up in advance.
    std::shared_ptr<ScriptedPipeline> pipeline = std::make_shared<ScriptedPipeline>("");
    // Counts completed loads; refused and cancelled ones throw before reaching it.
    std::atomic<int> created{0};
    std::atomic<bool> failsToCreate{false};
    std::atomic<bool> reportsNoFolder{false};
    std::vector<PipelineConfiguration> configurations;
    // The newest load: every load hands out its own handle on `pipeline`, which expires when the
    // last user of that load lets go.
    std::weak_ptr<SpeechEnginePipeline> lastLoad;

    // The next loads that hold until their configuration's token is cancelled, as the engine's
    // measurement of its kernel sets does, and then end as the engine does.
    std::atomic<int> loadsHeldUntilCancelled{0};
    // Lets a test wait until a load is really in its hold before cancelling it.
    std::atomic<int> loadsHolding{0};

    std::shared_ptr<SpeechEnginePipeline> createPipeline(const PipelineConfiguration &configuration) override
    {
        if (failsToCreate.load()) throw asr::AsrError(asr::AsrErrorKind::format, "model refused");
        int held = loadsHeldUntilCancelled.load();
        // Claims one hold per load, also when loads start on several threads. A failed exchange
        // reloads held and tries again. With one hold set, the first load turns 1 into 0 and keeps
        // held at 1, so it holds; the next reads 0 and goes straight on.
        while (held > 0 && !loadsHeldUntilCancelled.compare_exchange_weak(held, held - 1)) {
        }
        if (held > 0) {
            // Bounded: a load nobody cancels fails after a while instead of hanging its test.
            loadsHolding.fetch_add(1);
            // Real time, since the virtual clock stands still unless a test advances it.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!configuration.cancel.isCancelled() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            loadsHolding.fetch_sub(1);
            // A different kind from a cancellation, so a missing cancel shows up as a failure.
            if (!configuration.cancel.isCancelled()) throw asr::AsrError(asr::AsrErrorKind::io, "never cancelled");
            throw asr::AsrError(asr::AsrErrorKind::cancelled, "load cancelled");
        }
        {
            std::lock_guard lock(m_mutex);
            configurations.push_back(configuration);
        }
        created.fetch_add(1);
        pipeline->setModelFolder(reportsNoFolder.load() ? std::nullopt : std::optional(configuration.modelFolder));
        // The handle points at the shared pipeline but counts references on a small object made
        // for this load alone. When the last user of the load lets go, lastLoad expires even
        // though the engine still owns the pipeline. Handing out pipeline directly would keep
        // lastLoad alive for as long as the engine.
        std::shared_ptr<SpeechEnginePipeline> load(std::make_shared<std::shared_ptr<ScriptedPipeline>>(pipeline),
                                                   pipeline.get());
        std::lock_guard lock(m_mutex);
        lastLoad = load;
        return load;
    }

private:
    std::mutex m_mutex;
};

} // namespace klarinto::speech::testing
