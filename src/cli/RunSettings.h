#pragma once
// The command line's view of config.ini: the run history of the table's drives and the
// texts of the configured language, kept apart from the engine's headers.

#include "engine/ReportFormat.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tidewell {
class TSetting;
}

namespace tidewell::cli {

class TRunSettings {
public:
    /// Loads config.ini and selects its language.
    TRunSettings();
    ~TRunSettings();

    /// Records a finished manual run on the drive and saves; returns the error text of a
    /// failed save, or an empty text.
    std::string RecordRunEnd(char letter, std::uint8_t method);
    /// The drive's last optimisation time, 0 for never.
    double OptimizeTime(char letter) const;
    /// Lookups in the configured language; valid while this object lives.
    TTextLookup Texts() const;

private:
    std::unique_ptr<TSetting> FSetting;
};

}  // namespace tidewell::cli
