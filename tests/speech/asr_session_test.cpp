// The session over our real engine and its tiny random-weight model.
#include "asr/wav.h"
#include "session_fixture.h"
#include "speech/asr_speech_engine.h"

using namespace klarinto;
using namespace klarinto::speech;
using namespace klarinto::speech::testing;

namespace {

// Real inference on top of the session fixture: the model files are copied into the layout's
// folders, and the session gets the real engine and clock, while its other services stay the
// fixture's.
class AsrSessionTest : public SessionFixture
{
protected:
    QString fixture(const QString &file) const
    {
        return QDir(qEnvironmentVariable("KLARINTO_SOURCE_DIR")).filePath("tests/asr/fixtures/tiny-model/" + file);
    }

    // A failed assertion in here leaves only this helper, so the tests check isModelInstalled()
    // themselves before they rely on the model.
    void installTinyModel()
    {
        const QString models = layout->modelsDirectory();
        const QString modelFolder = layout->modelFolder(models);
        const QString tokenizerFolder = layout->tokenizerDirectory(models);
        QDir().mkpath(modelFolder);
        QDir().mkpath(tokenizerFolder);
        // QFile::copy() does not overwrite, so this works only while the target folders do not
        // hold these files yet.
        for (const QString &file : {"config.json", "generation_config.json", "model.safetensors"})
            ASSERT_TRUE(QFile::copy(fixture(file), QDir(modelFolder).filePath(file))) << file.toStdString();
        for (const QString &file : {"config.json", "tokenizer.json"})
            ASSERT_TRUE(QFile::copy(fixture(file), QDir(tokenizerFolder).filePath(file)));
        writeFiles(tokenizerFolder, {"tokenizer_config.json"});
        // The settings name the folder and the revisions from the layout's own manifest, so that
        // they agree with the files just placed.
        settings->setStringValue(whisperModelFolderKey, modelFolder);
        settings->setStringValue(whisperModelRevisionKey, layout->manifest().model.revision);
        settings->setStringValue(whisperTokenizerRevisionKey, layout->manifest().tokenizer.revision);
    }

    std::shared_ptr<WhisperTranscriptionSession> makeRealSession()
    {
        WhisperSessionServices real = services();
        real.engine = std::make_shared<AsrSpeechEngine>();
        real.clock = std::make_shared<SystemClock>();
        // The text is taken by value, so it lives in the coroutine across the wait. Awaiting the
        // append makes the callback complete only when the text is in the list, which is changed
        // on the main thread.
        return WhisperTranscriptionSession::create(
            [this](QString text) -> QCoro::Task<void> {
                auto recorded = onMainThread([this, text] { texts.append(text); });
                co_await std::move(recorded);
            },
            {}, coordinator, real);
    }
};

TEST_F(AsrSessionTest, TranscribesARecordingThroughTheEngine)
{
    installTinyModel();
    ASSERT_TRUE(isModelInstalled(*layout, *settings));
    auto session = makeRealSession();
    run(session->start());

    const std::vector<float> audio = asr::readWav16kMono(fixture("audio.wav").toStdString());
    ASSERT_FALSE(audio.empty());
    // Captured as 48 kHz stereo, as a desktop microphone delivers it, in 1024-frame buffers.
    std::vector<float> stereo;
    // Each 16 kHz sample is repeated three times to reach 48 kHz, and written twice for left and
    // right: i = 0, 1 and 2 read sample 0, i = 3 reads sample 1.
    for (size_t i = 0; i < audio.size() * 3; ++i) {
        const float value = audio[std::min(audio.size() - 1, i / 3)];
        stereo.push_back(value);
        stereo.push_back(value);
    }
    // Counts frames, not samples: frame f starts at index 2f. The last buffer may be shorter, so
    // 2500 frames would go in as 1024, 1024 and 452.
    for (size_t frame = 0; frame < stereo.size() / 2; frame += 1024) {
        auto buffer = std::make_shared<AudioPcmBuffer>();
        buffer->format = {48000, 2};
        const size_t frames = std::min<size_t>(1024, stereo.size() / 2 - frame);
        buffer->samples.assign(stereo.begin() + long(frame * 2), stereo.begin() + long((frame + frames) * 2));
        run(session->append(buffer, 0.5));
    }

    const QString text = run(session->finish());
    EXPECT_FALSE(text.isEmpty());
    ASSERT_FALSE(texts.isEmpty());
    // The last text passed to the callback must be the very one finish() returns.
    EXPECT_EQ(texts.last(), text);
    EXPECT_EQ(outcomes(), (QStringList{"started", "succeeded"}));
    EXPECT_FALSE(run(session->hasRecoverableAudio()));
    EXPECT_TRUE(run(session->inferencePerformanceMetrics()).has_value());
    EXPECT_FALSE(coordinator->isOccupied());
    // Which kernels the engine computes on, and why, once per load.
    const QStringList kernels = logger->performanceLines();
    ASSERT_EQ(kernels.size(), 1);
    EXPECT_TRUE(kernels[0].startsWith("phase=whisper_kernels set=")) << kernels[0].toStdString();
    EXPECT_TRUE(kernels[0].contains('(')) << "with its reason: " << kernels[0].toStdString();
}

TEST_F(AsrSessionTest, ACorruptedModelFileFailsPreparation)
{
    installTinyModel();
    const QString weights = QDir(layout->modelFolder(layout->modelsDirectory())).filePath("model.safetensors");
    QFile file(weights);
    // ReadWrite keeps the content, whereas WriteOnly alone would empty the file and the install
    // check below would no longer see a non-empty model.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.resize(file.size() / 2);
    file.close();
    ASSERT_TRUE(isModelInstalled(*layout, *settings)) << "present and non-empty: only loading finds out";

    auto session = makeRealSession();
    EXPECT_THROW(run(session->prepare()), asr::AsrError);
    // A failed preparation must give the coordinator back, or it would stay occupied for the next
    // session.
    EXPECT_FALSE(coordinator->isOccupied());
}

} // namespace
