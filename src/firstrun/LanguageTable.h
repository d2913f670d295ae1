#pragma once
// The system's default language as a Windows language identifier (primary and sub-language
// together), and the interface language that each identifier selects.

#include <cstdint>
#include <string>
#include <string_view>

namespace tidewell::firstrun {

/// The locale the user's messages follow: $LC_ALL, else $LC_MESSAGES, else $LANG (the first
/// that is set and not empty); empty when none is.
std::string SystemLocale();

/// The language identifier of a POSIX locale name such as "de_DE.UTF-8", "pt_BR" or
/// "sr_RS@latin". A name with a language but no territory takes that language's main
/// identifier ("de" → 1031). "C", "POSIX", an empty name and anything unknown give 0.
uint16_t LanguageIdFromLocale(std::string_view locale);

/// The name of the language file (without ".lng") for an identifier; "English" for every
/// identifier the table does not list.
std::string LanguageNameForId(uint16_t id);

}  // namespace tidewell::firstrun
