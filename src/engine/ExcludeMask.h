#pragma once
// The exclude masks of an analysis: wildcard patterns matched against a file's full path.

#include <string_view>

namespace tidewell {

/// Wildcard match: '*' any run, '?' one character, '[...]' a set with ranges and '!' or '^'
/// to negate; an unclosed '[' is a literal. Case-insensitive for ASCII letters.
bool MatchMask(std::u16string_view mask, std::u16string_view text);

}  // namespace tidewell
