#include "asr/thread_pool.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

namespace klarinto::asr {

namespace {

thread_local bool t_insideTask = false;

constexpr int kIndexBits = 20;
constexpr std::uint64_t kIndexMask = (std::uint64_t(1) << kIndexBits) - 1;
constexpr std::size_t kMaxLoop = kIndexMask; // tasks per published loop; longer loops run in slices
constexpr std::uint32_t kGenerationMask = (1u << 24) - 1;
// How long an idle thread keeps polling before it sleeps: longer than the gaps between the
// loops of one decoder step, short enough not to matter to anybody else when the engine is idle.
constexpr auto kSpin = std::chrono::microseconds(200);
// How long a thread keeps polling at most while a loop it worked on still runs (its last tasks
// on other threads), and so does the calling thread waiting for them. The next loop mostly
// follows at once: a thread that had slept through a loop's last tasks had to be woken for it,
// which takes from a tenth of a millisecond to several on a virtual machine whose CPUs halt when
// idle, and a late thread's share went to the others, so that a product took up to twice as
// long. Any longer and the threads would be spinning beside a loop whose tasks are few and long.
constexpr auto kBusySpin = std::chrono::milliseconds(3);

std::uint64_t makeTicket(std::uint32_t generation, std::size_t count, std::size_t next)
{
    return (std::uint64_t(generation & kGenerationMask) << (2 * kIndexBits)) | (std::uint64_t(count) << kIndexBits) |
           std::uint64_t(next);
}

// Polls `ready` for kSpin after `running` stopped holding (or kBusySpin at most while it holds)
// and `awake` stopped holding; false when it never became true. Past kSpin it yields its CPU now
// and then: a thread of ours that polls must not hold up one that works where more threads want
// to run than there are CPUs (on an otherwise idle CPU the yield returns at once).
template <typename Ready, typename Running, typename Awake>
bool spinUntil(Ready ready, Running running, Awake awake)
{
    const auto started = std::chrono::steady_clock::now();
    auto deadline = started + kSpin;
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
        cpuRelax();
        if (i % 64 == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (awake() || (now - started < kBusySpin && running())) deadline = now + kSpin;
            if (now > deadline) return false;
            if (i % 4096 == 0 && now - started > kSpin) sched_yield();
        }
    }
}

// Sleeping and waking on a 32-bit atomic through the futex directly: std::atomic::wait of this
// compiler's library can miss a wake-up when the notifying thread does not see the waiter yet.
void futexWait(std::atomic<std::uint32_t> &word, std::uint32_t expected)
{
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeAll(std::atomic<std::uint32_t> &word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

int defaultThreads()
{
    if (const char *text = std::getenv("KLARINTO_ASR_THREADS")) {
        const int n = std::atoi(text);
        if (n > 0 && n <= 256) return n;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::uint64_t nanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

std::mutex g_poolMutex;
std::unique_ptr<ThreadPool> g_pool;

} // namespace

ThreadPool::ThreadPool(int threads)
{
    for (int i = 1; i < threads; ++i) m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    m_stopping.store(true);
    m_generation.fetch_add(1);
    m_wakeups.fetch_add(1);
    futexWakeAll(m_wakeups);
    for (auto &worker : m_workers) worker.join();
}

void ThreadPool::runTasks(std::uint32_t generation)
{
    t_insideTask = true;
    generation &= kGenerationMask;
    std::uint64_t ticket = m_ticket.load(std::memory_order_acquire);
    std::chrono::steady_clock::time_point firstClaim{};
    bool claimed = false;
    for (;;) {
        if (std::uint32_t(ticket >> (2 * kIndexBits)) != generation) break;
        const std::size_t count = (ticket >> kIndexBits) & kIndexMask, index = ticket & kIndexMask;
        if (index >= count) break;
        if (!m_ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel)) continue;
        if (!claimed) {
            claimed = true;
            firstClaim = std::chrono::steady_clock::now();
        }
        // The claim keeps the loop (and so m_task) alive until this index is counted as finished.
        if (!m_failed.load(std::memory_order_relaxed)) {
            try {
                (*m_task)(index);
            } catch (...) {
                std::lock_guard lock(m_failureMutex);
                if (!m_failure) m_failure = std::current_exception();
                m_failed.store(true);
            }
        }
        // A thread's time is counted before its last task is, so that it is in usage() when the
        // loop returns (unless another thread took the task it saw left).
        ticket = m_ticket.load(std::memory_order_acquire);
        if (std::uint32_t(ticket >> (2 * kIndexBits)) != generation || (ticket & kIndexMask) >= count) {
            m_busyNanoseconds.fetch_add(nanosecondsSince(firstClaim), std::memory_order_relaxed);
            claimed = false;
        }
        if (m_finished.fetch_add(1) + 1 == count && m_callerSleeping.load()) futexWakeAll(m_finished);
    }
    if (claimed) m_busyNanoseconds.fetch_add(nanosecondsSince(firstClaim), std::memory_order_relaxed);
    t_insideTask = false;
}

void ThreadPool::workerLoop()
{
    // From the pool's first generation, not the current one: a thread that starts late must
    // still see a stop (or a loop) published before it ran.
    std::uint32_t seen = 0;
    for (;;) {
        if (!spinUntil([&] { return m_generation.load(std::memory_order_acquire) != seen; },
                       [&] { return m_running.load(std::memory_order_relaxed); },
                       [&] { return m_awake.load(std::memory_order_relaxed) > 0; })) {
            // Announce the sleep before the last look (whoever publishes a loop or an Awake then
            // looks for sleepers), so that one of the two always sees the other; a wake-up
            // counted after the first look makes the wait return at once.
            const std::uint32_t wakeups = m_wakeups.load();
            m_sleepers.fetch_add(1);
            if (m_generation.load() == seen && !m_stopping.load() && m_awake.load() == 0) {
                m_sleeps.fetch_add(1, std::memory_order_relaxed);
                futexWait(m_wakeups, wakeups);
            }
            m_sleepers.fetch_sub(1);
            if (m_generation.load() == seen && !m_stopping.load()) continue; // woken for nothing
        }
        if (m_stopping.load()) return;
        seen = m_generation.load(std::memory_order_acquire);
        runTasks(seen);
    }
}

void ThreadPool::runLoop(std::size_t count, const std::function<void(std::size_t)> &task)
{
    const auto started = std::chrono::steady_clock::now();
    m_task = &task;
    m_finished.store(0, std::memory_order_relaxed);
    m_failed.store(false, std::memory_order_relaxed);
    const std::uint32_t generation = m_generation.load(std::memory_order_relaxed) + 1;
    m_ticket.store(makeTicket(generation, count, 0), std::memory_order_release);
    m_running.store(true, std::memory_order_relaxed);
    m_generation.store(generation);
    if (m_sleepers.load() > 0) {
        m_wakeups.fetch_add(1);
        futexWakeAll(m_wakeups);
    }
    runTasks(generation);
    const auto finished = [&] { return m_finished.load(std::memory_order_acquire) == count; };
    if (!spinUntil(
            finished, [] { return true; }, [&] { return m_awake.load(std::memory_order_relaxed) > 0; })) {
        m_sleeps.fetch_add(1, std::memory_order_relaxed);
        m_callerSleeping.store(true);
        for (std::uint32_t done = m_finished.load(); done != count; done = m_finished.load())
            futexWait(m_finished, done);
        m_callerSleeping.store(false);
    }
    m_running.store(false, std::memory_order_relaxed);
    m_task = nullptr;
    m_loopNanoseconds.fetch_add(nanosecondsSince(started), std::memory_order_relaxed);
}

void ThreadPool::parallelFor(std::size_t count, const std::function<void(std::size_t)> &task)
{
    if (count == 0) return;
    std::unique_lock callLock(m_callMutex, std::defer_lock);
    const bool alone = m_workers.empty() || count == 1;
    if (t_insideTask || alone || !callLock.try_lock()) {
        // A loop run inline on its own is counted as one thread's work; nested ones belong to
        // their task, and one beside another thread's loop to neither.
        const bool counted = !t_insideTask && alone;
        const auto started = std::chrono::steady_clock::now();
        struct Inside {
            bool outer = std::exchange(t_insideTask, true);
            ~Inside() { t_insideTask = outer; }
        } inside;
        for (std::size_t i = 0; i < count; ++i) task(i);
        if (counted) {
            const auto elapsed = nanosecondsSince(started);
            m_loopNanoseconds.fetch_add(elapsed, std::memory_order_relaxed);
            m_busyNanoseconds.fetch_add(elapsed, std::memory_order_relaxed);
        }
        return;
    }
    for (std::size_t begin = 0; begin < count; begin += kMaxLoop) {
        const std::size_t slice = std::min(kMaxLoop, count - begin);
        if (begin == 0 && slice == count) {
            runLoop(count, task);
        } else {
            const std::function<void(std::size_t)> shifted = [&](std::size_t i) { task(begin + i); };
            runLoop(slice, shifted);
        }
        std::exception_ptr failure;
        {
            std::lock_guard lock(m_failureMutex);
            failure = std::exchange(m_failure, nullptr);
        }
        if (failure) std::rethrow_exception(failure);
    }
}

ThreadPool::Usage ThreadPool::usage() const
{
    return {m_loopNanoseconds.load(std::memory_order_relaxed) * 1e-9,
            m_busyNanoseconds.load(std::memory_order_relaxed) * 1e-9, m_sleeps.load(std::memory_order_relaxed)};
}

ThreadPool::Awake::Awake(ThreadPool &pool) : m_pool(pool)
{
    m_pool.m_awake.fetch_add(1);
    if (m_pool.m_sleepers.load() > 0) {
        m_pool.m_wakeups.fetch_add(1);
        futexWakeAll(m_pool.m_wakeups);
    }
}

ThreadPool::Awake::~Awake()
{
    m_pool.m_awake.fetch_sub(1);
}

ThreadPool &computePool()
{
    std::lock_guard lock(g_poolMutex);
    if (!g_pool) {
        g_pool = std::make_unique<ThreadPool>(defaultThreads());
    }
    return *g_pool;
}

void setComputeThreads(int threads)
{
    std::lock_guard lock(g_poolMutex);
    g_pool = std::make_unique<ThreadPool>(std::max(1, threads));
}

} // namespace klarinto::asr
