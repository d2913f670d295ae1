/*
 * Converts between the bytes of a file and the UTF-8 text used inside the program. DecodeText
 * looks for a byte-order mark first and otherwise tests whether the bytes are well-formed UTF-8;
 * it returns the encoding with the text, so that EncodeText can be given the same one later.
 * nextCodePoint is the strict UTF-8 reader behind both the validity test and the encoders, while
 * the decoders write through appendUtf8. The functions keep no state between calls.
 */
#include "settings/TextEncoding.h"

#include <array>
#include <cstdint>
#include <optional>

namespace tidewell {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr char32_t kReplacement = 0xFFFD;

// Code page 1252 at 0x80..0x9F; the undefined positions map to themselves as C1 controls.
constexpr std::array<char16_t, 32> kCp1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Expects a code point up to 0x10FFFF that is no surrogate; the UTF-16 decoder replaces unpaired
// ones before calling. The shortest form is chosen: U+20AC becomes 0xE2 0x82 0xAC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reads one code point from well-formed UTF-8 at position i; nothing when malformed.
std::optional<char32_t> nextCodePoint(std::string_view s, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t length;
    char32_t c;
    char32_t minimum;
    // The lead byte gives the length, its own payload bits and the smallest value that needs this
    // length. A stray continuation byte matches no pattern and is refused.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (i + length > s.size()) return std::nullopt;
    // Six bits are added per continuation byte: 0xE2 0x82 0xAC starts as 0x02, becomes 0x82 and
    // ends as 0x20AC.
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms (0xC0 0x80 would give 0, below the minimum 0x80), values past
    // U+10FFFF and surrogates. On failure i has not moved, so the caller must step on itself or it
    // would loop forever.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += length;
    return c;
}

std::string decodeUtf16Le(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](size_t k) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) | (static_cast<unsigned char>(bytes[k + 1]) << 8));
    };
    size_t i = 0;
    while (i + 1 < bytes.size()) {
        char16_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The unit after a high surrogate is consumed only if it completes the pair; otherwise
            // it is decoded in the next round and not lost.
            if (i + 1 < bytes.size()) {
                char16_t low = unit(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    i += 2;
                    // 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
                    continue;
                }
            }
            appendUtf8(out, kReplacement);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
    if (i < bytes.size()) appendUtf8(out, kReplacement);  // a dangling odd byte
    return out;
}

std::string decodeCp1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    size_t i = 0;
    while (i < bytes.size()) {
        // Plain ASCII, most of any text, is copied a run at a time.
        const size_t start = i;
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
        out.append(bytes.substr(start, i - start));
        // The ASCII run may reach the end of the input, and then there is no high byte left to
        // read.
        if (i == bytes.size()) break;
        const unsigned char b = static_cast<unsigned char>(bytes[i++]);
        // From 0xA0 up the code page equals Unicode, so 0xE9 is U+00E9 without a table entry.
        appendUtf8(out, b <= 0x9F ? kCp1252High[b - 0x80] : b);
    }
    return out;
}

std::string encodeUtf16Le(std::string_view utf8) {
    std::string out(kUtf16LeBom);
    auto put = [&](char16_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    size_t i = 0;
    while (i < utf8.size()) {
        auto c = nextCodePoint(utf8, i);
        if (!c) {
            // Skips a single byte, so a broken sequence can yield several replacement characters.
            ++i;
            put(static_cast<char16_t>(kReplacement));
        } else if (*c >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
            put(static_cast<char16_t>(0xD800 + ((*c - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((*c - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(*c));
        }
    }
    return out;
}

std::string encodeCp1252(std::string_view utf8) {
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        auto c = nextCodePoint(utf8, i);
        if (!c) {
            ++i;
            out += '?';
            continue;
        }
        if (*c < 0x80 || (*c >= 0xA0 && *c <= 0xFF)) {
            out += static_cast<char>(*c);
            continue;
        }
        char mapped = '?';
        // Reverse lookup in the decoding table: U+20AC is entry 0 and gives byte 0x80.
        for (size_t k = 0; k < kCp1252High.size(); ++k)
            if (kCp1252High[k] == *c) mapped = static_cast<char>(0x80 + k);
        out += mapped;
    }
    return out;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        if (!nextCodePoint(bytes, i)) return false;
    }
    return true;
}

TDecodedText DecodeText(std::string_view bytes) {
    if (bytes.starts_with(kUtf16LeBom)) return {decodeUtf16Le(bytes.substr(kUtf16LeBom.size())), TTextEncoding::Utf16LeBom};
    // If the text after the mark is not valid UTF-8, the result is reported as Windows1252, an
    // encoding that EncodeText writes without a mark.
    if (bytes.starts_with(kUtf8Bom)) {
        std::string_view rest = bytes.substr(kUtf8Bom.size());
        if (IsValidUtf8(rest)) return {std::string(rest), TTextEncoding::Utf8Bom};
        return {decodeCp1252(rest), TTextEncoding::Windows1252};
    }
    if (IsValidUtf8(bytes)) return {std::string(bytes), TTextEncoding::Utf8};
    return {decodeCp1252(bytes), TTextEncoding::Windows1252};
}

std::string EncodeText(std::string_view utf8, TTextEncoding encoding) {
    switch (encoding) {
    case TTextEncoding::Utf8: return std::string(utf8);
    case TTextEncoding::Utf8Bom: return std::string(kUtf8Bom) + std::string(utf8);
    case TTextEncoding::Utf16LeBom: return encodeUtf16Le(utf8);
    case TTextEncoding::Windows1252: return encodeCp1252(utf8);
    }
    return std::string(utf8);
}

}  // namespace tidewell
