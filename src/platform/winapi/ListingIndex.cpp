#include "platform/winapi/ListingIndex.h"

#include "platform/winapi/Handles.h"

#include <bit>
#include <cstring>

namespace tidewell::win::detail {

uint32_t ListingIndex::hashOf(std::u16string_view name) {
    // Four characters at a time, each word mixed in by a multiply; the rest one by one.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ name.size();
    size_t i = 0;
    for (; i + 4 <= name.size(); i += 4) {
        uint64_t w;
        std::memcpy(&w, name.data() + i, sizeof w);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    for (; i < name.size(); ++i) h = (h ^ name[i]) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 32;
    return static_cast<uint32_t>(h);
}

void ListingIndex::reset(size_t entries, size_t units) {
    const size_t wanted = std::bit_ceil(std::max<size_t>(16, entries * 2));
    // A table far larger than this folder needs (left by a big one) would cost more to clear
    // than to make again.
    if (m_slots.size() < wanted || m_slots.size() > wanted * 8) {
        m_slots.assign(wanted, Slot{});
    } else if (m_count > 0) {
        for (Slot& s : m_slots) s.used = false;
    }
    m_count = 0;
    m_names.clear();
    m_names.reserve(units);
}

void ListingIndex::add(std::u16string_view name, ondisk::NodeId node) {
    if (m_slots.empty() || (m_count + 1) * 2 > m_slots.size()) {
        // More names than reset() was told of: grow and place every name again.
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(std::bit_ceil(std::max<size_t>(16, (m_count + 1) * 4)), Slot{});
        const size_t mask = m_slots.size() - 1;
        for (const Slot& s : old) {
            if (!s.used) continue;
            size_t i = s.hash & mask;
            while (m_slots[i].used) i = (i + 1) & mask;
            m_slots[i] = s;
        }
    }
    const size_t start = m_names.size();
    m_names.resize(start + name.size());
    upcaseTo(name, m_names.data() + start);
    const std::u16string_view key = std::u16string_view(m_names).substr(start);
    const uint32_t h = hashOf(key);
    const size_t mask = m_slots.size() - 1;
    size_t i = h & mask;
    for (; m_slots[i].used; i = (i + 1) & mask) {
        if (m_slots[i].hash == h && sameUnits(nameOf(m_slots[i]), key)) {
            m_names.resize(start);  // the first entry of that name answers
            return;
        }
    }
    m_slots[i] = Slot{h, static_cast<uint32_t>(key.size()), start, node, true};
    ++m_count;
}

std::optional<ondisk::NodeId> ListingIndex::find(std::u16string_view upcasedName) const {
    if (m_count == 0) return std::nullopt;
    const uint32_t h = hashOf(upcasedName);
    const size_t mask = m_slots.size() - 1;
    for (size_t i = h & mask; m_slots[i].used; i = (i + 1) & mask)
        if (m_slots[i].hash == h && sameUnits(nameOf(m_slots[i]), upcasedName)) return m_slots[i].node;
    return std::nullopt;
}

}  // namespace tidewell::win::detail
