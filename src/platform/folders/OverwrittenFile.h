#pragma once
// OverwrittenFile: an output the user names (a report file, a pipe, a device), written as a
// stream over what the file held.

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

namespace tidewell::platform {

/// A stream buffer writing to a file over its old content, in place, in large pieces; finish()
/// then cuts a regular file to the length written (a pipe or a device is just written to).
/// The file is created when missing, with the permission bits 0666 less the umask, and a
/// symbolic link is followed. Unlike truncating first, this does not make the file system
/// give the old blocks back and take new ones for the same bytes (a third of a millisecond
/// for a report of half a megabyte on ext4). A failure part way leaves the file holding part
/// of the new bytes, as a truncated one would.
class OverwrittenFile : public std::streambuf {
public:
    explicit OverwrittenFile(const std::string& path);
    /// Closes the file if finish() was not called, without cutting it.
    ~OverwrittenFile() override;
    OverwrittenFile(const OverwrittenFile&) = delete;
    OverwrittenFile& operator=(const OverwrittenFile&) = delete;

    /// Writes what is left, cuts a regular file to the length written and closes it. An
    /// empty string on success, otherwise a short description of the first failure (of the
    /// open or of any write).
    std::string finish();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    bool drain();  // writes the buffer out; false once anything failed
    bool writeOut(const char* p, size_t n);

    static constexpr size_t kBufferBytes = size_t(256) << 10;
    int m_fd = -1;
    std::unique_ptr<char[]> m_buffer;
    uint64_t m_written = 0;
    std::string m_failure;  // the first failure, described
};

}  // namespace tidewell::platform
