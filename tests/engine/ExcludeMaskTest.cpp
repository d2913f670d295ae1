// The exclude-mask matcher the analysis uses on full paths.

#include "engine/ExcludeMask.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

// A mask must cover the whole path, so *.tmp misses a name that goes on with .bak. A star also
// crosses backslashes, and a question mark takes exactly one character, so d?r does not match dr.
TEST(ExcludeMask, WildcardsSetsAndCase) {
    const struct {
        const char16_t* mask;
        const char16_t* path;
        bool matches;
    } rows[] = {
        {u"*.tmp", u"D:\\dir\\file.TMP", true},
        {u"*.tmp", u"D:\\dir\\file.tmp.bak", false},
        {u"D:\\dir\\*", u"D:\\DIR\\sub\\x", true},
        {u"D:\\d?r\\x", u"D:\\dor\\x", true},
        {u"D:\\d?r\\x", u"D:\\dr\\x", false},
        {u"*[0-9].log", u"D:\\a7.log", true},
        {u"*[0-9].log", u"D:\\ab.log", false},
        {u"*[!0-9].log", u"D:\\ab.log", true},
        {u"*[^a-z].log", u"D:\\aB.log", false},  // sets fold case too
        {u"*[ab", u"D:\\x[ab", true},            // an unclosed '[' is a literal
        {u"*[", u"D:\\x[", true},
        {u"**a*", u"D:\\bab", true},
        {u"", u"", true},
        {u"", u"D:", false},
    };
    // On failure the mask is printed by narrowing each char16_t to char, which loses nothing for
    // these ASCII masks.
    for (const auto& r : rows)
        EXPECT_EQ(MatchMask(r.mask, r.path), r.matches)
            << std::string(std::u16string_view(r.mask).begin(), std::u16string_view(r.mask).end());
}

}  // namespace
}  // namespace tidewell
