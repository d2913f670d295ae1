#pragma once
// Small whole-file helpers for the program's own text files (config.ini, language files):
// read a file, list a folder, create a folder chain, replace a file atomically, and write a
// file over in place.

#include <optional>
#include <string>
#include <vector>

namespace tidewell::platform {

/// The whole content of a regular file, or nothing when it is missing, is not a regular file
/// or cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

/// Every entry name of a folder, "." and ".." included, in the order the file system returns
/// them; nothing when the folder cannot be listed.
std::optional<std::vector<std::string>> listFolder(const std::string& path);

/// True when something exists at the path (a dangling symbolic link counts).
bool pathExists(const std::string& path);

/// True when the path names an existing folder (symbolic links followed).
bool isFolder(const std::string& path);

/// Creates every missing level of a folder chain; true when the folder exists afterwards.
bool createFolderChain(const std::string& path);

/// Replaces (or creates) a file with the given bytes so that a crash leaves either the old or
/// the new content, never a mix: the bytes go to a new file in the same folder, which is
/// flushed and then renamed over the target. A symbolic link is followed, so the file it
/// points to is replaced. An existing file's permission bits are kept.
/// Returns an empty string on success, otherwise a short description of the failure.
std::string writeFileAtomically(const std::string& path, const std::string& bytes);

/// Writes the given bytes as the whole content of a file (created when missing, with the
/// permission bits 0666 less the umask), for an output the user names, such as a report:
/// over what the file held, in place, and a regular file is then cut to the new length; a
/// pipe or a device is just written to. Unlike truncating first, this does not make the
/// file system give the old blocks back and take new ones for the same bytes (a third of a
/// millisecond for a report of half a megabyte on ext4). A failure part way leaves the file
/// holding part of the new bytes, like a truncated one. A symbolic link is followed.
/// Returns an empty string on success, otherwise a short description of the failure.
std::string overwriteFile(const std::string& path, const std::string& bytes);

}  // namespace tidewell::platform
