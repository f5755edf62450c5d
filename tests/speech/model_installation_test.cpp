/*
 * Installs a tiny speech model from a fake hub into a temporary program folder and checks the
 * outcome on disk and in the settings. The fixture publishes a tokenizer and a model repository
 * and builds sessions whose engine, hub and free space a test can replace. A table of faults then
 * runs through one shared test: each row spoils something, and the installation must end in the
 * expected error with no partial files left. Further tests cover progress, redirects, hash case,
 * time-outs, removal and the check on file names.
 */
#include "fake_hub.h"
#include "session_fixture.h"
#include "speech/asr_speech_engine.h"
#include "speech/model_hub_client.h"
#include "support/row_test_name.h"

#include <QDirIterator>
#include <QFileInfo>

#include <set>

#include <unistd.h>

using namespace klarinto;
using namespace klarinto::speech;
using namespace klarinto::speech::testing;

namespace {

QByteArray readFixture(const QString &file)
{
    // A file that cannot be opened yields an empty array instead of an error; for the weights,
    // SetUp turns that into a failure.
    QFile in(QDir(qEnvironmentVariable("KLARINTO_SOURCE_DIR")).filePath("tests/asr/fixtures/tiny-model/" + file));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// An engine whose pipeline creation fails with the given error.
class RefusingEngine final : public SpeechEngine
{
public:
    explicit RefusingEngine(std::function<void()> raise) : m_raise(std::move(raise)) {}
    std::shared_ptr<SpeechEnginePipeline> createPipeline(const PipelineConfiguration &) override
    {
        // Expected to throw; the null return below is only there to satisfy the signature.
        m_raise();
        return nullptr;
    }

private:
    std::function<void()> m_raise;
};

class InstallationTest : public SessionFixture
{
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        ASSERT_FALSE(weights.isEmpty());
        WhisperModelManifest manifest = WhisperModelManifest::pinned();
        // The fixture's weights are far from the real ones, so the pinned size and hash are
        // replaced to match them. The rest of the pinned manifest, such as identifiers and
        // revisions, stays as it is.
        manifest.pinnedFiles = {{manifest.model.identifier, "model.safetensors", weights.size(),
                                 QCryptographicHash::hash(weights, QCryptographicHash::Sha256).toHex()}};
        layout = std::make_shared<WhisperModelLayout>(programDir.path(), manifest);
        hub.addRepository(manifest.tokenizer.identifier, manifest.tokenizer.revision,
                          {{"config.json", readFixture("config.json")},
                           {"tokenizer_config.json", "{}"},
                           {"tokenizer.json", readFixture("tokenizer.json")}});
        // The README is listed but not wanted, which lets a test show that the installer picks its
        // files and does not copy the whole repository.
        hub.addRepository(manifest.model.identifier, manifest.model.revision,
                          {{"config.json", readFixture("config.json")},
                           {"generation_config.json", readFixture("generation_config.json")},
                           {"model.safetensors", weights, true},
                           {"README.md", "not requested"}});
    }

    std::shared_ptr<WhisperTranscriptionSession> makeInstallingSession()
    {
        WhisperSessionServices made = services();
        // The engine is copied into the services here, so a test has to replace installEngine
        // before it makes the session.
        made.engine = installEngine;
        // The hub client measures its 30 seconds on the fixture's clock, so a time-out can be
        // reached by advancing that clock.
        made.hub = std::make_shared<HttpModelHub>(clock, HttpModelHub::Options{hub.base(), std::chrono::seconds(30)});
        // Reads the member through this on each query, so a change to capacity also reaches
        // sessions that already exist.
        made.availableCapacity = [this](const QString &) { return capacity; };
        return WhisperTranscriptionSession::create({}, {}, coordinator, made);
    }

    QString modelPath(const QString &file) const
    {
        return QDir(layout->modelFolder(layout->modelsDirectory())).filePath(file);
    }

    const WhisperModelManifest &manifest() const { return layout->manifest(); }

public: // the fault table arranges these
protected:
    QStringList leftovers() const
    {
        QStringList found;
        // Hidden and system entries are included, so that a partial file under a dotted name is
        // found as well.
        QDirIterator it(programDir.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(".part")) found.append(path);
        }
        return found;
    }

public:
    // Public because the fault rows are free lambdas outside the class. As a member initializer it
    // is loaded before SetUp hashes and publishes it.
    const QByteArray weights = readFixture("model.safetensors");
    FakeHub hub;
    std::shared_ptr<SpeechEngine> installEngine = std::make_shared<AsrSpeechEngine>();
    // Exactly the minimum must be enough; the free-space fault goes one byte below it.
    std::optional<qint64> capacity = minimumFreeBytes;
};

// Rewrites every entry of a repository's listing.
void editListing(InstallationTest &t, const QString &repository, const QString &revision,
                 const std::function<void(nlohmann::json &entry)> &edit)
{
    // operator[] creates an empty route for an unknown path, and the parse below then throws on
    // the empty body, so a mistyped repository does not pass unnoticed.
    QByteArray &body = t.hub.routes[FakeHub::listingPath(repository, revision)].body;
    auto listing = nlohmann::json::parse(body.toStdString());
    for (auto &entry : listing) edit(entry);
    body = QByteArray::fromStdString(listing.dump());
}

struct FaultCase {
    const char *name;
    std::function<void(InstallationTest &)> arrange;
    WhisperSessionError expected;
    // True where the fault strikes after the download. It selects the failure message and exempts
    // a storage error from the check that nothing was requested.
    bool modelDownloadWasCompleted = false;
};

// These four have to equal the identifiers and revisions in the pinned manifest. SetUp publishes
// under the manifest's values, so a fault set under a different name would touch a route that
// nobody requests.
const QString tokenizerRepo = "openai/whisper-large-v3";
const QString modelRepo = "openai/whisper-large-v3-turbo";
const QString modelRev = "41f01f3fe87f28c78e2fbf8b568835947dd65ed9";
const QString tokenizerRev = "06f233fe06e710322aca913c1bc4249a0d71fce1";

const std::vector<FaultCase> faultCases = {
    {"truncated body: the connection is lost",
     [](InstallationTest &t) {
         t.hub.routes[FakeHub::filePath(modelRepo, modelRev, "model.safetensors")].behaviour =
             FakeHub::Behaviour::truncate;
     },
     WhisperSessionError::networkUnavailable},
    {"weights that differ from the program's pinned hash, though the hub vouches for them",
     [](InstallationTest &t) {
         QByteArray tampered = t.weights;
         // XOR with a non-zero value always changes the byte, and the size stays the same. Since
         // addRepository lists the hash of the altered bytes, only the pinned hash can expose
         // them.
         tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 0x55);
         t.hub.addRepository(modelRepo, modelRev,
                             {{"config.json", readFixture("config.json")},
                              {"generation_config.json", readFixture("generation_config.json")},
                              {"model.safetensors", tampered, true}});
     },
     WhisperSessionError::installationFailed},
    {"a small file that differs from the hub's listed hash",
     [](InstallationTest &t) {
         // The replacement is two bytes long like the original {}, so the size agrees with the
         // listing and only the hash differs.
         t.hub.routes[FakeHub::filePath(tokenizerRepo, tokenizerRev, "tokenizer_config.json")].body = "[]";
     },
     WhisperSessionError::installationFailed},
    {"404 for a file",
     [](InstallationTest &t) { t.hub.routes.remove(FakeHub::filePath(modelRepo, modelRev, "generation_config.json")); },
     WhisperSessionError::installationFailed},
    {"hostile file name in the listing",
     [](InstallationTest &t) {
         QByteArray &listing = t.hub.routes[FakeHub::listingPath(tokenizerRepo, tokenizerRev)].body;
         // Relies on dump() writing no spaces around the colon. The opening quote in the pattern
         // keeps tokenizer_config.json from matching.
         listing.replace("\"path\":\"config.json\"", "\"path\":\"../../../../escape.json\"");
         t.hub.routes[FakeHub::filePath(tokenizerRepo, tokenizerRev, "../../../../escape.json")] = {200, "{}"};
     },
     WhisperSessionError::installationFailed},
    {"a listed size that is no whole number of bytes",
     [](InstallationTest &t) {
         editListing(t, tokenizerRepo, tokenizerRev, [](nlohmann::json &entry) {
             // The value is a valid JSON number but lies far outside the range of a 64-bit
             // integer, so converting it unchecked would be undefined behaviour.
             if (entry["path"] == "config.json") entry["size"] = 1e300;
         });
     },
     WhisperSessionError::installationFailed},
    {"listed sizes that add up past 64 bits",
     [](InstallationTest &t) {
         editListing(t, tokenizerRepo, tokenizerRev, [](nlohmann::json &entry) {
             // Each size fits in 64 bits on its own, but two of them already overflow the sum, and
             // this repository lists three files.
             if (entry["type"] == "file") entry["size"] = std::numeric_limits<qint64>::max();
         });
     },
     WhisperSessionError::installationFailed},
    {"hub unreachable", [](InstallationTest &t) { t.hub.close(); }, WhisperSessionError::networkUnavailable},
    {"too little free space", [](InstallationTest &t) { t.capacity = minimumFreeBytes - 1; },
     WhisperSessionError::insufficientStorage},
    {"pipeline creation fails",
     [](InstallationTest &t) {
         // Same kind of engine failure as in the rows below, but with no full disk beneath it, so
         // it maps to a failed installation.
         t.installEngine =
             std::make_shared<RefusingEngine>([] { throw asr::AsrError(asr::AsrErrorKind::format, "refused"); });
     },
     WhisperSessionError::installationFailed, true},
    {"the disk runs full while the model is loaded",
     [](InstallationTest &t) {
         t.installEngine = std::make_shared<RefusingEngine>(
             [] { throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "load"); });
     },
     WhisperSessionError::insufficientStorage, true},
    {"a full disk two errors down",
     [](InstallationTest &t) {
         // Builds a chain of three: an AsrError around a runtime_error around the no-space error.
         // The outer two say nothing of storage, so the mapping has to follow the nested
         // exceptions to the innermost.
         t.installEngine = std::make_shared<RefusingEngine>([] {
             try {
                 try {
                     throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write");
                 } catch (...) {
                     std::throw_with_nested(std::runtime_error("map weights"));
                 }
             } catch (...) {
                 std::throw_with_nested(asr::AsrError(asr::AsrErrorKind::io, "load"));
             }
         });
     },
     WhisperSessionError::insufficientStorage, true},
    {"a symbolic link inside the models directory is not followed",
     [](InstallationTest &t) {
         const QString models = t.layout->modelsDirectory();
         // The parent folder must exist before the link can be made in it. The link then takes the
         // place of the openai folder on the way to the model's files.
         QDir().mkpath(models + "/models");
         QDir().mkpath(t.programDir.path() + "/elsewhere");
         // ASSERT_EQ leaves only this lambda when it fails; the test body goes on, though the
         // failure is recorded.
         ASSERT_EQ(::symlink(QFile::encodeName(t.programDir.path() + "/elsewhere").constData(),
                             QFile::encodeName(models + "/models/openai").constData()),
                   0);
     },
     WhisperSessionError::installationFailed},
};

// InstallationTest is already a test class, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class FaultTest : public InstallationTest, public ::testing::WithParamInterface<FaultCase>
{};

TEST_P(FaultTest, EndsInTheMappedErrorAndLeavesNothingBehind)
{
    const FaultCase &c = GetParam();
    // Runs after SetUp has published the repositories and before the session is made, because the
    // session takes over the engine as it is at that moment.
    c.arrange(*this);
    auto session = makeInstallingSession();
    try {
        run(session->installModel({}));
        // FAIL returns from the test, so the checks for leftovers below run only after a
        // WhisperSessionException. An exception of another type escapes and fails the test.
        FAIL() << "installation succeeded";
    } catch (const WhisperSessionException &error) {
        EXPECT_EQ(error.error(), c.expected);
    }
    EXPECT_FALSE(settings->stringValue(whisperModelFolderKey).has_value());
    EXPECT_FALSE(settings->stringValue(whisperModelRevisionKey).has_value());
    EXPECT_FALSE(isModelInstalled(*layout, *settings));
    EXPECT_EQ(leftovers(), QStringList());
    EXPECT_FALSE(QFile::exists(modelPath("model.safetensors")))
        << (c.modelDownloadWasCompleted ? "a completed download is cleaned up" : "never in place unverified");
    // This is where a file named ../../../../escape.json could land if its path were followed
    // upwards.
    EXPECT_FALSE(QFile::exists(programDir.path() + "/escape.json"));
    // Only the symbolic link row creates this folder, so a missing one passes too. Any entry in it
    // means that something was written through the link.
    EXPECT_TRUE(QDir(programDir.path() + "/elsewhere").isEmpty() || !QDir(programDir.path() + "/elsewhere").exists());
    // Applies to the row with too little free space. The rows whose disk fills up during loading
    // have rightly downloaded by then.
    if (c.expected == WhisperSessionError::insufficientStorage && !c.modelDownloadWasCompleted)
        EXPECT_EQ(hub.requests, QStringList()) << "nothing downloaded below the free-space gate";
}

INSTANTIATE_TEST_SUITE_P(Table, FaultTest, ::testing::ValuesIn(faultCases), RowTestName());

TEST_F(InstallationTest, InstallsVerifiesAndRecordsWithMappedProgress)
{
    // The weights' own route now answers with a 302, so the bytes can only arrive if the client
    // follows it to the second path.
    hub.routes[FakeHub::filePath(modelRepo, modelRev, "model.safetensors")].redirectTo = "/cdn/weights";
    hub.routes["/cdn/weights"] = {200, weights};
    std::vector<double> reported;
    std::set<QThread *> reportedOn; // progress comes from where the bytes are received and written
    auto session = makeInstallingSession();
    run(session->installModel([&](double fraction) {
        reported.push_back(fraction);
        // The set and the vector are filled on another thread without a lock; the test reads them
        // only once run has returned.
        reportedOn.insert(QThread::currentThread());
    }));
    EXPECT_FALSE(reportedOn.count(QThread::currentThread())) << "the download never runs on the caller's thread";

    EXPECT_TRUE(isModelInstalled(*layout, *settings));
    EXPECT_EQ(settings->stringValue(whisperModelFolderKey), layout->modelFolder(layout->modelsDirectory()));
    EXPECT_EQ(settings->stringValue(whisperModelRevisionKey), manifest().model.revision);
    EXPECT_EQ(settings->stringValue(whisperTokenizerRevisionKey), manifest().tokenizer.revision);
    EXPECT_FALSE(QFile::exists(modelPath("README.md"))) << "only the requested files";
    EXPECT_TRUE(hub.requests.contains("/cdn/weights"));
    EXPECT_EQ(leftovers(), QStringList());

    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_DOUBLE_EQ(reported.back(), 1.0);
    // Finds the first report beyond the tokenizer's share. If that were the very first report, the
    // tokenizer would have reported nothing.
    const auto modelStart = std::find_if(reported.begin(), reported.end(), [](double f) { return f > 0.02; });
    EXPECT_NE(modelStart, reported.begin()) << "the tokenizer reports within 0...0.02 first";

    // The installing session keeps its pipeline: the warm-up needs no second load.
    run(session->prepare());
    EXPECT_EQ(outcomes(), QStringList());
    // and every other session takes the installed model instead of loading a copy.
    EXPECT_EQ(run(makeInstallingSession()->loadModel()), run(session->loadModel()));
}

TEST_F(InstallationTest, HashesListedInUpperCaseMatchTheDownload)
{
    auto upperCase = [](nlohmann::json &entry) {
        // A reference, so the listing itself is edited. For the weights this is the nested
        // SHA-256; for the other files it is the blob hash on the entry.
        auto &described = entry.contains("lfs") ? entry["lfs"] : entry;
        if (described.contains("oid"))
            described["oid"] = QByteArray::fromStdString(described["oid"].get<std::string>()).toUpper().toStdString();
    };
    editListing(*this, tokenizerRepo, tokenizerRev, upperCase);
    editListing(*this, modelRepo, modelRev, upperCase);
    auto session = makeInstallingSession();
    run(session->installModel({}));
    EXPECT_TRUE(isModelInstalled(*layout, *settings));
}

TEST_F(InstallationTest, AStalledDownloadTimesOutOnTheClock)
{
    hub.routes[FakeHub::filePath(modelRepo, modelRev, "model.safetensors")].behaviour = FakeHub::Behaviour::stall;
    auto session = makeInstallingSession();
    auto installing = launch(session->installModel({}));
    ASSERT_TRUE(settleUntil([&] { return hub.stalled; }));
    // Waits until half of the weights are on disk, because the time-out is meant to count from the
    // last data. Advancing the clock earlier would test a connection that had not yet delivered
    // anything.
    ASSERT_TRUE(settleUntil([&] {
        const QStringList parts = leftovers();
        return parts.size() == 1 && QFileInfo(parts.front()).size() == weights.size() / 2;
    })) << "the first half arrived";
    // One second short of the 30, so the download must still be waiting.
    clock->advance(std::chrono::seconds(29));
    EXPECT_FALSE(installing->done) << "data arrived within the time-out";
    // Brings the silence to 29 + 60 = 89 seconds, well past the limit.
    clock->advance(std::chrono::seconds(60));
    ASSERT_TRUE(settleUntil([&] { return installing->done; }));
    try {
        std::rethrow_exception(installing->error);
    } catch (const WhisperSessionException &error) {
        EXPECT_EQ(error.error(), WhisperSessionError::networkUnavailable);
    }
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(InstallationTest, RemovalAndReinstall)
{
    run(makeInstallingSession()->installModel({}));
    ASSERT_TRUE(isModelInstalled(*layout, *settings));

    // Has to clear the settings as well as the files, since both are checked below.
    removeInstalledModel(*layout, *settings);
    EXPECT_FALSE(isModelInstalled(*layout, *settings));
    EXPECT_FALSE(settings->stringValue(whisperModelFolderKey).has_value());
    EXPECT_FALSE(settings->stringValue(whisperTokenizerRevisionKey).has_value());
    EXPECT_FALSE(QFile::exists(modelPath("model.safetensors")));

    // A new session is used, so the second installation cannot lean on a pipeline kept by the
    // first.
    run(makeInstallingSession()->installModel({}));
    EXPECT_TRUE(isModelInstalled(*layout, *settings));
}

TEST(HubNamesTest, OnlyPlainRelativePathsAreAccepted)
{
    for (const QString &good : QStringList{"config.json", "a/b.json", "model.safetensors"})
        EXPECT_TRUE(HttpModelHub::isPlainRelativePath(good)) << good.toStdString();
    // Covers absolute paths, parent and current folder steps, empty segments, backslashes and a
    // trailing slash. The embedded zero is joined on as a QChar because a plain C string would end
    // there.
    for (const QString &bad :
         QStringList{"", "/etc/passwd", "../x", "a/../b", "a//b", "./a", "a\\b", "a/", QString("a") + QChar(0) + "b"})
        EXPECT_FALSE(HttpModelHub::isPlainRelativePath(bad)) << bad.toStdString();
}

} // namespace
