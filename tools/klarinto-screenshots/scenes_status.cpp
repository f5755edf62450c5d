#include "scenes_status.h"

#include "foundation/clock.h"
#include "history/dictation_history_store.h"
#include "platform/history_key_store.h"
#include "platform/settings_store.h"
#include "ui/legal_and_updates.h"
#include "ui/models/main_window_model.h"
#include "writing/personal_dictionary_repository.h"
#include "writing/personal_dictionary_store.h"

#include <QTemporaryDir>

using namespace klarinto;

namespace {

// A made-up key: the pictures' history lives in a throw-away folder.
class PreviewKeyStore final : public HistoryEncryptionKeyStore
{
public:
    SecureBytes loadOrCreateKey() override
    {
        const QByteArray key(32, '\x5a');
        return SecureBytes(key.constData(), size_t(key.size()));
    }
};

// The stores a dashboard shows, in a folder of their own that goes with the tool.
struct StatusPreview : QObject {
    QTemporaryDir folder;
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    QSettingsStore settings{folder.filePath(QStringLiteral("Klarinto.conf"))};
    DictationHistoryStore history{std::make_shared<PreviewKeyStore>(),
                                  folder.filePath(QString::fromLatin1(DictationHistoryStore::historyFileName))};
    PersonalDictionaryStore dictionary{std::make_shared<PersonalDictionaryRepository>(
        folder.filePath(QStringLiteral("personal-dictionary.json")), clock)};
    // Announces a newer version, for the dashboard's update banner; checks nothing.
    KlarintoUpdater updater{false, true};
    // Last: the models go before the stores they read.
    std::vector<std::unique_ptr<StatusDashboardModel>> models;
};

StatusInputs readyInputs()
{
    StatusInputs inputs;
    inputs.readiness = {MicrophoneAuthorizationStatus::authorized, true, true, WhisperModelState::ready(), true};
    inputs.shortcuts = {DictationShortcutScheme::function, QStringLiteral("Rechter Ctrl")};
    return inputs;
}

Scene statusScene(StatusPreview &preview, const QString &name, const StatusInputs &inputs,
                  KlarintoUpdater *updater = nullptr)
{
    auto *model =
        preview.models
            .emplace_back(std::make_unique<StatusDashboardModel>(preview.history, preview.dictionary, preview.settings,
                                                                 *preview.clock, inputs.shortcuts.holdKeyLabel))
            .get();
    model->setInputs(inputs);
    return {QStringLiteral("status-dashboard-") + name,
            QUrl(QStringLiteral("qrc:/Klarinto/KlarintoStatusView.qml")),
            {{QStringLiteral("model"), QVariant::fromValue(model)},
             {QStringLiteral("updater"), QVariant::fromValue(updater)}},
            Qt::white};
}

} // namespace

void addStatusScenes(SceneState &state, std::vector<Scene> &scenes)
{
    auto *preview = state.make<StatusPreview>();

    scenes.push_back(statusScene(*preview, QStringLiteral("ready"), readyInputs()));
    preview->updater.didFindUpdate(QStringLiteral("1.3.0"));
    scenes.push_back(statusScene(*preview, QStringLiteral("update-available"), readyInputs(), &preview->updater));

    StatusInputs missing = readyInputs();
    missing.readiness.listenEventTrusted = false;
    missing.readiness.hotkeyIsRunning = false;
    missing.permissionActionTitle = QStringLiteral("Open toetsenbordinstellingen");
    scenes.push_back(statusScene(*preview, QStringLiteral("missing-permission"), missing));

    StatusInputs downloading = readyInputs();
    downloading.readiness.modelState = WhisperModelState::downloading();
    downloading.downloadProgress = 0.42;
    scenes.push_back(statusScene(*preview, QStringLiteral("model-downloading"), downloading));

    StatusInputs error = readyInputs();
    error.status = DictationStatus::error;
    error.lastError =
        QStringLiteral("Verwerken duurde te lang. Je opname blijft veilig in het geheugen; probeer het opnieuw.");
    error.canRetryLastTranscription = true;
    scenes.push_back(statusScene(*preview, QStringLiteral("error-retry"), error));
}
