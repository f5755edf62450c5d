#pragma once

// The window in front as sway sees it, over its IPC socket ($SWAYSOCK): the focused node of the
// tree at start and again whenever a window closes or the workspace changes (none, when the
// focus is on an empty workspace), in between each window focus event; activation by a
// "[pid=…] focus" command. Main thread, never waiting on the socket; the answers are read from any.

#include "platform/freedesktop/front_window_source.h"

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>

namespace klarinto {

class SwayFrontWindow final : public QObject, public HeardFrontWindow
{
    Q_OBJECT

public:
    explicit SwayFrontWindow(const QString &socketPath);
    ~SwayFrontWindow() override;

    bool activate(qint64 processIdentifier) override;

private:
    void send(quint32 type, const QByteArray &payload);
    void readMessages();
    void takeWindow(const class QJsonObject &window);

    QLocalSocket m_socket;
    QByteArray m_buffer;
};

} // namespace klarinto
