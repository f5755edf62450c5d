/*
 * Tests what counts as an installed speech model, where its files live and how it is removed. A
 * table damages a complete dummy installation in one way per row, and both the installation check
 * and a session's loadModel must come to the same verdict. Further tests cover removal with and
 * without an installation, the folder layout of the system services, the path guard for deletion
 * and the Dutch error texts. The session tests run on the shared fixture, so no real model is
 * read.
 */
#include "session_fixture.h"
#include "support/row_test_name.h"

using namespace klarinto;
using namespace klarinto::speech;
using namespace klarinto::speech::testing;

namespace {

struct InstalledCase {
    const char *name;
    // Runs after a complete installation has been written, and may change files as well as
    // settings.
    std::function<void(SessionFixture &, const QString &modelFolder, const QString &tokenizerFolder)> damage;
    bool installed;
};

class ModelStoreTest : public SessionFixture, public ::testing::WithParamInterface<InstalledCase>
{};

void truncate(const QString &path)
{
    // Leaves the file in place with 0 bytes, so a check for existence alone would still pass.
    QFile(path).resize(0);
}

// One defect per row, so a wrong verdict points at a single rule. In the link row the name still
// leads to the full contents, and in the directory row the name still exists; both must be refused
// for what the entry is, not for what it holds.
const std::vector<InstalledCase> installedCases = {
    {"complete", [](auto &, auto &, auto &) {}, true},
    {"config.json of 0 bytes", [](auto &, const QString &m, auto &) { truncate(m + "/config.json"); }, false},
    {"tokenizer_config.json missing",
     [](auto &, auto &, const QString &t) { QFile::remove(t + "/tokenizer_config.json"); }, false},
    {"tokenizer revision differs",
     [](SessionFixture &f, auto &, auto &) {
         f.settings->setStringValue(whisperTokenizerRevisionKey, QString(40, u'0'));
     },
     false},
    {"model revision missing", [](SessionFixture &f, auto &, auto &) { f.settings->remove(whisperModelRevisionKey); },
     false},
    {"no folder recorded", [](SessionFixture &f, auto &, auto &) { f.settings->remove(whisperModelFolderKey); }, false},
    {"weights replaced by a symbolic link",
     [](auto &, const QString &m, auto &) {
         QFile::rename(m + "/model.safetensors", m + "/real.safetensors");
         QFile::link(m + "/real.safetensors", m + "/model.safetensors");
     },
     false},
    {"weights replaced by a directory",
     [](auto &, const QString &m, auto &) {
         QFile::remove(m + "/model.safetensors");
         QDir().mkpath(m + "/model.safetensors");
     },
     false},
};

TEST_P(ModelStoreTest, InstallationTestNeedsEveryFileAndBothRevisions)
{
    installFixtureModel();
    const QString models = layout->modelsDirectory();
    GetParam().damage(*this, layout->modelFolder(models), layout->tokenizerDirectory(models));
    // The check by itself comes first; loadModel then has to agree with it through the session.
    EXPECT_EQ(isModelInstalled(*layout, *settings), GetParam().installed);

    auto session = makeSession();
    if (GetParam().installed) {
        EXPECT_NO_THROW(run(session->loadModel()));
    } else {
        try {
            run(session->loadModel());
            // Records a failure without throwing, so the handler below does not swallow it.
            ADD_FAILURE() << "loaded an incomplete installation";
        } catch (const WhisperSessionException &error) {
            // Caught by hand because the error code matters here, not just the exception type.
            EXPECT_EQ(error.error(), WhisperSessionError::modelNotInstalled);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ModelStoreTest, ::testing::ValuesIn(installedCases), RowTestName());

TEST_F(SessionFixture, ALoadedPipelineOutlivesItsFiles)
{
    installFixtureModel();
    auto session = makeSession();
    // Holds the loaded pipeline, so the second loadModel can be compared with it after the files
    // are gone.
    const auto first = run(session->loadModel());
    removeInstalledModel(*layout, *settings);
    EXPECT_EQ(run(session->loadModel()), first);
    // A count of 1 shows that the second call was answered from memory and not by a new load.
    EXPECT_EQ(engine->created.load(), 1);
}

TEST_F(SessionFixture, RemovalWithoutAnInstallationSucceedsAndClearsTheKeys)
{
    // Only a leftover revision is set, with no folder recorded: removal must clear it without
    // relying on a folder to delete.
    settings->setStringValue(whisperModelRevisionKey, "stale");
    removeInstalledModel(*layout, *settings);
    EXPECT_FALSE(settings->stringValue(whisperModelRevisionKey).has_value());
    // Cleaning up must not create the folder as a side effect.
    EXPECT_FALSE(QDir(programDir.path() + "/Models/Whisper").exists());
}

TEST_F(SessionFixture, SystemServicesKeepTheModelBelowTheProgramFolder)
{
    const WhisperSessionServices system = makeSystemWhisperSessionServices(programDir.path(), clock);
    // A fatal check, since the lines below dereference the layout.
    ASSERT_TRUE(system.engine && system.settings && system.layout && system.hub && system.clock);
    EXPECT_EQ(system.layout->modelsDirectory(), programDir.path() + "/Models/Whisper");
    // Model and tokenizer go into two folders, large-v3-turbo and large-v3, under the same parent.
    EXPECT_EQ(system.layout->modelFolder(system.layout->modelsDirectory()),
              programDir.path() + "/Models/Whisper/models/openai/whisper-large-v3-turbo");
    EXPECT_EQ(system.layout->tokenizerDirectory(system.layout->modelsDirectory()),
              programDir.path() + "/Models/Whisper/models/openai/whisper-large-v3");
    // Depends on the order of the manifest: the size belongs to its first pinned file.
    EXPECT_EQ(system.layout->manifest().pinnedFiles.front().size, 1'617'824'864);
}

TEST(StrictlyInsideTest, GuardsTheCleanUp)
{
    const QString models = "/data/Klarinto/Models/Whisper";
    EXPECT_TRUE(isStrictlyInsideDirectory(models + "/models/openai/x", models, std::nullopt));
    // The directory itself does not count as inside, or a clean-up could delete the whole models
    // folder.
    EXPECT_FALSE(isStrictlyInsideDirectory(models, models, std::nullopt));
    // Both spellings reduce to the same directory, so the comparison has to work on cleaned paths.
    EXPECT_FALSE(isStrictlyInsideDirectory(models + "/.", models + "/", std::nullopt));
    // One step down and two up ends at /data/Klarinto/Models, above the folder, although the text
    // begins with it.
    EXPECT_FALSE(isStrictlyInsideDirectory(models + "/models/../..", models, std::nullopt));
    // WhisperOther shares only the leading characters; a plain prefix test would accept it.
    EXPECT_FALSE(isStrictlyInsideDirectory(models + "Other/x", models, std::nullopt));
    // The last argument names a folder that is refused even though it lies inside. Once "./" is
    // cleaned away it equals the candidate.
    EXPECT_FALSE(isStrictlyInsideDirectory(models + "/models/x", models, models + "/models/./x"));
}

TEST(WhisperSessionErrorTest, DescriptionsAreCompleteDutchSentences)
{
    // Compared word for word, so a change to the text has to be made here as well.
    EXPECT_EQ(
        description(WhisperSessionError::insufficientStorage),
        "Er is niet genoeg vrije opslagruimte voor de lokale spraakherkenning. Maak minimaal 2 GB vrij en probeer het "
        "opnieuw.");
    EXPECT_EQ(description(WhisperSessionError::audioConversionUnavailable),
              "De microfoonaudio kon niet voor de lokale spraakherkenning worden voorbereid.");
    // Shown under the title "Lokale spraakherkenning kon niet worden geïnstalleerd": one name for
    // one thing.
    for (WhisperSessionError error :
         {WhisperSessionError::modelNotInstalled, WhisperSessionError::audioConversionUnavailable,
          WhisperSessionError::insufficientStorage, WhisperSessionError::networkUnavailable,
          WhisperSessionError::installationFailed}) {
        EXPECT_TRUE(description(error).contains(QStringLiteral("spraakherkenning"))) << int(error);
        EXPECT_FALSE(description(error).contains(QStringLiteral("AI-functies"))) << int(error);
    }
    // Equality includes the message: two failed states with different texts count as different.
    EXPECT_EQ(WhisperModelState::failed("a"), WhisperModelState::failed("a"));
    EXPECT_NE(WhisperModelState::failed("a"), WhisperModelState::failed("b"));
    EXPECT_NE(WhisperModelState::ready(), WhisperModelState::preparing());
}

} // namespace
