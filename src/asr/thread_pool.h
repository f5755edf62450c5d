#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace klarinto::asr {

// A hint to the CPU inside a loop that polls memory another thread will change.
inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// The engine's one pool of compute threads. Every parallel step of the network runs here,
// the matrix products included.
//
// A decoder step is some forty short parallel loops back to back, so a worker that has just
// finished one spins briefly for the next before it sleeps: waking a sleeping thread costs
// more than most of those loops take. It spins on while the loop's last tasks run on other
// threads (for a few milliseconds at most), so that it is awake when the next loop comes.
// Within a transcription (an Awake scope) nobody sleeps at all, whatever runs between two loops.
class ThreadPool
{
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    int size() const { return int(m_workers.size()) + 1; }
    // Calls task(i) for i in [0, count) across the pool and the calling thread, and returns
    // when all have run. Tasks start in the order of their indices (so a task may wait for one
    // of a lower index to finish). The first exception a task throws is rethrown here (tasks
    // not yet started then do not run). Calls from inside a task, or while another thread's
    // loop runs, execute inline.
    void parallelFor(std::size_t count, const std::function<void(std::size_t)> &task);

    // Since the pool was made: the time its loops took, from start to the end of their last
    // task, and the time its threads spent in their tasks (from a thread's first claim in a loop
    // to its last task's end), summed over threads. A loop that runs inline on its own counts
    // as one thread's. busySeconds / (size() · loopSeconds) is how much of the threads' time
    // in loops did work; what is missing waited for the loops' last tasks or for a wake-up.
    // sleeps counts the times a thread fell asleep, a worker waiting for a loop or the calling
    // thread for a loop's end: each costs a wake-up, a long one where idle CPUs halt.
    struct Usage {
        double loopSeconds = 0, busySeconds = 0;
        std::uint64_t sleeps = 0;
    };
    Usage usage() const;

    // While one lives, idle workers and a caller waiting for a loop's end keep polling instead of
    // falling asleep, and sleeping workers are woken as it begins. A transcription holds one from
    // its start: what runs between its loops (allocations, the decoding policy, partial texts)
    // would otherwise send the threads to sleep a few hundred microseconds in, and on a virtual
    // machine whose idle CPUs halt, each wake-up costs from a tenth of a millisecond to several,
    // a late thread holding up the whole loop. When the last one ends, the pool sleeps as before.
    class Awake
    {
    public:
        explicit Awake(ThreadPool &pool);
        ~Awake();
        Awake(const Awake &) = delete;
        Awake &operator=(const Awake &) = delete;

    private:
        ThreadPool &m_pool;
    };

private:
    void workerLoop();
    // Claims and runs tasks of the loop `generation` until none is left.
    void runTasks(std::uint32_t generation);
    void runLoop(std::size_t count, const std::function<void(std::size_t)> &task);

    std::vector<std::thread> m_workers;
    std::mutex m_callMutex; // one parallel loop at a time
    // What idle workers poll, written once per loop, on a cache line of its own: the claims and
    // the count of finished tasks change with every task, and spinning threads that shared their
    // line would take it from the working ones at each change.
    alignas(64) std::atomic<std::uint32_t> m_generation{0}; // what idle workers poll
    std::atomic<std::uint32_t> m_wakeups{0};                // what sleeping workers wait on: a loop or an Awake
    std::atomic<int> m_sleepers{0};                         // workers asleep (or about to be) on m_wakeups
    std::atomic<int> m_awake{0};                            // Awake scopes alive
    std::atomic<bool> m_running{false};                     // a loop's tasks still run
    std::atomic<bool> m_stopping{false};
    const std::function<void(std::size_t)> *m_task = nullptr;
    std::atomic<bool> m_failed{false};
    // Claims: generation (24 bits) | task count (20 bits) | next index (20 bits) in one word,
    // so a worker that wakes late can never claim an index of a loop that has moved on.
    alignas(64) std::atomic<std::uint64_t> m_ticket{0};
    // What the calling thread polls at the end of a loop.
    alignas(64) std::atomic<std::uint32_t> m_finished{0};
    std::atomic<bool> m_callerSleeping{false}; // the calling thread asleep on m_finished
    alignas(64) std::mutex m_failureMutex;
    std::exception_ptr m_failure;
    std::atomic<std::uint64_t> m_loopNanoseconds{0}, m_busyNanoseconds{0}, m_sleeps{0};
};

// The shared pool: KLARINTO_ASR_THREADS threads, else one per online CPU.
ThreadPool &computePool();
// Replaces the shared pool (for benchmarks comparing thread counts); not while one is in use.
void setComputeThreads(int threads);

} // namespace klarinto::asr
