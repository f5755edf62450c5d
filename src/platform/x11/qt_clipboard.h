#pragma once

// The clipboard port on QClipboard (main thread), with a change count counted from the X
// server's XFixes selection-owner notifications on a connection of its own. Reads of the
// clipboard go through a selection reader of ours on a worker thread: Qt's must run on the main
// thread and waits for each format apart. The primary selection is read the same way.

#include "platform/clipboard.h"
#include "platform/x11/x11_selection_reader.h"

#include <QAbstractNativeEventFilter>
#include <QMimeData>
#include <QWindow>

#include <atomic>
#include <memory>

namespace klarinto {

class X11Connection;

class QtClipboard : public ClipboardPort
{
public:
    QtClipboard();
    ~QtClipboard() override;

    quint64 changeCount() override;
    QCoro::Task<std::optional<QList<ClipboardRepresentation>>> snapshot(std::chrono::milliseconds deadline) override;
    void prepareToWrite() override;
    bool isPrepared() override;
    bool write(const QList<ClipboardRepresentation> &representations) override;
    bool writeTransientText(const QString &text) override;
    int dataRequestCount() override;
    QCoro::Task<SelectionTextRead> primarySelectionText(qint64 ownerProcessIdentifier,
                                                        std::chrono::milliseconds deadline) override;
    quint64 primaryChangeCount() override;
    QCoro::Task<SelectionTextRead> primaryText(std::chrono::milliseconds deadline) override;
    bool writeTransientPrimaryText(const QString &text) override;
    bool restorePrimaryText(const std::optional<QString> &text) override;

private:
    bool take(QMimeData *data, bool primary = false);
    bool ownedByProcess(qint64 pid);
    void readOwnerChanges();

    // Sees Qt take in the property changes that carry fresh server time to it.
    class TimeArrivals : public QAbstractNativeEventFilter
    {
    public:
        bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
        quint32 window = 0;
        quint32 property = 0;
        quint64 seen = 0;
    };

    std::unique_ptr<X11Connection> m_x;
    std::unique_ptr<QWindow> m_timeWindow; // a hidden window of Qt's, to hand it fresh server time
    TimeArrivals m_timeArrivals;
    quint64 m_timeRequests = 0;
    uint8_t m_xfixesFirstEvent = 0;
    bool m_tracking = false;
    quint64 m_changes = 0;
    quint64 m_primaryChanges = 0;
    quint32 m_primaryAtom = 1; // XCB_ATOM_PRIMARY
    std::shared_ptr<std::atomic<int>> m_requests = std::make_shared<std::atomic<int>>(0);
    X11SelectionReader m_reader;
    X11SelectionReader m_primaryReader{QByteArrayLiteral("PRIMARY")};
};

} // namespace klarinto
