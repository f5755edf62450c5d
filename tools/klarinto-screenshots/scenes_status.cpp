#include "scenes_status.h"

#include "foundation/clock.h"
#include "history/dictation_history_store.h"
#include "platform/history_key_store.h"
#include "platform/settings_store.h"
#include "ui/legal_and_updates.h"
#include "ui/models/main_window_model.h"
#include "ui/models/usage_dashboard_model.h"
#include "writing/personal_dictionary_repository.h"
#include "writing/personal_dictionary_store.h"

#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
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
    // The scenes show one history under one key.
    SecureBytes replaceKey() override { return loadOrCreateKey(); }
};

// Settings on a disk that takes nothing.
class FullDiskSettings final : public SettingsStore
{
protected:
    std::optional<QVariant> readStored(const QString &key) const override
    {
        const auto found = m_values.constFind(key);
        return found == m_values.cend() ? std::nullopt : std::optional<QVariant>(*found);
    }
    void writeStored(const QString &key, const QVariant &value) override { m_values.insert(key, value); }
    void removeStored(const QString &key) override { m_values.remove(key); }
    bool persist() override { return false; }
    Cause writeFailureCause() const override { return Cause::noSpace; }
    QString location() const override { return QStringLiteral("~/.config/Klarinto/Klarinto.conf"); }

private:
    QVariantMap m_values;
};

// The stores a dashboard shows, in a folder of their own that goes with the tool.
struct StatusPreview : QObject {
    QTemporaryDir folder;
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    QSettingsStore settings{folder.filePath(QStringLiteral("Klarinto.conf"))};
    FullDiskSettings fullDisk;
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

// Opens the popup or menu named `name` below `root`, also one inside a list's delegate.
QObject *findBelow(QQuickItem *item, const QString &name)
{
    if (QObject *found = item->findChild<QObject *>(name)) return found;
    for (QQuickItem *child : item->childItems())
        if (QObject *found = findBelow(child, name)) return found;
    return nullptr;
}

void open(QQuickItem *root, const char *name)
{
    if (QObject *found = findBelow(root, QLatin1String(name))) QMetaObject::invokeMethod(found, "open");
}

Scene statusScene(StatusPreview &preview, const QString &name, const StatusInputs &inputs,
                  KlarintoUpdater *updater = nullptr, SettingsStore *settings = nullptr)
{
    auto *model = preview.models
                      .emplace_back(std::make_unique<StatusDashboardModel>(
                          preview.history, preview.dictionary, settings ? *settings : preview.settings, *preview.clock,
                          inputs.shortcuts.holdKeyLabel))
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
    missing.permissionActionTitle = QStringLiteral("Meld af om X11 te kiezen");
    scenes.push_back(statusScene(*preview, QStringLiteral("missing-permission"), missing));

    // Wayland sessions.
    const auto wayland = [](DesktopFamily family, bool listenEvent) {
        StatusInputs inputs = readyInputs();
        inputs.readiness.session = {true, true, family};
        inputs.readiness.listenEventTrusted = listenEvent;
        inputs.readiness.hotkeyIsRunning = listenEvent;
        // Where the desktop's own key bindings run the commands, the user has made them.
        inputs.readiness.desktopCommandArrived = true;
        inputs.shortcuts.scheme = DictationShortcutScheme::controlOption;
        return inputs;
    };
    StatusInputs kde = wayland(DesktopFamily::kde, false);
    kde.permissionActionTitle = QStringLiteral("Vraag sneltoetsen aan");
    scenes.push_back(statusScene(*preview, QStringLiteral("wayland-kde-portal-missing"), kde));
    StatusInputs holdKey = wayland(DesktopFamily::kde, true);
    holdKey.readiness.hotkeyIsRunning = false;
    holdKey.shortcuts.scheme = DictationShortcutScheme::function;
    scenes.push_back(statusScene(*preview, QStringLiteral("wayland-hold-key"), holdKey));
    StatusInputs consent = wayland(DesktopFamily::gnome, false);
    consent.pasteConsent = SyntheticKeysConsent::notAsked;
    scenes.push_back(statusScene(*preview, QStringLiteral("wayland-paste-consent"), consent));
    // GNOME before the shortcut portal: the custom shortcut toggles hands-free, nothing is held.
    StatusInputs gnome = wayland(DesktopFamily::gnome, false);
    gnome.pasteConsent = SyntheticKeysConsent::granted;
    scenes.push_back(statusScene(*preview, QStringLiteral("wayland-gnome-custom-shortcut"), gnome));
    // Before GNOME has run the program's command: the bar and the card say how to make the shortcut.
    StatusInputs gnomeUnbound = gnome;
    gnomeUnbound.readiness.desktopCommandArrived = false;
    scenes.push_back(statusScene(*preview, QStringLiteral("wayland-gnome-unbound"), gnomeUnbound));
    StatusInputs swayUnbound = wayland(DesktopFamily::wlroots, false);
    swayUnbound.readiness.desktopCommandArrived = false;
    scenes.push_back(statusScene(*preview, QStringLiteral("wayland-sway-unbound"), swayUnbound));
    StatusInputs gnomeListening = gnome;
    gnomeListening.status = DictationStatus::listening;
    gnomeListening.isHandsFreeListening = true;
    scenes.push_back(statusScene(*preview, QStringLiteral("wayland-gnome-hands-free-listening"), gnomeListening));
    StatusInputs refused = wayland(DesktopFamily::wlroots, false);
    refused.readiness.session.x11Display = false;
    refused.pasteConsent = SyntheticKeysConsent::refused;
    scenes.push_back(statusScene(*preview, QStringLiteral("wayland-no-xwayland-consent-refused"), refused));

    StatusInputs downloading = readyInputs();
    downloading.readiness.modelState = WhisperModelState::downloading();
    downloading.downloadProgress = 0.42;
    scenes.push_back(statusScene(*preview, QStringLiteral("model-downloading"), downloading));
    // A first start without a network: the failure is told once, in the local speech card.
    StatusInputs failed = readyInputs();
    failed.readiness.modelState = WhisperModelState::failed(description(WhisperSessionError::networkUnavailable));
    scenes.push_back(statusScene(*preview, QStringLiteral("model-failed"), failed));

    StatusInputs error = readyInputs();
    error.status = DictationStatus::error;
    error.lastError =
        QStringLiteral("Verwerken duurde te lang. Je opname blijft veilig in het geheugen; probeer het opnieuw.");
    error.canRetryLastTranscription = true;
    scenes.push_back(statusScene(*preview, QStringLiteral("error-retry"), error));

    // The dashboard's latest text with its "…" menu opened.
    Scene menu = statusScene(*preview, QStringLiteral("latest-result-menu"), readyInputs());
    UsageDashboardModel *usage = preview->models.back()->usage();
    usage->setLatestTranscript(QStringLiteral("Kun je de offerte vóór vrijdag naar Jansen sturen?"));
    usage->setLatestResultFlags(true, true);
    menu.prepare = [](QQuickItem *root) { open(root, "latestDictationActionsMenu"); };
    scenes.push_back(menu);

    StatusInputs hotkey = readyInputs();
    hotkey.readiness.hotkeyIsRunning = false;
    scenes.push_back(statusScene(*preview, QStringLiteral("shortcut-recovery"), hotkey));

    StatusInputs handsFree = readyInputs();
    handsFree.status = DictationStatus::listening;
    handsFree.isHandsFreeListening = true;
    handsFree.readiness.modelState = WhisperModelState::preparing();
    scenes.push_back(statusScene(*preview, QStringLiteral("hands-free-guidance"), handsFree));

    Scene confirmation = statusScene(*preview, QStringLiteral("update-confirmation"), readyInputs(), &preview->updater);
    confirmation.prepare = [](QQuickItem *root) { open(root, "updateConfirmation"); };
    scenes.push_back(confirmation);

    // The notice that onboarding is done, as it drops in above the dashboard it leads to.
    Scene notice = statusScene(*preview, QStringLiteral("completion-notice"), readyInputs());
    notice.prepare = [](QQuickItem *root) {
        QQmlComponent component(qmlEngine(root), QUrl(QStringLiteral("qrc:/Klarinto/OnboardingCompletionNotice.qml")));
        auto *item =
            qobject_cast<QQuickItem *>(component.createWithInitialProperties({{QStringLiteral("shown"), true}}));
        if (!item) return;
        item->setParent(root);
        item->setParentItem(root);
        item->setX(std::round((root->width() - item->width()) / 2));
        // As the main window does: the dashboard makes room under the notice.
        root->setProperty("topInset", item->height());
    };
    scenes.push_back(notice);

    // The header's switch flipped on a full disk: why it stayed, under it.
    Scene notStored =
        statusScene(*preview, QStringLiteral("switch-not-stored"), readyInputs(), nullptr, &preview->fullDisk);
    StatusDashboardModel *notStoredModel = preview->models.back().get();
    notStored.prepare = [notStoredModel](QQuickItem *) { notStoredModel->usage()->setShowsExtendedDashboard(true); };
    scenes.push_back(notStored);

    // The dashboard just narrower than its header's row, where the actions go under the brand.
    Scene narrow = statusScene(*preview, QStringLiteral("narrow-header"), readyInputs());
    narrow.prepare = [](QQuickItem *root) { root->setSize({760, 650}); };
    scenes.push_back(narrow);
    // A window just narrower than the dashboard's column, where the shortcut bar's hint still stands beside its keys
    // with the least room; once idle, once with the hint of a held shortcut.
    for (const bool held : {false, true}) {
        StatusInputs inputs = readyInputs();
        if (held) inputs.status = DictationStatus::listening;
        Scene smallest = statusScene(
            *preview, held ? QStringLiteral("smallest-window-listening") : QStringLiteral("smallest-window"), inputs);
        smallest.prepare = [](QQuickItem *root) { root->setSize({900, 650}); };
        scenes.push_back(smallest);
    }
}
