#include "engine/PMFT.h"

#include "engine/RetrievalPointers.h"
#include "platform/winapi/WinApi.h"
#include "recordlens/parse/NtfsRecord.h"
#include "recordlens/parse/Runlist.h"

#include <algorithm>
#include <cstring>

namespace tidewell {

namespace {
// NTFS_FILE_RECORD_OUTPUT_BUFFER: file reference (8), record length (4), then the record.
constexpr win::ULONG kFileRecordOutputSize = 1064;
constexpr size_t kRecordOffset = 12;
// File record header fields (published NTFS layout).
constexpr size_t kSequenceNumberOffset = 0x10;
// File record sizes NTFS formats with: 1,024 bytes, or 4,096 on disks with 4 KiB sectors.
constexpr uint32_t kSmallestRecord = 1024;
constexpr uint32_t kLargestRecord = 4096;

std::u16string DevicePath(const std::u16string& volumeName)
{
    return u"\\\\.\\" + volumeName;
}
}  // namespace

TMFT::TMFT(const std::u16string& volumeName, uint32_t bytesPerCluster)
    : FPath(DevicePath(volumeName)), FBytesPerCluster(bytesPerCluster)
{
    FVolume = OpenVolume();
    FMftInfo.RecordNumber = 0;
    if (FVolume != win::INVALID_HANDLE_VALUE && GetMftExtents()) {
        // Record units: a record slot is 1,024 bytes. Clusters smaller than a slot (a
        // whole fraction of it) are grouped when every extent starts and ends on a slot
        // boundary. Clusters that fit neither way cannot be addressed; the reader then
        // holds no extents and every record falls back to the per-file queries.
        const bool small = bytesPerCluster != 0 && bytesPerCluster < kRecordSize && kRecordSize % bytesPerCluster == 0;
        bool grouped = small;
        for (const EXTENT& e : FMftInfo.Extents)
            grouped = grouped && e.Lcn % (kRecordSize / bytesPerCluster) == 0 &&
                      e.Length % (kRecordSize / bytesPerCluster) == 0;
        if (grouped) {
            for (EXTENT& e : FMftInfo.Extents) {
                e.Lcn /= kRecordSize / bytesPerCluster;
                e.Length /= kRecordSize / bytesPerCluster;
            }
        } else if (bytesPerCluster < kRecordSize || bytesPerCluster % kRecordSize != 0) {
            FMftInfo.Extents.clear();
        } else {
            const uint32_t perCluster = bytesPerCluster / kRecordSize;
            for (EXTENT& e : FMftInfo.Extents) {
                const uint64_t start = uint64_t(e.Lcn) * perCluster;
                const uint64_t length = uint64_t(e.Length) * perCluster;
                if (start > UINT32_MAX || length > UINT32_MAX) {
                    FMftInfo.Extents.clear();
                    break;
                }
                e.Lcn = static_cast<uint32_t>(start);
                e.Length = static_cast<uint32_t>(length);
            }
        }
        FMftInfo.ExtentCount = static_cast<uint32_t>(FMftInfo.Extents.size());
    }
}

TMFT::~TMFT()
{
    if (FVolume != win::INVALID_HANDLE_VALUE)
        win::CloseHandle(FVolume);
}

win::HANDLE TMFT::OpenVolume() const
{
    return win::CreateFileW(FPath.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                            win::OPEN_EXISTING, 0, nullptr);
}

void TMFT::SetRecordSize(uint32_t bytes)
{
    // The extents are counted in 1,024-byte slots. A larger record is a whole number of
    // slots: the extents are recounted in records when every one of them starts and ends
    // on a record boundary. Otherwise slot n would be a piece of some other record, so
    // every record is then asked of the file system.
    if (bytes == FRecordSize)
        return;
    const uint32_t slots = bytes / kRecordSize;
    bool whole = bytes > kRecordSize && bytes % kRecordSize == 0 && FRecordSize == kRecordSize;
    for (const EXTENT& e : FMftInfo.Extents)
        whole = whole && e.Lcn % slots == 0 && e.Length % slots == 0;
    if (whole) {
        for (EXTENT& e : FMftInfo.Extents) {
            e.Lcn /= slots;
            e.Length /= slots;
        }
        FRecordSize = bytes;
    } else {
        FMftInfo.Extents.clear();
        FMftInfo.ExtentCount = 0;
    }
}

int32_t TMFT::ReadBatch(win::HANDLE volume, int64_t n, int32_t capacity, uint8_t* into) const
{
    if (n < 0 || capacity < 1)
        return 0;
    uint64_t remaining = static_cast<uint64_t>(n);
    const EXTENT* holder = nullptr;
    for (const EXTENT& e : FMftInfo.Extents) {
        if (e.Length > remaining) {
            holder = &e;
            break;
        }
        remaining -= e.Length;
    }
    if (!holder)
        return 0;
    const uint64_t offset = (uint64_t(holder->Lcn) + remaining) * FRecordSize;
    const auto count = static_cast<int32_t>(std::min<uint64_t>(holder->Length - remaining, uint64_t(capacity)));
    const win::DWORD bytes = static_cast<win::DWORD>(count) * FRecordSize;
    win::DWORD got = 0;
    if (!win::SetFilePointerEx(volume, static_cast<win::LARGE_INTEGER>(offset), nullptr, win::FILE_BEGIN) ||
        !win::ReadFile(volume, into, bytes, &got, nullptr))
        got = 0;
    if (got < bytes)
        std::memset(into + got, 0, bytes - got);
    return count;
}

win::HANDLE TMFT::OpenByRecordNumber(win::HANDLE volume, int64_t n)
{
    if (volume == win::INVALID_HANDLE_VALUE || n < 0)
        return win::INVALID_HANDLE_VALUE;
    win::NTFS_FILE_RECORD_INPUT_BUFFER input{n};
    alignas(8) uint8_t output[kFileRecordOutputSize] = {};
    win::IO_STATUS_BLOCK iosb{};
    const win::NTSTATUS status =
        ResolveStatus(win::NtFsControlFile(volume, nullptr, nullptr, nullptr, &iosb, win::FSCTL_GET_NTFS_FILE_RECORD,
                                           &input, sizeof(input), output, kFileRecordOutputSize),
                      iosb);
    // A record larger than the buffer (4,096-byte records) comes back cut short with
    // STATUS_BUFFER_OVERFLOW; only its header is needed here.
    const bool cut =
        status == win::STATUS_BUFFER_OVERFLOW && iosb.Information >= kRecordOffset + recordlens::kRecordFlagsOffset + 2;
    if (status != win::STATUS_SUCCESS && !cut)
        return win::INVALID_HANDLE_VALUE;
    if ((static_cast<uint64_t>(n) >> 32) != 0)
        return win::INVALID_HANDLE_VALUE;
    int64_t returned = 0;
    std::memcpy(&returned, output, 8);
    if (static_cast<uint32_t>(returned) != static_cast<uint32_t>(n))
        return win::INVALID_HANDLE_VALUE;
    uint16_t flags = 0;
    uint16_t sequence = 0;
    std::memcpy(&flags, output + kRecordOffset + recordlens::kRecordFlagsOffset, 2);
    std::memcpy(&sequence, output + kRecordOffset + kSequenceNumberOffset, 2);
    if (!(flags & recordlens::kRecordInUse))
        return win::INVALID_HANDLE_VALUE;
    return OpenByFileId(volume, n, sequence);
}

win::HANDLE TMFT::OpenByFileId(win::HANDLE volume, int64_t n, uint16_t sequence)
{
    if (volume == win::INVALID_HANDLE_VALUE || n < 0 || (static_cast<uint64_t>(n) >> 32) != 0)
        return win::INVALID_HANDLE_VALUE;
    // The file identifier: record number below, sequence number in the top 16 bits.
    uint64_t fileId = static_cast<uint32_t>(n) | (uint64_t(sequence) << 48);
    win::UNICODE_STRING name{8, 8, reinterpret_cast<win::WCHAR*>(&fileId)};
    win::OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof(win::OBJECT_ATTRIBUTES);
    attributes.RootDirectory = volume;
    attributes.ObjectName = &name;
    attributes.Attributes = win::OBJ_CASE_INSENSITIVE;
    win::IO_STATUS_BLOCK iosb{};
    win::HANDLE handle = win::INVALID_HANDLE_VALUE;
    const win::NTSTATUS openStatus =
        win::ZwOpenFile(&handle, win::SYNCHRONIZE | win::FILE_READ_ATTRIBUTES, &attributes, &iosb,
                        win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                        win::FILE_OPEN_BY_FILE_ID | win::FILE_SYNCHRONOUS_IO_NONALERT);
    if (openStatus != win::STATUS_SUCCESS || handle == nullptr)
        return win::INVALID_HANDLE_VALUE;
    return handle;
}

bool TMFT::ReadVolume(uint64_t offset, uint8_t* dest, size_t bytes)
{
    if (offset > uint64_t(INT64_MAX) || bytes > UINT32_MAX)
        return false;
    win::DWORD got = 0;
    return win::SetFilePointerEx(FVolume, static_cast<win::LARGE_INTEGER>(offset), nullptr, win::FILE_BEGIN) &&
           win::ReadFile(FVolume, dest, static_cast<win::DWORD>(bytes), &got, nullptr) && got == bytes;
}

bool TMFT::LoadRecordBitmap(uint64_t mftStartLcn, uint32_t recordSize, int64_t records, uint64_t totalClusters)
{
    FInUse.clear();
    FInUseRecords = 0;
    if (FVolume == win::INVALID_HANDLE_VALUE || records <= 0 || recordSize < kSmallestRecord ||
        recordSize > kLargestRecord || (recordSize & (recordSize - 1)) != 0 || mftStartLcn >= totalClusters ||
        FBytesPerCluster == 0)
        return false;
    // Record 0 is $MFT itself, at the first cluster of the MFT.
    std::vector<std::byte> record(recordSize);
    if (!ReadVolume(mftStartLcn * FBytesPerCluster, reinterpret_cast<uint8_t*>(record.data()), recordSize) ||
        !recordlens::applyFixup(record, recordlens::kFileSignature))
        return false;
    recordlens::ParsedRecord parsed;
    if (!recordlens::parseRecord(record, parsed) || !parsed.header.inUse() || parsed.header.baseReference != 0)
        return false;
    const recordlens::Attribute* a = recordlens::findAttribute(record, parsed, recordlens::kAttrBitmap);
    if (!a)
        return false;  // in an extension record (attribute list): not followed here
    const size_t needed = size_t((uint64_t(records) + 7) / 8);
    std::vector<uint8_t> bits(needed, 0);
    // Bytes of the bitmap that exist; records past them are examined, never skipped.
    uint64_t covered = 0;
    if (!a->nonResident) {
        const auto value = recordlens::residentValue(record, *a);
        covered = std::min<uint64_t>(value.size(), needed);
        std::memcpy(bits.data(), value.data(), size_t(covered));
    } else {
        std::vector<recordlens::RunlistEntry> runs;
        if (a->firstVcn != 0 || a->isCompressed() || a->isEncrypted() ||
            !recordlens::decodeRunlist(recordlens::runlistBytes(record, *a), 0, totalClusters, runs))
            return false;
        // The bytes the runs hold, up to the attribute's data size and no further than needed.
        const uint64_t wanted = std::min<uint64_t>(a->dataSize, needed);
        uint64_t done = 0;
        for (const auto& run : runs) {
            if (done >= wanted)
                break;
            if (run.sparse())
                return false;  // $MFT's bitmap is never sparse: a damaged attribute
            const uint64_t take = std::min<uint64_t>(run.length * FBytesPerCluster, wanted - done);
            if (!ReadVolume(uint64_t(run.lcn) * FBytesPerCluster, bits.data() + done, size_t(take)))
                return false;
            done += take;
        }
        if (done < wanted)
            return false;
        covered = wanted;
    }
    // Record 0 ($MFT) is in use on every volume: a bitmap that says otherwise is not believed.
    if (covered == 0 || !(bits[0] & 1))
        return false;
    FInUse = std::move(bits);
    FInUseRecords = std::min<uint64_t>(uint64_t(records), covered * 8);
    return true;
}

bool TMFT::GetMftExtents()
{
    win::HANDLE mft = OpenByRecordNumber(FVolume, 0);
    if (mft == win::INVALID_HANDLE_VALUE)
        return false;
    const bool ok = ReadRetrievalPointers(mft, FMftInfo, 300);
    win::CloseHandle(mft);
    if (!ok) {
        FMftInfo.Extents.clear();
        FMftInfo.ExtentCount = 0;
        FMftInfo.Clusters = 0;
    }
    return ok;
}

}  // namespace tidewell
