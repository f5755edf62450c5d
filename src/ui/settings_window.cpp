/*
 * Hosts the settings form in a QQuickView, places it on first opening and keeps the legal-document
 * sheet in step with the model. A change in the model's view state leads to followLegalDocument(),
 * which opens, replaces or dismisses the sheet. In the other direction, a dismissed sheet clears
 * the document in the model. The factory at the end completes the model before handing it over,
 * since the constructor loads the form at once.
 */
#include "ui/settings_window.h"

#include "dictation/dictation_controller.h"
#include "ui/design_tokens.h"
#include "ui/legal_and_updates.h"
#include "writing/personal_dictionary_store.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

#include <algorithm>

namespace klarinto {

const QString SettingsWindow::title = QStringLiteral("Klarinto instellingen");

// The window owns the model, but the form only receives pointers to the updater and the dictionary
// store, so both must outlive it.
SettingsWindow::SettingsWindow(QQmlEngine &engine, std::unique_ptr<SettingsModel> model, KlarintoUpdater &updater,
                               QObject *dictionaryStore, QObject *parent)
    : QObject(parent), m_model(std::move(model)), m_sheets(engine)
{
    m_window = new QQuickView(&engine, nullptr);
    m_window->setTitle(title);
    // The margin around the form shows the window's own light background, whatever the theme.
    m_window->setColor(QColor(0xEC, 0xEB, 0xE8));
    m_window->setResizeMode(QQuickView::SizeRootObjectToView);
    // Initial properties must be set before setSource(), which creates the root object with them.
    m_window->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject *>(m_model.get())},
                                    {QStringLiteral("updater"), QVariant::fromValue<QObject *>(&updater)},
                                    {QStringLiteral("dictionaryStore"), QVariant::fromValue(dictionaryStore)}});
    m_window->setSource(QUrl(QStringLiteral("qrc:/Klarinto/SettingsView.qml")));
    if (m_window->status() != QQuickView::Ready) qFatal("The settings window could not be loaded.");
    m_window->setMinimumSize(smallestWindowSize);
    m_window->resize(contentSize);
    connect(m_model.get(), &SettingsModel::viewStateChanged, this, &SettingsWindow::followLegalDocument);
    // A sheet closed by its own button or by its window frees the flag, so it can open again.
    connect(&m_sheets, &SheetPresenter::dismissed, this, [this] {
        // While one sheet replaces another, the old one's dismissal must not clear the document
        // that was just asked for.
        if (!m_replacingSheet) m_model->setLegalDocument(QString());
    });
}

SettingsWindow::~SettingsWindow()
{
    // The sheet goes while its host window still exists, and the view is deleted here, before the
    // members, so the form never outlives the model it uses.
    m_sheets.dismiss();
    delete m_window.data();
}

void SettingsWindow::followLegalDocument()
{
    const std::optional<KlarintoLegalDocument> document = legalDocumentFromRawValue(m_model->legalDocument());
    const bool shown = m_sheets.isPresented();
    // A value that matches no document means that no sheet should be open.
    if (!document) {
        if (shown) m_sheets.dismiss();
        return;
    }
    // The signal can arrive while the right document is already shown; returning here keeps that
    // sheet instead of building it again.
    if (shown && m_sheets.sheet() && m_sheets.sheet()->property("document").toString() == m_model->legalDocument())
        return;
    // The sheet shown before goes first; that is no closing of the new one.
    m_replacingSheet = true;
    presentLegalDocument(m_sheets, m_window, *document);
    m_replacingSheet = false;
}

// For a 552 by 652 window on a free area of 1920 by 1080 at the origin, this gives (683, 213).
QPoint settingsWindowPosition(QSize window, QRect available)
{
    // Room for the title bar the window manager adds above the content.
    constexpr int titleBar = 32;
    const QPoint centred = available.center() - QPoint(window.width() / 2, window.height() / 2);
    // The title bar gets only the height that is left over: with 660 available and a content
    // height of 652, top is 8 instead of 32.
    const int top = available.top() + std::min(titleBar, std::max(0, available.height() - window.height()));
    // QRect's right() and bottom() are the last pixel inside, hence the + 1. The inner max keeps
    // the upper bound from falling below the lower one, which std::clamp does not allow; a window
    // too large for the area therefore starts at its left and top.
    return {
        std::clamp(centred.x(), available.left(), std::max(available.left(), available.right() + 1 - window.width())),
        std::clamp(centred.y(), top, std::max(top, available.bottom() + 1 - window.height()))};
}

void SettingsWindow::showAndActivate()
{
    if (!m_window) return;
    // The first opening centres the window on the screen the user works on; after that it stays
    // where the user put it.
    if (!m_placed) {
        QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
        // screenAt() returns null when the cursor lies on no screen.
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) {
            m_window->setScreen(screen);
            m_window->setPosition(settingsWindowPosition(m_window->size(), screen->availableGeometry()));
        }
        m_placed = true;
    }
    m_window->show();
    // show() alone does not bring forward a window that is already open behind others.
    m_window->raise();
    m_window->requestActivate();
}

void SettingsWindow::close()
{
    // Dismissing also clears the model's legal document through the dismissed signal, so the sheet
    // does not linger in the model while the window is hidden.
    m_sheets.dismiss();
    if (m_window) m_window->hide();
}

bool SettingsWindow::isVisible() const
{
    return m_window && m_window->isVisible();
}

std::unique_ptr<SettingsWindow> makeSettingsWindow(QQmlEngine &engine, DictationController &controller,
                                                   PermissionManager &permissions, SettingsStore &settings,
                                                   KlarintoUpdater &updater, std::function<bool()> restartOnboarding)
{
    auto model =
        std::make_unique<SettingsModel>(permissions, controller.historyStore(), settings, configuredProductWebsite(),
                                        configuredVersion(), configuredBuildNumber());
    model->attach(controller, currentHoldKeyLabel(settings));
    model->setRestartOnboarding(std::move(restartOnboarding));
    // Moving the model leaves the local pointer null, so any further setup belongs above this
    // line.
    return std::make_unique<SettingsWindow>(engine, std::move(model), updater, &controller.personalDictionaryStore());
}

} // namespace klarinto
