// Paths as callers write them, reduced to the volume-relative form the handles keep: the
// form already kept is taken as it is, every other form is normalised.
#include "platform/winapi/Handles.h"

#include <gtest/gtest.h>

namespace tidewell::win::detail {
namespace {

TEST(ParsePath, EveryFormEndsInTheKeptForm) {
    const struct {
        const char16_t* text;
        const char16_t* path;  // nullptr: not a path
        char letter;
        bool volume;
    } cases[] = {
        {u"D:\\dir\\file.txt", u"\\dir\\file.txt", 'D', false},
        {u"d:\\Dir\\F", u"\\Dir\\F", 'D', false},
        {u"D:\\.hidden\\a..b\\...", u"\\.hidden\\a..b\\...", 'D', false},
        {u"D:\\x\\.y\\..z\\.", u"\\x\\.y\\..z", 'D', false},
        {u"D:\\x\\y\\..", u"\\x", 'D', false},
        {u"D:/dir//file/", u"\\dir\\file", 'D', false},
        {u"D:\\dir\\", u"\\dir", 'D', false},
        {u"D:\\dir\\.\\sub\\..\\file", u"\\dir\\file", 'D', false},
        {u"D:\\..\\file", u"\\file", 'D', false},
        {u"D:\\.", u"\\", 'D', false},
        {u"D:\\", u"\\", 'D', false},
        {u"D:", u"\\", 'D', false},
        {u"D:dir", u"\\dir", 'D', false},
        {u"\\\\.\\E:", u"\\", 'E', true},
        {u"\\\\?\\E:\\x\\y", u"\\x\\y", 'E', false},
        {u"1:\\x", nullptr, 0, false},
        {u"D", nullptr, 0, false},
    };
    for (const auto& c : cases) {
        const auto parsed = parsePath(c.text);
        const std::u16string text(c.text);
        const std::string shown(text.begin(), text.end());
        if (!c.path) {
            EXPECT_FALSE(parsed.has_value()) << shown;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << shown;
        EXPECT_EQ(parsed->path, std::u16string(c.path)) << shown;
        EXPECT_EQ(parsed->letter, c.letter) << shown;
        EXPECT_EQ(parsed->volume, c.volume) << shown;
    }
}

}  // namespace
}  // namespace tidewell::win::detail
