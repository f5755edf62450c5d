// The settings window in made-up states: every section, the permission and model states, and the
// three confirmations. Real view models over small stand-ins for the system.
#include "scenes.h"

#include "dictation/permission_manager.h"
#include "history/dictation_history_store.h"
#include "platform/environment.h"
#include "platform/history_key_store.h"
#include "platform/settings_store.h"
#include "platform/update_framework.h"
#include "ui/legal_and_updates.h"
#include "ui/models/settings_model.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>

using namespace klarinto;

namespace {

// Settings kept in memory. Values go into the map, and whether a change counts as saved is decided
// by persist() alone, which lets a scene show a failed write without a full disk.
class SceneSettings final : public SettingsStore
{
public:
    SceneSettings() { registerDefaults({{QStringLiteral("writingStyleLevel"), QStringLiteral("polished")}}); }
    // Every later change fails, as on a full disk.
    bool failsWrites = false;

protected:
    bool persist() override { return !failsWrites; }
    Cause writeFailureCause() const override { return Cause::noSpace; }
    // Only a text to show. Nothing is read from or written to this path.
    QString location() const override { return QStringLiteral("~/.config/Klarinto/Klarinto.conf"); }
    std::optional<QVariant> readStored(const QString &key) const override
    {
        // One lookup that keeps a missing key, which gives nullopt, apart from a key with a stored
        // value.
        const auto found = m_values.constFind(key);
        return found == m_values.cend() ? std::nullopt : std::optional<QVariant>(*found);
    }
    void writeStored(const QString &key, const QVariant &value) override { m_values.insert(key, value); }
    void removeStored(const QString &key) override { m_values.remove(key); }

private:
    QVariantMap m_values;
};

// Answers the permission questions from plain fields, which settingsModel() fills in before the
// first refresh. Each coroutine returns at once without suspending, and no request changes a
// field, so the state stays the one the scene asked for.
struct SceneProbes final : PermissionProbes {
    MicrophoneAuthorizationStatus microphone = MicrophoneAuthorizationStatus::authorized;
    bool accessibility = true;
    bool listenEvent = true;
    QCoro::Task<MicrophoneAuthorizationStatus> microphoneStatus() override { co_return microphone; }
    QCoro::Task<bool> requestMicrophoneAccess() override { co_return false; }
    QCoro::Task<bool> accessibilityTrusted(bool) override { co_return accessibility; }
    QCoro::Task<bool> listenEventPreflight() override { co_return listenEvent; }
    QCoro::Task<bool> requestListenEventAccess() override { co_return listenEvent; }
};

struct SceneEnvironment final : Environment {
    std::optional<QString> value(QAnyStringView) const override { return std::nullopt; }
};

// Hands out the same key on every call, so a history written by a scene can be read back, and the
// system's key storage is not involved.
struct SceneKeys final : HistoryEncryptionKeyStore {
    SecureBytes loadOrCreateKey() override
    {
        const QByteArray key(32, char(7));
        return SecureBytes(key.constData(), size_t(key.size()));
    }
    // The scenes show one history under one key.
    SecureBytes replaceKey() override { return loadOrCreateKey(); }
};

// Reports success for each key press and release but sends none, so taking pictures never types
// into another window. Only the consent differs between scenes.
struct SceneKeyboard final : KeyboardSynthesizer {
    SyntheticKeysConsent state = SyntheticKeysConsent::notNeeded;
    bool isAvailable() override { return true; }
    bool modifiersHeld() override { return false; }
    bool press(SyntheticShortcut) override { return true; }
    bool release(SyntheticShortcut) override { return true; }
    SyntheticKeysConsent consent() override { return state; }
};

struct SceneUpdates final : UpdateFramework {
    bool canCheckForUpdates() const override { return true; }
    void checkForUpdates() override {}
};

// What one scene's model stands on; kept as long as the scenes.
struct SettingsWorld : QObject {
    // The order of the members matters, as they are destroyed from the bottom up. The model goes
    // first, then the updater, the history and the permissions it was built on, then the keyboard,
    // the probes and the settings, and the folder with the history file last.
    QTemporaryDir folder;
    SceneSettings settings;
    SceneEnvironment environment;
    std::shared_ptr<SceneProbes> probes = std::make_shared<SceneProbes>();
    SceneKeyboard keyboard;
    std::unique_ptr<PermissionManager> permissions;
    std::unique_ptr<DictationHistoryStore> history;
    std::unique_ptr<KlarintoUpdater> updater;
    std::unique_ptr<SettingsModel> model;
};

// The defaults describe a healthy system: all granted, model ready, some history, writes that
// succeed. A scene passes {} for that, or changes just the fields it wants to show.
struct Options {
    MicrophoneAuthorizationStatus microphone = MicrophoneAuthorizationStatus::authorized;
    bool accessibility = true;
    bool listenEvent = true;
    // Zero writes no history at all, which also leaves a damaged file as it is.
    int records = 12;
    bool damagedHistory = false;
    bool updateChannel = false;
    DictationShortcutScheme scheme = DictationShortcutScheme::function;
    QString writingStyle = QStringLiteral("polished");
    WhisperModelState modelState = WhisperModelState::ready();
    std::optional<double> progress;
    DesktopSession session{false, true, DesktopFamily::other};
    SyntheticKeysConsent consent = SyntheticKeysConsent::notNeeded;
    bool failsWrites = false;
};

// Builds the world from the bottom up, since each part is made on the ones before it. The returned
// model and the updater in `updater` belong to the world, and the world to `state`, so the caller
// must not delete them.
SettingsModel *settingsModel(SceneState &state, const Options &options, KlarintoUpdater **updater)
{
    auto *world = state.make<SettingsWorld>();
    // This write still succeeds, because failsWrites is not set until the end of this function.
    world->settings.setValue(QStringLiteral("writingStyleLevel"), options.writingStyle);
    world->probes->microphone = options.microphone;
    world->probes->accessibility = options.accessibility;
    world->probes->listenEvent = options.listenEvent;
    // The function given here answers true and does nothing with its arguments, so no program is
    // started from a scene.
    world->permissions = std::make_unique<PermissionManager>(
        world->probes, [](const QStringList &) { return true; }, world->environment);
    // The session, the consent and the keyboard are in place before refresh(), so that the refresh
    // already finds the state the scene is about.
    world->permissions->setDesktopSession(options.session);
    world->keyboard.state = options.consent;
    world->permissions->setKeyboardSynthesizer(&world->keyboard);
    // Blocks until the refresh is done, so the model built below starts with the answers instead
    // of a state still being looked up.
    QCoro::waitFor(world->permissions->refresh());
    const QString historyFile = world->folder.filePath(QStringLiteral("dictation-history.json"));
    // The file has to exist before the store is made on its path. The QFile closes at the end of
    // this block, which also puts its contents on disk in time.
    if (options.damagedHistory) {
        QFile damaged(historyFile);
        if (damaged.open(QIODevice::WriteOnly)) damaged.write("beschadigd");
    }
    world->history = std::make_unique<DictationHistoryStore>(std::make_shared<SceneKeys>(), historyFile);
    if (options.records > 0) {
        QList<DictationHistoryRecord> records;
        // The records share one text and differ in id. With the default of 12 the loop makes
        // twelve of them, stamped with the current time.
        for (int i = 0; i < options.records; ++i)
            records.append(DictationHistoryRecord::make(QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
                                                        QStringLiteral("Een dictaat."), 2.0, std::nullopt));
        QCoro::waitFor(world->history->saveHistory(records, false));
    }
    // Waits for whatever the store still has to do, also when nothing was saved, so the picture
    // does not depend on timing.
    QCoro::waitFor(world->history->settled());
    world->updater = std::make_unique<KlarintoUpdater>(false, options.updateChannel,
                                                       [](bool) { return std::make_unique<SceneUpdates>(); });
    world->model = std::make_unique<SettingsModel>(*world->permissions, *world->history, world->settings,
                                                   QStringLiteral("https://klarinto.example"), QStringLiteral("0.1.0"),
                                                   QStringLiteral("42"));
    world->model->setShortcutTexts({options.scheme, QStringLiteral("Rechter Ctrl")});
    world->model->setModelState(options.modelState, options.progress);
    // A pointer to the settings themselves, which live in the world beside the model. The callback
    // returns what setValue reports, so a failed write reaches the model.
    SceneSettings *settings = &world->settings;
    world->model->setRestartOnboarding([settings] {
        return settings->setValue(QStringLiteral("hasCompletedOnboarding"), false,
                                  SettingsStore::Origin::userAtControl);
    });
    // Last on purpose: the setup above needs its writes to succeed. From here on every change to
    // these settings fails if the scene asks for it.
    world->settings.failsWrites = options.failsWrites;
    *updater = world->updater.get();
    return world->model.get();
}

// The form scrolled so that the named section is at the top.
Scene settings(SceneState &state, const QString &name, const Options &options, const QString &section,
               std::function<void(SettingsModel &)> then = {}, QString expandedHelp = {})
{
    KlarintoUpdater *updater = nullptr;
    SettingsModel *model = settingsModel(state, options, &updater);
    Scene scene{QStringLiteral("settings-") + name,
                QUrl(QStringLiteral("qrc:/Klarinto/SettingsView.qml")),
                {{QStringLiteral("model"), QVariant::fromValue<QObject *>(model)},
                 {QStringLiteral("updater"), QVariant::fromValue<QObject *>(updater)}},
                QColor(0xEC, 0xEB, 0xE8)};
    // The order counts. `then` and the unfolded help can change the height of the form, so the
    // scrolling comes last, or the section could end up away from the top. The model is a bare
    // pointer, kept alive by `state`.
    scene.prepare = [section, model, then, expandedHelp](QQuickItem *root) {
        if (then) then(*model);
        // Without a name there is nothing to unfold, and a name that is not found is passed over.
        if (!expandedHelp.isEmpty())
            if (QObject *help = root->findChild<QObject *>(expandedHelp)) help->setProperty("isExpanded", true);
        // A QML function takes its untyped parameters as QVariant, so the string has to be passed
        // as one for the call to match.
        QMetaObject::invokeMethod(root, "scrollToSection", Q_ARG(QVariant, section));
    };
    scene.settleMs = 700;
    return scene;
}

} // namespace

void addSettingsScenes(SceneState &state, std::vector<Scene> &scenes)
{
    scenes.push_back(settings(state, QStringLiteral("dictation-text"), {}, QStringLiteral("dictationSection")));
    // Two states in one picture: the other shortcut scheme, and a stored writing style that is not
    // the usual one.
    Options controlOption;
    controlOption.scheme = DictationShortcutScheme::controlOption;
    controlOption.writingStyle = QStringLiteral("onbekend");
    scenes.push_back(settings(state, QStringLiteral("control-option-unknown-style"), controlOption,
                              QStringLiteral("dictationSection")));
    scenes.push_back(settings(state, QStringLiteral("text-updates-history"), {}, QStringLiteral("textSection")));

    // No records here, because saving a history would write to the file that was damaged for this
    // scene.
    Options channel;
    channel.updateChannel = true;
    channel.damagedHistory = true;
    channel.records = 0;
    scenes.push_back(
        settings(state, QStringLiteral("updates-channel-history-warning"), channel, QStringLiteral("updatesSection")));

    scenes.push_back(settings(state, QStringLiteral("local-ai-ready"), {}, QStringLiteral("historySection")));
    Options downloading;
    downloading.modelState = WhisperModelState::downloading();
    downloading.progress = 0.5;
    scenes.push_back(
        settings(state, QStringLiteral("local-ai-downloading"), downloading, QStringLiteral("localAISection")));
    Options preparing;
    preparing.modelState = WhisperModelState::preparing();
    scenes.push_back(
        settings(state, QStringLiteral("local-ai-preparing"), preparing, QStringLiteral("localAISection")));
    Options failed;
    // The failed state carries its own message, so the text is given in full.
    failed.modelState = WhisperModelState::failed(QStringLiteral(
        "De lokale AI-functies konden niet opnieuw worden ingesteld. Sluit Klarinto en probeer het opnieuw."));
    scenes.push_back(settings(state, QStringLiteral("local-ai-failed"), failed, QStringLiteral("localAISection")));

    scenes.push_back(settings(state, QStringLiteral("privacy-all-granted"), {}, QStringLiteral("privacySection")));
    Options accessibility;
    accessibility.accessibility = false;
    scenes.push_back(settings(state, QStringLiteral("privacy-accessibility-missing"), accessibility,
                              QStringLiteral("privacySection")));
    // The last argument is the object name of the help to unfold, so this picture shows the steps
    // as well as the missing permission.
    Options listen;
    listen.listenEvent = false;
    scenes.push_back(settings(state, QStringLiteral("privacy-input-monitoring-missing-help-open"), listen,
                              QStringLiteral("privacySection"), {}, QStringLiteral("listenEventManualHelp")));
    Options microphone;
    microphone.microphone = MicrophoneAuthorizationStatus::notDetermined;
    microphone.accessibility = false;
    microphone.listenEvent = false;
    scenes.push_back(
        settings(state, QStringLiteral("privacy-nothing-granted"), microphone, QStringLiteral("privacySection")));

    // Wayland sessions: the shortcut route per desktop family and the paste route's consent.
    const auto wayland = [](DesktopFamily family, bool listenEvent, SyntheticKeysConsent consent) {
        Options options;
        options.session = {true, true, family};
        options.listenEvent = listenEvent;
        options.consent = consent;
        options.scheme = DictationShortcutScheme::controlOption;
        return options;
    };
    Options holdKey = wayland(DesktopFamily::kde, true, SyntheticKeysConsent::granted);
    holdKey.scheme = DictationShortcutScheme::function;
    scenes.push_back(settings(state, QStringLiteral("wayland-hold-key"), holdKey, QStringLiteral("dictationSection")));
    scenes.push_back(settings(state, QStringLiteral("wayland-kde-portal-missing"),
                              wayland(DesktopFamily::kde, false, SyntheticKeysConsent::granted),
                              QStringLiteral("privacySection")));
    // GNOME 43: only the custom shortcut that toggles hands-free dictation.
    scenes.push_back(settings(state, QStringLiteral("wayland-gnome-custom-shortcut"),
                              wayland(DesktopFamily::gnome, false, SyntheticKeysConsent::granted),
                              QStringLiteral("dictationSection")));
    // The same session as the scene above with another consent, and scrolled to the privacy
    // section, where the help is opened too.
    scenes.push_back(settings(state, QStringLiteral("wayland-gnome-consent-not-asked"),
                              wayland(DesktopFamily::gnome, false, SyntheticKeysConsent::notAsked),
                              QStringLiteral("privacySection"), {}, QStringLiteral("listenEventManualHelp")));
    scenes.push_back(settings(state, QStringLiteral("wayland-sway-bindings-help-open"),
                              wayland(DesktopFamily::wlroots, false, SyntheticKeysConsent::notNeeded),
                              QStringLiteral("privacySection"), {}, QStringLiteral("listenEventManualHelp")));
    // Listening is granted here, so the refused consent is the only thing wrong in the picture.
    scenes.push_back(settings(state, QStringLiteral("wayland-consent-refused"),
                              wayland(DesktopFamily::gnome, true, SyntheticKeysConsent::refused),
                              QStringLiteral("privacySection")));
    scenes.push_back(settings(state, QStringLiteral("wayland-consent-unavailable"),
                              wayland(DesktopFamily::other, false, SyntheticKeysConsent::unavailable),
                              QStringLiteral("privacySection")));

    scenes.push_back(settings(state, QStringLiteral("onboarding-about"), {}, QStringLiteral("onboardingSection")));
    // Choices that a full disk does not take: each says why beside its control.
    Options full;
    // Shared by the two scenes below, yet each call builds its own world, so the failure in one
    // leaves no trace in the other.
    full.failsWrites = true;
    // The choice is made in `prepare`, after the model was built and the writes began to fail.
    // Made any earlier, it would simply be stored.
    scenes.push_back(settings(state, QStringLiteral("writing-style-not-stored"), full, QStringLiteral("textSection"),
                              [](SettingsModel &model) { model.selectWritingStyle(0); }));
    scenes.push_back(settings(state, QStringLiteral("onboarding-restart-not-stored"), full,
                              QStringLiteral("onboardingSection"),
                              [](SettingsModel &model) { model.confirmOnboardingRestart(); }));
    // The writing-style picker with its list open.
    Scene picker = settings(state, QStringLiteral("writing-style-picker-open"), {}, QStringLiteral("textSection"));
    // The old `prepare` is copied into the lambda before the assignment replaces it. Calling
    // picker.prepare from inside would make the lambda call itself without end.
    picker.prepare = [scroll = picker.prepare](QQuickItem *root) {
        // Scrolling goes first, so the list opens where the picker finally stands.
        scroll(root);
        if (QObject *found = root->findChild<QObject *>(QStringLiteral("writingStylePicker")))
            if (auto *popup = found->property("popup").value<QObject *>()) QMetaObject::invokeMethod(popup, "open");
    };
    scenes.push_back(picker);
    // The privacy statement as the window shows it: a sheet over the form, as wide as the window
    // leaves room for.
    Scene legal = settings(state, QStringLiteral("legal-document-sheet"), {}, QStringLiteral("aboutSection"));
    legal.prepare = [scroll = legal.prepare](QQuickItem *root) {
        scroll(root);
        // The engine that made the form, so the backdrop and the sheet are created in the same QML
        // world as the view they join.
        QQmlEngine *engine = qmlEngine(root);
        QQmlComponent backdropView(engine, QUrl(QStringLiteral("qrc:/Klarinto/SheetBackdrop.qml")));
        QQmlComponent sheetView(engine, QUrl(QStringLiteral("qrc:/Klarinto/KlarintoLegalDocumentView.qml")));
        auto *backdrop = qobject_cast<QQuickItem *>(backdropView.create());
        // The document is set during creation, so the sheet never exists without one.
        auto *sheet = qobject_cast<QQuickItem *>(
            sheetView.createWithInitialProperties({{QStringLiteral("document"), QStringLiteral("privacy")}}));
        // create() gives null when a component could not be loaded, and the cast does so for
        // anything but an item. The picture then shows the form alone.
        if (!backdrop || !sheet) return;
        // An item has two parents. The QObject parent deletes it along with the form, and the
        // parent item is what makes it appear in the window.
        backdrop->setParent(root);
        backdrop->setParentItem(root);
        // Only ownership is set here. The sheet reaches the backdrop through its `sheet` property,
        // which has to be filled before `shown` is turned on.
        sheet->setParent(backdrop);
        backdrop->setProperty("sheet", QVariant::fromValue(sheet));
        // With the keyboard on the statement's text, as it opens.
        backdrop->setProperty("shown", true);
    };
    // Added only now, since the list takes a copy: a `prepare` changed afterwards would not reach
    // it.
    scenes.push_back(legal);

    // The three confirmations open through a flag on the model, as nothing is clicked. They are
    // asked for but not confirmed, so nothing is reinstalled, cleared or restarted.
    scenes.push_back(settings(state, QStringLiteral("dialog-reinstall"), {}, QStringLiteral("localAISection"),
                              [](SettingsModel &model) { model.setConfirmsModelReinstall(true); }));
    scenes.push_back(settings(state, QStringLiteral("dialog-history-clear"), {}, QStringLiteral("historySection"),
                              [](SettingsModel &model) { model.setConfirmsHistoryClear(true); }));
    scenes.push_back(settings(state, QStringLiteral("dialog-onboarding-restart"), {},
                              QStringLiteral("onboardingSection"),
                              [](SettingsModel &model) { model.setConfirmsOnboardingRestart(true); }));
}
