/*
 * Fixes the integer widths, constant values and memory layouts that callers and the Windows-named
 * functions exchange. Two error styles meet here: BOOL calls report through last-error codes,
 * while the Nt and Zw calls return an NTSTATUS directly. Control requests pass input structures
 * and fill output buffers, several of which end in a one-element array standing for as many
 * elements as the caller's buffer has room for. The assertions at the end stop the build when a
 * field, type or packing change moves a checked offset or size.
 */
#pragma once
// The Windows types, constants and published structure layouts that the engine speaks.
// Structures keep the published field order and offsets (checked below); WCHAR is 16-bit.

#include <cstddef>
#include <cstdint>

namespace tidewell::win {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using ULONG = uint32_t;
using USHORT = uint16_t;
using UINT = uint32_t;
using BOOL = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using LARGE_INTEGER = int64_t;
using ULARGE_INTEGER = uint64_t;
using NTSTATUS = uint32_t;
using ACCESS_MASK = uint32_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using WCHAR = char16_t;
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using HANDLE = void*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
// Failure is this value, not null, so a handle must be compared with it. The pseudo handle from
// GetCurrentProcess() has the same bits.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
// Counts the terminating nul, so a name in WIN32_FIND_DATAW has at most 259 characters.
inline constexpr DWORD MAX_PATH = 260;

// Access, sharing, creation and flag values of CreateFileW.
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
inline constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
inline constexpr ACCESS_MASK FILE_READ_ATTRIBUTES = 0x0080;

// File attributes.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_SPARSE_FILE = 0x200;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x800;
inline constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x4000;

// Drive types of GetDriveTypeW.
inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

// Last-error codes.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_UNRECOGNIZED_VOLUME = 1005;
inline constexpr DWORD ERROR_FILE_CORRUPT = 1392;
inline constexpr DWORD ERROR_DISK_CORRUPT = 1393;
inline constexpr DWORD ERROR_IO_DEVICE = 1117;
inline constexpr DWORD ERROR_BAD_LENGTH = 24;
inline constexpr DWORD ERROR_MORE_DATA = 234;

// File-system flags of GetVolumeInformationW.
inline constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
inline constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
inline constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;
inline constexpr DWORD FILE_PERSISTENT_ACLS = 0x8;

// NTSTATUS values.
inline constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
// The top two bits give the severity: 0 success, 2 warning, 3 error. NTSTATUS is unsigned here, so
// the customary test "status >= 0" would hold for failures too; compare with the constants or test
// the top bits.
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
// A warning, not an error: by the Windows contract the buffer holds valid partial data and the
// caller asks again for the rest. STATUS_BUFFER_TOO_SMALL is the error counterpart.
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = 0x80000005;
inline constexpr NTSTATUS STATUS_NO_MORE_FILES = 0x80000006;
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = 0xC0000001;
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = 0xC0000004;
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = 0xC0000008;
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = 0xC000000D;
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = 0xC0000010;
inline constexpr NTSTATUS STATUS_END_OF_FILE = 0xC0000011;
inline constexpr NTSTATUS STATUS_ALREADY_COMMITTED = 0xC0000021;
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = 0xC0000022;
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = 0xC0000023;
inline constexpr NTSTATUS STATUS_DISK_CORRUPT_ERROR = 0xC0000032;
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034;
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = 0xC00000BB;
inline constexpr NTSTATUS STATUS_FILE_CORRUPT_ERROR = 0xC0000102;
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = 0xC0000185;

// File-system control codes.
inline constexpr ULONG FSCTL_GET_NTFS_VOLUME_DATA = 0x00090064;
inline constexpr ULONG FSCTL_GET_NTFS_FILE_RECORD = 0x00090068;
inline constexpr ULONG FSCTL_GET_VOLUME_BITMAP = 0x0009006F;
inline constexpr ULONG FSCTL_GET_RETRIEVAL_POINTERS = 0x00090073;
inline constexpr ULONG FSCTL_MOVE_FILE = 0x00090074;

// ZwOpenFile.
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x0020;
// With this option the ObjectName buffer carries a binary file ID instead of path characters.
inline constexpr ULONG FILE_OPEN_BY_FILE_ID = 0x2000;

// The fixed underlying type lets the enum hold any 32-bit value, so a caller may legally cast
// another class number to it.
enum FILE_INFORMATION_CLASS : uint32_t { FileNameInformation = 9 };

// Two DWORDs keep the alignment at 4, which the structures embedding it rely on for their offsets.
// Join the halves by shifting, not through a 64-bit pointer: high 1 and low 2 make 4,294,967,298.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    // Stands between month and day, so a positional initialiser must not skip it.
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Thirteen DWORDs without padding, 52 bytes. Size and index put the high half first, the reverse
// of FILETIME.
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

// The pointer in the union widens the first slot, so Information starts at offset 8 in a 64-bit
// build although Status takes 4 bytes.
struct IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        void* Pointer;
    };
    ULONG_PTR Information;
};

struct UNICODE_STRING {
    // Counts bytes without any nul: the three characters of "D:\" give 6. Buffer need not be
    // terminated, so read it by this length.
    USHORT Length;
    USHORT MaximumLength;
    WCHAR* Buffer;
};

struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    UNICODE_STRING* ObjectName;
    ULONG Attributes;
    void* SecurityDescriptor;
    void* SecurityQualityOfService;
};

struct STARTING_LCN_INPUT_BUFFER {
    LARGE_INTEGER StartingLcn;
};

struct STARTING_VCN_INPUT_BUFFER {
    LARGE_INTEGER StartingVcn;
};

// Bits run from the lowest of each byte, set meaning in use. With StartingLcn 800, cluster 813 is
// bit 13: byte 1, bit 5.
struct VOLUME_BITMAP_BUFFER {
    LARGE_INTEGER StartingLcn;
    LARGE_INTEGER BitmapSize;  // in bits
    BYTE Buffer[1];
};

// An extent stores where it ends, not its length. With StartingVcn 0, the pairs (4, 100) and (10,
// 300) mean 4 clusters at 100, then 6 at 300.
struct RETRIEVAL_POINTERS_EXTENT {
    LARGE_INTEGER NextVcn;
    LARGE_INTEGER Lcn;  // -1 for a run without location
};

struct RETRIEVAL_POINTERS_BUFFER {
    DWORD ExtentCount;
    LARGE_INTEGER StartingVcn;
    RETRIEVAL_POINTERS_EXTENT Extents[1];
};

// StartingVcn names the first cluster within the file, StartingLcn the target on the volume. Four
// bytes of padding after ClusterCount bring the size to 32.
struct MOVE_FILE_DATA {
    HANDLE FileHandle;
    LARGE_INTEGER StartingVcn;
    LARGE_INTEGER StartingLcn;
    DWORD ClusterCount;
};

struct NTFS_VOLUME_DATA_BUFFER {
    LARGE_INTEGER VolumeSerialNumber;
    LARGE_INTEGER NumberSectors;
    LARGE_INTEGER TotalClusters;
    LARGE_INTEGER FreeClusters;
    LARGE_INTEGER TotalReserved;
    DWORD BytesPerSector;
    DWORD BytesPerCluster;
    DWORD BytesPerFileRecordSegment;
    DWORD ClustersPerFileRecordSegment;
    // In bytes; divided by BytesPerFileRecordSegment it gives the number of records: 268,435,456 /
    // 1,024 = 262,144.
    LARGE_INTEGER MftValidDataLength;
    LARGE_INTEGER MftStartLcn;
    LARGE_INTEGER Mft2StartLcn;
    LARGE_INTEGER MftZoneStart;
    LARGE_INTEGER MftZoneEnd;
};

struct NTFS_FILE_RECORD_INPUT_BUFFER {
    LARGE_INTEGER FileReferenceNumber;
};

struct NTFS_FILE_RECORD_OUTPUT_BUFFER {
    // By the Windows contract this may be a lower number than the one asked for, when that record
    // is not in use, so compare the two before using the record.
    LARGE_INTEGER FileReferenceNumber;
    DWORD FileRecordLength;
    // Starts at offset 12, so a 1,024-byte record needs a buffer of 1,036 bytes; sizeof is 16
    // because of tail padding.
    BYTE FileRecordBuffer[1];
};

struct FILE_NAME_INFORMATION {
    ULONG FileNameLength;  // in bytes
    WCHAR FileName[1];
};

static_assert(sizeof(FILETIME) == 8);
static_assert(sizeof(SYSTEMTIME) == 16);
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52);
static_assert(sizeof(WIN32_FIND_DATAW) == 592);
// Structures with a trailing array are checked by offset, since their sizeof includes the
// placeholder element and padding.
static_assert(offsetof(VOLUME_BITMAP_BUFFER, Buffer) == 16);
static_assert(offsetof(RETRIEVAL_POINTERS_BUFFER, StartingVcn) == 8);
static_assert(offsetof(RETRIEVAL_POINTERS_BUFFER, Extents) == 16);
static_assert(sizeof(RETRIEVAL_POINTERS_EXTENT) == 16);
static_assert(sizeof(MOVE_FILE_DATA) == 32);
static_assert(offsetof(MOVE_FILE_DATA, StartingVcn) == 8);
static_assert(offsetof(MOVE_FILE_DATA, StartingLcn) == 16);
static_assert(offsetof(MOVE_FILE_DATA, ClusterCount) == 24);
static_assert(sizeof(NTFS_VOLUME_DATA_BUFFER) == 96);
static_assert(offsetof(NTFS_VOLUME_DATA_BUFFER, MftValidDataLength) == 56);
static_assert(offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordBuffer) == 12);
static_assert(offsetof(FILE_NAME_INFORMATION, FileName) == 4);

}  // namespace tidewell::win
