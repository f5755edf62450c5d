#pragma once

// Running applications as text delivery needs them: identity, the one in front, activation.

#include <QString>
#include <QStringList>

#include <optional>

namespace klarinto {

struct RunningApplication {
    qint64 processIdentifier = 0;
    // Start time of the process in clock ticks since boot: with it, a recycled process
    // identifier is not mistaken for the application that had it before.
    quint64 startTime = 0;
    // The desktop-entry id where one is known, else the WM_CLASS class.
    std::optional<QString> bundleIdentifier;
    QString name;
    QString executablePath;
    // The class half of WM_CLASS of its newest window, where it has one: it names the program
    // even when the desktop-entry id names something else (a launcher's wrapper entry).
    std::optional<QString> windowClass;
};

// A process identifier together with the start time it had when it was recorded.
struct ProcessIdentity {
    qint64 processIdentifier = 0;
    quint64 startTime = 0;
    bool operator==(const ProcessIdentity &) const = default;
};

class ApplicationDirectory
{
public:
    virtual ~ApplicationDirectory() = default;
    virtual qint64 ownProcessIdentifier() = 0;
    virtual std::optional<RunningApplication> application(qint64 processIdentifier) = 0;
    virtual std::optional<qint64> frontmostProcessIdentifier() = 0;
    // Asks the window manager to bring the application's window to the front.
    virtual bool activate(qint64 processIdentifier) = 0;
    // Which of `candidates` (paths relative to the executable's folder) exist beside it.
    virtual QStringList filesBesideExecutable(const RunningApplication &application, const QStringList &candidates) = 0;

    // The application still runs as the same process that was recorded.
    bool isRunning(const ProcessIdentity &identity)
    {
        const auto app = application(identity.processIdentifier);
        return app && app->startTime == identity.startTime;
    }
};

} // namespace klarinto
