#pragma once
// A growing sequence kept in fixed blocks of elements: an element never moves once added
// (references stay valid, as with std::deque), and tens of thousands of records cost a few
// large allocations instead of one each (std::deque gives a block of its own to every
// element larger than 256 bytes). A block is raw memory until its elements are added, so a
// new block is written once, by the elements moved into it.

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace tidewell::ondisk {

template <typename T, size_t PerBlock>
class BlockStore {
public:
    BlockStore() = default;
    BlockStore(const BlockStore&) = delete;
    BlockStore& operator=(const BlockStore&) = delete;
    ~BlockStore() {
        for (size_t i = 0; i < m_size; ++i) (*this)[i].~T();
    }

    size_t size() const { return m_size; }
    T& operator[](size_t i) { return m_blocks[i / PerBlock]->at(i % PerBlock); }
    const T& operator[](size_t i) const { return m_blocks[i / PerBlock]->at(i % PerBlock); }
    T& back() { return (*this)[m_size - 1]; }
    void push_back(T&& value) {
        if (m_size % PerBlock == 0) m_blocks.push_back(std::unique_ptr<Block>(new Block));  // left uninitialised
        ::new (static_cast<void*>(m_blocks.back()->place(m_size % PerBlock))) T(std::move(value));
        ++m_size;
    }

private:
    struct Block {
        alignas(T) std::byte storage[sizeof(T) * PerBlock];
        void* place(size_t i) { return storage + i * sizeof(T); }
        T& at(size_t i) { return *std::launder(reinterpret_cast<T*>(place(i))); }
        const T& at(size_t i) const { return *std::launder(reinterpret_cast<const T*>(storage + i * sizeof(T))); }
    };
    std::vector<std::unique_ptr<Block>> m_blocks;
    size_t m_size = 0;
};

}  // namespace tidewell::ondisk
