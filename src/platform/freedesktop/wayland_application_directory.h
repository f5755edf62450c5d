#pragma once

// Running applications in a Wayland session. XWayland answers for its own clients (our windows,
// X11 programs): its active window is set only while one of them has the focus (KWin sets it to
// 0, mutter removes it when a native window takes it). For a native window in front the sources
// answer, the compositor's own first (it sees every window), then the accessibility bus.

#include "platform/application_directory.h"
#include "platform/freedesktop/front_window_source.h"

#include <memory>
#include <vector>

namespace klarinto {

class WaylandApplicationDirectory : public ApplicationDirectory
{
public:
    WaylandApplicationDirectory(std::unique_ptr<ApplicationDirectory> xwayland,
                                std::vector<std::unique_ptr<FrontWindowSource>> sources);
    ~WaylandApplicationDirectory() override;

    qint64 ownProcessIdentifier() override;
    std::optional<RunningApplication> application(qint64 processIdentifier) override;
    std::optional<qint64> frontmostProcessIdentifier() override;
    bool activate(qint64 processIdentifier) override;
    QStringList filesBesideExecutable(const RunningApplication &application, const QStringList &candidates) override;

private:
    std::unique_ptr<ApplicationDirectory> m_xwayland;
    std::vector<std::unique_ptr<FrontWindowSource>> m_sources;
};

} // namespace klarinto
