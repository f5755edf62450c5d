/*
 * Ties a sheet's lifetime to one boolean property of a QML item. Setting the flag builds the sheet
 * through a SheetPresenter that is made on first use and then kept; clearing it dismisses the
 * sheet. Dismissals from the sheet's side come back through presenterDismissed, which clears the
 * flag and tells the view. m_presented and m_presenting together separate those from dismissals
 * this item caused itself.
 */
#include "ui/term_correction_sheet_host.h"

#include "dictation/dictation_controller.h"
#include "ui/sheet_presenter.h"
#include "ui/term_correction_sheet.h"

#include <QQmlEngine>

namespace klarinto {

TermCorrectionSheetHost::TermCorrectionSheetHost(QQuickItem *parent) : QQuickItem(parent) {}

TermCorrectionSheetHost::~TermCorrectionSheetHost()
{
    // The sheet goes with the view that presented it; its dismissal reaches nobody then.
    if (m_presenter) {
        // Disconnecting has to come first, or dismiss would call back into this half-destroyed
        // item.
        m_presenter->disconnect(this);
        m_presenter->dismiss();
    }
}

void TermCorrectionSheetHost::setController(QObject *controller)
{
    // The controller is read when a sheet is presented, so a sheet already open stays on the
    // earlier one.
    if (controller == m_controller) return;
    m_controller = controller;
    Q_EMIT controllerChanged();
}

void TermCorrectionSheetHost::setPresented(bool presented)
{
    if (presented == m_presented) return;
    m_presented = presented;
    // While QML is still setting the initial properties, the controller may not be assigned yet;
    // the flag is only stored, and componentComplete acts on it.
    if (!isComponentComplete()) return;
    if (presented) {
        present();
    } else if (m_presenter && m_presenter->isPresented()) {
        // m_presented is already false here, so presenterDismissed returns early and the view gets
        // no dismissed signal for a change it made itself.
        m_presenter->dismiss();
    }
    Q_EMIT presentedChanged();
}

QQuickItem *TermCorrectionSheetHost::sheet() const
{
    return m_presenter ? m_presenter->sheet() : nullptr;
}

void TermCorrectionSheetHost::componentComplete()
{
    QQuickItem::componentComplete();
    if (m_presented) {
        present();
        Q_EMIT presentedChanged();
    }
}

void TermCorrectionSheetHost::present()
{
    QQmlEngine *engine = qmlEngine(this);
    if (!engine) return;
    if (!m_presenter) {
        m_presenter = std::make_unique<SheetPresenter>(*engine);
        connect(m_presenter.get(), &SheetPresenter::dismissed, this, &TermCorrectionSheetHost::presenterDismissed);
    }
    // A presentation replacing an earlier one dismisses that one first; that is no dismissal of ours.
    m_presenting = true;
    if (auto *controller = qobject_cast<DictationController *>(m_controller)) {
        presentTermCorrectionSheet(*m_presenter, window(), *controller);
    } else {
        // A missing controller, or an object of another type, gives a model without actions or
        // transcript, so its apply methods do nothing.
        auto *sheet = new TermCorrectionSheetModel();
        if (m_presenter->present(window(), QUrl(QStringLiteral("qrc:/Klarinto/TermCorrectionSheet.qml")),
                                 {{QStringLiteral("model"), QVariant::fromValue(sheet)}},
                                 QStringLiteral("Herstel een verkeerd woord")))
            sheet->setParent(m_presenter->sheet());
        else
            delete sheet;
    }
    m_presenting = false;
    if (!m_presenter->isPresented()) {
        // Nothing could be shown: the flag must not stay set with no sheet to clear it.
        m_presented = false;
        // Only dismissed is emitted here, because both callers emit presentedChanged after this
        // method returns.
        Q_EMIT dismissed();
    }
}

void TermCorrectionSheetHost::presenterDismissed()
{
    if (m_presenting || !m_presented) return;
    m_presented = false;
    Q_EMIT presentedChanged();
    Q_EMIT dismissed();
}

} // namespace klarinto
