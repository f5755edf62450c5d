/*
 * Runs a small always-on-top form that asks for the right spelling of a selected word. The
 * controller's published request and message arrive through bindWordCorrectionPanel, go into the
 * model, and decide whether the panel shows or hides. What the user enters goes back through the
 * callbacks in WordCorrectionActions. The panel's window is created once and reused, and it
 * remembers which window had the keyboard so that hiding can give it back.
 */
#include "ui/word_correction_panel.h"

#include "dictation/dictation_controller.h"
#include "platform/window_focus.h"
#include "ui/listening_overlay.h"
#include "ui/models/shortcut_texts.h"
#include "writing/text_kit.h"

#include <QPainterPath>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QtMath>

namespace klarinto {

const QString WordCorrectionPanelModel::validationErrorText = QStringLiteral("Vul de juiste spelling in.");
const QString WordCorrectionPanelModel::hint =
    QStringLiteral("Na opslaan wordt de geselecteerde tekst direct vervangen en de correctie lokaal onthouden.");

WordCorrectionPanelModel::WordCorrectionPanelModel(WordCorrectionActions actions, QObject *parent)
    : QObject(parent), m_actions(std::move(actions))
{}

void WordCorrectionPanelModel::setPresentation(const std::optional<WordCorrectionRequest> &request,
                                               const QString &message)
{
    // A request the form has not shown yet (the first one, or another id) starts the form over;
    // the same request published again keeps what the user typed.
    const bool newRequest = request && (!m_request || m_request->id != request->id);
    if (request == m_request && message == m_message && !newRequest) return;
    m_request = request;
    m_message = message;
    if (newRequest) {
        m_preferredSpelling.clear();
        m_category = PersonalDictionaryCategory::term;
        m_showsValidationError = false;
    }
    Q_EMIT changed();
}

void WordCorrectionPanelModel::setPreferredSpelling(const QString &text)
{
    if (text == m_preferredSpelling) return;
    m_preferredSpelling = text;
    Q_EMIT changed();
}

// Counts in the order of kAllPersonalDictionaryCategories, the same order as categoryTitles, so
// the view can use one index for both.
int WordCorrectionPanelModel::categoryIndex() const
{
    return int(std::find(kAllPersonalDictionaryCategories.begin(), kAllPersonalDictionaryCategories.end(), m_category) -
               kAllPersonalDictionaryCategories.begin());
}

void WordCorrectionPanelModel::setCategoryIndex(int index)
{
    // An index outside the list, such as -1, leaves the category unchanged and never reaches the
    // array access.
    if (index < 0 || index >= int(kAllPersonalDictionaryCategories.size())) return;
    const PersonalDictionaryCategory category = kAllPersonalDictionaryCategories[size_t(index)];
    if (category == m_category) return;
    m_category = category;
    Q_EMIT changed();
}

QStringList WordCorrectionPanelModel::categoryTitles() const
{
    QStringList titles;
    for (const PersonalDictionaryCategory category : kAllPersonalDictionaryCategories) titles << title(category);
    return titles;
}

QString WordCorrectionPanelModel::retryInstruction() const
{
    return QStringLiteral("Selecteer een woord in een gewoon tekstveld en druk daarna op %1.")
        .arg(ShortcutTexts::correctionShortcut());
}

void WordCorrectionPanelModel::setShowsValidationError(bool shows)
{
    if (shows == m_showsValidationError) return;
    m_showsValidationError = shows;
    Q_EMIT changed();
}

void WordCorrectionPanelModel::confirm()
{
    if (!m_request) return;
    // A blank spelling is caught here, before the save callback runs, and turns the hint into the
    // validation text.
    if (text::trimmed(m_preferredSpelling).isEmpty()) return setShowsValidationError(true);
    // Sent as typed: the controller trims it itself.
    const bool stored = m_actions.save && m_actions.save(m_preferredSpelling, m_category);
    // A refused or unset save shows the same error as a blank field; a successful one clears an
    // error left by an earlier attempt.
    setShowsValidationError(!stored);
}

// Only passes the wish on and leaves the model as it is; the panel hides once a presentation
// arrives with neither request nor message.
void WordCorrectionPanelModel::dismiss()
{
    if (m_actions.dismiss) m_actions.dismiss();
}

WordCorrectionPanelController::WordCorrectionPanelController(QQmlEngine &engine, WindowFocus &focus,
                                                             WordCorrectionActions actions,
                                                             std::function<bool()> composites, QObject *parent)
    : QObject(parent), m_focus(focus), m_composites(std::move(composites)), m_model(std::move(actions))
{
    m_window = new QQuickView(&engine, nullptr);
    // A frameless panel above other windows that takes the keyboard when shown; it has no entry
    // in the task bar. The card draws its own shadow.
    m_window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_window->setColor(Qt::transparent);
    m_window->setTitle(QStringLiteral("Correctie onthouden"));
    m_window->setResizeMode(QQuickView::SizeRootObjectToView);
    // The initial properties must be set before setSource, which creates the root object and uses
    // them while doing so. The view gets a pointer to the m_model member, so the window must not
    // outlive this controller.
    m_window->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&m_model)}});
    m_window->setSource(QUrl(QStringLiteral("qrc:/Klarinto/SelectedTextCorrectionOverlayView.qml")));
    if (QQuickItem *root = m_window->rootObject()) {
        // The card's implicit size follows its content, such as a switch between form and message,
        // so the window is refitted whenever either dimension changes.
        connect(root, &QQuickItem::implicitHeightChanged, this, &WordCorrectionPanelController::fitWindow);
        connect(root, &QQuickItem::implicitWidthChanged, this, &WordCorrectionPanelController::fitWindow);
    }
}

WordCorrectionPanelController::~WordCorrectionPanelController()
{
    // The view has no parent to delete it. Deleting it in the destructor body, before the members
    // go, keeps the QML from ever seeing a destroyed model. If the view is already gone the
    // guarded pointer is null and the delete does nothing.
    delete m_window.data();
}

void WordCorrectionPanelController::fitWindow()
{
    QQuickItem *root = m_window ? m_window->rootObject() : nullptr;
    if (!root) return;
    // Rounded up so that a fractional size is not clipped: a height of 300.2 gives a window of
    // 301.
    const QSize size(qCeil(root->implicitWidth()), qCeil(root->implicitHeight()));
    // Done before the early return below, because the cut may need renewing even when the window's
    // size stays the same.
    cutToCard();
    if (size.isEmpty() || size == m_window->size()) return;
    // Grows and shrinks around its centre, so the card stays in the middle of the screen.
    const QPoint centre = m_window->geometry().center();
    m_window->resize(size);
    // A hidden window is only resized; showPanel works out its position when it is next shown.
    if (m_window->isVisible()) m_window->setPosition(centre - QPoint(size.width() / 2, size.height() / 2));
}

// Limits the window to the card's rounded rectangle when the desktop cannot draw see-through
// windows, and undoes that when it can. The compositor is asked on each call, so a change is
// picked up at the next fit or showing.
void WordCorrectionPanelController::cutToCard()
{
    QQuickItem *card = m_window && m_window->rootObject()
                           ? m_window->rootObject()->findChild<QQuickItem *>(QStringLiteral("card"))
                           : nullptr;
    // Without a card item or a composites callback the window counts as see-through and stays
    // uncut. Past the return below, card and m_window are therefore both known to be non-null.
    const bool opaque = card && m_composites && !m_composites();
    if (QQuickItem *root = m_window ? m_window->rootObject() : nullptr) root->setProperty("opaqueBackdrop", opaque);
    // What the cut keeps of the window beyond the card's own pixels (its rounded edge drawn
    // without smoothing meets the cut's steps) shows the card's white, not see-through black.
    if (m_window) m_window->setColor(opaque ? QColor(Qt::white) : QColor(Qt::transparent));
    if (!opaque) {
        // An empty region removes a cut made by an earlier call.
        if (m_window) m_window->setMask(QRegion());
        return;
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card->x(), card->y(), card->width(), card->height()), 20, 20);
    m_window->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void WordCorrectionPanelController::updateCorrectionPresentation(const std::optional<WordCorrectionRequest> &request,
                                                                 const QString &message)
{
    // The model must be updated first, since wanted() and the card's size both come from it.
    m_model.setPresentation(request, message);
    if (m_model.wanted())
        showPanel();
    else
        hidePanel();
}

// Also runs while the panel is already visible, for every update that still wants it, so each one
// centres the panel again and asks for the keyboard.
void WordCorrectionPanelController::showPanel()
{
    if (!m_window) return;
    // The size has to be settled before the position is worked out from the width and height.
    fitWindow();
    if (QScreen *screen = screenUnderPointer()) {
        const QRect area = screen->availableGeometry();
        m_window->setScreen(screen);
        // With an available area of 1920 by 1040 at the origin, the centre is (959, 519), so a 440
        // by 300 panel goes to (739, 369). When no screen is found the window keeps its position.
        m_window->setPosition(area.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
    }
    const quint64 own = quint64(m_window->winId());
    // Read before show(), because afterwards the panel itself may be the active window and the one
    // to return to would be lost.
    const std::optional<quint64> active = m_focus.activeWindow();
    // Shown again for a changed request: the window to hand back to stays the first one.
    if (active && *active != own) m_previousFocus = active;
    m_window->show();
    m_window->raise();
    m_focus.focusWindow(own);
    m_window->requestActivate();
}

void WordCorrectionPanelController::hidePanel()
{
    if (!m_window || !m_window->isVisible()) return;
    const quint64 own = quint64(m_window->winId());
    // Has to be read before hide(), which can itself move the focus and so hide whether the panel
    // still held the keyboard.
    const std::optional<quint64> active = m_focus.activeWindow();
    m_window->hide();
    // Only a panel that still holds the keyboard hands it back: a user who clicked into another
    // window meanwhile keeps that one.
    if (m_previousFocus && (!active || *active == own)) m_focus.focusWindow(*m_previousFocus);
    // Forgotten even when nothing was handed back, so the next showing cannot return the keyboard
    // to a window from this one.
    m_previousFocus.reset();
}

WordCorrectionActions wordCorrectionActions(DictationController &controller)
{
    // The guarded pointer lets the callbacks outlive the controller: save then returns false,
    // which the model shows as a validation error, and dismiss does nothing.
    const QPointer<DictationController> target(&controller);
    WordCorrectionActions actions;
    actions.save = [target](const QString &spelling, PersonalDictionaryCategory category) {
        return target && target->saveSelectedTextCorrection(spelling, category);
    };
    actions.dismiss = [target] {
        if (target) target->dismissSelectedTextCorrection();
    };
    return actions;
}

void bindWordCorrectionPanel(WordCorrectionPanelController &panel, DictationController &controller)
{
    const QPointer<WordCorrectionPanelController> target(&panel);
    // Reads request and message together whichever of the two signals fired, so the panel always
    // gets the controller's current pair.
    const auto update = [target, &controller] {
        if (!target) return;
        std::optional<WordCorrectionRequest> request;
        if (const auto &published = controller.selectedTextCorrection())
            request = WordCorrectionRequest{published->id, published->selectedText};
        target->updateCorrectionPresentation(request, controller.selectedTextCorrectionMessage());
    };
    // With the panel as context object the connections end when either side is destroyed, so a
    // signal cannot run update on a dead controller.
    QObject::connect(&controller, &DictationController::selectedTextCorrectionChanged, &panel, update);
    QObject::connect(&controller, &DictationController::selectedTextCorrectionMessageChanged, &panel, update);
    // Picks up a request or message published before the binding, which no later signal would
    // announce.
    update();
}

} // namespace klarinto
