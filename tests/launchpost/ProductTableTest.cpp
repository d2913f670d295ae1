// The product table built into launchpost, and the lookup over any table.
#include "launchpost/ProductTable.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <set>

namespace tidewell::launchpost {
namespace {

TEST(ProductTable, BuiltInTableHasFourProductsInTheirShapes) {
    const std::string_view table = BuiltInProductTable();
    // The table carries a UTF-8 byte order mark before the XML declaration, and the buffer is
    // parsed with the mark in place.
    ASSERT_TRUE(table.starts_with("\xef\xbb\xbf<?xml"));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(table.data(), table.size()));
    // Names and tool counts are gathered in document order, so the indexed checks below also fix
    // the order of the products. The size is asserted first because they index without a bounds
    // check.
    std::vector<std::pair<std::string, size_t>> shapes;
    for (pugi::xml_node p : doc.child("products").children("product")) {
        shapes.emplace_back(p.attribute("name").value(), std::distance(p.children("tool").begin(), p.children("tool").end()));
        EXPECT_STREQ(p.attribute("InstallPath").value(), "InstallLocation");
    }
    ASSERT_EQ(shapes.size(), 4u);
    EXPECT_EQ(shapes[0].second, 4u);
    EXPECT_EQ(shapes[1].second, 5u);
    EXPECT_EQ(shapes[2], (std::pair<std::string, size_t>{"tidewell", 0}));
    EXPECT_EQ(shapes[3].second, 0u);

    const auto own = FindProduct(table, "tidewell");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->Reg, "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tidewell_is1");
    EXPECT_EQ(own->App, "Norvane Tidewell.exe");
    EXPECT_EQ(own->URLInfo, std::string(TIDEWELL_WEB_URL) + "/norvanetidewell.html");

    // Every name is lower case (the request is lower-cased) and unique.
    std::set<std::string> names;
    // The XPath takes named elements at any depth, so products and tools share one set of names. A
    // tool named like a product fails here, as the lookup would reach just one of the two.
    for (pugi::xpath_node n : doc.select_nodes("//*[@name]")) {
        const std::string name = n.node().attribute("name").value();
        EXPECT_TRUE(names.insert(name).second) << name;
        for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
    }
}

TEST(ProductTable, ProductBeforeToolsAndToolsTakeTheirProductsKeyAndPage) {
    // In the raw string \A is one backslash and a letter, which the ordinary literals below write
    // as "\\A".
    const std::string table = R"(<products>
      <product name="alpha" Reg="\A" App="a.exe" URLInfo="http://a/">
        <tool name="beta" App="alpha-tool.exe"/><note name="gamma" App="x"/>
      </product>
      <product name="beta" Reg="\B" App="b.exe" URLInfo="http://b/"/>
      <product name="Delta" Reg="\D" App="d.exe" URLInfo="http://d/"/>
    </products>)";
    // "beta" is both a tool of alpha and a later product. The search goes through alpha and its
    // tools before the next product, so the tool wins: App comes from the tool, Reg and URLInfo
    // from alpha.
    const auto tool = FindProduct(table, "beta");
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->Reg, "\\A");
    EXPECT_EQ(tool->App, "alpha-tool.exe");
    EXPECT_EQ(tool->URLInfo, "http://a/");
    EXPECT_FALSE(FindProduct(table, "gamma"));  // only "tool" children count
    EXPECT_FALSE(FindProduct(table, "delta"));  // a name with capitals never matches
    EXPECT_FALSE(FindProduct(table, ""));
    // Markup that breaks off inside a tag yields no product.
    EXPECT_FALSE(FindProduct("<products><product", "alpha"));
}

}  // namespace
}  // namespace tidewell::launchpost
