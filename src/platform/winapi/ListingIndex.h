#pragma once
// The entries of the folder listed last, by upper-cased name: a table of open addressing
// over one buffer of names, kept from listing to listing so that listing a folder of
// thousands of files allocates nothing once the table has grown to fit.

#include "platform/ondisk/VolumeDriver.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::win::detail {

class ListingIndex {
public:
    // Forgets every name and makes room for `entries` names of `units` characters in all.
    void reset(size_t entries, size_t units);
    // Adds a name, upper-casing it; a name already there keeps its first node.
    void add(std::u16string_view name, ondisk::NodeId node);
    // The node of an upper-cased name.
    std::optional<ondisk::NodeId> find(std::u16string_view upcasedName) const;
    bool empty() const { return m_count == 0; }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t length = 0;
        size_t start = 0;
        ondisk::NodeId node = 0;
        bool used = false;
    };
    static uint32_t hashOf(std::u16string_view name);
    std::u16string_view nameOf(const Slot& s) const { return std::u16string_view(m_names).substr(s.start, s.length); }

    std::vector<Slot> m_slots;  // a power of two, at most half full
    std::u16string m_names;     // the upper-cased names, one after another
    size_t m_count = 0;
};

}  // namespace tidewell::win::detail
