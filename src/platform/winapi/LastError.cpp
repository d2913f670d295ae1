/*
 * Keeps a last error code and a message per thread, so that a failure on one thread does not
 * disturb another's, and falls back to a text made from the code when no message was stored.
 */
#include "platform/winapi/Handles.h"
#include "platform/winapi/WinApi.h"

namespace tidewell::win {

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
thread_local std::string t_lastMessage;

std::string defaultMessage(DWORD code) {
    switch (code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The file was not found.";
    case ERROR_PATH_NOT_FOUND: return "The path was not found.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NO_MORE_FILES: return "There are no more files.";
    case ERROR_NOT_READY: return "The device is not ready.";
    case ERROR_NOT_SUPPORTED: return "The request is not supported.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER: return "The buffer is too small.";
    case ERROR_UNRECOGNIZED_VOLUME: return "The volume does not contain a recognized file system.";
    case ERROR_DISK_CORRUPT: return "The volume's structures are corrupt.";
    case ERROR_IO_DEVICE: return "The device failed a read or write.";
    default: return "Error " + std::to_string(code) + ".";
    }
}
}  // namespace

namespace detail {
void setError(DWORD code, std::string message) {
    t_lastError = code;
    t_lastMessage = std::move(message);
}
void clearError() {
    t_lastError = ERROR_SUCCESS;
    t_lastMessage.clear();
}
}  // namespace detail

DWORD GetLastError() { return t_lastError; }

// Clears the stored message, since it described the previous code and would otherwise be returned
// with the new one.
void SetLastError(DWORD error) {
    t_lastError = error;
    t_lastMessage.clear();
}

// An empty message counts as none, so setError with an empty text also gets the default. A code
// absent from the table, say 9999, reads "Error 9999."
std::string GetLastErrorMessage() { return t_lastMessage.empty() ? defaultMessage(t_lastError) : t_lastMessage; }

}  // namespace tidewell::win
