#pragma once
// Starting another program directly: a program file and an argument vector, never a command
// line that a shell would read, so no text given here can change what runs.

#include <string>
#include <vector>

namespace tidewell::platform::shell {

/// Starts the program with the given arguments (argv[1] onwards) in the given working folder
/// (empty: the caller's), without waiting for it. A name without a slash is looked up on
/// PATH. The started process is reaped in the background, so it never lingers as a zombie.
/// True when the program was started.
bool startProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& workingFolder = {});

/// The first executable file of that name in the folders of $PATH; empty when there is none.
std::string findOnPath(const std::string& name);

}  // namespace tidewell::platform::shell
