#include "recordlens/parse/Runlist.h"

#include <limits>

namespace tidewell::recordlens {

namespace {

bool fail(const char** why, const char* text) {
    if (why) *why = text;
    return false;
}

uint8_t byteAt(std::span<const std::byte> b, size_t i) { return std::to_integer<uint8_t>(b[i]); }

// Bytes needed to hold v as a two's-complement number.
unsigned signedWidth(int64_t v) {
    // The sign bit counts: 127 fits in one byte, 128 needs two and -128 fits in one. Width 8 needs
    // no test, as it holds any int64_t.
    unsigned n = 1;
    while (n < 8) {
        const int64_t lo = -(int64_t{1} << (8 * n - 1));
        const int64_t hi = (int64_t{1} << (8 * n - 1)) - 1;
        if (v >= lo && v <= hi) break;
        ++n;
    }
    return n;
}

}  // namespace

bool decodeRunlist(std::span<const std::byte> bytes, uint64_t firstVcn, uint64_t clusterLimit, std::vector<RunlistEntry>& out,
                   const char** why) {
    out.clear();
    // Room for the runs of a file in a few pieces at once, rather than growing 1, 2, 4, 8.
    constexpr size_t kUsualRuns = 8;
    if (out.capacity() < kUsualRuns) out.reserve(kUsualRuns);
    constexpr uint64_t kMaxClusters = uint64_t{1} << 62;  // beyond any volume; keeps sums from overflowing
    uint64_t vcn = firstVcn;
    int64_t lcn = 0;
    size_t pos = 0;
    for (;;) {
        if (pos >= bytes.size()) return fail(why, "runlist has no terminator");
        const uint8_t head = byteAt(bytes, pos++);
        if (head == 0) break;
        const unsigned lenSize = head & 0x0F;
        const unsigned offSize = head >> 4;
        if (lenSize == 0 || lenSize > 8 || offSize > 8) return fail(why, "runlist field size invalid");
        if (bytes.size() - pos < lenSize + offSize) return fail(why, "runlist entry runs past the attribute");
        uint64_t length = 0;
        for (unsigned i = 0; i < lenSize; ++i) length |= uint64_t{byteAt(bytes, pos + i)} << (8 * i);
        pos += lenSize;
        if (length == 0 || length >= kMaxClusters) return fail(why, "runlist run length invalid");
        RunlistEntry run{vcn, length, -1};
        if (offSize) {
            uint64_t raw = 0;
            for (unsigned i = 0; i < offSize; ++i) raw |= uint64_t{byteAt(bytes, pos + i)} << (8 * i);
            pos += offSize;
            if (offSize < 8 && (raw >> (8 * offSize - 1)) & 1) raw |= ~uint64_t{0} << (8 * offSize);
            const int64_t delta = static_cast<int64_t>(raw);
            if ((delta > 0 && lcn > std::numeric_limits<int64_t>::max() - delta) ||
                (delta < 0 && lcn < std::numeric_limits<int64_t>::min() - delta))
                return fail(why, "runlist LCN overflows");
            lcn += delta;
            if (lcn < 0 || static_cast<uint64_t>(lcn) >= kMaxClusters) return fail(why, "runlist LCN negative or too large");
            if (clusterLimit &&
                (static_cast<uint64_t>(lcn) >= clusterLimit || length > clusterLimit - static_cast<uint64_t>(lcn)))
                return fail(why, "runlist run lies past the end of the volume");
            run.lcn = lcn;
        }
        if (vcn >= kMaxClusters || length > kMaxClusters - vcn) return fail(why, "runlist VCN overflows");
        vcn += length;
        out.push_back(run);
    }
    return true;
}

std::vector<std::byte> encodeRunlist(std::span<const RunlistEntry> runs) {
    std::vector<std::byte> out;
    int64_t prev = 0;
    auto put = [&out](uint64_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
    };
    for (const auto& r : runs) {
        // Lengths are sized as signed numbers too, so 128 is written as the two bytes 80 00 and
        // its top bit stays clear.
        const unsigned lenSize = signedWidth(static_cast<int64_t>(r.length));
        unsigned offSize = 0;
        int64_t delta = 0;
        if (!r.sparse()) {
            delta = r.lcn - prev;
            offSize = signedWidth(delta);
            prev = r.lcn;
        }
        out.push_back(static_cast<std::byte>(lenSize | (offSize << 4)));
        put(r.length, lenSize);
        put(static_cast<uint64_t>(delta), offSize);
    }
    out.push_back(std::byte{0});
    return out;
}

std::vector<RunlistEntry> mergeRuns(std::span<const RunlistEntry> runs) {
    std::vector<RunlistEntry> out;
    for (const auto& r : runs) {
        if (!out.empty()) {
            auto& last = out.back();
            const bool bothSparse = last.sparse() && r.sparse();
            // Sparse runs must be excluded first: with LCN -1 and length 1 the sum is 0, which
            // would look adjacent to a real run at LCN 0.
            const bool adjacent = !last.sparse() && !r.sparse() && last.lcn + static_cast<int64_t>(last.length) == r.lcn;
            // For example, 4 clusters at VCN 0, LCN 100 followed by 6 at VCN 4, LCN 104 become 10
            // at VCN 0, LCN 100.
            if (last.vcn + last.length == r.vcn && (bothSparse || adjacent)) {
                last.length += r.length;
                continue;
            }
        }
        out.push_back(r);
    }
    return out;
}

}  // namespace tidewell::recordlens
