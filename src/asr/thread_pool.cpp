#include "asr/thread_pool.h"

#include <cblas.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>

namespace klarinto::asr {

namespace {

thread_local bool t_insideTask = false;

int defaultThreads() {
    if (const char* text = std::getenv("KLARINTO_ASR_THREADS")) {
        const int n = std::atoi(text);
        if (n > 0 && n <= 256) return n;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::mutex g_poolMutex;
std::unique_ptr<ThreadPool> g_pool;

}  // namespace

ThreadPool::ThreadPool(int threads) {
    for (int i = 1; i < threads; ++i) m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& worker : m_workers) worker.join();
}

void ThreadPool::runTasks() {
    t_insideTask = true;
    for (;;) {
        std::size_t index;
        {
            std::lock_guard lock(m_mutex);
            if (m_next >= m_count) break;
            index = m_next++;
        }
        try {
            (*m_task)(index);
        } catch (...) {
            std::lock_guard lock(m_mutex);
            if (!m_failure) m_failure = std::current_exception();
            m_finished += m_count - m_next;  // what has not started is skipped: count it as done
            m_next = m_count;
        }
        std::lock_guard lock(m_mutex);
        ++m_finished;
    }
    t_insideTask = false;
}

void ThreadPool::workerLoop() {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || m_generation != seen; });
            if (m_stopping) return;
            seen = m_generation;
            ++m_active;
        }
        runTasks();
        {
            std::lock_guard lock(m_mutex);
            --m_active;
        }
        m_done.notify_all();
    }
}

void ThreadPool::parallelFor(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    std::unique_lock callLock(m_callMutex, std::defer_lock);
    if (t_insideTask || m_workers.empty() || count == 1 || !callLock.try_lock()) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_task = &task;
        m_count = count;
        m_next = 0;
        m_finished = 0;
        m_failure = nullptr;
        ++m_generation;
    }
    m_wake.notify_all();
    runTasks();
    std::exception_ptr failure;
    {
        std::unique_lock lock(m_mutex);
        // Wait for every task and for every worker to leave runTasks (m_task must outlive them).
        m_done.wait(lock, [&] { return m_finished == m_count && m_active == 0; });
        m_task = nullptr;
        failure = m_failure;
    }
    if (failure) std::rethrow_exception(failure);
}

ThreadPool& computePool() {
    std::lock_guard lock(g_poolMutex);
    if (!g_pool) {
        openblas_set_num_threads(1);
        g_pool = std::make_unique<ThreadPool>(defaultThreads());
    }
    return *g_pool;
}

void setComputeThreads(int threads) {
    std::lock_guard lock(g_poolMutex);
    openblas_set_num_threads(1);
    g_pool = std::make_unique<ThreadPool>(std::max(1, threads));
}

}  // namespace klarinto::asr
