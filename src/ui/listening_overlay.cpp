/*
 * Shows a small click-through window at the bottom of the screen that tells what dictation is
 * doing, and hides it some time after dictation falls idle. Free functions derive texts, badges
 * and colours from one ListeningOverlayInputs snapshot. bindListeningOverlay takes such a snapshot
 * from the DictationController on its signals: some go through updatePresentation, which shows,
 * hides and announces, the others only refresh the model behind the QML view. Without compositing
 * the window is cut to the shape of its plate, and that cut is renewed whenever the plate moves or
 * grows.
 */
#include "ui/listening_overlay.h"

#include "dictation/dictation_controller.h"
#include "dictation/permission_manager.h"
#include "foundation/clock.h"
#include "ui/design_tokens.h"
#include "ui/models/shortcut_texts.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainterPath>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

namespace klarinto {

namespace ListeningOverlay {

bool wanted(const ListeningOverlayInputs &inputs)
{
    // Completed and error count as wanted too, so the overlay stays up until the status is back at
    // idle with no notice and no capture starting.
    return inputs.notice || inputs.isStartingCapture || inputs.status != DictationStatus::idle;
}

// The order of the tests is the priority: a notice hides everything else, then a starting capture,
// then the plain status. With status processing and isStartingCapture set, the result is "Lokale
// AI voorbereiden", not "Verwerken". The hands-free sentence with its shortcut is given only for a
// label; announce passes false and gets "Luisteren".
QString stateText(const ListeningOverlayInputs &inputs, bool forLabel)
{
    if (inputs.notice == ListeningOverlayNotice::startingSpeechRecognition)
        return QStringLiteral(
            "Het model staat al op deze computer en wordt lokaal gestart. Er wordt niets opnieuw gedownload.");
    if (inputs.notice == ListeningOverlayNotice::installingSpeechRecognition)
        return QStringLiteral("De eenmalige installatie van de lokale spraakherkenning is nog bezig.");
    if (inputs.isStartingCapture)
        return inputs.status == DictationStatus::processing ? QStringLiteral("Lokale AI voorbereiden")
                                                            : QStringLiteral("Microfoon starten");
    if (forLabel && inputs.status == DictationStatus::listening && inputs.isHandsFreeListening)
        return QStringLiteral("Handsfree luisteren. Druk %1 om te stoppen.")
            .arg(ShortcutTexts{inputs.scheme, inputs.holdKeyLabel, inputs.togglesOnly}
                     .spokenHandsFreeShortcutInSentence());
    switch (inputs.status) {
    case DictationStatus::idle:
        return QStringLiteral("Klaar");
    case DictationStatus::listening:
        return QStringLiteral("Luisteren");
    case DictationStatus::processing:
        return QStringLiteral("Verwerken");
    case DictationStatus::completed:
        return QStringLiteral("Tekst ingevoegd");
    case DictationStatus::error:
        // A refusal is shown in its own words, any other problem gets the prefix, and an empty
        // problem leaves the bare "Actie vereist" in both cases.
        if (inputs.problemIsRefusal && !inputs.problem.isEmpty()) return inputs.problem;
        if (!inputs.problem.isEmpty()) return QStringLiteral("Actie vereist. ") + inputs.problem;
        return QStringLiteral("Actie vereist");
    }
    return {};
}

namespace {
std::pair<QColor, QColor> statusColors(DictationStatus status)
{
    using P = KlarintoPalette;
    switch (status) {
    case DictationStatus::idle:
    case DictationStatus::completed:
        return {P::link(), P::aiAccent()};
    case DictationStatus::listening:
        return {P::positive(), P::link()};
    case DictationStatus::processing:
        return {P::aiAccent(), P::positive()};
    case DictationStatus::error:
        return {P::danger(), P::warning()};
    }
    return {P::link(), P::aiAccent()};
}
} // namespace

QColor primaryColor(const ListeningOverlayInputs &inputs)
{
    if (inputs.notice) return KlarintoPalette::aiAccent();
    // Only the first colour has this case; secondaryColor keeps that of the status. A capture
    // starting from idle gives link with aiAccent, one starting during processing gives link with
    // positive. Once the status is listening, its own pair applies even if the start flag is still
    // set.
    if (inputs.isStartingCapture && inputs.status != DictationStatus::listening) return KlarintoPalette::link();
    return statusColors(inputs.status).first;
}

QColor secondaryColor(const ListeningOverlayInputs &inputs)
{
    if (inputs.notice) return KlarintoPalette::positive();
    return statusColors(inputs.status).second;
}

QString noticeBadge(const ListeningOverlayInputs &inputs)
{
    if (!inputs.notice) return {};
    return *inputs.notice == ListeningOverlayNotice::startingSpeechRecognition
               ? QStringLiteral("Model lokaal starten · geen download")
               : QStringLiteral("Eenmalige installatie bezig · even geduld");
}

QString processingBadge(const ListeningOverlayInputs &inputs)
{
    if (inputs.notice || inputs.status != DictationStatus::processing) return {};
    return inputs.isStartingCapture ? QStringLiteral("Lokale AI voorbereiden") : QStringLiteral("Lokaal verwerken");
}

QString handsFreeBadge(const ListeningOverlayInputs &inputs)
{
    if (inputs.status != DictationStatus::listening || !inputs.isHandsFreeListening) return {};
    return QStringLiteral("Handsfree · %1 stopt")
        .arg(ShortcutTexts{inputs.scheme, inputs.holdKeyLabel, inputs.togglesOnly}.handsFreeShortcut());
}

QString problemBadge(const ListeningOverlayInputs &inputs)
{
    if (inputs.notice || inputs.status != DictationStatus::error) return {};
    // The bare problem, without the prefix stateText adds; it is empty when the controller gave no
    // text, even though the status is error.
    return inputs.problem;
}

} // namespace ListeningOverlay

void ListeningGlowModel::setInputs(const ListeningOverlayInputs &inputs)
{
    // Equal snapshots stop here, so several controller signals for one change cause one redraw. A
    // new field in the inputs must take part in their comparison, or a change in it alone would
    // never reach the view.
    if (inputs == m_inputs) return;
    m_inputs = inputs;
    Q_EMIT changed();
}

void ListeningGlowModel::announce(const QString &text)
{
    // Unlike setInputs this emits even when the text is the same as before, so a repeated message
    // is announced again.
    m_announcement = text;
    Q_EMIT announced();
}

double ListeningGlowModel::level() const
{
    // Capped at the top only: 1.3 becomes 1.0. In any other status the level is 0, whatever the
    // last measured value was.
    return m_inputs.status == DictationStatus::listening ? std::min(m_inputs.audioLevel, 1.0) : 0.0;
}

QScreen *screenUnderPointer()
{
    // No screen is found when the pointer lies in a gap between monitors. The primary screen can
    // be null as well, when no screen is connected, so callers test the result.
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
    return QGuiApplication::primaryScreen();
}

ListeningOverlayController::ListeningOverlayController(QQmlEngine &engine, Clock &clock,
                                                       std::function<bool()> composites, QObject *parent)
    : QObject(parent), m_clock(clock), m_composites(std::move(composites))
{
    m_window = new QQuickView(&engine, nullptr);
    // A tool window without a frame that never takes the keyboard and lets clicks through.
    m_window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                       Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint);
    m_window->setColor(Qt::transparent);
    m_window->setResizeMode(QQuickView::SizeRootObjectToView);
    m_window->resize(300, 210);
    // Has to come before setSource, which creates the root object and gives it these properties.
    // QML receives a plain pointer to m_model, so the window must not outlive this controller.
    m_window->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&m_model)}});
    m_window->setSource(QUrl(QStringLiteral("qrc:/Klarinto/ListeningGlowView.qml")));
    // The plate grows with the badges; the window's cut follows it.
    if (QQuickItem *root = m_window->rootObject()) {
        if (auto *backdrop = root->findChild<QQuickItem *>(QStringLiteral("backdrop"))) {
            for (auto signal :
                 {&QQuickItem::xChanged, &QQuickItem::yChanged, &QQuickItem::widthChanged, &QQuickItem::heightChanged})
                connect(backdrop, signal, this, &ListeningOverlayController::updateMask);
        }
    }
}

ListeningOverlayController::~ListeningOverlayController()
{
    m_hideTask.cancel();
    // The window was made without a parent, so it is deleted here by hand, while m_model, which
    // its QML refers to, still exists.
    delete m_window.data();
}

void ListeningOverlayController::updatePresentation(const ListeningOverlayInputs &inputs)
{
    // First, so that a window about to appear already draws the new state. It also means that the
    // idle state is what shows during the wait before hiding.
    m_model.setInputs(inputs);
    if (ListeningOverlay::wanted(inputs)) {
        m_hideTask.cancel();
        showWindow();
        announce(inputs);
        return;
    }
    if (!m_window || !m_window->isVisible()) return;
    // Every emission that does not want the overlay restarts the wait from that moment.
    m_hideTask.start([this, self = QPointer(this)](CancelToken token) -> QCoro::Task<void> {
        // The controller may be gone once the sleep ends, so self is tested before any member is
        // touched. A cancelled sleep leaves the window up, because a newer state wanted it or a
        // new wait has begun.
        const bool slept = co_await m_clock.sleep(hideDelay, token);
        if (!slept || !self || token.isCancelled()) co_return;
        if (m_window) m_window->hide();
    });
}

void ListeningOverlayController::showWindow()
{
    // Without XWayland the program is a Wayland client, whose window can neither be placed nor
    // kept from taking the keyboard: no overlay then (the dashboard says so once).
    if (!m_window || QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return;
    if (QScreen *screen = screenUnderPointer()) {
        const QRect area = screen->availableGeometry();
        // The window is centred and stands on the lower edge of the area free of panels.
        // QRect::bottom is top + height - 1, hence the + 1: an area of 1920 × 1040 at 0,0 with a
        // window of 300 × 210 gives x = 959 - 150 = 809 and y = 1039 + 1 - 210 = 830.
        m_window->setScreen(screen);
        m_window->setPosition(area.center().x() - m_window->width() / 2, area.bottom() + 1 - m_window->height());
    }
    // Asked again at each showing, so compositing switched on or off takes effect the next time.
    // Without a callback the desktop counts as compositing. updateMask reads m_opaque and
    // therefore follows it.
    m_opaque = m_composites && !m_composites();
    if (QQuickItem *root = m_window->rootObject()) root->setProperty("opaqueBackdrop", m_opaque);
    updateMask();
    m_window->show();
}

void ListeningOverlayController::updateMask()
{
    QQuickItem *root = m_window ? m_window->rootObject() : nullptr;
    auto *backdrop = root ? root->findChild<QQuickItem *>(QStringLiteral("backdrop")) : nullptr;
    // What the cut keeps of the window beyond the plate's own pixels shows the plate's white, not
    // see-through black.
    m_window->setColor(m_opaque && backdrop ? QColor(Qt::white) : QColor(Qt::transparent));
    if (!m_opaque || !backdrop) {
        // An empty region removes the mask, which also undoes a cut left from an earlier showing
        // without compositing.
        m_window->setMask(QRegion());
        return;
    }
    // Scene coordinates are those of the window, which is what setMask expects. The rounded
    // outline becomes a polygon of whole pixels, as a mask cannot hold partly covered ones.
    const QRectF box = backdrop->mapRectToScene(QRectF(0, 0, backdrop->width(), backdrop->height()));
    const qreal radius = backdrop->property("radius").toReal();
    QPainterPath plate;
    plate.addRoundedRect(box, radius, radius);
    m_window->setMask(QRegion(plate.toFillPolygon().toPolygon()));
}

void ListeningOverlayController::announce(const ListeningOverlayInputs &inputs)
{
    // Status and notice can stay the same while a starting capture changes the text, so a start is
    // announced at every call. Audio levels do not come through here, so they cause no speech.
    if (m_lastAnnouncedStatus == inputs.status && m_lastAnnouncedNotice == inputs.notice && !inputs.isStartingCapture)
        return;
    m_lastAnnouncedStatus = inputs.status;
    m_lastAnnouncedNotice = inputs.notice;
    m_model.announce(ListeningOverlay::stateText(inputs, false));
}

ListeningOverlayInputs readListeningOverlayInputs(const DictationController &controller, const QString &holdKeyLabel)
{
    // A complete snapshot each time, whichever signal asked for it, so that setInputs can compare
    // like with like. The session and permission behind togglesOnly are read afresh at each call.
    ListeningOverlayInputs inputs;
    inputs.status = controller.status();
    inputs.isStartingCapture = controller.isStartingCapture();
    inputs.notice = controller.listeningOverlayNotice();
    inputs.isHandsFreeListening = controller.isHandsFreeListening();
    inputs.scheme = controller.dictationShortcutScheme();
    inputs.holdKeyLabel = holdKeyLabel;
    const PermissionManager &permissions = controller.permissionManager();
    inputs.togglesOnly = ShortcutTexts::togglesOnlyIn(permissions.desktopSession(), permissions.listenEventTrusted());
    inputs.audioLevel = controller.audioLevel();
    inputs.problem = controller.lastError();
    inputs.problemIsRefusal = controller.lastErrorIsRefusal();
    return inputs;
}

void bindListeningOverlay(ListeningOverlayController &overlay, DictationController &controller, QString holdKeyLabel)
{
    const QPointer<ListeningOverlayController> target(&overlay);
    // The lambdas hold controller by reference, which works because it is also the sender: its
    // connections end with it. The overlay as context ends them from the other side. The label is
    // a copy, fixed at the time of binding.
    const auto decide = [target, &controller, holdKeyLabel] {
        if (target) target->updatePresentation(readListeningOverlayInputs(controller, holdKeyLabel));
    };
    // Status, capture start and notice decide; the others only redraw the glow.
    for (auto signal : {&DictationController::statusChanged, &DictationController::isStartingCaptureChanged,
                        &DictationController::listeningOverlayNoticeChanged})
        QObject::connect(&controller, signal, &overlay, decide);
    // Goes straight to the model and past updatePresentation: a stream of audio levels would
    // otherwise restart the hide wait and place the window again each time.
    const auto redraw = [target, &controller, holdKeyLabel] {
        if (target) target->model().setInputs(readListeningOverlayInputs(controller, holdKeyLabel));
    };
    for (auto signal : {&DictationController::audioLevelChanged, &DictationController::isHandsFreeListeningChanged,
                        &DictationController::dictationShortcutSchemeChanged, &DictationController::lastErrorChanged})
        QObject::connect(&controller, signal, &overlay, redraw);
    // Signals tell only of later changes, so the state that already holds is applied once here.
    decide();
}

} // namespace klarinto
