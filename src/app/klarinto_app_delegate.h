#pragma once
// The application-level lifecycle: registered defaults, the long-lived objects, the main window,
// the one-time microphone request, becoming active, reopening and termination. It is the only
// place that decides between normal operation and the headless test-host mode.

#include "dictation/dictation_controller.h"
#include "foundation/cancel_token.h"

#include <QObject>
#include <QSize>

#include <functional>
#include <memory>

namespace klarinto {

class Clock;
class KlarintoAppDelegate;
class DictationHistoryStore;
class Environment;
class Logger;
class PermissionManager;
class SettingsStore;

// The window that hosts the onboarding wizard and, once onboarding is complete, the dashboard.
// Closing it only hides it.
class MainWindowHost
{
public:
    virtual ~MainWindowHost() = default;
    virtual void setContentSize(QSize size) = 0;
    virtual void setMinimumContentSize(QSize size) = 0;
    virtual void center() = 0;
    // Shows the window, brings it to the front and asks for the keyboard focus.
    virtual void showAndActivate() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    // Builds the window's content afresh (the wizard starts over).
    virtual void rebuildContent() = 0;
};

// The settings window, made when the user first opens it. Closing it only hides it.
class SettingsWindowHost
{
public:
    virtual ~SettingsWindowHost() = default;
    // Shows the window, brings it to the front and asks for the keyboard focus.
    virtual void showAndActivate() = 0;
    virtual void close() = 0;
};

struct KlarintoAppServices {
    const Environment *environment = nullptr;
    SettingsStore *settings = nullptr;
    Logger *logger = nullptr;
    Clock *clock = nullptr;
    std::function<std::unique_ptr<PermissionManager>()> makePermissionManager;
    std::function<std::unique_ptr<DictationHistoryStore>()> makeHistoryStore;
    std::function<DictationControllerPorts()> makeControllerPorts;
    std::function<std::unique_ptr<MainWindowHost>(KlarintoAppDelegate &delegate)> makeMainWindow;
    // Whether a tray host (StatusNotifier or XEmbed) runs in the session; stock GNOME has none.
    std::function<bool()> trayHostAvailable;
    // Shows a desktop notification under the program's name; never waits for the server.
    std::function<void(const QString &body)> showDesktopNotification;
    // The listening overlay and the menu-bar extra (tray icon and panel); made at launch, before the
    // controller starts, and kept while the controller lives.
    std::function<std::unique_ptr<QObject>(KlarintoAppDelegate &delegate)> makeListeningOverlay;
    std::function<std::unique_ptr<QObject>(KlarintoAppDelegate &delegate)> makeMenuBarExtra;
    // The word-correction panel; made at launch beside the listening overlay.
    std::function<std::unique_ptr<QObject>(KlarintoAppDelegate &delegate)> makeCorrectionOverlay;
    // The settings window; made on the first request to open it, then kept.
    std::function<std::unique_ptr<SettingsWindowHost>(KlarintoAppDelegate &delegate)> makeSettingsWindow;
};

class KlarintoAppDelegate final : public QObject
{
    Q_OBJECT
public:
    // The views lay out down to the smallest window (smallestWindowSize of the design tokens), as a
    // tiling desktop may make it that small whatever the window asks for.
    static constexpr QSize onboardingContentSize{720, 600};
    static constexpr QSize onboardingMinimumSize{480, 400};
    static constexpr QSize dashboardContentSize{1040, 780};
    static constexpr QSize dashboardMinimumSize{480, 400};
    static constexpr std::chrono::milliseconds initialPermissionDelay{500};
    static constexpr int initialPermissionRequestVersion = 3;

    // Registers the settings defaults and logs a warning line for every test switch that is on.
    explicit KlarintoAppDelegate(KlarintoAppServices services, QObject *parent = nullptr);
    ~KlarintoAppDelegate() override;

    // Created on first use, then kept for the life of the process.
    PermissionManager &permissionManager();
    DictationController &dictationController();
    MainWindowHost *mainWindow() const { return m_mainWindow.get(); }

    bool isTestHostEnvironment() const;

    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    // A second launch or a click on the program's icon. Always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void applicationWillTerminate();
    // False, with nothing restarted, when the restart cannot be stored.
    Q_INVOKABLE bool restartOnboarding();

    // The closures the views get.
    Q_INVOKABLE void openStatusWindow();
    Q_INVOKABLE void dismissWindow();
    Q_INVOKABLE void finishOnboardingWindow();
    // The open-settings action of the menu-bar panel, the tray menu and the main window. Nothing
    // opens in the test-host mode.
    Q_INVOKABLE void openSettings();
    // "Stop Klarinto": of the menu-bar panel, the tray menu and the main window, and Ctrl+Q in the
    // main and settings windows. The only way out where the session has no tray host. Ends the
    // event loop once the caller has returned.
    Q_INVOKABLE void quit();
    // The user closed the main window (its close button, Alt+F4): it is hidden already.
    void mainWindowClosed();
    SettingsWindowHost *settingsWindow() const { return m_settingsWindow.get(); }

    // Where a program without a tray host went once its window closed, and how to get it back.
    static const QString runsOnWithoutWindowNotice;

    bool initialPermissionRequestPending() const { return m_initialPermissionTask.isActive(); }

private:
    void requestInitialPermissionsIfNeeded();
    void logTestSwitches();

    KlarintoAppServices m_services;
    std::unique_ptr<PermissionManager> m_permissionManager;
    std::unique_ptr<DictationHistoryStore> m_historyStore;
    std::unique_ptr<DictationController> m_dictationController;
    std::unique_ptr<MainWindowHost> m_mainWindow;
    std::unique_ptr<QObject> m_listeningOverlay;
    std::unique_ptr<QObject> m_menuBarExtra;
    std::unique_ptr<QObject> m_correctionOverlay;
    std::unique_ptr<SettingsWindowHost> m_settingsWindow;
    TaskSlot m_initialPermissionTask;
    bool m_toldRunsOnWithoutWindow = false;
};

} // namespace klarinto
