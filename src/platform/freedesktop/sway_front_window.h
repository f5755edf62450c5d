#pragma once

// The window in front as sway sees it, over its IPC socket ($SWAYSOCK): the focused node of the
// tree at start, then each window focus event; activation by a "[pid=…] focus" command. Main
// thread, never waiting on the socket; the answers are read from any.

#include "platform/freedesktop/front_window_source.h"

#include <QByteArray>
#include <QHash>
#include <QLocalSocket>
#include <QObject>

#include <atomic>
#include <mutex>

namespace klarinto {

class SwayFrontWindow final : public QObject, public FrontWindowSource
{
    Q_OBJECT

public:
    explicit SwayFrontWindow(const QString &socketPath);
    ~SwayFrontWindow() override;

    std::optional<qint64> frontProcessIdentifier() override;
    std::optional<QString> applicationId(qint64 processIdentifier) override;
    bool activate(qint64 processIdentifier) override;

private:
    void send(quint32 type, const QByteArray &payload);
    void readMessages();
    void takeWindow(const class QJsonObject &window);

    QLocalSocket m_socket;
    QByteArray m_buffer;
    std::atomic<qint64> m_front{0};
    std::mutex m_idsMutex;
    QHash<qint64, QString> m_ids; // under m_idsMutex
};

} // namespace klarinto
