#pragma once
// The command line's jobs: the drive list, and an analysis or defragment run of one volume
// driven through its worker the way the window drives it.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace tidewell::cli {

/// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

struct TRunOptions {
    std::string Target;  ///< "D:", "D", or the path of an image file or block device
    bool Defragment = false;
    uint8_t Method = 1;    ///< 1 "Defrag", 4 "Fast Optimize", 5 "Deep Optimize"
    std::string JsonPath;  ///< empty: none; "-": standard output
    bool Live = false;     ///< draw the map and status in place (standard output is a terminal)
    bool Keys = false;     ///< read p / r from the terminal
};

int ListDrives(std::ostream& out, std::ostream& err);
int RunVolumeJob(const TRunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tidewell::cli
