#pragma once

#include "asr/thread_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace klarinto::asr {

// Memory the decoder streams through at every step (its weights, the audio's keys and values)
// goes on transparent huge pages where the system allows them: with 4 KiB pages the reads of a
// step cross some 80,000 pages, and the page walks cost a large share of the bandwidth.
// Blocks below one huge page come from the ordinary heap.
//
// Blocks of huge pages are mapped from the system directly, never taken from the heap: they go
// back to the system the moment they are freed. The heap keeps what it once held in the arena of
// the thread that freed it, and the engine's threads and the program's take turns, so the
// buffers of one transcription would stay resident beside the next one's.
constexpr std::size_t kHugePage = std::size_t(2) << 20;

inline std::size_t hugePageBytes(std::size_t bytes)
{
    return (std::max<std::size_t>(bytes, 1) + kHugePage - 1) / kHugePage * kHugePage;
}

// Writes the first value of `values` on every huge page they reach, across the pool, a page per
// task, before anything is copied into them. A page's first write has the system clear all of it
// while every other thread writing to that page waits; in a virtual machine that hands free memory
// back to its host, the host must also find memory for it again: about 0.5 GB/s on one thread,
// several times that on eight.
template <typename T>
void firstTouch(T *values, std::size_t count)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(values), end = begin + count * sizeof(T);
    const std::uintptr_t firstPage = begin / kHugePage, pages = count ? (end - 1) / kHugePage + 1 - firstPage : 0;
    computePool().parallelFor(pages, [&](std::size_t page) {
        // The page's first value of ours: the range's first page may begin before it.
        *reinterpret_cast<volatile T *>(std::max(begin, (firstPage + page) * kHugePage)) = T{};
    });
}

// `bytes` rounded up to whole huge pages, starting on a huge page's boundary, untouched (nothing
// is resident before it is written; zero when first read).
inline void *mapHugePages(std::size_t bytes)
{
    const std::size_t rounded = hugePageBytes(bytes);
    void *mapped = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    // Only a block on a huge page's boundary can be backed by huge pages: the slack around it goes.
    const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
    const auto aligned = (begin + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > begin) ::munmap(mapped, aligned - begin);
    if (const std::size_t tail = begin + kHugePage - aligned)
        ::munmap(reinterpret_cast<void *>(aligned + rounded), tail);
    ::madvise(reinterpret_cast<void *>(aligned), rounded, MADV_HUGEPAGE); // advice only: without it, ordinary pages
    return reinterpret_cast<void *>(aligned);
}

inline void unmapHugePages(void *p, std::size_t bytes) noexcept
{
    if (p) ::munmap(p, hugePageBytes(bytes));
}

template <typename T>
struct LargePageAllocator {
    using value_type = T;

    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U> &) noexcept
    {}

    T *allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugePage) return std::allocator<T>().allocate(n);
        return static_cast<T *>(mapHugePages(bytes));
    }
    void deallocate(T *p, std::size_t n) noexcept
    {
        if (n * sizeof(T) < kHugePage)
            std::allocator<T>().deallocate(p, n);
        else
            unmapHugePages(p, n * sizeof(T));
    }
    template <typename U>
    bool operator==(const LargePageAllocator<U> &) const noexcept
    {
        return true;
    }
};

template <typename T>
using LargePageVector = std::vector<T, LargePageAllocator<T>>;

struct LargePageDeleter {
    std::size_t bytes = 0;
    void operator()(void *p) const noexcept { unmapHugePages(p, bytes); }
};
template <typename T>
using LargePageArray = std::unique_ptr<T[], LargePageDeleter>;

// n values on huge pages, left uninitialised: each page is first touched by whoever fills it,
// so nothing is resident before it is written.
template <typename T>
LargePageArray<T> allocateLargePages(std::size_t n)
{
    const std::size_t bytes = std::max<std::size_t>(n, 1) * sizeof(T);
    return LargePageArray<T>(static_cast<T *>(mapHugePages(bytes)), LargePageDeleter{bytes});
}

// One block of huge pages that passes take and give back, so that the next pass finds its memory
// resident. A block mapped afresh for each pass goes back to the system when it is freed, and a
// virtual machine that hands free memory back to its host (free page reporting, a couple of seconds
// after the free) makes the next pass's first writes wait for the host to find that memory again:
// a dictation after a pause paid for every buffer of its passes that way, several milliseconds per
// megabyte written on one thread. Keeps the largest block given back, one at a time (a pass that
// finds it taken maps its own).
template <typename T>
class KeptLargePages
{
public:
    class Lease
    {
    public:
        Lease(KeptLargePages &kept, LargePageArray<T> block) : m_kept(kept), m_block(std::move(block)) {}
        ~Lease() { m_kept.giveBack(std::move(m_block)); }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        T *get() const { return m_block.get(); }

    private:
        KeptLargePages &m_kept;
        LargePageArray<T> m_block;
    };

    // At least n values, left as the last pass left them (uninitialised when fresh).
    Lease take(std::size_t n)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_block && m_block.get_deleter().bytes >= std::max<std::size_t>(n, 1) * sizeof(T))
                return Lease(*this, std::move(m_block));
        }
        return Lease(*this, allocateLargePages<T>(n));
    }

private:
    void giveBack(LargePageArray<T> block)
    {
        std::lock_guard lock(m_mutex);
        if (block && (!m_block || block.get_deleter().bytes >= m_block.get_deleter().bytes)) m_block = std::move(block);
    }

    std::mutex m_mutex;
    LargePageArray<T> m_block;
};

} // namespace klarinto::asr
