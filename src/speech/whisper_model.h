#pragma once
// Where the Whisper model lives, how its installation is recorded, and the typed failures
// and states other parts of the program see.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace klarinto {

// The dictation controller's view of the local model.
struct WhisperModelState {
    struct Failed {
        QString message;
        friend bool operator==(const Failed &, const Failed &) = default;
    };
    enum class Case { failed, notInstalled, downloading, preparing, ready };

    static WhisperModelState failed(QString message) { return {Case::failed, std::move(message)}; }
    static WhisperModelState notInstalled() { return {Case::notInstalled, {}}; }
    static WhisperModelState downloading() { return {Case::downloading, {}}; }
    static WhisperModelState preparing() { return {Case::preparing, {}}; }
    static WhisperModelState ready() { return {Case::ready, {}}; }

    Case kind = Case::notInstalled;
    QString message; // only for failed

    friend bool operator==(const WhisperModelState &, const WhisperModelState &) = default;
};

enum class WhisperSessionError {
    modelNotInstalled,
    audioConversionUnavailable,
    insufficientStorage,
    networkUnavailable,
    installationFailed,
};

QString description(WhisperSessionError error);

class WhisperSessionException : public std::exception
{
public:
    explicit WhisperSessionException(WhisperSessionError error) : m_error(error) {}
    WhisperSessionError error() const { return m_error; }
    QString description() const { return klarinto::description(m_error); }
    const char *what() const noexcept override { return "whisper session error"; }

private:
    WhisperSessionError m_error;
};

namespace speech {

// The three settings keys that record an installation.
inline constexpr auto whisperModelFolderKey = "whisperModelFolder";
inline constexpr auto whisperModelRevisionKey = "whisperModelRevision";
inline constexpr auto whisperTokenizerRevisionKey = "whisperTokenizerRevision";

// The string settings the model installation reads and writes.
class ModelSettings
{
public:
    virtual ~ModelSettings() = default;
    virtual std::optional<QString> stringValue(const QString &key) const = 0;
    virtual void setStringValue(const QString &key, const QString &value) = 0;
    virtual void remove(const QString &key) = 0;
};

// The program's settings file (QSettings with the application's organisation and name).
std::shared_ptr<ModelSettings> makeApplicationModelSettings();

// One repository fetched from the model hub at a pinned revision.
struct HubRepository {
    QString identifier; // "owner/name"
    QString revision;   // 40 lower-case hexadecimal characters
    QStringList files;  // relative to the repository
};

// A file whose size and content hash are constants of the program rather than the hub's word.
struct PinnedFile {
    QString repository;
    QString file;
    qint64 size = 0;
    QByteArray sha256Hex;
};

struct WhisperModelManifest {
    HubRepository tokenizer;
    HubRepository model;
    QStringList requiredModelFiles;
    QStringList tokenizerFiles;
    std::vector<PinnedFile> pinnedFiles;

    // The published large-v3 turbo model and the large-v3 tokenizer at their pinned revisions.
    static WhisperModelManifest pinned();
};

// Free space below which an installation does not start.
inline constexpr qint64 minimumFreeBytes = 2'000'000'000;

// Paths of the installation below the program's folder.
class WhisperModelLayout
{
public:
    WhisperModelLayout(QString programDirectory, WhisperModelManifest manifest);

    // program folder + "Models/Whisper"; created (with intermediate folders) by every call.
    // Throws std::system_error when it cannot be made.
    QString modelsDirectory() const;
    // Where the hub's layout puts a repository: base + "models" + identifier.
    static QString repositoryDirectory(const QString &base, const QString &identifier);
    QString tokenizerDirectory(const QString &base) const;
    QString modelFolder(const QString &base) const;
    const WhisperModelManifest &manifest() const { return m_manifest; }

private:
    QString m_programDirectory;
    WhisperModelManifest m_manifest;
};

// A regular file (not followed if a symbolic link) of more than 0 bytes.
bool isNonEmptyFile(const QString &path);
bool isRevisionWellFormed(const QString &revision);
bool isStrictlyInsideDirectory(const QString &candidate, const QString &directory,
                               const std::optional<QString> &excluded);

bool isModelInstalled(const WhisperModelLayout &layout, const ModelSettings &settings);
// Removes the models folder (when present) and then the three keys; throws std::system_error
// and keeps the keys when the removal fails.
void removeInstalledModel(const WhisperModelLayout &layout, ModelSettings &settings);
// The folder named by the settings when it holds every required model file.
std::optional<QString> installedModelFolder(const WhisperModelLayout &layout, const ModelSettings &settings);
bool storedRevisionsMatch(const WhisperModelLayout &layout, const ModelSettings &settings);
// Removes folder when it lies strictly inside directory and is not excluded; true when removed.
bool removePartialModelFolder(const QString &folder, const QString &directory, const std::optional<QString> &excluded);

// Bytes available to an unprivileged user on the volume of path; none when unknown.
std::optional<qint64> availableCapacity(const QString &path);

} // namespace speech
} // namespace klarinto
