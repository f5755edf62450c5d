#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace klarinto::asr {

// Memory the decoder streams through at every step (its weights, the audio's keys and values)
// goes on transparent huge pages where the system allows them: with 4 KiB pages the reads of a
// step cross some 80,000 pages, and the page walks cost a large share of the bandwidth.
// Blocks below one huge page come from the ordinary heap.
template <typename T>
struct LargePageAllocator {
    using value_type = T;
    static constexpr std::size_t kHugePage = std::size_t(2) << 20;

    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U> &) noexcept
    {}

    T *allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugePage) return std::allocator<T>().allocate(n);
        return allocateHuge(bytes);
    }
    static T *allocateHuge(std::size_t bytes)
    {
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void *memory = std::aligned_alloc(kHugePage, rounded);
        if (!memory) throw std::bad_alloc();
        madvise(memory, rounded, MADV_HUGEPAGE); // advice only: without it, ordinary pages
        return static_cast<T *>(memory);
    }
    void deallocate(T *p, std::size_t n) noexcept
    {
        if (n * sizeof(T) < kHugePage)
            std::allocator<T>().deallocate(p, n);
        else
            std::free(p);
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
    void operator()(void *p) const noexcept { std::free(p); }
};
template <typename T>
using LargePageArray = std::unique_ptr<T[], LargePageDeleter>;

// n values on huge pages, left uninitialised: each page is first touched by whoever fills it,
// so nothing is resident before it is written.
template <typename T>
LargePageArray<T> allocateLargePages(std::size_t n)
{
    return LargePageArray<T>(LargePageAllocator<T>::allocateHuge(std::max<std::size_t>(n, 1) * sizeof(T)));
}

} // namespace klarinto::asr
