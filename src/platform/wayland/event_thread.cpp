/*
 * Runs one poll loop on its own thread, serving posted jobs, file descriptor watches, timers and,
 * once attached, a Wayland display. The mutex covers just the job queue and the stop flag; the
 * loop uses watches, timers and the display without a lock, so change those from jobs or callbacks
 * on this thread. post() and stop() update the guarded state, then write to the eventfd so that a
 * sleeping poll returns. Each turn runs the jobs, sleeps, then handles the display, the watches
 * and the due timers.
 */
#include "platform/wayland/event_thread.h"

#include <wayland-client-core.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace klarinto {

EventThread::EventThread()
{
    // Created before the thread starts, because run() polls it from its first turn.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { run(); });
}

EventThread::~EventThread()
{
    stop();
    if (m_wakeFd >= 0) close(m_wakeFd);
}

void EventThread::stop()
{
    // A repeated stop, such as the destructor's after an explicit one, ends here. Not to be called
    // from a job: a thread cannot join itself.
    if (!m_thread.joinable()) return;
    {
        std::scoped_lock lock(m_mutex);
        m_stopping = true;
    }
    wake();
    m_thread.join();
}

void EventThread::post(std::function<void()> job)
{
    {
        std::scoped_lock lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    wake();
}

bool EventThread::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void EventThread::wake()
{
    const std::uint64_t one = 1;
    // Wakes add up in the eventfd's counter, so several before the next read cost one turn.
    [[maybe_unused]] const ssize_t n = write(m_wakeFd, &one, sizeof one);
}

void EventThread::watch(int fd, short events, std::function<bool(short)> ready)
{
    m_watches[fd] = Watch{events, std::move(ready), ++m_watchGeneration};
}

void EventThread::unwatch(int fd)
{
    m_watches.erase(fd);
}

std::uint64_t EventThread::at(Clock::time_point when, std::function<void()> due)
{
    const std::uint64_t id = m_nextTimer++;
    m_timers.emplace(when, std::make_pair(id, std::move(due)));
    return id;
}

void EventThread::cancel(std::uint64_t timer)
{
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
        if (it->second.first == timer) {
            m_timers.erase(it);
            return;
        }
}

void EventThread::attachDisplay(wl_display *display)
{
    m_display = display;
    m_displayFailed = false;
}

bool EventThread::runJobs()
{
    for (;;) {
        std::function<void()> job;
        {
            std::scoped_lock lock(m_mutex);
            // Stopping counts only once the queue is empty: jobs posted before stop() still run.
            // The lock is released before the job is called, so a job may post another.
            if (m_jobs.empty()) return !m_stopping;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

void EventThread::run()
{
    // A reader that closes its pipe early must cost a failed write here, not the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> generations;
    for (;;) {
        if (!runJobs()) break;

        bool reading = false;
        if (m_display && !m_displayFailed) {
            // The usual libwayland dance: events already queued are dispatched before the thread
            // sleeps, so none waits behind the poll.
            while (wl_display_prepare_read(m_display) != 0) wl_display_dispatch_pending(m_display);
            reading = true;
            if (wl_display_flush(m_display) < 0 && errno != EAGAIN) m_displayFailed = true;
        }

        fds.clear();
        generations.clear();
        fds.push_back({m_wakeFd, POLLIN, 0});
        // Placeholder that keeps both vectors index-aligned.
        generations.push_back(0);
        if (reading) {
            fds.push_back({wl_display_get_fd(m_display), POLLIN, 0});
            generations.push_back(0);
        }
        const std::size_t firstWatch = fds.size();
        for (const auto &[fd, w] : m_watches) {
            fds.push_back({fd, w.events, 0});
            generations.push_back(w.generation);
        }
        int timeout = -1;
        if (!m_timers.empty()) {
            // Rounded up: with 0.4 ms left, truncation would give 0 and spin until the timer is
            // due. An overdue timer is clamped to 0, since a negative timeout sleeps without
            // limit.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_timers.begin()->first - Clock::now());
            timeout = int(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
        }
        const int n = poll(fds.data(), fds.size(), timeout);

        if (reading) {
            if (n > 0 && (fds[1].revents & POLLIN)) {
                if (wl_display_read_events(m_display) < 0) m_displayFailed = true;
            } else {
                // A successful prepare_read must be matched by a read or a cancel.
                wl_display_cancel_read(m_display);
            }
            if (fds[1].revents & (POLLERR | POLLHUP)) m_displayFailed = true;
            if (wl_display_dispatch_pending(m_display) < 0) m_displayFailed = true;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t r = read(m_wakeFd, &count, sizeof count);
        }
        for (std::size_t i = firstWatch; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            // A callback may have dropped or replaced this watch meanwhile.
            auto it = m_watches.find(fds[i].fd);
            // If fd 7 was polled under generation 3 and re-watched as 4 by an earlier callback,
            // the old event is skipped.
            if (it == m_watches.end() || it->second.generation != generations[i]) continue;
            auto ready = it->second.ready; // the callback may unwatch, which destroys the original
            if (!ready(fds[i].revents)) {
                it = m_watches.find(fds[i].fd);
                if (it != m_watches.end() && it->second.generation == generations[i]) m_watches.erase(it);
            }
        }
        const auto now = Clock::now();
        while (!m_timers.empty() && m_timers.begin()->first <= now) {
            auto due = std::move(m_timers.begin()->second.second);
            // Removed before the call, so the callback may add or cancel timers.
            m_timers.erase(m_timers.begin());
            due();
        }
    }
}

} // namespace klarinto
