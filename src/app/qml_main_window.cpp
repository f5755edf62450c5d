/*
 * Builds the main window from QML and gives the delegate the means to show, size, place and hide
 * it. The model is made first, then an engine of its own loads the views, which reach the model
 * and the program's objects through context properties. The model's signal and an event filter on
 * the window report back to the delegate. The engine owns the window; only a guarded pointer to it
 * is kept here.
 */
#include "app/qml_main_window.h"

#include "dictation/permission_manager.h"
#include "ui/bundled_assets.h"
#include "ui/legal_and_updates.h"
#include "ui/models/main_window_model.h"
#include "ui/models/shortcut_texts.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>

namespace klarinto {

namespace {

// The user's close (the close button, Alt+F4) reaches the delegate once the window has handled it.
class CloseWatch final : public QObject
{
public:
    CloseWatch(QWindow *window, KlarintoAppDelegate &delegate) : QObject(window), m_delegate(&delegate)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees the event before the window does, so the call is queued and runs from
        // the event loop, after the close is handled.
        if (event->type() == QEvent::Close)
            QMetaObject::invokeMethod(m_delegate, &KlarintoAppDelegate::mainWindowClosed, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<KlarintoAppDelegate> m_delegate;
};

} // namespace

QmlMainWindow::QmlMainWindow(KlarintoAppDelegate &delegate, SettingsStore &settings, const Environment &environment,
                             Clock &clock, KlarintoUpdater *updater)
    : m_delegate(delegate), m_updater(updater),
      m_model(std::make_unique<MainWindowModel>(delegate.dictationController(), settings, environment, clock,
                                                currentHoldKeyLabel(settings)))
{
    // Connected before load(), so a signal sent while the views are being built is not lost.
    QObject::connect(m_model.get(), &MainWindowModel::finishOnboardingWindow, &delegate,
                     &KlarintoAppDelegate::finishOnboardingWindow);
    load();
}

// Members go in reverse order of declaration: the engine and its views before the model they are
// bound to.
QmlMainWindow::~QmlMainWindow() = default;

void QmlMainWindow::load()
{
    // Read before the engine is replaced, since the old window goes with it. Without a window both
    // stay invalid and the QML's own sizes hold.
    const QSize size = m_window ? m_window->size() : QSize();
    const QSize minimum = m_window ? m_window->minimumSize() : QSize();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    prepareEngine(*m_engine);
    m_engine->rootContext()->setContextProperty(QStringLiteral("mainWindowModel"), m_model.get());
    m_engine->rootContext()->setContextProperty(QStringLiteral("dictationController"),
                                                &m_delegate.dictationController());
    m_engine->rootContext()->setContextProperty(QStringLiteral("permissionManager"), &m_delegate.permissionManager());
    m_engine->rootContext()->setContextProperty(QStringLiteral("appDelegate"), &m_delegate);
    m_engine->rootContext()->setContextProperty(QStringLiteral("klarintoUpdater"), m_updater);
    m_engine->load(QUrl(QStringLiteral("qrc:/klarinto/qml/MainWindow.qml")));
    const auto roots = m_engine->rootObjects();
    m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    // Ends the program here, which lets the other methods use the window without a null check.
    if (!m_window) qFatal("The main window could not be loaded.");
    // Qt hides the window once the user closed it; the program runs on.
    new CloseWatch(m_window, m_delegate);
    if (size.isValid()) m_window->resize(size);
    if (minimum.isValid()) m_window->setMinimumSize(minimum);
}

void QmlMainWindow::setContentSize(QSize size)
{
    m_window->resize(size);
}

void QmlMainWindow::setMinimumContentSize(QSize size)
{
    m_window->setMinimumSize(size);
}

void QmlMainWindow::center()
{
    QScreen *screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    // On a free area of 1920 by 1040 at the origin, the centre is (959, 519), so an 800 by 600
    // window goes to (559, 219).
    m_window->setPosition(available.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
}

void QmlMainWindow::showAndActivate()
{
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void QmlMainWindow::hide()
{
    m_window->hide();
}

bool QmlMainWindow::isVisible() const
{
    return m_window->isVisible();
}

void QmlMainWindow::rebuildContent()
{
    // A fresh wizard at the welcome step: its view is made anew with it, every exercise empty.
    m_model->restartOnboarding();
}

} // namespace klarinto
