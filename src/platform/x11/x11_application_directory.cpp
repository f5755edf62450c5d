/*
 * Describes running programs by joining what /proc says about a process id with what its windows
 * and desktop entry say. application() is the main path: the start time proves the process exists,
 * the environment and the windows then supply its identifiers, and the display name comes last
 * because it is looked up from those. The X connection is optional, so finding or activating
 * windows may yield nothing while the /proc facts still arrive. Each sequence of X queries runs
 * under the connection's mutex.
 */
#include "platform/x11/x11_application_directory.h"

#include "platform/desktop_session.h"
#include "platform/freedesktop/desktop_entries.h"
#include "platform/x11/x11_connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace klarinto {

std::optional<quint64> processStartTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command name may hold spaces and parentheses: count fields after its last ')'.
    const qsizetype close = line.lastIndexOf(')');
    // An empty read, as from a process that ends after the open, has no parenthesis and stops
    // here.
    if (close < 0) return std::nullopt;
    // Skipping the parenthesis and the space after it puts field 3 at index 0, so field 22 is at
    // index 19 and at least 20 entries are needed.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Fields after the name start at 3 (state); start time is field 22.
    if (fields.size() < 20) return std::nullopt;
    bool ok = false;
    const quint64 start = fields.at(19).toULongLong(&ok);
    return ok ? std::optional<quint64>(start) : std::nullopt;
}

namespace {
// Takes the first matching variable in the order of the process's environment, not in the order of
// the keys. A value of "/usr/share/applications/org.example.Editor.desktop" gives
// "org.example.Editor". An environment that may not be read counts as no id.
std::optional<QString> desktopIdFromEnvironment(qint64 pid)
{
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environ.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray &entry : environ.readAll().split('\0')) {
        for (const char *key : {"GIO_LAUNCHED_DESKTOP_FILE=", "BAMF_DESKTOP_FILE_HINT="}) {
            if (entry.startsWith(key)) {
                QString id = QFileInfo(QString::fromUtf8(entry.mid(qsizetype(strlen(key))))).fileName();
                if (id.endsWith(QLatin1String(".desktop"))) id.chop(8);
                if (!id.isEmpty()) return id;
            }
        }
    }
    return std::nullopt;
}

QStringList commandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Bounds the read at 64 KiB; a longer command line loses its end, and its last argument may be
    // cut.
    QByteArray all = file.read(64 * 1024);
    // The zero byte ends the last argument; left in place, it would make split() add an empty one.
    if (all.endsWith('\0')) all.chop(1);
    QStringList arguments;
    for (const QByteArray &argument : all.split('\0')) arguments.append(QString::fromLocal8Bit(argument));
    return arguments;
}

// The name people know the program by: its desktop entry's (named by its windows, else the one
// that starts its executable), else its executable's in full (the
// kernel's process name is cut at 15 bytes: "gnome-text-edit"), else the kernel's.
QString displayNameOf(const RunningApplication &app, const QString &processName)
{
    for (const auto &id : {app.bundleIdentifier, app.windowClass}) {
        if (!id) continue;
        const QString name = desktopEntryValueOf(*id, QStringLiteral("Name"));
        if (!name.isEmpty()) return name;
    }
    const QString executable = executableDisplayName(app.executablePath, commandLineOf(app.processIdentifier));
    // A program whose windows name no entry (a native Wayland window under GNOME) is still known
    // by the entry that starts it, as the other desktops name it.
    if (const QString id = desktopEntryIdOfExecutable(executable); !id.isEmpty()) {
        const QString name = desktopEntryValueOf(id, QStringLiteral("Name"));
        if (!name.isEmpty()) return name;
    }
    return executable.isEmpty() ? processName : executable;
}
} // namespace

X11ApplicationDirectory::X11ApplicationDirectory(bool connect)
{
    // Without a connection m_x stays null, and after a failed one it is set but not valid, so its
    // users test both.
    if (connect || currentDesktopSession().x11ReachesTargetWindows()) m_x = std::make_unique<X11Connection>();
}

X11ApplicationDirectory::~X11ApplicationDirectory() = default;

qint64 X11ApplicationDirectory::ownProcessIdentifier()
{
    return getpid();
}

// Only a missing start time makes the answer absent; every later source may fail and just leaves
// its field empty or passes to the next.
std::optional<RunningApplication> X11ApplicationDirectory::application(qint64 pid)
{
    if (pid <= 0) return std::nullopt;
    const auto start = processStartTime(pid);
    if (!start) return std::nullopt;
    RunningApplication app;
    app.processIdentifier = pid;
    app.startTime = *start;
    // A link that can't be read leaves the path empty, which filesBesideExecutable() answers with
    // an empty list.
    app.executablePath = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    QString processName;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly)) processName = QString::fromUtf8(comm.readAll()).remove(QLatin1Char('\n'));
    app.bundleIdentifier = desktopIdFromEnvironment(pid);
    if (m_x && m_x->isValid()) {
        // Held over the whole loop, as the connection's helpers take no lock themselves.
        std::lock_guard lock(m_x->mutex());
        // Windows fill in what is still unknown, so the first one with a value wins. An id from
        // the environment goes before a GTK id, and that before the window class.
        for (xcb_window_t w : m_x->windowsOfProcess(pid)) {
            if (!app.bundleIdentifier) {
                const auto gtkId = m_x->property(w, m_x->atom("_GTK_APPLICATION_ID"), XCB_ATOM_ANY);
                if (gtkId && !gtkId->isEmpty()) app.bundleIdentifier = QString::fromUtf8(*gtkId);
            }
            if (!app.windowClass) {
                // WM_CLASS holds instance and class, each ending in a zero byte.
                const auto wmClass = m_x->property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
                if (wmClass) {
                    // "editor\0Editor\0" splits into "editor", "Editor" and an empty part, so the
                    // class is at index 1.
                    const QList<QByteArray> parts = wmClass->split('\0');
                    if (parts.size() >= 2 && !parts.at(1).isEmpty()) app.windowClass = QString::fromUtf8(parts.at(1));
                }
            }
            // Once the class stands in as identifier, both are set and the loop ends below; only
            // windows without a class lead on to the next one.
            if (!app.bundleIdentifier) app.bundleIdentifier = app.windowClass;
            // A window title serves only where the kernel's name could not be read.
            if (processName.isEmpty()) {
                const auto title = m_x->property(w, m_x->atom("_NET_WM_NAME"), m_x->atom("UTF8_STRING"));
                if (title && !title->isEmpty()) processName = QString::fromUtf8(*title);
            }
            if (app.bundleIdentifier && app.windowClass) break;
        }
    }
    app.name = displayNameOf(app, processName);
    return app;
}

// Absent also when the active window carries no process id.
std::optional<qint64> X11ApplicationDirectory::frontmostProcessIdentifier()
{
    if (!m_x || !m_x->isValid()) return std::nullopt;
    std::lock_guard lock(m_x->mutex());
    const auto window = m_x->activeWindow();
    if (!window) return std::nullopt;
    const auto pid = m_x->cardinal(*window, "_NET_WM_PID");
    if (!pid) return std::nullopt;
    return qint64(*pid);
}

// True means that the request was sent, not that the window manager granted it.
bool X11ApplicationDirectory::activate(qint64 pid)
{
    if (!m_x || !m_x->isValid()) return false;
    std::lock_guard lock(m_x->mutex());
    const QList<xcb_window_t> windows = m_x->windowsOfProcess(pid);
    if (windows.isEmpty()) return false;
    m_x->requestActivation(windows.last()); // the client list is in mapping order: the newest window last
    return true;
}

// Returns the names as given and in their order, not as full paths.
QStringList X11ApplicationDirectory::filesBesideExecutable(const RunningApplication &application,
                                                           const QStringList &candidates)
{
    QStringList present;
    if (application.executablePath.isEmpty()) return present;
    const QDir folder = QFileInfo(application.executablePath).dir();
    for (const QString &candidate : candidates)
        if (QFileInfo::exists(folder.filePath(candidate))) present.append(candidate);
    return present;
}

} // namespace klarinto
