#include "settings/TextEncoding.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

std::string utf16le(std::u16string_view text, bool bom = true) {
    std::string out = bom ? "\xFF\xFE" : "";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

TEST(TextEncoding, DecodesEachAcceptedEncoding) {
    const struct {
        std::string bytes;
        std::string utf8;
        TTextEncoding encoding;
    } cases[] = {
        {"Idle=Leerlauf", "Idle=Leerlauf", TTextEncoding::Utf8},
        {"\xEF\xBB\xBF"
         "A=\xC3\xA9",
         "A=\xC3\xA9", TTextEncoding::Utf8Bom},
        // A surrogate pair (U+1F600) and a Latin letter.
        {utf16le(u"A=\u00E9\U0001F600"), "A=\xC3\xA9\xF0\x9F\x98\x80", TTextEncoding::Utf16LeBom},
        // A lone surrogate and a dangling odd byte become replacement characters.
        {utf16le(u"x\xD800y") + "z", "x\xEF\xBF\xBDy\xEF\xBF\xBD", TTextEncoding::Utf16LeBom},
        // Not UTF-8: read as Windows code page 1252.
        {"A=\xE9\x80", "A=\xC3\xA9\xE2\x82\xAC", TTextEncoding::Windows1252},
        // An overlong form is not UTF-8 either.
        {"\xC0\xAF", "\xC3\x80\xC2\xAF", TTextEncoding::Windows1252},
    };
    for (const auto& c : cases) {
        TDecodedText text = DecodeText(c.bytes);
        EXPECT_EQ(text.Utf8, c.utf8);
        EXPECT_EQ(text.Encoding, c.encoding);
    }
}

TEST(TextEncoding, EncodingRestoresTheBytesRead) {
    const std::string files[] = {
        "plain ascii\n",
        "\xEF\xBB\xBF[M]\nIdle=Inactif \xC3\xA9\n",
        utf16le(u"[M]\r\nIdle=\u00C9t\u00E9 \U0001F600\r\n"),
        "caf\xE9 \x80\n",
    };
    for (const auto& bytes : files) {
        TDecodedText text = DecodeText(bytes);
        EXPECT_EQ(EncodeText(text.Utf8, text.Encoding), bytes);
    }
    EXPECT_EQ(EncodeText("\xE2\x98\x83", TTextEncoding::Windows1252), "?");  // no snowman in 1252
}

}  // namespace
}  // namespace tidewell
