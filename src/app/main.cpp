#include "app/command_line.h"
#include "app/command_line_answers.h"
#include "app/klarinto_app_delegate.h"
#include "app/qml_main_window.h"
#include "app/single_instance.h"
#include "app/whisper_local_speech_model.h"
#include "dictation/permission_manager.h"
#include "foundation/clock.h"
#include "foundation/main_thread.h"
#include "foundation/protected_files.h"
#include "history/dictation_history_store.h"
#include "platform/cpu_rendering.h"
#include "platform/desktop_compositing.h"
#include "platform/desktop_session.h"
#include "platform/environment.h"
#include "platform/freedesktop/desktop_notification.h"
#include "platform/freedesktop/file_dialogs.h"
#include "platform/keyboard_tap.h"
#include "platform/logger.h"
#include "platform/network/local_model_server.h"
#include "platform/session_backends.h"
#include "platform/settings_store.h"
#include "platform/shader_cache.h"
#include "platform/x11/clipboard_keeper.h"
#include "platform/x11/qt_clipboard_gate.h"
#include "ui/bundled_assets.h"
#include "ui/legal_and_updates.h"
#include "ui/listening_overlay.h"
#include "ui/menu_bar_extra.h"
#include "ui/menu_bar_model.h"
#include "ui/models/shortcut_texts.h"
#include "ui/settings_window.h"
#include "ui/sheet_presenter.h"
#include "ui/term_correction_sheet.h"
#include "ui/word_correction_panel.h"
#include "writing/personal_dictionary_repository.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QKeyEvent>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <mutex>
#include <optional>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace klarinto;

namespace {
// As long as the longest wait of a dictation's own stop (the audio drain).
constexpr std::chrono::seconds exitDrainLimit{2};

// Ctrl+Q in one of the program's windows stops it, as the tray's "Stop Klarinto" does; read from the
// window's key events, whichever of its items has the focus.
class QuitKey final : public QObject
{
public:
    QuitKey(QWindow *window, KlarintoAppDelegate &delegate) : QObject(window), m_delegate(delegate)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->keyCombination() != QKeyCombination(Qt::ControlModifier, Qt::Key_Q)) return false;
        m_delegate.quit();
        return true;
    }

private:
    KlarintoAppDelegate &m_delegate;
};

// Where OpenGL draws on the CPU (no GPU) or cannot be had, the windows are drawn by Qt Quick's own
// software renderer, which draws only what changed; a renderer the user chose is left alone.
void chooseQtQuickRenderer()
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) return;
    const std::optional<QByteArray> renderer = openGlRenderer();
    if (renderer && !isCpuRenderer(*renderer)) return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qInfo("Klarinto: OpenGL draws on the CPU here (%s); the windows are drawn by Qt Quick's software renderer.",
          renderer ? renderer->constData() : "no OpenGL context");
}

// The program while it runs, from the single-instance check to the end of its event loop; its
// objects are gone when this returns. Returns the event loop's exit code.
int runProgram(QApplication &app, const sigset_t &mask, bool quitAfterStart)
{
    auto clock = std::make_shared<SystemClock>();
    // A second launch hands over to the running program, which shows its window.
    SingleInstance instance(*clock);
    switch (instance.handOverToRunningInstance()) {
    case HandOver::delivered:
        return 0;
    case HandOver::noAnswer:
        QTextStream(stderr) << "Klarinto draait al, maar reageerde niet. Probeer het zo opnieuw.\n";
        return 1;
    case HandOver::nobodyListens:
        break;
    }
    if (!instance.listen()) qWarning("Klarinto: a second launch cannot reach this one.");
    // Before any view follows the clipboard: no other program may hold the main thread through it.
    const QtClipboardChangeGate clipboardGate;
    chooseQtQuickRenderer();

    const int sigFd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    QSocketNotifier sigNotifier(sigFd, QSocketNotifier::Read);
    QObject::connect(&sigNotifier, &QSocketNotifier::activated, &app, [sigFd] {
        signalfd_siginfo info;
        while (::read(sigFd, &info, sizeof info) == sizeof info) {
        }
        QCoreApplication::quit();
    });

    const Environment &environment = processEnvironment();
    QSettingsStore settings;
    Logger &logger = systemLogger();
    const FileResult<QString> programFolder = programDirectory();
    const QString folder = programFolder.ok() ? programFolder.value() : QDir::tempPath();

    const SessionBackends backends = makeSessionBackends(currentDesktopSession());
    // A desktop that asks before it lets the program send keys shows a dialog that takes the
    // focus: ask now, so no delivery ever has to.
    // Test runs that skip the permission prompts skip this one too: its dialog would take the focus
    // from the window a test dictates into.
    if (!environment.isSwitchOn(EnvironmentSwitch::skipPermissionPrompts) &&
        backends.keyboard->consent() == SyntheticKeysConsent::notAsked)
        (void)backends.keyboard->requestConsent();
    // The polisher asks for the server's address on its own thread: it reads a copy that the main
    // thread keeps current.
    struct SharedConfig {
        std::mutex mutex;
        LocalModelServerConfig config;
    };
    auto languageModelConfig = std::make_shared<SharedConfig>();
    const auto readLanguageModelConfig = [&settings, languageModelConfig] {
        const std::lock_guard lock(languageModelConfig->mutex);
        languageModelConfig->config = {settings.stringValue(QString::fromLatin1(LocalModelServer::endpointKey)),
                                       settings.stringValue(QString::fromLatin1(LocalModelServer::modelKey))};
    };
    readLanguageModelConfig();
    QObject::connect(&settings, &SettingsStore::changed, &settings, readLanguageModelConfig);
    auto languageModel = std::make_shared<LocalModelServer>([languageModelConfig] {
        const std::lock_guard lock(languageModelConfig->mutex);
        return languageModelConfig->config;
    });
    const FileResult<QString> dictionaryFile = PersonalDictionaryRepository::defaultFilePath();
    auto dictionaryRepository = std::make_shared<PersonalDictionaryRepository>(
        dictionaryFile.ok() ? dictionaryFile.value() : QDir(QDir::tempPath()).filePath("personal-dictionary.json"),
        clock);
    std::shared_ptr<LocalSpeechModel> speechModel = makeWhisperLocalSpeechModel(environment, folder);

    KlarintoAppServices services;
    services.environment = &environment;
    services.settings = &settings;
    services.logger = &logger;
    services.clock = clock.get();
    services.makePermissionManager = [&environment, &backends] {
        auto permissions = std::make_unique<PermissionManager>(
            backends.makePermissionProbes(),
            [](const QStringList &command) {
                return !command.isEmpty() && QProcess::startDetached(command.first(), command.mid(1));
            },
            environment);
        permissions->setDesktopSession(currentDesktopSession());
        permissions->setKeyboardSynthesizer(backends.keyboard.get());
        return permissions;
    };
    services.makeHistoryStore = [&backends] {
        return std::make_unique<DictationHistoryStore>(backends.makeHistoryKeyStore());
    };
    services.makeControllerPorts = [&] {
        DictationControllerPorts ports;
        ports.clock = clock.get();
        ports.logger = &logger;
        ports.environment = &environment;
        ports.settings = &settings;
        ports.applications = backends.applications.get();
        ports.accessibility = backends.accessibility.get();
        ports.clipboard = backends.clipboard.get();
        ports.keyboard = backends.keyboard.get();
        ports.languageModel = languageModel;
        ports.dictionaryRepository = dictionaryRepository;
        ports.speechModel = speechModel;
        ports.makeAudioInput = backends.makeAudioInput;
        ports.makeKeyboardTap = [&settings, &backends] {
            const QString holdKey = settings.stringValue(holdKeySettingsKey);
            return backends.makeKeyboardTap(holdKey.isEmpty() ? defaultHoldKey : holdKey);
        };
        return ports;
    };
    // Off unless this build enabled the channel; then it only announces a newer version, and the
    // release page opens in the browser when the user asks for it.
    const std::unique_ptr<KlarintoUpdater> updater = makeBuiltInUpdater(!environment.isTestHostEnvironment(), *clock);
    QObject::connect(updater.get(), &KlarintoUpdater::releasePageRequested, updater.get(),
                     [](const QUrl &page) { QDesktopServices::openUrl(page); });

    // The main window's dashboard shows the update banner, so the update component exists first.
    services.makeMainWindow = [&](KlarintoAppDelegate &delegate) {
        auto window = std::make_unique<QmlMainWindow>(delegate, settings, environment, *clock, updater.get());
        new QuitKey(window->window(), delegate);
        return window;
    };
    services.trayHostAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    services.showDesktopNotification = [](const QString &body) { postDesktopNotification(body); };
    // The overlay and the panel share one engine; it outlives the delegate that owns them.
    QQmlEngine viewEngine;
    prepareEngine(viewEngine);
    // Sheets opened from the panel; they close before the engine goes.
    SheetPresenter sheets(viewEngine);
    services.makeListeningOverlay = [&](KlarintoAppDelegate &delegate) -> std::unique_ptr<QObject> {
        auto overlay = std::make_unique<ListeningOverlayController>(viewEngine, *clock, desktopCompositesWindows);
        bindListeningOverlay(*overlay, delegate.dictationController(), currentHoldKeyLabel(settings));
        return overlay;
    };
    services.makeMenuBarExtra = [&](KlarintoAppDelegate &delegate) -> std::unique_ptr<QObject> {
        auto extra = std::make_unique<MenuBarExtra>(viewEngine, delegate.dictationController(), *clock,
                                                    currentHoldKeyLabel(settings));
        MenuBarModel &model = extra->model();
        QObject::connect(&model, &MenuBarModel::openStatusWindowRequested, &delegate,
                         &KlarintoAppDelegate::openStatusWindow);
        QObject::connect(&model, &MenuBarModel::openSettingsRequested, &delegate, &KlarintoAppDelegate::openSettings);
        QObject::connect(&model, &MenuBarModel::quitRequested, &delegate, &KlarintoAppDelegate::quit);
        MenuBarPanelWindow *panel = &extra->panel();
        QObject::connect(&model, &MenuBarModel::termCorrectionRequested, &delegate, [&sheets, panel, &delegate] {
            presentTermCorrectionSheet(sheets, panel->window(), delegate.dictationController());
        });
        return extra;
    };
    services.makeCorrectionOverlay = [&](KlarintoAppDelegate &delegate) -> std::unique_ptr<QObject> {
        DictationController &controller = delegate.dictationController();
        auto panel = std::make_unique<WordCorrectionPanelController>(
            viewEngine, *backends.windowFocus, wordCorrectionActions(controller), desktopCompositesWindows);
        bindWordCorrectionPanel(*panel, controller);
        return panel;
    };
    // The settings window, in the views' engine; it goes with the delegate, before the engine.
    struct SettingsWindowAdapter final : SettingsWindowHost {
        std::unique_ptr<SettingsWindow> window;
        void showAndActivate() override { window->showAndActivate(); }
        void close() override { window->close(); }
    };
    services.makeSettingsWindow = [&](KlarintoAppDelegate &delegate) -> std::unique_ptr<SettingsWindowHost> {
        auto adapter = std::make_unique<SettingsWindowAdapter>();
        adapter->window = makeSettingsWindow(viewEngine, delegate.dictationController(), delegate.permissionManager(),
                                             settings, *updater, [&delegate] { return delegate.restartOnboarding(); });
        new QuitKey(adapter->window->window(), delegate);
        return adapter;
    };

    KlarintoAppDelegate delegate(services);
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate, [&delegate] {
        MainWindowHost *window = delegate.mainWindow();
        const bool visible = window && window->isVisible();
        // Launching a running program activates it: a window that stands open behind another
        // program comes to the front before the delegate decides what else to show.
        if (visible) window->showAndActivate();
        delegate.applicationShouldHandleReopen(visible);
    });
    // A desktop's own key binding, handed over from the command line, takes the listener's path.
    QObject::connect(
        &instance, &SingleInstance::shortcutRequested, &delegate,
        [&delegate](GlobalHotkeyReport shortcut) { delegate.dictationController().handleShortcutReport(shortcut); });
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate,
                     [&delegate](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) delegate.applicationDidBecomeActive();
                     });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.applicationWillTerminate(); });
    delegate.applicationDidFinishLaunching();

    if (quitAfterStart) QTimer::singleShot(0, &app, &QCoreApplication::quit);
    const int rc = app.exec();
    // Quitting cancelled what was still under way (a model preparation, the warm-ups, a pending
    // history write, the recording that quitting ended); each piece comes back here to end and to
    // let go of what it holds, so the capture is stopped and nothing is left suspended when the
    // objects go. The wait is bounded: a transcription still running is not waited for.
    drainPendingAsyncWork(exitDrainLimit);
    if (!keepOwnedClipboardAfterExit(QCoreApplication::applicationFilePath()))
        qWarning("Klarinto: the clipboard could not be kept after quitting.");
    ::close(sigFd);
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    // The keeper of the user's clipboard after a quit: nothing of the program but the clipboard.
    if (argc == 2 && qstrcmp(argv[1], clipboardKeeperSwitch) == 0) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        QGuiApplication keeper(argc, argv);
        return runClipboardKeeper();
    }

    // The klarinto command answers these itself and starts this program only for the rest; a
    // direct start is answered the same way, without a window-system connection. Qt's own options
    // (-platform, …) count as known here; the application object takes them off later.
    if (const CommandLine early = parseCommandLine(commandLineArguments(argc, argv));
        early.action != CommandLine::Action::run)
        return answerCommandLine(early, argc, argv).value_or(2);

    // A terminal's Ctrl-C or a session manager's SIGTERM ends the event loop so that shutdown
    // work runs instead of the process dying mid-write. The signals are blocked before any thread
    // exists (every thread inherits the mask), and signalfd keeps the handling on the main
    // thread; nothing runs in signal context.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);

    // Qt ends a program that finds no display with an abort and an English hint at reinstalling.
    if (!displayForQtPlatform(processEnvironment())) {
        QTextStream(stderr) << "Klarinto heeft een desktopsessie nodig (X11 of Wayland) en kan hier niet starten. "
                               "Start Klarinto vanuit je desktop.\n";
        return 1;
    }
    // A full disk must not end the program in the graphics driver's shader cache.
    if (turnOffShaderCacheWithoutRoom())
        qWarning("Klarinto: the disk of the shader cache is (nearly) full; the shader cache is off for this run.");
    // The fixed light palette of the views, whatever the desktop's theme.
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    // In a Wayland session the program stays an X11 client: its windows keep their place and
    // never take the keyboard, which Qt's Wayland windows cannot promise.
    chooseQtPlatformForSession();
    // Import and export show the desktop's own file dialog through the portal where it answers.
    chooseFileDialogs();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Klarinto"));
    QApplication::setOrganizationName(QStringLiteral("Klarinto"));
    QApplication::setOrganizationDomain(QStringLiteral("klarinto.app"));
    QApplication::setApplicationVersion(QStringLiteral(KLARINTO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("app.klarinto.Klarinto"));
    // X11 window managers show the icon a window carries, not the desktop entry's.
    QApplication::setWindowIcon(applicationIcon());
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(QApplication::style()->standardPalette());

    const CommandLine commandLine = parseCommandLine(QCoreApplication::arguments());
    if (const std::optional<int> answered = answerCommandLine(commandLine, argc, argv)) return *answered;

    const int rc = runProgram(app, mask, commandLine.quitAfterStart);
    // What the objects let go of on their way out (a forwarder's consumer woken to end) ends too.
    drainPendingAsyncWork(exitDrainLimit);
    return rc;
}
