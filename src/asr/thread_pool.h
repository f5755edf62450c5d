#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace klarinto::asr {

// The engine's one pool of compute threads. Every parallel step of the network runs here;
// OpenBLAS is used single-threaded inside those steps, so its own threads never compete
// with the pool's.
class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return int(m_workers.size()) + 1; }
    // Calls task(i) for i in [0, count) across the pool and the calling thread, and returns
    // when all have run. The first exception a task throws is rethrown here. Calls from
    // inside a task, or while another thread's loop runs, execute inline.
    void parallelFor(std::size_t count, const std::function<void(std::size_t)>& task);

private:
    void workerLoop();
    void runTasks();

    std::vector<std::thread> m_workers;
    std::mutex m_callMutex;  // one parallel loop at a time
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    const std::function<void(std::size_t)>* m_task = nullptr;
    std::size_t m_count = 0, m_next = 0, m_finished = 0;
    std::uint64_t m_generation = 0;
    int m_active = 0;
    std::exception_ptr m_failure;
    bool m_stopping = false;
};

// The shared pool: KLARINTO_ASR_THREADS threads, else one per online CPU. Its first use also
// limits OpenBLAS to one thread.
ThreadPool& computePool();
// Replaces the shared pool (for benchmarks comparing thread counts); not while one is in use.
void setComputeThreads(int threads);

}  // namespace klarinto::asr
