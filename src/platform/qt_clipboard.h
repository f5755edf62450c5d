#pragma once

// The clipboard port on QClipboard (main thread), with a change count counted from the X
// server's XFixes selection-owner notifications on a connection of its own.

#include "platform/clipboard.h"

#include <QMimeData>
#include <QWindow>

#include <atomic>
#include <memory>

namespace klarinto {

class X11Connection;

class QtClipboard : public ClipboardPort {
public:
    QtClipboard();
    ~QtClipboard() override;

    quint64 changeCount() override;
    QList<ClipboardRepresentation> representations() override;
    void prepareToWrite() override;
    bool write(const QList<ClipboardRepresentation> &representations) override;
    bool writeTransientText(const QString &text) override;
    int dataRequestCount() override;
    std::optional<QString> text() override;
    std::optional<QString> primarySelectionText(qint64 ownerProcessIdentifier) override;

private:
    bool take(QMimeData *data);

    std::unique_ptr<X11Connection> m_x;
    std::unique_ptr<QWindow> m_timeWindow; // a hidden window of Qt's, to hand it fresh server time
    uint8_t m_xfixesFirstEvent = 0;
    bool m_tracking = false;
    quint64 m_changes = 0;
    std::shared_ptr<std::atomic<int>> m_requests = std::make_shared<std::atomic<int>>(0);
};

} // namespace klarinto
