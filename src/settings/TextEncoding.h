#pragma once
// The text encodings accepted in config.ini and the language files: UTF-8 with or without a
// byte-order mark, UTF-16 little-endian with a byte-order mark, and, for files that are not
// valid UTF-8, the Western Windows code page (1252) in which older copies were written.
// Text is handled as UTF-8 inside the program; a file is written back in the encoding it was
// read in.

#include <string>
#include <string_view>

namespace tidewell {

enum class TTextEncoding { Utf8, Utf8Bom, Utf16LeBom, Windows1252 };

struct TDecodedText {
    std::string Utf8;
    TTextEncoding Encoding = TTextEncoding::Utf8;
};

/// Decodes a file's bytes to UTF-8. Malformed UTF-16 becomes U+FFFD; never fails.
TDecodedText DecodeText(std::string_view bytes);

/// Encodes UTF-8 text in the given encoding (byte-order mark included where it has one).
/// Characters that code page 1252 cannot hold become '?'.
std::string EncodeText(std::string_view utf8, TTextEncoding encoding);

/// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

}  // namespace tidewell
