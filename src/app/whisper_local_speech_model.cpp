/*
 * Serves the dictation controller's model interface by passing calls to Whisper sessions and the
 * speech installation functions, all with one bundle of services. The factory at the end chooses
 * that bundle: a non-empty folder switch gives services whose installation record is built in
 * memory, anything else gives the system services for the program folder. Installing needs a
 * session of the kind makeSession creates, because the work is done by the session itself.
 */
#include "app/whisper_local_speech_model.h"

#include "platform/environment.h"

#include <QHash>

#include <mutex>

namespace klarinto {

namespace {

// Each access locks the mutex, since the object is shared by pointer and a QHash must not be read
// while another thread writes to it.
class InMemoryModelSettings final : public speech::ModelSettings
{
public:
    std::optional<QString> stringValue(const QString &key) const override
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_values.constFind(key);
        // The value is copied out under the lock. A missing key gives nullopt, which stays
        // distinct from a stored empty string.
        return found == m_values.cend() ? std::nullopt : std::optional<QString>(*found);
    }
    void setStringValue(const QString &key, const QString &value) override
    {
        const std::lock_guard lock(m_mutex);
        m_values.insert(key, value);
    }
    void remove(const QString &key) override
    {
        const std::lock_guard lock(m_mutex);
        m_values.remove(key);
    }

private:
    mutable std::mutex m_mutex;
    QHash<QString, QString> m_values;
};

} // namespace

WhisperLocalSpeechModel::WhisperLocalSpeechModel(WhisperSessionServices services) : m_services(std::move(services)) {}

std::shared_ptr<SpeechTranscriptionSession> WhisperLocalSpeechModel::makeSession(
    speech::TextCallback onText, std::shared_ptr<WhisperInferenceCoordinator> coordinator)
{
    return WhisperTranscriptionSession::create(std::move(onText), {}, std::move(coordinator), m_services);
}

bool WhisperLocalSpeechModel::isModelInstalled()
{
    return speech::isModelInstalled(*m_services.layout, *m_services.settings);
}

QCoro::Task<void> WhisperLocalSpeechModel::installModel(std::shared_ptr<SpeechTranscriptionSession> session,
                                                        std::function<void(double)> progress, CancelToken token)
{
    // The cast gives null for a null session as well as for another session type. As this is a
    // coroutine, the exception reaches the caller when it awaits the task.
    auto whisper = std::dynamic_pointer_cast<WhisperTranscriptionSession>(session);
    if (!whisper) throw WhisperSessionException(WhisperSessionError::installationFailed);
    co_await whisper->installModel(std::move(progress), token);
}

void WhisperLocalSpeechModel::removeInstalledModel()
{
    speech::removeInstalledModel(*m_services.layout, *m_services.settings);
}

WhisperSessionServices modelFolderServices(const QString &folder)
{
    WhisperSessionServices services = makeSystemWhisperSessionServices(folder, std::make_shared<SystemClock>());
    auto settings = std::make_shared<InMemoryModelSettings>();
    const auto &manifest = services.layout->manifest();
    try {
        settings->setStringValue(speech::whisperModelFolderKey,
                                 services.layout->modelFolder(services.layout->modelsDirectory()));
    } catch (...) {
        // No folder: the model counts as not installed.
    }
    // The revisions come from the layout's own manifest; nothing here compares them with the files
    // in the folder.
    settings->setStringValue(speech::whisperModelRevisionKey, manifest.model.revision);
    settings->setStringValue(speech::whisperTokenizerRevisionKey, manifest.tokenizer.revision);
    services.settings = settings;
    return services;
}

std::shared_ptr<WhisperLocalSpeechModel> makeWhisperLocalSpeechModel(const Environment &environment,
                                                                     const QString &programDirectory)
{
    const auto folder = environment.value(speechModelFolderSwitch);
    if (folder && !folder->isEmpty()) return std::make_shared<WhisperLocalSpeechModel>(modelFolderServices(*folder));
    return std::make_shared<WhisperLocalSpeechModel>(
        makeSystemWhisperSessionServices(programDirectory, std::make_shared<SystemClock>()));
}

} // namespace klarinto
