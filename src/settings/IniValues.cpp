/*
 * Converts INI text to 32-bit integers and doubles, and doubles back to text, without state or
 * locale. Both parsers accept the whole text or nothing: a leading blank or a trailing character
 * gives nullopt, which TIniFile turns into the caller's default. Signs and prefixes that
 * std::from_chars does not take are handled before the call.
 */
#include "settings/IniValues.h"

#include <charconv>
#include <cmath>

namespace tidewell {

std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // The length test demands something after the prefix. A bare "0x" stays decimal, parsing stops
    // at the 'x', and the text is rejected.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    // Unsigned and 64 bits wide, so the limits below are checked before narrowing. An unsigned
    // parse also takes no minus, which rejects a second sign as in "+-5".
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (base == 16) {
        // A hexadecimal number is a 32-bit pattern: 0xFFFFFFFF reads as -1.
        if (magnitude > 0xFFFFFFFFull) return std::nullopt;
        auto value = static_cast<std::uint32_t>(magnitude);
        // Negation wraps modulo 2^32: "-0x1" becomes 0xFFFFFFFF and so -1.
        if (negative) value = 0u - value;
        return static_cast<std::int32_t>(value);
    }
    if (negative) {
        // The negative limit is one larger than the positive one, so "-2147483648" is accepted;
        // negating in 64 bits keeps that value from overflowing.
        if (magnitude > 0x80000000ull) return std::nullopt;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > 0x7FFFFFFFull) return std::nullopt;
    return static_cast<std::int32_t>(magnitude);
}

std::optional<double> ParseIniDateTime(std::string_view text) {
    std::string s(text);
    // A comma is replaced only when it is the sole one and there is no point: "45000,5" reads as
    // 45000.5, while "1,234.5" and "1,2,3" keep their commas and fail.
    if (s.find('.') == std::string::npos)
        if (auto comma = s.find(','); comma != std::string::npos && s.find(',', comma + 1) == std::string::npos) s[comma] = '.';
    // from_chars takes no leading '+'; the profile functions' readers do.
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        // Without this test "+-5" would read as -5, because from_chars accepts a minus for
        // doubles.
        if (!digits.empty() && digits.front() == '-') return std::nullopt;
    }
    if (digits.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars also understands "inf" and "nan"; the isfinite test turns those away.
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string FormatIniDateTime(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    if (error != std::errc()) return "0";
    return std::string(buffer, end);
}

}  // namespace tidewell
