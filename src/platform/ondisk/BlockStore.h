#pragma once
// A growing sequence kept in fixed blocks of elements: an element never moves once added
// (references stay valid, as with std::deque), and tens of thousands of records cost a few
// large allocations instead of one each (std::deque gives a block of its own to every
// element larger than 256 bytes).

#include <cstddef>
#include <memory>
#include <vector>

namespace tidewell::ondisk {

template <typename T, size_t PerBlock>
class BlockStore {
public:
    size_t size() const { return m_size; }
    T& operator[](size_t i) { return m_blocks[i / PerBlock][i % PerBlock]; }
    const T& operator[](size_t i) const { return m_blocks[i / PerBlock][i % PerBlock]; }
    T& back() { return (*this)[m_size - 1]; }
    void push_back(T&& value) {
        if (m_size % PerBlock == 0) m_blocks.push_back(std::make_unique<T[]>(PerBlock));
        (*this)[m_size] = std::move(value);
        ++m_size;
    }

private:
    std::vector<std::unique_ptr<T[]>> m_blocks;
    size_t m_size = 0;
};

}  // namespace tidewell::ondisk
