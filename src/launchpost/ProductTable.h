#pragma once
// The table of the maker's programs that launchpost starts by name: an XML document built
// into the program ("products" of "product" rows with "tool" children).

#include <optional>
#include <string>
#include <string_view>

namespace tidewell::launchpost {

/// What a name leads to: the product's uninstall key under HKEY_LOCAL_MACHINE, the program
/// file inside its install folder, and the page to open when it is not installed.
struct TLaunchTarget {
    std::string Reg;
    std::string App;
    std::string URLInfo;
};

/// The table built into the program.
std::string_view BuiltInProductTable();

/// Looks the (already lower-cased) name up: products in document order, each product's own
/// name before its tools. A tool takes Reg and URLInfo from its product and App from itself.
/// Nothing when the name is not listed or the document is not a product table.
std::optional<TLaunchTarget> FindProduct(std::string_view table, std::string_view name);

}  // namespace tidewell::launchpost
