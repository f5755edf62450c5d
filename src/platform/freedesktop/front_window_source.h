#pragma once

// In a Wayland session X11 sees only XWayland's windows; these sources tell which program a
// native window in front belongs to. Each answers at once from what it last heard, on any
// thread, and never waits on a bus or a compositor; activation is asked on the main thread.

#include <QHash>
#include <QString>

#include <atomic>
#include <mutex>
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

// A source the compositor tells of each window that comes to the front: it answers with what it
// heard last.
class HeardFrontWindow : public FrontWindowSource
{
public:
    std::optional<qint64> frontProcessIdentifier() override
    {
        const qint64 pid = m_front;
        return pid > 0 ? std::optional<qint64>(pid) : std::nullopt;
    }
    std::optional<QString> applicationId(qint64 processIdentifier) override
    {
        std::lock_guard lock(m_idsMutex);
        const auto found = m_ids.constFind(processIdentifier);
        return found == m_ids.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }

protected:
    // A window of `processIdentifier` came to the front (0: no window, or one without a process);
    // a non-empty `applicationId` names its program.
    void heard(qint64 processIdentifier, const QString &applicationId)
    {
        m_front = processIdentifier > 0 ? processIdentifier : 0;
        if (processIdentifier <= 0 || applicationId.isEmpty()) return;
        std::lock_guard lock(m_idsMutex);
        m_ids.insert(processIdentifier, applicationId);
    }

private:
    std::atomic<qint64> m_front{0};
    std::mutex m_idsMutex;
    QHash<qint64, QString> m_ids; // under m_idsMutex
};

} // namespace klarinto
