/*
 * Decides whether the companion product is installed by reading an icon path from the registry and
 * checking that it names a regular file.
 */
#include "update/CompanionProduct.h"

#include "platform/registry/RegistryStore.h"

#include <filesystem>

namespace tidewell::update {

bool CompanionInstalled() {
    try {
        namespace reg = platform::registry;
        const auto icon = reg::readString(reg::Hive::LocalMachine, kCompanionKey, kCompanionIconValue);
        // With an error code, a failed file check yields false rather than an exception.
        std::error_code ec;
        return icon && !icon->empty() && std::filesystem::is_regular_file(*icon, ec);
    } catch (...) {
        return false;
    }
}

}  // namespace tidewell::update
