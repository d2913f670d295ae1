/*
 * Each lookup parses the table afresh and answers with copied strings, so a result stays valid
 * after the parsed document is gone. The built-in table is a view over bytes linked into the
 * program, with its length kept separately.
 */
#include "launchpost/ProductTable.h"

#include <pugixml.hpp>

extern const unsigned char kProductsXml[];
extern const unsigned long kProductsXml_size;

namespace tidewell::launchpost {

std::string_view BuiltInProductTable() { return {reinterpret_cast<const char*>(kProductsXml), kProductsXml_size}; }

std::optional<TLaunchTarget> FindProduct(std::string_view table, std::string_view name) {
    pugi::xml_document doc;
    if (!doc.load_buffer(table.data(), table.size())) return std::nullopt;
    for (pugi::xml_node product : doc.child("products").children("product")) {
        // pugixml gives an empty string for a missing attribute, so callers must expect empty
        // fields.
        const TLaunchTarget own{product.attribute("Reg").value(), product.attribute("App").value(),
                                product.attribute("URLInfo").value()};
        if (name == product.attribute("name").value()) return own;
        for (pugi::xml_node tool : product.children("tool"))
            if (name == tool.attribute("name").value()) return TLaunchTarget{own.Reg, tool.attribute("App").value(), own.URLInfo};
    }
    return std::nullopt;
}

}  // namespace tidewell::launchpost
