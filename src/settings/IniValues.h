#pragma once
// How numbers, booleans and date-times are spelled in config.ini.
//
// - Integers are 32-bit and written in decimal; on reading an optional sign may precede
//   decimal digits or a "0x"/"0X" hexadecimal number of up to 32 bits (0xFFFFFFFF is -1).
// - Booleans are written "1" or "0" and read as true for any non-zero integer.
// - Date-times (days since 30 December 1899) are written as the decimal text of the double
//   with up to 15 significant digits and a '.' separator whatever the locale; on reading a
//   ',' separator, as written under a locale that uses it, is accepted too.
// A text that does not parse as its type yields nothing, and the caller's default applies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell {

std::optional<std::int32_t> ParseIniInteger(std::string_view text);
std::optional<double> ParseIniDateTime(std::string_view text);
std::string FormatIniDateTime(double value);

}  // namespace tidewell
