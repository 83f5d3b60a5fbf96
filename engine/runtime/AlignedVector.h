#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace quorvel::engine {

// Storage whose first element starts a cache line. The kernels load 64 bytes at a time along rows whose lengths
// are whole lines; from the 16-byte boundary the general allocator gives, every such load would span two lines,
// which costs the attention's inner loops a tenth of their speed.
template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};

    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U> &) noexcept
    {
    }
    [[nodiscard]] T *allocate(std::size_t count) { return static_cast<T *>(::operator new(count * sizeof(T), kAlignment)); }
    void deallocate(T *values, std::size_t) noexcept { ::operator delete(values, kAlignment); }
    template <class U>
    bool operator==(const CacheLineAllocator<U> &) const noexcept
    {
        return true;
    }
};

template <class T>
using AlignedVector = std::vector<T, CacheLineAllocator<T>>;

} // namespace quorvel::engine
