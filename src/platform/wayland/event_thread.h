#pragma once

// A thread of its own that waits on file descriptors: the Wayland connection's socket, the pipes
// that carry clipboard data, and the deadlines of those transfers. Nothing on it ever blocks; the
// main thread only posts work to it and gets results back through the async kit.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

struct wl_display;

namespace klarinto {

class EventThread
{
public:
    using Clock = std::chrono::steady_clock;

    EventThread();
    // Runs the work already posted, then stops the thread.
    ~EventThread();
    // The same, while the object stays for the work's own use of it; once only, never from this thread.
    void stop();
    EventThread(const EventThread &) = delete;
    EventThread &operator=(const EventThread &) = delete;

    // Any thread: runs `job` on this thread, after the jobs posted before it.
    void post(std::function<void()> job);
    bool isCurrent() const;

    // On this thread only.
    // `ready` gets poll()'s revents for `fd`; returning false stops the watch (the fd stays open).
    void watch(int fd, short events, std::function<bool(short revents)> ready);
    void unwatch(int fd);
    // `due` runs once at `when`, unless cancelled first.
    std::uint64_t at(Clock::time_point when, std::function<void()> due);
    void cancel(std::uint64_t timer);
    // Reads and dispatches the display's events in this thread's loop from now on. The display's
    // own errors end that (see displayFailed).
    void attachDisplay(wl_display *display);
    bool displayFailed() const { return m_displayFailed; } // any thread

private:
    void run();
    bool runJobs();
    void wake();

    std::thread m_thread;
    int m_wakeFd = -1;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;

    // This thread's own state.
    struct Watch {
        short events;
        std::function<bool(short)> ready;
        std::uint64_t generation;
    };
    std::map<int, Watch> m_watches;
    std::uint64_t m_watchGeneration = 0;
    std::multimap<Clock::time_point, std::pair<std::uint64_t, std::function<void()>>> m_timers;
    std::uint64_t m_nextTimer = 1;
    wl_display *m_display = nullptr;
    std::atomic<bool> m_displayFailed{false};
};

} // namespace klarinto
