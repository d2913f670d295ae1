// The file-system requests: cluster bitmap, retrieval pointers, moves, the NTFS volume data
// and file records, open by file id and the name query.

#include "base/Utf16.h"
#include "platform/winapi/Handles.h"
#include "platform/winapi/MountWatch.h"
#include "platform/winapi/WinApi.h"

#include <algorithm>
#include <cstring>

namespace tidewell::win {

using namespace tidewell::ondisk;
using namespace tidewell::win::detail;

namespace {

// These offsets mark where the variable-length part of a reply begins. They bound the smallest
// accepted output buffer, locate the copied data and are the constant part of the byte count
// reported in Information.
constexpr size_t kBitmapHeader = offsetof(VOLUME_BITMAP_BUFFER, Buffer);
constexpr size_t kRetrievalHeader = offsetof(RETRIEVAL_POINTERS_BUFFER, Extents);
constexpr size_t kRecordHeader = offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordBuffer);

// Returns the status it was given, so a handler can end with one return that also fills the
// caller's status block, if there is one. The last error is left alone: a path that wants it set
// or cleared must do so before calling this.
NTSTATUS finish(IO_STATUS_BLOCK* io, NTSTATUS status, ULONG_PTR information) {
    if (io) {
        io->Status = status;
        io->Information = information;
    }
    return status;
}

// Sets the last error from the status, then reports zero bytes of output. A status without a
// branch of its own, such as STATUS_END_OF_FILE, shows as ERROR_IO_DEVICE, so the returned status
// tells more than the last error does.
NTSTATUS fail(IO_STATUS_BLOCK* io, NTSTATUS status, std::string message) {
    setError(status == STATUS_ACCESS_DENIED                                              ? ERROR_ACCESS_DENIED
             : status == STATUS_NOT_SUPPORTED || status == STATUS_INVALID_DEVICE_REQUEST ? ERROR_NOT_SUPPORTED
             : status == STATUS_INVALID_PARAMETER                                        ? ERROR_INVALID_PARAMETER
             : status == STATUS_BUFFER_TOO_SMALL                                         ? ERROR_INSUFFICIENT_BUFFER
                                                                                         : ERROR_IO_DEVICE,
             std::move(message));
    return finish(io, status, 0);
}

// Needs v.mutex held by the caller. The reply is a header followed by one bit per cluster, and a
// small buffer gets a partial answer instead of a refusal.
NTSTATUS volumeBitmap(SharedVolume& v, IO_STATUS_BLOCK* io, const void* in, ULONG inLen, void* out, ULONG outLen) {
    if (!in || inLen < sizeof(STARTING_LCN_INPUT_BUFFER) || !out)
        return fail(io, STATUS_INVALID_PARAMETER, "the bitmap request needs a starting cluster");
    // Must precede the computation of room: outLen minus the header is unsigned and would wrap to
    // a huge size for a shorter buffer.
    if (outLen < kBitmapHeader) return fail(io, STATUS_BUFFER_TOO_SMALL, "the bitmap buffer is too small");
    STARTING_LCN_INPUT_BUFFER start;
    // The caller's buffer is untyped, so the request is copied out instead of being read through a
    // cast pointer that might be misaligned.
    std::memcpy(&start, in, sizeof start);
    const uint64_t total = v.driver->geometry().totalClusters;
    // A start equal to the cluster count is already outside, so remaining is at least 1 below.
    if (start.StartingLcn < 0 || static_cast<uint64_t>(start.StartingLcn) >= total)
        return fail(io, STATUS_INVALID_PARAMETER, "the starting cluster lies outside the volume");
    // Like Windows, the start is rounded down to a whole byte of the bitmap.
    const uint64_t first = static_cast<uint64_t>(start.StartingLcn) & ~uint64_t{7};
    // With 100 clusters and a start of 13, first is 8 and remaining is 92. A buffer with 4 bytes
    // after the header has room for 32 bits, so count is 32, the status is STATUS_BUFFER_OVERFLOW
    // and the next request should start at cluster 40.
    const uint64_t remaining = total - first;
    const uint64_t room = static_cast<uint64_t>(outLen - kBitmapHeader) * 8;
    const uint64_t count = std::min(remaining, room);
    auto* bytes = static_cast<BYTE*>(out);
    const LARGE_INTEGER startOut = static_cast<LARGE_INTEGER>(first);
    // BitmapSize counts every cluster from the start to the end of the volume, even when
    // the buffer holds fewer; the caller asks again from where this reply stops.
    const LARGE_INTEGER sizeOut = static_cast<LARGE_INTEGER>(remaining);
    // The header is written before the bitmap is read, so a failed read leaves these two fields
    // changed in the caller's buffer. The status decides whether the reply counts.
    std::memcpy(bytes + offsetof(VOLUME_BITMAP_BUFFER, StartingLcn), &startOut, 8);
    std::memcpy(bytes + offsetof(VOLUME_BITMAP_BUFFER, BitmapSize), &sizeOut, 8);
    // Rounds up to whole bytes: 92 clusters take 12 bytes, with 4 bits of the last one beyond the
    // volume's end. This cannot pass the end of the buffer, because count is at most room, which
    // is a multiple of 8.
    auto r = v.driver->readBitmap(first, count, std::span<uint8_t>(bytes + kBitmapHeader, (count + 7) / 8));
    if (!r) return fail(io, statusFromKind(r.error().kind), r.error().message);
    // An overflow here is a partial success: the bytes counted in Information are valid, and the
    // caller continues from them.
    const NTSTATUS status = count < remaining ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
    return finish(io, status, kBitmapHeader + (count + 7) / 8);
}

// Needs v.mutex held by the caller, both for the driver and for the run list that is shared across
// the volume. Lists the file's runs from the one containing the requested virtual cluster onwards.
NTSTATUS retrievalPointers(SharedVolume& v, NodeId node, IO_STATUS_BLOCK* io, const void* in, ULONG inLen, void* out,
                           ULONG outLen) {
    if (!in || inLen < sizeof(STARTING_VCN_INPUT_BUFFER) || !out)
        return fail(io, STATUS_INVALID_PARAMETER, "the extent request needs a starting virtual cluster");
    // Demanding room for one extent keeps n at 1 or more once a run is found, so a caller that
    // repeats the request after an overflow makes progress.
    if (outLen < kRetrievalHeader + sizeof(RETRIEVAL_POINTERS_EXTENT))
        return fail(io, STATUS_BUFFER_TOO_SMALL, "the extent buffer is too small");
    STARTING_VCN_INPUT_BUFFER start;
    std::memcpy(&start, in, sizeof start);
    // The list belongs to the volume and is reused between requests, so runs and the iterator into
    // it must not outlive the lock.
    std::vector<Run>& runs = v.runsScratch;
    if (auto r = v.driver->runsInto(node, runs); !r) return fail(io, statusFromKind(r.error().kind), r.error().message);
    if (start.StartingVcn < 0) return fail(io, STATUS_INVALID_PARAMETER, "negative starting virtual cluster");
    const uint64_t vcn = static_cast<uint64_t>(start.StartingVcn);
    // Finds the first run that ends beyond vcn, which relies on the runs being in ascending order.
    // For runs covering 0 to 9 and 10 to 14, a start of 12 skips the first, whose end is 10, and
    // picks the second, whose end is 15.
    auto it = std::find_if(runs.begin(), runs.end(), [&](const Run& r) { return r.vcn + r.length > vcn; });
    // A file without clusters, or a start past its end, has no extents to report.
    if (it == runs.end()) return fail(io, STATUS_END_OF_FILE, "the file has no clusters from that virtual cluster on");
    const size_t capacity = (outLen - kRetrievalHeader) / sizeof(RETRIEVAL_POINTERS_EXTENT);
    const size_t available = static_cast<size_t>(runs.end() - it);
    const size_t n = std::min(capacity, available);
    auto* bytes = static_cast<BYTE*>(out);
    const DWORD count = static_cast<DWORD>(n);
    // Reports where the found run begins, not the cluster asked for: a start of 12 inside the run
    // 10 to 14 answers 10. The caller needs this to size the first extent, since an extent carries
    // only its end: 15 minus 10 gives 5 clusters.
    const LARGE_INTEGER startVcn = static_cast<LARGE_INTEGER>(it->vcn);
    // Clearing the whole header also covers any padding between the 4-byte count and the 8-byte
    // start, which the two copies below do not reach.
    std::memset(bytes, 0, kRetrievalHeader);
    std::memcpy(bytes + offsetof(RETRIEVAL_POINTERS_BUFFER, ExtentCount), &count, 4);
    std::memcpy(bytes + offsetof(RETRIEVAL_POINTERS_BUFFER, StartingVcn), &startVcn, 8);
    for (size_t i = 0; i < n; ++i) {
        const Run& r = *(it + static_cast<ptrdiff_t>(i));
        // The first value is the exclusive end of the run, so it doubles as the starting virtual
        // cluster for a follow-up request.
        RETRIEVAL_POINTERS_EXTENT e{static_cast<LARGE_INTEGER>(r.vcn + r.length), static_cast<LARGE_INTEGER>(r.lcn)};
        std::memcpy(bytes + kRetrievalHeader + i * sizeof e, &e, sizeof e);
    }
    const NTSTATUS status = n < available ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
    return finish(io, status, kRetrievalHeader + n * sizeof(RETRIEVAL_POINTERS_EXTENT));
}

// Takes v.mutex itself, so the dispatcher calls it without the lock. The request arrives on a
// volume handle and names the file to move by a second handle inside its data.
NTSTATUS moveFile(HandleObject& volumeHandle, IO_STATUS_BLOCK* io, const void* in, ULONG inLen) {
    if (!in || inLen < sizeof(MOVE_FILE_DATA)) return fail(io, STATUS_INVALID_PARAMETER, "the move request is too short");
    MOVE_FILE_DATA data;
    std::memcpy(&data, in, sizeof data);
    auto file = findHandle(data.FileHandle);
    // The volume objects themselves are compared, because the node number is handed to this
    // volume's driver and would mean nothing to it if it came from another volume.
    if (!file || file->kind != HandleKind::File || file->volume != volumeHandle.volume)
        return fail(io, STATUS_INVALID_HANDLE, "the move request names no open file of this volume");
    // Checked before the casts to unsigned below, which would turn a negative number into a huge
    // cluster number.
    if (data.StartingVcn < 0 || data.StartingLcn < 0)
        return fail(io, STATUS_INVALID_PARAMETER, "negative cluster numbers in the move request");
    SharedVolume& v = *volumeHandle.volume;
    const std::string drive = std::string(1, v.letter) + ": ";
    // Looked up for each move request, ahead of the lock and the driver call, so a volume found
    // mounted is refused before the driver is asked to change anything.
    if (auto mount = watchedMountPointOf(v.devicePath))
        return fail(io, STATUS_ACCESS_DENIED, drive + "is mounted at " + *mount + "; unmount it before defragmenting");
    std::lock_guard lock(v.mutex);
    // The cluster count goes to the driver unchecked, and the outcome already carries an NTSTATUS
    // number, so it is cast and not mapped from an error kind. After success the driver may still
    // hold the move; FlushFileBuffers, ReadFile and closing a volume handle commit it.
    MoveOutcome o = v.driver->moveClusters(file->node, static_cast<uint64_t>(data.StartingVcn),
                                           static_cast<uint64_t>(data.StartingLcn), data.ClusterCount);
    const auto status = static_cast<NTSTATUS>(o.status);
    if (status != STATUS_SUCCESS) return fail(io, status, drive + o.message);
    clearError();
    return finish(io, STATUS_SUCCESS, 0);
}

// Builds the reply in a zeroed local structure and copies it out whole, so there is no partial
// answer: a buffer shorter than the structure is refused.
NTSTATUS ntfsVolumeData(NtfsVolumeDriver& ntfs, IO_STATUS_BLOCK* io, void* out, ULONG outLen) {
    if (!out || outLen < sizeof(NTFS_VOLUME_DATA_BUFFER))
        return fail(io, STATUS_BUFFER_TOO_SMALL, "the NTFS volume data buffer is too small");
    const NtfsVolumeData d = ntfs.volumeData();
    NTFS_VOLUME_DATA_BUFFER b{};
    b.VolumeSerialNumber = static_cast<LARGE_INTEGER>(d.volumeSerialNumber);
    b.NumberSectors = static_cast<LARGE_INTEGER>(d.numberSectors);
    b.TotalClusters = static_cast<LARGE_INTEGER>(d.totalClusters);
    b.FreeClusters = static_cast<LARGE_INTEGER>(d.freeClusters);
    b.TotalReserved = static_cast<LARGE_INTEGER>(d.totalReserved);
    b.BytesPerSector = d.bytesPerSector;
    b.BytesPerCluster = d.bytesPerCluster;
    b.BytesPerFileRecordSegment = d.bytesPerFileRecordSegment;
    b.ClustersPerFileRecordSegment = d.clustersPerFileRecordSegment;
    b.MftValidDataLength = static_cast<LARGE_INTEGER>(d.mftValidDataLength);
    b.MftStartLcn = static_cast<LARGE_INTEGER>(d.mftStartLcn);
    b.Mft2StartLcn = static_cast<LARGE_INTEGER>(d.mft2StartLcn);
    b.MftZoneStart = static_cast<LARGE_INTEGER>(d.mftZoneStart);
    b.MftZoneEnd = static_cast<LARGE_INTEGER>(d.mftZoneEnd);
    std::memcpy(out, &b, sizeof b);
    return finish(io, STATUS_SUCCESS, sizeof b);
}

NTSTATUS ntfsFileRecord(NtfsVolumeDriver& ntfs, IO_STATUS_BLOCK* io, const void* in, ULONG inLen, void* out, ULONG outLen) {
    if (!in || inLen < sizeof(NTFS_FILE_RECORD_INPUT_BUFFER) || !out)
        return fail(io, STATUS_INVALID_PARAMETER, "the file record request needs a record number");
    if (outLen < kRecordHeader) return fail(io, STATUS_BUFFER_TOO_SMALL, "the file record buffer is too small");
    NTFS_FILE_RECORD_INPUT_BUFFER request;
    std::memcpy(&request, in, sizeof request);
    if (request.FileReferenceNumber < 0) return fail(io, STATUS_INVALID_PARAMETER, "negative record number");
    // The low 48 bits name the record; the sequence number above them is ignored here.
    auto record = ntfs.fileRecord(static_cast<uint64_t>(request.FileReferenceNumber) & 0x0000FFFFFFFFFFFFULL);
    if (!record) return fail(io, statusFromKind(record.error().kind), record.error().message);
    auto* bytes = static_cast<BYTE*>(out);
    // The number comes from the driver's answer, not from the request, so a caller should read it
    // back to know which record it received.
    const LARGE_INTEGER ref = static_cast<LARGE_INTEGER>(record->fileReferenceNumber);
    const DWORD length = static_cast<DWORD>(record->bytes.size());
    std::memcpy(bytes + offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileReferenceNumber), &ref, 8);
    // Gives the record's full length even when fewer bytes fit. For a 1024-byte record and 512
    // bytes of room, the length says 1024, 512 bytes are copied and the status is
    // STATUS_BUFFER_OVERFLOW.
    std::memcpy(bytes + offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordLength), &length, 4);
    const size_t room = outLen - kRecordHeader;
    const size_t n = std::min<size_t>(room, record->bytes.size());
    std::memcpy(bytes + kRecordHeader, record->bytes.data(), n);
    if (n < record->bytes.size()) {
        setError(ERROR_MORE_DATA, "the file record does not fit the buffer");
        return finish(io, STATUS_BUFFER_OVERFLOW, kRecordHeader + n);
    }
    return finish(io, STATUS_SUCCESS, kRecordHeader + n);
}

}  // namespace

// Resolves the handle, checks that its kind suits the request and passes on to a handler. The
// handlers finish before this returns, so the event and callback parameters go unused. The lock is
// taken here except for moves.
NTSTATUS NtFsControlFile(HANDLE file, HANDLE, void*, void*, IO_STATUS_BLOCK* ioStatusBlock, ULONG fsControlCode,
                         void* inputBuffer, ULONG inputBufferLength, void* outputBuffer, ULONG outputBufferLength) {
    auto object = findHandle(file);
    if (!object || object->kind == HandleKind::Find) return fail(ioStatusBlock, STATUS_INVALID_HANDLE, "not an open handle");
    SharedVolume& v = *object->volume;
    switch (fsControlCode) {
    // No check of the handle kind beyond the one above: a file handle reaches its volume's bitmap
    // just as a volume handle does.
    case FSCTL_GET_VOLUME_BITMAP: {
        std::lock_guard lock(v.mutex);
        return volumeBitmap(v, ioStatusBlock, inputBuffer, inputBufferLength, outputBuffer, outputBufferLength);
    }
    case FSCTL_GET_RETRIEVAL_POINTERS: {
        // The node is filled in when a file is opened; a volume handle has none to ask about.
        if (object->kind != HandleKind::File)
            return fail(ioStatusBlock, STATUS_INVALID_PARAMETER, "extents are asked of a file handle");
        std::lock_guard lock(v.mutex);
        return retrievalPointers(v, object->node, ioStatusBlock, inputBuffer, inputBufferLength, outputBuffer,
                                 outputBufferLength);
    }
    case FSCTL_MOVE_FILE:
        if (object->kind != HandleKind::Volume)
            return fail(ioStatusBlock, STATUS_INVALID_PARAMETER, "moves are asked of a volume handle");
        return moveFile(*object, ioStatusBlock, inputBuffer, inputBufferLength);
    case FSCTL_GET_NTFS_VOLUME_DATA:
    case FSCTL_GET_NTFS_FILE_RECORD: {
        std::lock_guard lock(v.mutex);
        // Null when the volume's driver is not the NTFS one, which is how both requests are
        // refused on other file systems.
        NtfsVolumeDriver* ntfs = v.ntfs;
        if (!ntfs) return fail(ioStatusBlock, STATUS_NOT_SUPPORTED, "not an NTFS volume");
        if (fsControlCode == FSCTL_GET_NTFS_VOLUME_DATA)
            return ntfsVolumeData(*ntfs, ioStatusBlock, outputBuffer, outputBufferLength);
        return ntfsFileRecord(*ntfs, ioStatusBlock, inputBuffer, inputBufferLength, outputBuffer, outputBufferLength);
    }
    default: return fail(ioStatusBlock, STATUS_INVALID_DEVICE_REQUEST, "unknown file-system request");
    }
}

// Opens a file on an NTFS volume by its 8-byte id, relative to a volume handle given as the root
// directory. The result is an ordinary file handle that the extent and move requests accept.
NTSTATUS ZwOpenFile(HANDLE* fileHandle, ACCESS_MASK, OBJECT_ATTRIBUTES* objectAttributes, IO_STATUS_BLOCK* io, ULONG,
                    ULONG openOptions) {
    // Set first, so that a failure further down leaves the caller with an invalid handle and not a
    // stale value.
    if (fileHandle) *fileHandle = INVALID_HANDLE_VALUE;
    if (!fileHandle || !objectAttributes || !objectAttributes->ObjectName)
        return fail(io, STATUS_INVALID_PARAMETER, "no object to open");
    if (!(openOptions & FILE_OPEN_BY_FILE_ID)) return fail(io, STATUS_NOT_SUPPORTED, "only opening by file id is supported");
    const UNICODE_STRING& name = *objectAttributes->ObjectName;
    // The name is not text here: its buffer holds the raw id, and Length counts bytes.
    if (name.Length != 8 || !name.Buffer) return fail(io, STATUS_INVALID_PARAMETER, "a file id is 8 bytes");
    auto root = findHandle(objectAttributes->RootDirectory);
    if (!root || root->kind != HandleKind::Volume)
        return fail(io, STATUS_INVALID_HANDLE, "opening by file id needs a volume handle");
    uint64_t reference = 0;
    // Copied bytewise because a character buffer need not be aligned for a 64-bit read. The full
    // value goes to the driver, including the upper 16 bits that the file record request masks
    // off.
    std::memcpy(&reference, name.Buffer, 8);
    SharedVolume& v = *root->volume;
    // The object's path stays empty. The name query does not miss it, since it asks the NTFS
    // driver for the path of a file handle.
    auto object = std::make_shared<HandleObject>();
    object->kind = HandleKind::File;
    object->volume = root->volume;
    {
        // Held just for the driver lookup and released before the handle is added to the table. An
        // early return drops the object before it has a handle.
        std::lock_guard lock(v.mutex);
        NtfsVolumeDriver* ntfs = v.ntfs;
        if (!ntfs) return fail(io, STATUS_NOT_SUPPORTED, "opening by file id needs an NTFS volume");
        auto opened = ntfs->openWithKind(reference);
        if (!opened) return fail(io, statusFromKind(opened.error().kind), opened.error().message);
        object->node = opened->node;
        object->directory = opened->directory;
    }
    *fileHandle = addHandle(std::move(object));
    return finish(io, STATUS_SUCCESS, 1);  // FILE_OPENED
}

NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, IO_STATUS_BLOCK* io, void* fileInformation, ULONG length,
                                FILE_INFORMATION_CLASS fileInformationClass) {
    if (fileInformationClass != FileNameInformation) return fail(io, STATUS_INVALID_PARAMETER, "only the file name can be asked");
    auto object = findHandle(fileHandle);
    if (!object || object->kind == HandleKind::Find) return fail(io, STATUS_INVALID_HANDLE, "not an open handle");
    // Also guards the subtraction below, which would wrap for a length shorter than the fixed
    // part.
    if (!fileInformation || length < offsetof(FILE_NAME_INFORMATION, FileName))
        return fail(io, STATUS_INFO_LENGTH_MISMATCH, "the name buffer is too small");
    std::u16string name;
    SharedVolume& v = *object->volume;
    {
        std::lock_guard lock(v.mutex);
        NtfsVolumeDriver* ntfs = v.ntfs;
        // A file on NTFS has its path worked out from the node, which also serves handles opened
        // by id. Elsewhere the path stored by CreateFileW is used, and a volume handle answers
        // with the root.
        if (ntfs && object->kind == HandleKind::File) {
            auto path = ntfs->pathOf(object->node);
            if (!path) return fail(io, statusFromKind(path.error().kind), path.error().message);
            name = *path;
        } else {
            name = object->kind == HandleKind::Volume ? std::u16string(u"\\") : object->path;
        }
    }
    auto* bytes = static_cast<BYTE*>(fileInformation);
    // The length is in bytes, not characters, and no terminating zero is counted or written. It is
    // stored in full even when the name is cut, so the caller can size a second attempt.
    const ULONG nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    std::memcpy(bytes, &nameBytes, 4);
    const size_t room = length - offsetof(FILE_NAME_INFORMATION, FileName);
    // Rounds the room down to whole characters so that none is split. With 7 bytes of room and a
    // 5-character name of 10 bytes, 6 bytes are copied, giving 3 characters and
    // STATUS_BUFFER_OVERFLOW.
    const size_t n = std::min<size_t>(room / sizeof(WCHAR) * sizeof(WCHAR), nameBytes);
    std::memcpy(bytes + offsetof(FILE_NAME_INFORMATION, FileName), name.data(), n);
    if (n < nameBytes) {
        setError(ERROR_MORE_DATA, "the name does not fit the buffer");
        return finish(io, STATUS_BUFFER_OVERFLOW, offsetof(FILE_NAME_INFORMATION, FileName) + n);
    }
    return finish(io, STATUS_SUCCESS, offsetof(FILE_NAME_INFORMATION, FileName) + n);
}

}  // namespace tidewell::win
