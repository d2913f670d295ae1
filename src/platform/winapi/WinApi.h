#pragma once
// The volume and file operations the engine calls, by their Windows names and contracts.
// On Linux they are served by the drive table (drives/) and the file-system drivers
// (ondisk/). Every failing call sets the thread's last error; GetLastErrorMessage() adds a
// plain-words explanation of it for the front ends.

#include "platform/winapi/WinTypes.h"

#include <string>

namespace tidewell::win {

// Volumes are named "\\.\D:"; files and directories "D:\dir\file". Directories need
// FILE_FLAG_BACKUP_SEMANTICS. Returns INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// Closing a volume handle commits the moves the file system holds in memory; FALSE with
// the last error when they could not be committed (the handle is closed all the same).
BOOL CloseHandle(HANDLE handle);
// Volume handles: commits the moves the file system answered but still holds in memory
// (a group of files committed together), so that they are on disk when it returns. FALSE
// with the last error when they, or a group committed earlier on the way, could not be
// committed: the files of that group stay where they were.
BOOL FlushFileBuffers(HANDLE handle);

// Reads at the handle's position (volume handles: byte offset on the volume).
BOOL ReadFile(HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped);
// Sets the position of a volume handle for ReadFile; returns FALSE on failure.
BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod);
inline constexpr DWORD FILE_BEGIN = 0;

BOOL GetDiskFreeSpaceW(LPCWSTR rootPathName, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* numberOfFreeClusters,
                       DWORD* totalNumberOfClusters);
BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, ULARGE_INTEGER* freeBytesAvailable, ULARGE_INTEGER* totalNumberOfBytes,
                         ULARGE_INTEGER* totalNumberOfFreeBytes);
BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeNameBuffer, DWORD volumeNameSize, DWORD* volumeSerialNumber,
                           DWORD* maximumComponentLength, DWORD* fileSystemFlags, LPWSTR fileSystemNameBuffer,
                           DWORD fileSystemNameSize);
// "C:\<nul>D:\<nul><nul>"; returns the length without the final nul, or the size needed.
DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer);
UINT GetDriveTypeW(LPCWSTR rootPathName);
// Not a Windows call: why the volume behind a volume handle may not be written now
// (mounted, marked dirty, failing the file system's consistency check), or an empty text
// when moves may go ahead. The file system's answer is kept while the volume stays open,
// so a job that asks first and then moves runs the check once.
std::string VolumeWriteRefusal(HANDLE volume);

HANDLE FindFirstFileW(LPCWSTR fileName, WIN32_FIND_DATAW* findData);
BOOL FindNextFileW(HANDLE findFile, WIN32_FIND_DATAW* findData);
BOOL FindClose(HANDLE findFile);

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

NTSTATUS NtFsControlFile(HANDLE file, HANDLE event, void* apcRoutine, void* apcContext, IO_STATUS_BLOCK* ioStatusBlock,
                         ULONG fsControlCode, void* inputBuffer, ULONG inputBufferLength, void* outputBuffer,
                         ULONG outputBufferLength);
NTSTATUS ZwOpenFile(HANDLE* fileHandle, ACCESS_MASK desiredAccess, OBJECT_ATTRIBUTES* objectAttributes,
                    IO_STATUS_BLOCK* ioStatusBlock, ULONG shareAccess, ULONG openOptions);
NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, IO_STATUS_BLOCK* ioStatusBlock, void* fileInformation, ULONG length,
                                FILE_INFORMATION_CLASS fileInformationClass);

void Sleep(DWORD milliseconds);

// The calling process (a pseudo handle, as on Windows).
HANDLE GetCurrentProcess();
// The processors the process may run on (bit n for processor n; the first 64 only) and the
// processors of the machine. FALSE for any handle but GetCurrentProcess()'s.
BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processAffinityMask, DWORD_PTR* systemAffinityMask);

DWORD GetLastError();
void SetLastError(DWORD error);
// Plain words for the calling thread's last failure ("D: is mounted at /mnt/usb", ...).
std::string GetLastErrorMessage();

}  // namespace tidewell::win
