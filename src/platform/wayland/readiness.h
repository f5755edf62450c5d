#pragma once

// Whether a part of the program's own Wayland connection is set up yet. The connection and the
// backends on it set themselves up on the connection's thread, so the main thread never waits on a
// compositor; that thread settles the answer once, when the compositor has answered or when the
// deadline has come. Any thread reads it, and a coroutine waits for it within a deadline of its own.

#include "foundation/clock.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace klarinto {

class Readiness
{
public:
    enum class State { pending, ready, failed };

    explicit Readiness(std::chrono::steady_clock::time_point deadline) : m_deadline(deadline) {}
    Readiness(const Readiness &) = delete;
    Readiness &operator=(const Readiness &) = delete;

    std::chrono::steady_clock::time_point deadline() const { return m_deadline; }
    // Any thread. Still pending past the deadline reads as failed: a thread stuck in a call to the
    // compositor cannot keep its callers waiting.
    State state() const;
    // The first answer holds; true when this one was it. `settled` callbacks run here, now.
    bool settle(bool ready);
    // `settled` runs once, on the thread that settles, or here at once when that happened already.
    void whenSettled(std::function<void(bool ready)> settled);
    // Resumes on the caller's thread once settled, or after `within` at the latest.
    QCoro::Task<State> wait(Clock &clock, Duration within);

private:
    const std::chrono::steady_clock::time_point m_deadline;
    mutable std::mutex m_mutex;
    State m_state = State::pending;
    std::vector<std::function<void(bool)>> m_waiting;
};

} // namespace klarinto
