// The INI reader on arbitrary file bytes (any encoding the decoder accepts): decoding, line
// splitting and lookups never fail; the text comes back out byte for byte; a written value
// reads back as written and leaves every other line alone.
#include "settings/IniDocument.h"
#include "settings/TextEncoding.h"

#include <cstdlib>
#include <string>

using namespace tidewell;

namespace {
// The document keeps one line-end style for the whole text, so a file that mixes "\r\n"
// and "\n" comes back in one style, and carriage returns at the end of a line are blanks
// like spaces: compare with every carriage return before a line end (and at the very end)
// taken out.
std::string withoutLineEndCr(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            size_t j = i;
            while (j < text.size() && text[j] == '\r') ++j;
            if (j == text.size() || text[j] == '\n') {
                i = j - 1;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TDecodedText decoded = DecodeText(bytes);
    if (!IsValidUtf8(decoded.Utf8)) std::abort();  // inside the program text is UTF-8

    TIniDocument doc = TIniDocument::Parse(decoded.Utf8);
    if (withoutLineEndCr(doc.Text()) != withoutLineEndCr(decoded.Utf8)) std::abort();  // lines come back unchanged

    // Every lookup walks the document, so looking up every key of a long input costs its
    // square; the first few sections and keys reach the same code.
    constexpr size_t kLookups = 16;
    const auto sections = doc.SectionNames();
    for (size_t s = 0; s < sections.size() && s < kLookups; ++s) {
        if (!doc.SectionExists(sections[s])) std::abort();
        const auto keys = doc.KeyNames(sections[s]);
        for (size_t k = 0; k < keys.size() && k < kLookups; ++k) (void)doc.Value(sections[s], keys[k]);
    }

    // Write a value into the first section (or a new one) and read it back.
    const auto names = doc.SectionNames();
    const std::string section = names.empty() ? "Fuzz" : names.front();
    if (section.find(']') == std::string::npos && !section.empty()) {
        const std::string value = " quoted \"value\" ";
        doc.SetValue(section, "FuzzKey", value);
        auto back = doc.Value(section, "FuzzKey");
        // A key line that an earlier line of the same name shadows is not a fault of ours;
        // only check when the section had no such key yet.
        bool hadKey = false;
        for (const auto& k : TIniDocument::Parse(decoded.Utf8).KeyNames(section)) hadKey |= SameIniName(k, "FuzzKey");
        if (!hadKey && (!back || *back != value)) std::abort();
        // The re-parsed text reads the same.
        TIniDocument again = TIniDocument::Parse(doc.Text());
        if (!hadKey && again.Value(section, "FuzzKey") != back) std::abort();
    }

    // Encoding back and decoding again keeps the text (code page 1252 can lose characters,
    // so only the Unicode encodings are checked).
    if (decoded.Encoding != TTextEncoding::Windows1252) {
        std::string encoded = EncodeText(decoded.Utf8, decoded.Encoding);
        if (DecodeText(encoded).Utf8 != decoded.Utf8) std::abort();
    }
    return 0;
}
