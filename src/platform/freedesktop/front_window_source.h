#pragma once

// In a Wayland session X11 sees only XWayland's windows; these sources tell which program a
// native window in front belongs to. Each answers at once from what it last heard, on any
// thread, and never waits on a bus or a compositor; activation is asked on the main thread.

#include <QString>

#include <optional>

namespace klarinto {

class FrontWindowSource
{
public:
    virtual ~FrontWindowSource() = default;
    // The process of the window in front; absent when this source cannot tell.
    virtual std::optional<qint64> frontProcessIdentifier() = 0;
    // The application id the compositor gives the process's windows, where this source knows it.
    virtual std::optional<QString> applicationId(qint64) { return std::nullopt; }
    // Asks the compositor to bring the process's window to the front. True when the request went out.
    virtual bool activate(qint64) { return false; }
};

} // namespace klarinto
