// Upper-casing of whole names and the index of the folder listed last: the answers are
// those of upcaseUnit one unit at a time, and of a map that keeps the first of equal names.
#include "platform/winapi/Handles.h"
#include "platform/winapi/ListingIndex.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell::win::detail {
namespace {

std::u16string oneByOne(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) out += upcaseUnit(c);
    return out;
}

TEST(UpcaseInto, AgreesWithUpcaseUnitForEveryUnitAndPlace) {
    // Every unit below 0x180 at every place of texts of 1 to 9 units, among ASCII letters,
    // so that each of the four lanes of a word and the tail see each of them.
    std::u16string out;
    for (char16_t c = 0; c < 0x180; ++c) {
        for (size_t length = 1; length <= 9; ++length) {
            for (size_t at = 0; at < length; ++at) {
                std::u16string text(length, u'q');
                text[at] = c;
                upcaseInto(text, out);
                ASSERT_EQ(out, oneByOne(text)) << "unit " << int(c) << " at " << at << " of " << length;
            }
        }
    }
    upcaseInto(u"", out);
    EXPECT_TRUE(out.empty());
    upcaseInto(u"\\dir\\f0000500.dat\\\u00e9t\u00e9", out);
    EXPECT_EQ(out, u"\\DIR\\F0000500.DAT\\\u00c9T\u00c9");
}

TEST(ListingIndex, FindsByUpperCaseAndKeepsTheFirstOfEqualNames) {
    ListingIndex index;
    EXPECT_FALSE(index.find(u"A").has_value());
    index.reset(3, 12);
    index.add(u"readme.txt", 7);
    index.add(u"README.TXT", 8);  // the same name to a case-blind lookup: the first answers
    index.add(u"b", 9);
    EXPECT_EQ(index.find(u"README.TXT"), std::optional<ondisk::NodeId>(7));
    EXPECT_EQ(index.find(u"B"), std::optional<ondisk::NodeId>(9));
    EXPECT_FALSE(index.find(u"b").has_value());  // the key is asked for upper-cased
    EXPECT_FALSE(index.find(u"README.TX").has_value());

    // More names than reset() was told of, then a small folder after the big one.
    index.reset(1, 0);
    for (ondisk::NodeId i = 1; i <= 5000; ++i) index.add(u"file" + std::u16string(1, u'a' + char16_t(i % 26)) +
                                                              std::u16string(1, char16_t(u'0' + i % 10)) +
                                                              std::u16string(1, char16_t(0x100 + i / 10)),
                                                          i);
    for (ondisk::NodeId i = 1; i <= 5000; ++i) {
        const std::u16string name = u"file" + std::u16string(1, u'a' + char16_t(i % 26)) +
                                    std::u16string(1, char16_t(u'0' + i % 10)) + std::u16string(1, char16_t(0x100 + i / 10));
        std::u16string key;
        upcaseInto(name, key);
        ASSERT_TRUE(index.find(key).has_value()) << i;
    }
    index.reset(1, 1);
    EXPECT_TRUE(index.empty());
    EXPECT_FALSE(index.find(u"FILEB10").has_value());
    index.add(u"x", 1);
    EXPECT_EQ(index.find(u"X"), std::optional<ondisk::NodeId>(1));
}

}  // namespace
}  // namespace tidewell::win::detail
