#pragma once
// Lists a file's runs through FSCTL_GET_RETRIEVAL_POINTERS into a FILE_INFO: physically
// adjacent runs merged, runs without location counted in VirtualClusters.

#include "engine/DefragDefine.h"
#include "platform/winapi/WinTypes.h"

namespace tidewell {

/// Clears and rebuilds info's Extents, ExtentCount, Clusters and VirtualClusters from the
/// open file handle. False when the file system fails the request or reports no extents.
/// `pendingSleepMs` is slept before the I/O status block is read on a pending answer.
bool ReadRetrievalPointers(win::HANDLE file, FILE_INFO& info, win::DWORD pendingSleepMs = 0);

/// The status of an NtFsControlFile call after the pending rule: a pending answer takes the
/// status from the I/O status block.
win::NTSTATUS ResolveStatus(win::NTSTATUS status, const win::IO_STATUS_BLOCK& iosb, win::DWORD pendingSleepMs = 0);

}  // namespace tidewell
