#pragma once
// NTFS runlists (mapping pairs): one header byte per run whose low nibble is the size of the
// length field and high nibble the size of the LCN delta, then the two little-endian fields;
// a zero header byte ends the list. The delta is signed and relative to the previous run's
// LCN; a run with no delta field has no clusters on the volume (sparse or compressed).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tidewell::recordlens {

struct RunlistEntry {
    uint64_t vcn = 0;
    uint64_t length = 0;
    int64_t lcn = -1;  // -1: no clusters on the volume
    bool sparse() const { return lcn < 0; }
    friend bool operator==(const RunlistEntry&, const RunlistEntry&) = default;
};

// Decodes runs starting at firstVcn. False, with `why` set, for a field past the bytes, a
// zero or oversized length, a negative or overflowing LCN, or a missing terminator.
// Runs are checked against clusterLimit (LCN + length <= clusterLimit) unless it is 0.
bool decodeRunlist(std::span<const std::byte> bytes, uint64_t firstVcn, uint64_t clusterLimit, std::vector<RunlistEntry>& out,
                   const char** why = nullptr);

// Encodes runs (consecutive VCNs) with the shortest fields, terminator included.
std::vector<std::byte> encodeRunlist(std::span<const RunlistEntry> runs);

// Adjacent runs whose clusters follow each other merged into one.
std::vector<RunlistEntry> mergeRuns(std::span<const RunlistEntry> runs);

}  // namespace tidewell::recordlens
