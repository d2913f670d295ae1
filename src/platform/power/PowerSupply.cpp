#include "platform/power/PowerSupply.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tidewell::platform::power {

namespace fs = std::filesystem;

namespace {

// Attribute files hold one short word or number; anything longer is not one of them.
constexpr std::size_t kMaxAttribute = 64;

// The first line of an attribute file without surrounding blanks; empty when unreadable.
std::string readAttribute(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string text(kMaxAttribute, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

std::optional<int> readPercent(const fs::path& file) {
    const std::string text = readAttribute(file);
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int value = std::stoi(text);
    return value <= 100 ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

std::optional<PowerSummary> readPowerSupplies(const std::string& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return std::nullopt;

    PowerSummary summary;
    bool mainsSupply = false;  // a mains adapter or a UPS, online or not
    bool lineOnline = false;
    bool discharging = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path supply = it->path();
        if (readAttribute(supply / "scope") == "Device") continue;
        const std::string type = readAttribute(supply / "type");
        if (type == "Mains" || type == "USB" || type == "UPS") {
            // A USB port that feeds nothing says little: desktops list such ports too.
            if (type != "USB") mainsSupply = true;
            if (readAttribute(supply / "online") == "1") lineOnline = true;
        } else if (type == "Battery") {
            const std::string status = readAttribute(supply / "status");
            if (!summary.hasBattery) summary.batteryPercent = readPercent(supply / "capacity");
            summary.hasBattery = true;
            if (status == "Discharging") discharging = true;
            if (status == "Charging") summary.charging = true;
        }
    }
    if (lineOnline)
        summary.line = LineStatus::Online;
    else if (mainsSupply || discharging)
        summary.line = LineStatus::Offline;
    return summary;
}

}  // namespace tidewell::platform::power
