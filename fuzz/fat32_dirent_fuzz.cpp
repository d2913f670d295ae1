// FAT32 directory slots, long names included: a cluster's worth of arbitrary 32-byte slots
// decoded one by one and gathered into names the way a listing does.
#include "platform/ondisk/fat32/Fat32Format.h"

#include <cstdlib>
#include <vector>

using namespace tidewell::ondisk::fat32;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t slots = size / kDirEntrySize;
    std::vector<std::byte> bytes(slots * kDirEntrySize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte{data[i]};
    LongNameBuilder builder;
    for (size_t i = 0; i < slots; ++i) {
        // Exactly 32 bytes on the heap, so a read past the slot is caught.
        std::vector<std::byte> slot(bytes.begin() + i * kDirEntrySize, bytes.begin() + (i + 1) * kDirEntrySize);
        RawDirEntry e = parseDirEntry(slot);
        switch (e.kind) {
        case RawDirEntry::Kind::End: builder.reset(); break;
        case RawDirEntry::Kind::Deleted:
        case RawDirEntry::Kind::VolumeLabel:
        case RawDirEntry::Kind::Dot:
        case RawDirEntry::Kind::DotDot: builder.reset(); break;
        case RawDirEntry::Kind::LongName:
            if (e.sequence > 0x1F) std::abort();
            builder.add(e);
            break;
        case RawDirEntry::Kind::File: {
            std::u16string name = builder.finish(e);
            // A long name holds at most 20 entries of 13 characters.
            if (name.size() > 20 * kLfnCharsPerEntry) std::abort();
            if (e.displayName.size() > 12) std::abort();
            (void)shortNameChecksum(e.shortName);
            break;
        }
        }
    }
    return 0;
}
