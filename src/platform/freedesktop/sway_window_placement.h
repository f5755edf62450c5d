#pragma once

// A Wayland window cannot place itself; under sway a floating window of ours is moved over its IPC
// socket ($SWAYSOCK) instead: next to the bar, at its right end where swaybar keeps the tray. Main
// thread, never waiting on the socket; a window sway does not show yet is looked for again a few
// times, then left where sway put it.

#include <QByteArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTimer>

namespace klarinto {

// Where a panel of `size` goes on an output of which the bar leaves `workspace` free: in the free
// area's corner at the bar's right end, `gap` away from the bar and the edge; at the top right when
// there is no bar.
QPoint swayPanelPosition(QSize size, QRect output, QRect workspace, int gap = 4);

class SwayWindowPlacement final : public QObject
{
    Q_OBJECT

public:
    explicit SwayWindowPlacement(const QString &socketPath, QObject *parent = nullptr);
    ~SwayWindowPlacement() override;

    // Moves this process's newest floating window titled `title` next to the bar of the output
    // that has the focus.
    void placeNearBar(const QString &title, QSize size);

private:
    void send(quint32 type, const QByteArray &payload);
    void ask();
    void readMessages();
    void take(quint32 type, const QJsonObject &body, const QByteArray &raw);

    QLocalSocket m_socket;
    QString m_socketPath;
    QByteArray m_buffer;
    QTimer m_retry;
    QString m_title;
    QSize m_size;
    int m_attemptsLeft = 0;
    QRect m_output;
    QRect m_workspace;
};

} // namespace klarinto
