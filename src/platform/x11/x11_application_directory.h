#pragma once

// Running applications from /proc and the window manager's EWMH properties.

#include "platform/application_directory.h"

#include <memory>

namespace klarinto {

class X11Connection;

class X11ApplicationDirectory : public ApplicationDirectory
{
public:
    // Connects to the X server where X11 reaches the windows the user works in, or where asked to
    // (XWayland, for its own clients in a Wayland session).
    explicit X11ApplicationDirectory(bool connect = false);
    ~X11ApplicationDirectory() override;

    qint64 ownProcessIdentifier() override;
    std::optional<RunningApplication> application(qint64 processIdentifier) override;
    std::optional<qint64> frontmostProcessIdentifier() override;
    bool activate(qint64 processIdentifier) override;
    QStringList filesBesideExecutable(const RunningApplication &application, const QStringList &candidates) override;

private:
    std::unique_ptr<X11Connection> m_x;
};

// Reads the start time (field 22 of /proc/PID/stat) of a process; absent when it is gone.
std::optional<quint64> processStartTime(qint64 processIdentifier);

} // namespace klarinto
