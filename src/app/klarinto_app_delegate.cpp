/*
 * Builds and ties together the program's long-lived objects, and turns application events into
 * calls on them. The services supply factories: the permission manager, history store and
 * controller are made on first use, the main window and overlays at launch, the settings window
 * when first opened. Launch stores first-start settings, creates the controller, then the views,
 * starts the controller, and last schedules the one-time microphone request. The environment,
 * settings, logger and clock are borrowed pointers used without a null check, so they must be set
 * and outlive this object. In the test-host mode the launch, activation, settings and termination
 * handlers return early.
 */
#include "app/klarinto_app_delegate.h"

#include "app/whisper_local_speech_model.h"
#include "dictation/permission_manager.h"
#include "foundation/clock.h"
#include "foundation/main_thread.h"
#include "history/dictation_history_store.h"
#include "platform/desktop_session.h"
#include "platform/environment.h"
#include "platform/logger.h"
#include "platform/settings_store.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtGlobal>

#include <array>

namespace klarinto {

const QString KlarintoAppDelegate::runsOnWithoutWindowNotice =
    QStringLiteral("Klarinto draait door zonder venster. Start Klarinto opnieuw om het venster terug te halen; stop "
                   "Klarinto daar met ‘Stop Klarinto’ of Ctrl+Q.");

KlarintoAppDelegate::KlarintoAppDelegate(KlarintoAppServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    // A lone hold key has no route in a Wayland session, so a user who never chose a scheme starts
    // with the chord there; a stored choice stays, and the views offer the chord where it cannot work.
    const DictationShortcutScheme scheme = DesktopSession::from(*m_services.environment).wayland
                                               ? DictationShortcutScheme::controlOption
                                               : DictationShortcutScheme::function;
    // Reads m_services, as the parameter `services` has been moved from by now. Defaults must be
    // registered before anything asks for these settings, hence here and not at launch.
    m_services.settings->registerDefaults({{QString(SettingsKey::writingStyleLevel), QStringLiteral("polished")},
                                           {QString(SettingsKey::dictationShortcutScheme), rawValue(scheme)}});
    logTestSwitches();
}

KlarintoAppDelegate::~KlarintoAppDelegate()
{
    // Comes first because the task uses the permission manager. Its QPointer to this object is
    // cleared only later, in QObject's destructor; until then the cancelled token is what stops it
    // after its wait.
    m_initialPermissionTask.cancel();
    // The views observe the controller, and the controller uses the permission manager and the
    // history store: views first, then the controller.
    m_settingsWindow.reset();
    m_menuBarExtra.reset();
    m_correctionOverlay.reset();
    m_listeningOverlay.reset();
    m_mainWindow.reset();
    // The history store and the permission manager go after this body, as members. They are
    // declared before the controller, so they would outlive it even without these explicit resets.
    m_dictationController.reset();
}

void KlarintoAppDelegate::logTestSwitches()
{
    const Environment &environment = *m_services.environment;
    static const std::array<QLatin1String, 7> switches{
        EnvironmentSwitch::assumePermissionsReady, EnvironmentSwitch::assumeModelReady,
        EnvironmentSwitch::skipPermissionPrompts,  EnvironmentSwitch::assumeOnboardingPracticeReady,
        EnvironmentSwitch::uiTestShowMainWindow,   EnvironmentSwitch::uiTestOnboardingDictionaryTrigger,
        EnvironmentSwitch::headlessTestHost};
    QList<QLatin1String> on;
    for (const QLatin1String name : switches) {
        if (environment.isSwitchOn(name)) on << name;
    }
    // This one and the model folder carry a value instead of an on or off, so any non-empty text
    // counts; unset and empty are the same.
    if (environment.value(EnvironmentSwitch::xcInjectBundleInto).value_or(QString()).size() > 0)
        on << EnvironmentSwitch::xcInjectBundleInto;
    if (environment.value(speechModelFolderSwitch).value_or(QString()).size() > 0) on << speechModelFolderSwitch;
    for (const QLatin1String name : on) {
        const std::string line = "phase=test_switch_enabled switch=" + std::string(name.data(), size_t(name.size()));
        m_services.logger->write(LogCategory::dictationLifecycle, line);
        // The %s reads up to a null byte, so each switch name must view a whole string literal,
        // not a part of one.
        qWarning("Klarinto: test switch %s is on; this is not a normal session.", name.data());
    }
}

bool KlarintoAppDelegate::isTestHostEnvironment() const
{
    return m_services.environment->isTestHostEnvironment();
}

// The reference stays valid until this object is destroyed; nothing replaces the manager once it
// is made.
PermissionManager &KlarintoAppDelegate::permissionManager()
{
    if (!m_permissionManager) m_permissionManager = m_services.makePermissionManager();
    return *m_permissionManager;
}

DictationController &KlarintoAppDelegate::dictationController()
{
    if (!m_dictationController) {
        // The controller's constructor takes both by reference, so the permission manager and the
        // history store must exist before it.
        PermissionManager &permissions = permissionManager();
        m_historyStore = m_services.makeHistoryStore();
        m_dictationController =
            std::make_unique<DictationController>(m_services.makeControllerPorts(), permissions, *m_historyStore);
    }
    return *m_dictationController;
}

void KlarintoAppDelegate::applicationDidFinishLaunching()
{
    assertMainThread();
    // Returns before any setting is written and before a controller or window exists; mainWindow()
    // therefore stays null in this mode.
    if (isTestHostEnvironment()) return;
    SettingsStore &settings = *m_services.settings;
    const bool onboardingCompleted = settings.boolValue(SettingsKey::hasCompletedOnboarding);
    // Written once, at the first start that lacks the key: someone already past onboarding gets
    // the extended dashboard, a new user does not. Once stored, completing onboarding later does
    // not change it here.
    if (!settings.hasStoredValue(SettingsKey::dashboardShowsExtended))
        settings.setValue(SettingsKey::dashboardShowsExtended, onboardingCompleted, SettingsStore::Origin::program);

    DictationController &controller = dictationController();
    m_mainWindow = m_services.makeMainWindow(*this);
    m_mainWindow->setContentSize(onboardingCompleted ? dashboardContentSize : onboardingContentSize);
    m_mainWindow->setMinimumContentSize(onboardingCompleted ? dashboardMinimumSize : onboardingMinimumSize);
    m_mainWindow->center();
    // The overlay, menu-bar and correction factories may be left empty and are then skipped;
    // makeMainWindow has no such check and must be set.
    if (m_services.makeListeningOverlay) m_listeningOverlay = m_services.makeListeningOverlay(*this);
    if (m_services.makeMenuBarExtra) m_menuBarExtra = m_services.makeMenuBarExtra(*this);
    if (m_services.makeCorrectionOverlay) m_correctionOverlay = m_services.makeCorrectionOverlay(*this);
    controller.startAfterLaunch();

    // Without a tray host the program would be unreachable after onboarding, so its window shows.
    const bool trayHost = m_services.trayHostAvailable && m_services.trayHostAvailable();
    // With onboarding done, the switch off and a tray host present, the window is built but stays
    // hidden. A missing trayHostAvailable function counts as no tray host, so the window shows.
    if (!onboardingCompleted || m_services.environment->isSwitchOn(EnvironmentSwitch::uiTestShowMainWindow) ||
        !trayHost)
        m_mainWindow->showAndActivate();
    requestInitialPermissionsIfNeeded();
}

void KlarintoAppDelegate::requestInitialPermissionsIfNeeded()
{
    SettingsStore &settings = *m_services.settings;
    const qint64 version = settings.integerValue(SettingsKey::initialPermissionRequestVersion);
    // Returns before anything is marked, so a session that skips the prompts does not use up the
    // request: the next normal start still makes it.
    if (m_services.environment->isSwitchOn(EnvironmentSwitch::skipPermissionPrompts)) return;
    // The version stored below is 3. A settings file with 0, 1 or 2 gets the request once more,
    // one with 3 never again. Raising the constant alone would not repeat it, as this bound stays
    // at 2.
    if (version > 2) return;
    // Marked done before it runs: a crash or quit during the wait never repeats it.
    settings.setValue(SettingsKey::hasRequestedInitialPermissions, true, SettingsStore::Origin::program);
    settings.setValue(SettingsKey::initialPermissionRequestVersion, initialPermissionRequestVersion,
                      SettingsStore::Origin::program);
    // The coroutine can resume after this object is gone, so it holds a guarded pointer. The clock
    // is copied out beforehand, so the wait itself does not go through `self`.
    QPointer<KlarintoAppDelegate> self(this);
    Clock *clock = m_services.clock;
    // The captures live in the closure and not in the coroutine's frame, so the closure must stay
    // alive as long as the coroutine is suspended.
    m_initialPermissionTask.start([self, clock](CancelToken token) -> QCoro::Task<> {
        if (!self) co_return;
        co_await clock->sleep(initialPermissionDelay, token);
        // Checked again because either can change during the wait: the delegate may be destroyed,
        // or quitting may have cancelled the task.
        if (!self || token.isCancelled()) co_return;
        PermissionManager &permissions = self->permissionManager();
        if (permissions.microphoneStatus() != MicrophoneAuthorizationStatus::authorized) {
            QPointer<PermissionManager> guarded(&permissions);
            co_await guarded->requestMicrophoneAccess();
        }
    });
}

void KlarintoAppDelegate::applicationDidBecomeActive()
{
    if (isTestHostEnvironment()) return;
    dictationController().handleApplicationDidBecomeActive();
}

bool KlarintoAppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    // Without a main window, before launch or in the test-host mode, a reopen does nothing but
    // still reports success.
    if (!hasVisibleWindows && m_mainWindow) m_mainWindow->showAndActivate();
    return true;
}

void KlarintoAppDelegate::applicationWillTerminate()
{
    if (isTestHostEnvironment()) return;
    // Cancelled before the shutdown, so that no microphone request starts while the controller is
    // stopping. The controller object itself remains until the destructor.
    m_initialPermissionTask.cancel();
    dictationController().shutDown();
}

bool KlarintoAppDelegate::restartOnboarding()
{
    // Unstored, the next start would show the dashboard again: nothing restarts, and the settings
    // window, which asked, says why.
    if (!m_services.settings->setValue(SettingsKey::hasCompletedOnboarding, false,
                                       SettingsStore::Origin::userAtControl))
        return false;
    // A step left behind would let the wizard resume halfway instead of at its beginning.
    m_services.settings->remove(SettingsKey::onboardingResumeStep, SettingsStore::Origin::program);
    if (m_settingsWindow) m_settingsWindow->close();
    // The choice is stored by now, so even without a window the restart counts as done: the next
    // start reads it and opens the wizard.
    if (!m_mainWindow) return true;
    m_mainWindow->rebuildContent();
    m_mainWindow->setMinimumContentSize(onboardingMinimumSize);
    m_mainWindow->setContentSize(onboardingContentSize);
    m_mainWindow->center();
    m_mainWindow->showAndActivate();
    return true;
}

void KlarintoAppDelegate::openStatusWindow()
{
    if (m_mainWindow) m_mainWindow->showAndActivate();
}

void KlarintoAppDelegate::openSettings()
{
    if (isTestHostEnvironment()) return;
    // Made once and kept: later calls only bring the same window forward. Without a factory the
    // request does nothing.
    if (!m_settingsWindow && m_services.makeSettingsWindow) m_settingsWindow = m_services.makeSettingsWindow(*this);
    if (m_settingsWindow) m_settingsWindow->showAndActivate();
}

void KlarintoAppDelegate::quit()
{
    // Queued, so a click handler or shortcut in one of the windows finishes before the event loop
    // ends and those windows are torn down.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void KlarintoAppDelegate::mainWindowClosed()
{
    // With a tray host the icon stays in sight. Without one nothing of the program does, while it
    // still listens for the shortcut: the user is told once where it went.
    if (m_toldRunsOnWithoutWindow || !m_services.showDesktopNotification) return;
    // Asked afresh at each close, and before the flag is set: closing while a tray host runs does
    // not use up the notice, which still appears if the host is gone at a later close.
    if (m_services.trayHostAvailable && m_services.trayHostAvailable()) return;
    m_toldRunsOnWithoutWindow = true;
    m_services.showDesktopNotification(runsOnWithoutWindowNotice);
}

void KlarintoAppDelegate::dismissWindow()
{
    // Does not go through mainWindowClosed(), so hiding the window from here gives no notice.
    if (m_mainWindow) m_mainWindow->hide();
}

// Changes only the window, from 720 by 600 to 1040 by 780. It neither stores that onboarding is
// complete nor rebuilds the content.
void KlarintoAppDelegate::finishOnboardingWindow()
{
    if (!m_mainWindow) return;
    m_mainWindow->setMinimumContentSize(dashboardMinimumSize);
    m_mainWindow->setContentSize(dashboardContentSize);
    m_mainWindow->center();
    m_mainWindow->showAndActivate();
}

} // namespace klarinto
