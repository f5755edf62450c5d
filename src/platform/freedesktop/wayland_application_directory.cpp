/*
 * Answers from an X11-based directory first and turns to an ordered list of window sources where
 * that gives no result. The first source with an answer wins, so the order passed to the
 * constructor is the priority. application() is stricter: m_xwayland must know the process before
 * a source can add an identifier and name to it. Calls go to m_xwayland unchecked, so it must not
 * be null.
 */
#include "platform/freedesktop/wayland_application_directory.h"

#include "platform/freedesktop/desktop_entries.h"

namespace klarinto {

WaylandApplicationDirectory::WaylandApplicationDirectory(std::unique_ptr<ApplicationDirectory> xwayland,
                                                         std::vector<std::unique_ptr<FrontWindowSource>> sources)
    : m_xwayland(std::move(xwayland)), m_sources(std::move(sources))
{}

WaylandApplicationDirectory::~WaylandApplicationDirectory() = default;

qint64 WaylandApplicationDirectory::ownProcessIdentifier()
{
    return m_xwayland->ownProcessIdentifier();
}

std::optional<RunningApplication> WaylandApplicationDirectory::application(qint64 processIdentifier)
{
    std::optional<RunningApplication> app = m_xwayland->application(processIdentifier);
    // An unknown process stays unknown, and an identifier already present is kept without asking
    // the sources.
    if (!app || app->bundleIdentifier) return app;
    // A native window has no X11 class; the compositor's application id names it.
    for (const auto &source : m_sources) {
        if (const auto id = source->applicationId(processIdentifier)) {
            app->bundleIdentifier = id;
            const QString name = desktopEntryValueOf(*id, QStringLiteral("Name"));
            // Without a name in the desktop entry, the one m_xwayland reported stays.
            if (!name.isEmpty()) app->name = name;
            break;
        }
    }
    return app;
}

std::optional<qint64> WaylandApplicationDirectory::frontmostProcessIdentifier()
{
    if (const auto pid = m_xwayland->frontmostProcessIdentifier()) return pid;
    for (const auto &source : m_sources)
        if (const auto pid = source->frontProcessIdentifier()) return pid;
    return std::nullopt;
}

bool WaylandApplicationDirectory::activate(qint64 processIdentifier)
{
    if (m_xwayland->activate(processIdentifier)) return true;
    // True ends the search but need not mean the focus has moved: SwayFrontWindow returns it once
    // its command is written.
    for (const auto &source : m_sources)
        if (source->activate(processIdentifier)) return true;
    return false;
}

QStringList WaylandApplicationDirectory::filesBesideExecutable(const RunningApplication &application,
                                                               const QStringList &candidates)
{
    return m_xwayland->filesBesideExecutable(application, candidates);
}

} // namespace klarinto
