#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Memory for a library's worth of embedding floats (some 120 MB for ten
// thousand cloud vectors). Every search fills such a block afresh, and
// touching new memory 4 KB at a time costs a page fault per page: tens of
// thousands, most of a search's time on a virtual machine. Blocks from 4 MB
// on are therefore aligned to 2 MB and offered huge pages, so filling one
// takes a few dozen faults. Elements are left unset on resize: every float
// is written before it is read.
template <class T>
class EmbeddingBlockAllocator
{
public:
    using value_type = T;

    static constexpr std::size_t hugePage = std::size_t(2) << 20;
    static constexpr std::size_t hugeFrom = std::size_t(4) << 20;

    EmbeddingBlockAllocator() noexcept = default;
    template <class U>
    EmbeddingBlockAllocator(const EmbeddingBlockAllocator<U> &) noexcept
    {
    }

    T *allocate(std::size_t count)
    {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < hugeFrom)
            return static_cast<T *>(::operator new(bytes));
        const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        void *memory = nullptr;
        if (posix_memalign(&memory, hugePage, rounded) != 0)
            throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        // Only advice: without huge pages the block works as any other.
        madvise(memory, rounded, MADV_HUGEPAGE);
#endif
        return static_cast<T *>(memory);
    }

    void deallocate(T *memory, std::size_t count) noexcept
    {
        if (count * sizeof(T) < hugeFrom)
            ::operator delete(memory);
        else
            std::free(memory);
    }

    template <class U>
    void construct(U *place) noexcept
    {
        ::new (static_cast<void *>(place)) U;
    }
    template <class U, class... Args>
    void construct(U *place, Args &&...args)
    {
        ::new (static_cast<void *>(place)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const EmbeddingBlockAllocator &, const EmbeddingBlockAllocator &) { return true; }
};

// Floats of many embedding vectors one after another.
using EmbeddingFloatBlock = std::vector<float, EmbeddingBlockAllocator<float>>;
