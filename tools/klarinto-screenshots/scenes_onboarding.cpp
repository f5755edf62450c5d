/*
 * Builds the pictures of the onboarding wizard, each from a step, a set of inputs and sometimes a
 * few actions. Every scene gets a world of its own with a settings file, an empty environment and
 * commands that do nothing, so scenes cannot influence each other. The step is written to the
 * settings before the wizard is made on them, then the inputs are set, and then `arrange` acts on
 * the model. `prepare` comes later and acts on the loaded view. The worlds go to the SceneState,
 * which has to outlive the scenes.
 */
#include "scenes.h"

#include "platform/environment.h"
#include "platform/settings_store.h"
#include "ui/design_tokens.h"
#include "ui/models/onboarding.h"

#include <QQuickItem>
#include <QTemporaryDir>

using namespace klarinto;

namespace {

// The settings in a file of their own that goes with the tool; the switches all off.
struct OnboardingWorld final : QObject, OnboardingControllerCommands, Environment {
    // Has to stay above `settings`, whose initialiser asks it for a path. Members are destroyed in
    // reverse order, so the settings are gone before the folder is removed.
    QTemporaryDir folder;
    QSettingsStore settings{folder.filePath(QStringLiteral("Klarinto.conf"))};

    // No variable is ever set here, so the environment of the machine that takes the pictures does
    // not show in them.
    std::optional<QString> value(QAnyStringView) const override { return std::nullopt; }
    // The wizard may call these while a scene is arranged. They are empty, so the state in the
    // picture comes only from the inputs and the wizard itself.
    void setOnboardingPracticeActive(bool) override {}
    void setOnboardingDictionaryPracticeActive(bool) override {}
    void refreshHotkeyAvailability() override {}
    void clearTranscript() override {}
    void registerDictionaryShortcutPress() override {}
    void performPermissionAction() override {}
    void ensureSpeechModelInstalled() override {}
    void useChordScheme() override {}
};

// The baseline in which everything is granted and the model is ready. Scenes copy it and change
// only what they are about. The values are filled in by position, so a change in the order of the
// fields has to be followed here.
OnboardingInputs readyInputs()
{
    OnboardingInputs inputs;
    inputs.readiness = {MicrophoneAuthorizationStatus::authorized, true, true, WhisperModelState::ready(), true};
    inputs.shortcuts = {DictationShortcutScheme::function, QStringLiteral("Rechter Ctrl")};
    return inputs;
}

// Searches the QObject tree only, so items made by a repeater need shownChild() instead. Null when
// there is no such item.
QQuickItem *child(QQuickItem *root, const char *name)
{
    return root->findChild<QQuickItem *>(QLatin1String(name));
}

// Through the visual tree, where a repeater's items are.
QQuickItem *shownChild(QQuickItem *item, QLatin1String name)
{
    if (item->objectName() == name) return item;
    for (QQuickItem *inner : item->childItems())
        if (QQuickItem *found = shownChild(inner, name)) return found;
    return nullptr;
}

// Emits the item's `clicked` signal by name, without a mouse event, so it does not matter where
// the item is or whether it is scrolled into view. A missing item is passed over silently.
void click(QQuickItem *root, const char *name)
{
    if (QQuickItem *item = child(root, name)) QMetaObject::invokeMethod(item, "clicked");
}

// Holds references only, so it must not outlive the state and the list it adds to.
struct Onboarding {
    SceneState &state;
    std::vector<Scene> &scenes;

    // A wizard on `step` with `inputs`; `arrange` sets its exercise state before the picture.
    OnboardingWizard *add(const QString &name, OnboardingWizard::Step step, const OnboardingInputs &inputs,
                          const std::function<void(OnboardingWizard &)> &arrange = {},
                          std::function<void(QQuickItem *)> prepare = {}, int height = 600)
    {
        auto world = std::make_unique<OnboardingWorld>();
        // Stored as the step's number in text form. It has to be in the settings before the wizard
        // is built on them in the next line.
        world->settings.setValue(SettingsKey::onboardingResumeStep, QString::number(int(step)));
        // The world goes in twice as a reference, once for each of its interfaces, and last as the
        // parent, which is why the wizard gets no entry of its own in the state.
        auto *wizard = new OnboardingWizard(world->settings, *world, *world, world.get());
        wizard->setInputs(inputs);
        if (arrange) arrange(*wizard);
        // Only the pointer moves. The world stays at its address, so the references the wizard was
        // given remain good.
        state.objects.push_back(std::move(world));
        scenes.push_back({QStringLiteral("onboarding-") + name,
                          QUrl(QStringLiteral("qrc:/Klarinto/KlarintoOnboardingView.qml")),
                          {{QStringLiteral("wizard"), QVariant::fromValue(wizard)},
                           {QStringLiteral("width"), 720},
                           {QStringLiteral("height"), height}},
                          KlarintoPalette::canvas(),
                          std::move(prepare),
                          600});
        return wizard;
    }
};

} // namespace

void addOnboardingScenes(std::vector<Scene> &scenes, SceneState &state)
{
    using Step = OnboardingWizard::Step;
    Onboarding o{state, scenes};
    const OnboardingInputs ready = readyInputs();

    o.add(QStringLiteral("welcome"), Step::welcome, ready);

    // Nothing granted and the download halfway: a progress of 0.5 goes with the downloading state.
    OnboardingInputs nothing = ready;
    nothing.readiness = {MicrophoneAuthorizationStatus::notDetermined, false, false, WhisperModelState::downloading(),
                         false};
    nothing.downloadProgress = 0.5;
    nothing.permissionActionTitle = QStringLiteral("Geef microfoontoegang");
    o.add(QStringLiteral("setup-nothing-granted"), Step::setup, nothing, {}, {}, 900);

    // Only the listening permission is missing, while the model is still being prepared. The
    // window is 1000 high to make room for the help that the click unfolds.
    OnboardingInputs listen = ready;
    listen.readiness.listenEventTrusted = false;
    listen.readiness.modelState = WhisperModelState::preparing();
    listen.permissionActionTitle = QStringLiteral("Meld af om X11 te kiezen");
    o.add(
        QStringLiteral("setup-x11-help-open"), Step::setup, listen, {},
        [](QQuickItem *root) { click(root, "manualHelpDisclosure"); }, 1000);

    // Wayland sessions: the route of each desktop family, with its steps unfolded.
    const auto wayland = [&ready](DesktopFamily family, bool listenEvent) {
        // Starts from the ready inputs each time, so one desktop's changes do not reach the next.
        // The reference to `ready` is fine because the lambda is used only inside this function.
        OnboardingInputs inputs = ready;
        inputs.readiness.session = {true, true, family};
        inputs.readiness.listenEventTrusted = listenEvent;
        inputs.shortcuts.scheme = DictationShortcutScheme::controlOption;
        return inputs;
    };
    const auto openHelp = [](QQuickItem *root) { click(root, "manualHelpDisclosure"); };
    OnboardingInputs kde = wayland(DesktopFamily::kde, false);
    kde.permissionActionTitle = QStringLiteral("Vraag sneltoetsen aan");
    o.add(QStringLiteral("setup-wayland-kde-portal-missing"), Step::setup, kde, {}, openHelp, 1000);
    // The helper sets the controlOption scheme, so the scheme for holding a key is put back by
    // hand.
    OnboardingInputs holdKey = wayland(DesktopFamily::kde, true);
    holdKey.shortcuts.scheme = DictationShortcutScheme::function;
    o.add(QStringLiteral("setup-wayland-hold-key"), Step::setup, holdKey);
    o.add(QStringLiteral("setup-wayland-gnome-custom-shortcut"), Step::setup, wayland(DesktopFamily::gnome, false), {},
          openHelp, 1000);
    o.add(QStringLiteral("setup-wayland-sway-bindings"), Step::setup, wayland(DesktopFamily::wlroots, false), {},
          openHelp, 1000);
    o.add(QStringLiteral("setup-wayland-other-desktop"), Step::setup, wayland(DesktopFamily::other, false), {},
          openHelp, 1000);

    // The message comes from the program's own description of the error, so the picture follows
    // its wording.
    OnboardingInputs failed = ready;
    failed.readiness.modelState = WhisperModelState::failed(description(WhisperSessionError::networkUnavailable));
    o.add(QStringLiteral("setup-model-failed"), Step::setup, failed);
    o.add(QStringLiteral("setup-ready"), Step::setup, ready);

    o.add(QStringLiteral("writing-style-unchosen"), Step::writingStyle, ready, {}, {}, 760);
    o.add(
        QStringLiteral("writing-style-polished"), Step::writingStyle, ready,
        [](OnboardingWizard &w) { w.selectWritingStyle(QStringLiteral("polished")); }, {}, 760);
    // Reached by Tab: the focus ring on a style and, in the second picture, on the footer's button.
    const std::pair<const char *, const char *> focusScenes[] = {{"style", "onboardingWritingStyle-light"},
                                                                 {"button", "onboardingPrimaryButton"}};
    // The lambda runs after this loop and the array are gone. It copies the pointer, which points
    // to a string literal and so stays valid.
    for (const auto &[scene, focused] : focusScenes)
        o.add(
            QStringLiteral("writing-style-keyboard-focus-") + QLatin1String(scene), Step::writingStyle, ready,
            [](OnboardingWizard &w) { w.selectWritingStyle(QStringLiteral("polished")); },
            [focused = focused](QQuickItem *root) {
                // The Tab reason matters: Qt Quick controls show their focus ring for focus that
                // came by keyboard, not for focus set without a reason.
                if (QQuickItem *item = shownChild(root, QLatin1String(focused)))
                    item->forceActiveFocus(Qt::TabFocusReason);
            },
            760);

    // The step taller than the window, its scroll area reached by Tab: the ring clear of the bar.
    o.add(
        QStringLiteral("setup-keyboard-focus-scroll"), Step::setup, nothing, {},
        [](QQuickItem *root) {
            // The same inputs as the 900 high setup picture, now in 600, so that the step no
            // longer fits and has to scroll.
            if (QQuickItem *item = shownChild(root, QLatin1String("onboardingScroll")))
                item->forceActiveFocus(Qt::TabFocusReason);
        },
        600);

    OnboardingInputs preparing = ready;
    preparing.readiness.modelState = WhisperModelState::downloading();
    o.add(QStringLiteral("push-to-talk-preparing"), Step::pushToTalk, preparing, {}, {}, 800);
    OnboardingInputs listening = ready;
    listening.isListeningOrStarting = true;
    listening.shortcuts.scheme = DictationShortcutScheme::controlOption;
    o.add(QStringLiteral("push-to-talk-listening"), Step::pushToTalk, listening, {}, {}, 800);
    // Spelled out rather than taken from the helper above, because this scene keeps the function
    // scheme.
    OnboardingInputs gnome = ready;
    gnome.readiness.session = {true, true, DesktopFamily::gnome};
    gnome.readiness.listenEventTrusted = false;
    gnome.shortcuts.scheme = DictationShortcutScheme::function;
    o.add(QStringLiteral("push-to-talk-wayland-gnome-custom-shortcut"), Step::pushToTalk, gnome, {}, {}, 800);
    OnboardingInputs done = ready;
    done.transcript = QStringLiteral("Beste toetsenbord, je mag vandaag lekker vrij nemen.");
    o.add(
        QStringLiteral("push-to-talk-done"), Step::pushToTalk, done,
        [](OnboardingWizard &w) {
            w.practiceDelivered(QStringLiteral("Beste toetsenbord, je mag vandaag lekker vrij nemen."));
        },
        {}, 800);

    o.add(QStringLiteral("dictionary-start"), Step::dictionary, ready, {}, {}, 700);
    o.add(
        QStringLiteral("dictionary-wrong-selection"), Step::dictionary, ready,
        [](OnboardingWizard &w) {
            // A selection other than the one in the next two scenes, and it stops at the shortcut
            // press: the practice is not completed.
            w.setDictionarySelection(3, 7);
            w.dictionaryShortcutPressed();
        },
        {}, 700);
    o.add(
        QStringLiteral("dictionary-refused"), Step::dictionary, ready,
        [](OnboardingWizard &w) {
            // The same selection as in the done scene, but completed without a preferred spelling.
            // That one missing call makes the difference between the two pictures.
            w.setDictionarySelection(11, 8);
            w.dictionaryShortcutPressed();
            w.completeDictionaryPractice();
        },
        {}, 900);
    o.add(
        QStringLiteral("dictionary-done"), Step::dictionary, ready,
        [](OnboardingWizard &w) {
            // The calls follow the order of the exercise: select the word, press the shortcut,
            // give the spelling, complete.
            w.setDictionarySelection(11, 8);
            w.dictionaryShortcutPressed();
            w.setDictionaryPreferredSpelling(QStringLiteral("Klarinto"));
            w.completeDictionaryPractice();
        },
        {}, 760);
}
