#pragma once
// A vector whose elements are made without being filled, for a table read whole from disk
// straight after it is made (the FAT, $Bitmap): on a large volume the zeros a plain vector
// writes first are a second pass over hundreds of megabytes. Only for a table whose every
// byte the read that follows fills, or that is dropped when the read fails.

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tidewell::ondisk {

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

template <typename T>
using UnfilledVector = std::vector<T, UnfilledAllocator<T>>;

}  // namespace tidewell::ondisk
