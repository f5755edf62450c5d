#pragma once
// The installed Whisper model behind the dictation controller, and the test seam that points the
// program at a model folder of the caller's choosing.

#include "dictation/dictation_controller.h"
#include "speech/whisper_session.h"

#include <QString>

#include <memory>
#include <optional>

namespace klarinto {

class Environment;

// Names a folder that holds a model in the layout the installation writes
// (<folder>/Models/Whisper/models/<owner>/<name>/...). Read only when set; a warning says so.
inline constexpr QLatin1String speechModelFolderSwitch{"KLARINTO_SPEECH_MODEL_FOLDER"};

class WhisperLocalSpeechModel final : public LocalSpeechModel
{
public:
    explicit WhisperLocalSpeechModel(WhisperSessionServices services);

    std::shared_ptr<SpeechTranscriptionSession> makeSession(
        speech::TextCallback onText, std::shared_ptr<WhisperInferenceCoordinator> coordinator) override;
    bool isModelInstalled() override;
    QCoro::Task<void> installModel(std::shared_ptr<SpeechTranscriptionSession> session,
                                   std::function<void(double)> progress, CancelToken token) override;
    void removeInstalledModel() override;

    const WhisperSessionServices &services() const { return m_services; }

private:
    WhisperSessionServices m_services;
};

// The model of the program's folder, or the seam's folder when the switch names one. The seam's
// installation record lives in memory only: the user's settings are never touched.
std::shared_ptr<WhisperLocalSpeechModel> makeWhisperLocalSpeechModel(const Environment &environment,
                                                                     const QString &programDirectory);

// The services of a model laid out below `folder`, recorded as installed at the pinned revisions.
WhisperSessionServices modelFolderServices(const QString &folder);

} // namespace klarinto
