#pragma once

// The window in front as KWin itself sees it, for programs that are not on the accessibility bus.
// A small KWin script, loaded over D-Bus, reports each activated window's process and desktop
// file to this object; a one-shot script activates a process's window. The scripts hold nothing
// but our own bus name and a process identifier, and are written to a folder of the user's own
// runtime directory that only the user can read. Main thread; the answers are read from any.

#include "platform/freedesktop/front_window_source.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>

namespace klarinto {

class KWinFrontWindow final : public QObject, public HeardFrontWindow, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "nl.klarinto.KWinFrontWindow")

public:
    // `runtimeFolder`: where the scripts are written (created for the user alone).
    explicit KWinFrontWindow(const QString &runtimeFolder, QDBusConnection bus = QDBusConnection::sessionBus());
    ~KWinFrontWindow() override;

    bool activate(qint64 processIdentifier) override;

    // Whether KWin runs the reporting script (it reported a window at least once).
    bool isReporting() const { return m_reporting; }

public Q_SLOTS:
    // Called by our script inside KWin; calls from anyone else are ignored.
    Q_SCRIPTABLE void windowActivated(const QString &processIdentifier, const QString &desktopFileName);

private:
    bool writeScript(const QString &fileName, const QByteArray &source, QString *path) const;
    void runScript(const QString &path, const QString &pluginName);

    QDBusConnection m_bus;
    QString m_folder;
    QString m_kwin; // KWin's unique bus name, from its answer to our loading the script
    std::atomic<bool> m_reporting{false};
};

} // namespace klarinto
