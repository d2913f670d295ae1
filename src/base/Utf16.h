#pragma once
// UTF-8 / UTF-16 conversion and the case folding used to compare file names the way
// Windows does (without regard to case).

#include <string>
#include <string_view>

namespace tidewell::ondisk {

std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// Upper case of one UTF-16 unit for name comparison: ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic; every other unit is its own upper case.
char16_t upcase(char16_t c);
std::u16string upcased(std::u16string_view text);
bool equalsNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace tidewell::ondisk
