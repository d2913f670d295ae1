#pragma once
// The FAT as the driver holds it: one 32-bit entry per cluster, as stored on disk.

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tidewell::ondisk::fat32 {

// Makes a table's entries without filling them: the open reads the whole FAT over them at
// once (or fails and drops the table), so zeros written first would be a second pass over
// hundreds of megabytes on a large volume.
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() noexcept = default;
    template <typename U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using FatTable = std::vector<uint32_t, UnfilledAllocator<uint32_t>>;

}  // namespace tidewell::ondisk::fat32
