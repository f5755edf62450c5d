/*
 * Drives a real transcription session in a test, with the engine, clock, settings and logger
 * replaced by fakes and the model installed as small dummy files. A test calls
 * installFixtureModel, makes one or more sessions, and passes their tasks either to run, which
 * pumps the event loop until the task ends, or to launch, which lets the test act while the task
 * is under way. Sessions of one fixture share the coordinator and the model holder, so tests can
 * watch them compete for the engine. Texts sent to the user collect in one list on the main
 * thread, and log lines are turned into outcome names for comparison.
 */
#pragma once

#include "speech/whisper_session.h"
#include "speech_fakes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace klarinto::speech::testing {

// Runs `work` on the main thread and resumes the caller on its own thread, as the controller's
// text callback does.
inline QCoro::Task<void> onMainThread(std::function<void()> work)
{
    // Shared by this coroutine and the queued lambda, so it exists until both have finished with
    // it.
    auto done = OneShot::create();
    // Queued even when the caller is already on the main thread: the work runs only when that
    // thread's event loop does, so a test that never pumps events never sees its effect.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [work = std::move(work), done] {
            work();
            done->signal();
        },
        Qt::QueuedConnection);
    co_await *done;
}

// A task started now and driven by the test's event loop and clock.
template <typename T>
struct Pending {
    std::optional<T> value;
    std::exception_ptr error;
    // Set last, after the value or the error, so a test that sees it can read either one.
    bool done = false;
};

// The helper coroutine gets the task and the result as parameters because its frame keeps its own
// copies of those. Captures would belong to the temporary lambda, which is gone once this
// statement ends, while the coroutine may still be suspended.
template <typename T>
std::shared_ptr<Pending<T>> launch(QCoro::Task<T> task)
{
    auto pending = std::make_shared<Pending<T>>();
    [](QCoro::Task<T> task, std::shared_ptr<Pending<T>> pending) -> QCoro::Task<void> {
        try {
            pending->value = co_await std::move(task);
        } catch (...) {
            // Kept instead of thrown, since nobody awaits the helper; run rethrows it, and tests
            // that use launch look at it themselves.
            pending->error = std::current_exception();
        }
        pending->done = true;
    }(std::move(task), pending);
    return pending;
}

// An optional cannot hold void, so a void task is wrapped into one that returns true. Being no
// template, this overload is preferred for such tasks.
inline std::shared_ptr<Pending<bool>> launch(QCoro::Task<void> task)
{
    return launch([](QCoro::Task<void> task) -> QCoro::Task<bool> {
        co_await std::move(task);
        co_return true;
    }(std::move(task)));
}

// A session over the scripted engine, a virtual clock and an installed fixture model.
class SessionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid());
        layout = std::make_shared<WhisperModelLayout>(programDir.path(), WhisperModelManifest::pinned());
    }

    // Lets tasks that were told to stop (watchdogs, cancelled sleeps) run to their end.
    void TearDown() override { VirtualClock::settle(); }

    // Writes non-empty model and tokenizer files and records the installation.
    void installFixtureModel()
    {
        // An installation is the files plus three settings: the folder and the revisions of model
        // and tokenizer. Tests damage one of these at a time.
        const QString models = layout->modelsDirectory();
        const QString modelFolder = layout->modelFolder(models);
        writeFiles(modelFolder, layout->manifest().requiredModelFiles);
        writeFiles(layout->tokenizerDirectory(models), layout->manifest().tokenizerFiles);
        settings->setStringValue(whisperModelFolderKey, modelFolder);
        settings->setStringValue(whisperModelRevisionKey, layout->manifest().model.revision);
        settings->setStringValue(whisperTokenizerRevisionKey, layout->manifest().tokenizer.revision);
    }

    static void writeFiles(const QString &folder, const QStringList &files)
    {
        QDir().mkpath(folder);
        for (const QString &file : files) {
            QFile out(QDir(folder).filePath(file));
            // Leaves only this helper when it fails; the calling test goes on with the failure
            // recorded.
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            // Two bytes are enough, because the scripted engine reads no model file; the file just
            // must not be empty.
            out.write("{}");
        }
    }

    WhisperSessionServices services()
    {
        WhisperSessionServices made;
        made.engine = engine;
        made.settings = settings;
        made.layout = layout;
        made.clock = clock;
        made.logger = logger;
        made.model = model; // one model for the fixture's sessions, as in the program
        return made;
    }

    std::shared_ptr<WhisperTranscriptionSession> makeSession()
    {
        return WhisperTranscriptionSession::create(
            [this](QString text) -> QCoro::Task<void> {
                // Appending on the main thread lets tests read the list without a lock, although
                // the session calls back from its own thread.
                auto recorded = onMainThread([this, text] { texts.append(text); });
                co_await std::move(recorded);
            },
            {}, coordinator, services());
    }

    static std::shared_ptr<AudioPcmBuffer> modelRateBuffer(size_t samples, float value = 0.1f)
    {
        auto buffer = std::make_shared<AudioPcmBuffer>();
        // At 16000 Hz mono the sample count is also the length: 8000 samples are half a second.
        buffer->format = {16000, 1};
        buffer->samples.assign(samples, value);
        return buffer;
    }

    QStringList outcomes() const
    {
        QStringList found;
        static const QRegularExpression pattern(
            QStringLiteral("^phase=whisper_inference outcome=(\\w+) samples=\\d+ prompt=false$"));
        for (const QString &line : logger->lines()) {
            const auto match = pattern.match(line);
            // A line that does not fit is kept with a prefix instead of being skipped, so an
            // unexpected log line breaks the comparison and shows itself in the message.
            // "phase=whisper_inference outcome=started samples=16000 prompt=false" gives
            // "started".
            found.append(match.hasMatch() ? match.captured(1) : QStringLiteral("malformed: ") + line);
        }
        return found;
    }

    // Runs the task to its end on this thread's event loop; rethrows what it threw.
    template <typename T>
    static T run(QCoro::Task<T> &&task)
    {
        auto pending = launch(std::move(task));
        // Only events are pumped here; virtual time stands still. A task that sleeps on the
        // virtual clock needs launch and an explicit advance, or it ends in this exception.
        if (!settleUntil([&] { return pending->done; })) throw std::runtime_error("task did not finish");
        if (pending->error) std::rethrow_exception(pending->error);
        if constexpr (!std::is_void_v<T>) return std::move(*pending->value);
    }

public:
    // Public because the damage functions of the installation table reach into the fixture from
    // outside the class.
    QTemporaryDir programDir;
    std::shared_ptr<WhisperModelLayout> layout;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<MemoryModelSettings> settings = std::make_shared<MemoryModelSettings>();
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::shared_ptr<SharedSpeechModel> model = std::make_shared<SharedSpeechModel>();
    std::shared_ptr<WhisperInferenceCoordinator> coordinator = WhisperInferenceCoordinator::create();
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    QStringList texts;
};

} // namespace klarinto::speech::testing
