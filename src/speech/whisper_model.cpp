/*
 * Describes the pinned speech model and its tokenizer, lays out their folders on disk and judges
 * whether an installation is complete. The manifest names repositories, revisions and files; the
 * layout turns repository identifiers into paths, and the settings record the model folder and the
 * installed revisions. The checks combine these three, so files alone do not make a model
 * installed. Removal and free-space helpers work on the same folders.
 */
#include "speech/whisper_model.h"

#include <QDir>
#include <QSettings>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <system_error>

namespace klarinto {

QString description(WhisperSessionError error)
{
    switch (error) {
    case WhisperSessionError::modelNotInstalled:
        return QStringLiteral("De lokale spraakherkenning wordt nog automatisch geïnstalleerd.");
    case WhisperSessionError::audioConversionUnavailable:
        return QStringLiteral("De microfoonaudio kon niet voor de lokale spraakherkenning worden voorbereid.");
    case WhisperSessionError::insufficientStorage:
        return QStringLiteral("Er is niet genoeg vrije opslagruimte voor de lokale spraakherkenning. "
                              "Maak minimaal 2 GB vrij en probeer het opnieuw.");
    case WhisperSessionError::networkUnavailable:
        return QStringLiteral("De download van de lokale spraakherkenning kon geen verbinding maken. "
                              "Controleer je internetverbinding en probeer het opnieuw.");
    case WhisperSessionError::installationFailed:
        return QStringLiteral("De lokale spraakherkenning kon niet volledig worden voorbereid. "
                              "Probeer de installatie opnieuw; Klarinto herstelt de installatie veilig.");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

namespace speech {

namespace {

// Each call opens its own QSettings, so no settings object is shared between callers.
class ApplicationModelSettings final : public ModelSettings
{
public:
    std::optional<QString> stringValue(const QString &key) const override
    {
        QSettings settings;
        const QVariant value = settings.value(key);
        // A missing key and a value of another type both count as absent.
        if (!value.isValid() || value.typeId() != QMetaType::QString) return std::nullopt;
        return value.toString();
    }
    void setStringValue(const QString &key, const QString &value) override { QSettings().setValue(key, value); }
    void remove(const QString &key) override { QSettings().remove(key); }
};

} // namespace

std::shared_ptr<ModelSettings> makeApplicationModelSettings()
{
    return std::make_shared<ApplicationModelSettings>();
}

// Model and tokenizer come from separate repositories, each fixed to its own revision. The files
// to download double as the files that must be present, so a changed list affects both.
WhisperModelManifest WhisperModelManifest::pinned()
{
    WhisperModelManifest manifest;
    manifest.tokenizer = {
        QStringLiteral("openai/whisper-large-v3"),
        QStringLiteral("06f233fe06e710322aca913c1bc4249a0d71fce1"),
        {QStringLiteral("config.json"), QStringLiteral("tokenizer_config.json"), QStringLiteral("tokenizer.json")}};
    manifest.model = {
        QStringLiteral("openai/whisper-large-v3-turbo"),
        QStringLiteral("41f01f3fe87f28c78e2fbf8b568835947dd65ed9"),
        {QStringLiteral("config.json"), QStringLiteral("generation_config.json"), QStringLiteral("model.safetensors")}};
    manifest.requiredModelFiles = manifest.model.files;
    manifest.tokenizerFiles = manifest.tokenizer.files;
    // Size in bytes and hash are fixed here for the weights file only; they must change together
    // with the model revision.
    manifest.pinnedFiles = {{manifest.model.identifier, QStringLiteral("model.safetensors"), 1'617'824'864,
                             "542566a422ae4f3fd23f1ba11add198fca01bbf82e66e6a2857b3f608b1eb9d1"}};
    return manifest;
}

WhisperModelLayout::WhisperModelLayout(QString programDirectory, WhisperModelManifest manifest)
    : m_programDirectory(std::move(programDirectory)), m_manifest(std::move(manifest))
{}

// Creates the directory if needed, so even a caller that only asks for the path can touch the disk
// or get an exception. An existing directory is no error.
QString WhisperModelLayout::modelsDirectory() const
{
    const QString path = QDir(m_programDirectory).filePath(QStringLiteral("Models/Whisper"));
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path.toStdString()), error);
    if (error) throw std::system_error(error, "models directory");
    return QDir::cleanPath(path);
}

// Base "/p/Models/Whisper" and identifier "openai/whisper-large-v3" give
// "/p/Models/Whisper/models/openai/whisper-large-v3".
QString WhisperModelLayout::repositoryDirectory(const QString &base, const QString &identifier)
{
    return QDir::cleanPath(base + QStringLiteral("/models/") + identifier);
}

QString WhisperModelLayout::tokenizerDirectory(const QString &base) const
{
    return repositoryDirectory(base, m_manifest.tokenizer.identifier);
}

QString WhisperModelLayout::modelFolder(const QString &base) const
{
    return repositoryDirectory(base, m_manifest.model.identifier);
}

bool isNonEmptyFile(const QString &path)
{
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a complete file does not count as a file
    // here.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && info.st_size > 0;
}

// Upper-case digits are rejected too, as are abbreviated revisions.
bool isRevisionWellFormed(const QString &revision)
{
    if (revision.size() != 40) return false;
    for (QChar c : revision)
        if (!QStringLiteral("0123456789abcdef").contains(c)) return false;
    return true;
}

// Compares cleaned paths as text, without consulting the disk. Cleaning resolves "..", so
// "/a/b/../c" is "/a/c" and lies outside "/a/b". The directory itself and the excluded path give
// false.
bool isStrictlyInsideDirectory(const QString &candidate, const QString &directory,
                               const std::optional<QString> &excluded)
{
    const QString standardCandidate = QDir::cleanPath(candidate);
    const QString standardDirectory = QDir::cleanPath(directory);
    if (standardCandidate == standardDirectory) return false;
    QString prefix = standardDirectory;
    // Without the closing slash "/a/bc" would pass as inside "/a/b"; the root already ends in one.
    if (!prefix.endsWith(u'/')) prefix += u'/';
    if (!standardCandidate.startsWith(prefix)) return false;
    if (excluded && standardCandidate == QDir::cleanPath(*excluded)) return false;
    return true;
}

namespace {

bool allPresent(const QString &folder, const QStringList &files)
{
    for (const QString &file : files)
        if (!isNonEmptyFile(QDir(folder).filePath(file))) return false;
    return true;
}

} // namespace

// An absent setting equals no revision, so it counts as a mismatch.
bool storedRevisionsMatch(const WhisperModelLayout &layout, const ModelSettings &settings)
{
    return settings.stringValue(whisperModelRevisionKey) == layout.manifest().model.revision &&
           settings.stringValue(whisperTokenizerRevisionKey) == layout.manifest().tokenizer.revision;
}

// The model folder is read from the settings, while the tokenizer folder is derived from the
// layout. A failure to create the models directory is reported as not installed instead of being
// thrown.
bool isModelInstalled(const WhisperModelLayout &layout, const ModelSettings &settings)
{
    try {
        const auto folder = settings.stringValue(whisperModelFolderKey);
        if (!folder) return false;
        const QString models = layout.modelsDirectory();
        return allPresent(*folder, layout.manifest().requiredModelFiles) &&
               allPresent(layout.tokenizerDirectory(models), layout.manifest().tokenizerFiles) &&
               storedRevisionsMatch(layout, settings);
    } catch (...) {
        return false;
    }
}

void removeInstalledModel(const WhisperModelLayout &layout, ModelSettings &settings)
{
    const QString models = layout.modelsDirectory();
    std::error_code error;
    // remove_all removes symbolic links themselves and never what they point to.
    std::filesystem::remove_all(std::filesystem::path(models.toStdString()), error);
    // Throwing before the settings are cleared keeps the recorded folder and revisions when
    // removal fails.
    if (error) throw std::system_error(error, "remove models directory");
    settings.remove(whisperModelFolderKey);
    settings.remove(whisperModelRevisionKey);
    settings.remove(whisperTokenizerRevisionKey);
}

// Looks at the model files only; tokenizer files and stored revisions are left to
// isModelInstalled.
std::optional<QString> installedModelFolder(const WhisperModelLayout &layout, const ModelSettings &settings)
{
    const auto folder = settings.stringValue(whisperModelFolderKey);
    if (!folder || !allPresent(*folder, layout.manifest().requiredModelFiles)) return std::nullopt;
    return folder;
}

// True only when something existed at the path and was removed completely. The containment test
// comes first, so a folder outside the directory, or the excluded one, is not touched.
bool removePartialModelFolder(const QString &folder, const QString &directory, const std::optional<QString> &excluded)
{
    if (!isStrictlyInsideDirectory(folder, directory, excluded)) return false;
    struct stat info {};
    // remove_all reports no error for a missing path, so without this test nothing removed would
    // return true.
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) return false;
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(folder.toStdString()), error);
    return !error;
}

std::optional<qint64> availableCapacity(const QString &path)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    // Counts the blocks open to unprivileged users, in fragment-size units: 1,000,000 blocks of
    // 4096 give 4,096,000,000 bytes. Both factors are widened first so the product is computed in
    // 64 bits.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

} // namespace speech
} // namespace klarinto
