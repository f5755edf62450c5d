#pragma once

#include "dictation/dictation_shortcut_scheme.h"
#include "dictation/dictation_status.h"
#include "dictation/dictation_values.h"
#include "foundation/cancel_token.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QQmlEngine;
#include <QQuickView>
class QScreen;

namespace klarinto {

class Clock;
class DictationController;

// What the overlay shows at one moment.
struct ListeningOverlayInputs {
    DictationStatus status = DictationStatus::idle;
    bool isStartingCapture = false;
    std::optional<ListeningOverlayNotice> notice;
    bool isHandsFreeListening = false;
    DictationShortcutScheme scheme = DictationShortcutScheme::function;
    QString holdKeyLabel;
    // The session hears only the hands-free toggle (ShortcutTexts::togglesOnly).
    bool togglesOnly = false;
    double audioLevel = 0;
    // Why the dictation ended in an error (nothing was inserted); empty otherwise.
    QString problem;
    bool problemIsRefusal = false; // a password field turned away on purpose: no action needed

    bool operator==(const ListeningOverlayInputs &) const = default;
};

namespace ListeningOverlay {
// Whether the overlay is wanted on screen: a notice, a starting capture or any status but idle.
bool wanted(const ListeningOverlayInputs &inputs);
// The spoken state text; `forLabel` adds the hands-free row that announcements never use.
QString stateText(const ListeningOverlayInputs &inputs, bool forLabel);
QColor primaryColor(const ListeningOverlayInputs &inputs);
QColor secondaryColor(const ListeningOverlayInputs &inputs);
// Badge texts; empty when the badge is not shown.
QString noticeBadge(const ListeningOverlayInputs &inputs);
QString processingBadge(const ListeningOverlayInputs &inputs);
QString handsFreeBadge(const ListeningOverlayInputs &inputs);
// The reason of an error, so that a failure is never taken for an inserted text.
QString problemBadge(const ListeningOverlayInputs &inputs);
} // namespace ListeningOverlay

// The glow view's published values.
class ListeningGlowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay controller")
    Q_PROPERTY(klarinto::dictation_status::DictationStatus status READ status NOTIFY changed)
    Q_PROPERTY(bool presented READ presented NOTIFY changed)
    Q_PROPERTY(double level READ level NOTIFY changed)
    Q_PROPERTY(QColor primaryColor READ primaryColor NOTIFY changed)
    Q_PROPERTY(QColor secondaryColor READ secondaryColor NOTIFY changed)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY changed)
    Q_PROPERTY(QString noticeBadge READ noticeBadge NOTIFY changed)
    Q_PROPERTY(QString processingBadge READ processingBadge NOTIFY changed)
    Q_PROPERTY(QString handsFreeBadge READ handsFreeBadge NOTIFY changed)
    // The last announcement; `announced` fires for each one, also when it repeats the text.
    Q_PROPERTY(QString announcement READ announcement NOTIFY announced)
    Q_PROPERTY(QString problemBadge READ problemBadge NOTIFY changed)
public:
    using QObject::QObject;
    const ListeningOverlayInputs &inputs() const { return m_inputs; }
    void setInputs(const ListeningOverlayInputs &inputs);

    DictationStatus status() const { return m_inputs.status; }
    // The glow grows in while anything is going on and shrinks away when it is idle again.
    bool presented() const { return ListeningOverlay::wanted(m_inputs); }
    // The live level, capped at 1, and only while listening.
    double level() const;
    QColor primaryColor() const { return ListeningOverlay::primaryColor(m_inputs); }
    QColor secondaryColor() const { return ListeningOverlay::secondaryColor(m_inputs); }
    QString accessibleLabel() const { return ListeningOverlay::stateText(m_inputs, true); }
    QString noticeBadge() const { return ListeningOverlay::noticeBadge(m_inputs); }
    QString processingBadge() const { return ListeningOverlay::processingBadge(m_inputs); }
    QString handsFreeBadge() const { return ListeningOverlay::handsFreeBadge(m_inputs); }
    QString announcement() const { return m_announcement; }
    void announce(const QString &text);
    QString problemBadge() const { return ListeningOverlay::problemBadge(m_inputs); }

Q_SIGNALS:
    void changed();
    void announced();

private:
    ListeningOverlayInputs m_inputs;
    QString m_announcement;
};

// Shows the glow at the bottom centre of the screen under the pointer while dictation runs and
// hides it 0.28 seconds after it is no longer wanted. The window never takes focus: the
// program in front keeps typing.
class ListeningOverlayController : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds hideDelay{280};

    // `composites` says at each showing whether the desktop draws see-through windows; without a
    // compositor the glow sits on a flat plate that fits the window, and the window is cut to it.
    ListeningOverlayController(QQmlEngine &engine, Clock &clock, std::function<bool()> composites = {},
                               QObject *parent = nullptr);
    ~ListeningOverlayController() override;

    ListeningGlowModel &model() { return m_model; }
    QQuickView *window() const { return m_window; }

    // One emission of the controller's state; a change of state is announced through the glow
    // model, never the same state twice.
    void updatePresentation(const ListeningOverlayInputs &inputs);

private:
    void showWindow();
    void updateMask();
    void announce(const ListeningOverlayInputs &inputs);

    Clock &m_clock;
    std::function<bool()> m_composites;
    bool m_opaque = false;
    ListeningGlowModel m_model;
    QPointer<QQuickView> m_window;
    TaskSlot m_hideTask;
    std::optional<DictationStatus> m_lastAnnouncedStatus;
    std::optional<ListeningOverlayNotice> m_lastAnnouncedNotice;
};

ListeningOverlayInputs readListeningOverlayInputs(const DictationController &controller, const QString &holdKeyLabel);
void bindListeningOverlay(ListeningOverlayController &overlay, DictationController &controller, QString holdKeyLabel);

// The screen that holds the pointer, else the primary screen (may be null).
QScreen *screenUnderPointer();

} // namespace klarinto
