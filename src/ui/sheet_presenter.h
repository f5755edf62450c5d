#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <QQuickItem>
#include <QQuickWindow>

class QQmlEngine;

namespace klarinto {

// Shows one sheet over a host window: inside the host, over a dimmed backdrop, when the host is
// wide enough for it, else in a transient window of its own above the host (the 320-point
// menu-bar panel cannot hold a 520-point sheet). The sheet's root item sets its own size, may
// declare a property narrowestWidth (it then shrinks to fit a narrower host, down to that width)
// and a signal dismissRequested(), which ends the presentation, as Escape does. Either way the
// keyboard is the sheet's while it shows and goes back to where it was when it ends
// (SheetBackdrop.qml, the same KlarintoSheetScope that every sheet and dialog of the views uses).
class SheetPresenter : public QObject
{
    Q_OBJECT
public:
    // Room kept free on each side of a sheet shown inside its host.
    static constexpr int hostMargin = 24;

    explicit SheetPresenter(QQmlEngine &engine, QObject *parent = nullptr);
    ~SheetPresenter() override;

    // Ends any earlier presentation first. Returns false (showing nothing) when the view cannot
    // be built; without a host the sheet gets a window of its own.
    bool present(QQuickWindow *host, const QUrl &view, const QVariantMap &properties, const QString &title = {});

public Q_SLOTS:
    void dismiss();

public:
    bool isPresented() const { return !m_sheet.isNull(); }
    QQuickItem *sheet() const { return m_sheet; }
    // The sheet's own window while it has one.
    QQuickWindow *sheetWindow() const { return m_window; }

Q_SIGNALS:
    void dismissed();

private:
    QQmlEngine &m_engine;
    QPointer<QQuickItem> m_sheet;
    QPointer<QQuickItem> m_backdrop;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickWindow> m_host;
};

} // namespace klarinto
