#pragma once
// Small whole-file helpers for the program's own text files (config.ini, language files):
// read a file, list a folder, create a folder chain, and replace a file atomically.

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

}  // namespace tidewell::platform
