#include "ui/sheet_presenter.h"

#include "ui/design_tokens.h"

#include <QGuiApplication>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QtMath>

#include <algorithm>

namespace klarinto {

namespace {

QQuickItem *create(QQmlEngine &engine, const QUrl &url, const QVariantMap &properties)
{
    QQmlComponent component(&engine, url);
    QObject *object = component.createWithInitialProperties(properties);
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        for (const auto &error : component.errors()) qWarning("Klarinto: %s", qPrintable(error.toString()));
        delete object;
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    return item;
}

// Centred over the host a little below its top, as a sheet drops from its window's title, and
// kept on the host's screen.
QPoint sheetWindowPosition(QQuickWindow *host, QSize size)
{
    QScreen *screen = host ? host->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    QPoint position = host ? QPoint(host->x() + (host->width() - size.width()) / 2, host->y() + 28)
                           : area.center() - QPoint(size.width() / 2, size.height() / 2);
    position.setX(std::clamp(position.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    position.setY(std::clamp(position.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    return position;
}

} // namespace

SheetPresenter::SheetPresenter(QQmlEngine &engine, QObject *parent) : QObject(parent), m_engine(engine) {}

SheetPresenter::~SheetPresenter()
{
    delete m_backdrop.data();
    delete m_window.data();
    delete m_sheet.data();
}

bool SheetPresenter::present(QQuickWindow *host, const QUrl &view, const QVariantMap &properties, const QString &title)
{
    dismiss();
    // What held the keyboard before: it gets it back when the sheet goes.
    QQuickItem *opener = host ? host->activeFocusItem() : nullptr;
    QQuickItem *sheet = create(m_engine, view, properties);
    if (!sheet) return false;
    QQuickItem *backdrop = create(m_engine, QUrl(QStringLiteral("qrc:/Klarinto/SheetBackdrop.qml")), {});
    if (!backdrop) {
        delete sheet;
        return false;
    }
    m_sheet = sheet;
    m_backdrop = backdrop;
    m_host = host;
    const QMetaMethod dismissSlot = metaObject()->method(metaObject()->indexOfMethod("dismiss()"));
    for (QObject *source : {static_cast<QObject *>(sheet), static_cast<QObject *>(backdrop)}) {
        const char *signal = source == sheet ? "dismissRequested()" : "escapePressed()";
        const int index = source->metaObject()->indexOfSignal(signal);
        if (index >= 0) connect(source, source->metaObject()->method(index), this, dismissSlot, Qt::QueuedConnection);
    }

    // A sheet may declare how narrow it still reads well: a host narrower than the sheet's own
    // width but at least that wide shows it inside, as narrow as the host leaves room for.
    const QVariant narrowest = sheet->property("narrowestWidth");
    const qreal width =
        narrowest.isValid() ? std::min(narrowest.toReal(), sheet->implicitWidth()) : sheet->implicitWidth();
    if (host && host->width() >= width + 2 * hostMargin) {
        backdrop->setParentItem(host->contentItem());
        backdrop->setProperty("sheet", QVariant::fromValue(sheet));
        backdrop->setProperty("opener", QVariant::fromValue(opener));
        backdrop->setProperty("shown", true);
        return true;
    }

    auto *window = new QQuickWindow();
    m_window = window;
    window->setTitle(title);
    window->setColor(KlarintoPalette::canvas());
    window->setFlags(Qt::Dialog);
    if (host) {
        window->setTransientParent(host);
        window->setModality(Qt::WindowModal);
    }
    backdrop->setProperty("dimmed", false);
    backdrop->setParentItem(window->contentItem());
    backdrop->setProperty("sheet", QVariant::fromValue(sheet));
    const auto fit = [window, sheet] {
        const QSize size(qCeil(sheet->implicitWidth()), qCeil(sheet->implicitHeight()));
        window->resize(size);
        window->setMinimumSize(size);
    };
    fit();
    connect(sheet, &QQuickItem::implicitHeightChanged, window, fit);
    connect(sheet, &QQuickItem::implicitWidthChanged, window, fit);
    window->setPosition(sheetWindowPosition(host, window->size()));
    // Closing the window by its frame is a dismissal like any other.
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (!visible && window == m_window) dismiss();
    });
    window->show();
    window->requestActivate();
    backdrop->setProperty("opener", QVariant::fromValue(opener));
    backdrop->setProperty("shown", true);
    return true;
}

void SheetPresenter::dismiss()
{
    if (!m_sheet && !m_window && !m_backdrop) return;
    QPointer<QQuickItem> sheet = m_sheet;
    QPointer<QQuickItem> backdrop = m_backdrop;
    QPointer<QQuickWindow> window = m_window;
    QPointer<QQuickWindow> host = m_host;
    m_sheet.clear();
    m_backdrop.clear();
    m_window.clear();
    m_host.clear();
    // The keyboard goes back to where it was while the sheet is still there to give it.
    if (backdrop) backdrop->setProperty("shown", false);
    if (window) {
        window->hide();
        if (host && host->isVisible()) host->requestActivate();
    }
    // The sheet may be the one calling: it goes once its handler has returned.
    if (sheet) sheet->deleteLater();
    if (backdrop) backdrop->deleteLater();
    if (window) window->deleteLater();
    Q_EMIT dismissed();
}

} // namespace klarinto
