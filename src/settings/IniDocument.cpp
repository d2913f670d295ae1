/*
 * Keeps an INI text as a list of lines and works on that list directly, with no parsed copy beside
 * it. Reads and writes classify lines anew through headerName and keyLine, so an edit is visible
 * to the next call at once. Value, SetValue and KeyNames use the first matching section, while the
 * two delete methods go through all of them. Text joins the lines again with the line end that
 * Parse detected.
 */
#include "settings/IniDocument.h"

namespace tidewell {

namespace {

std::string_view trim(std::string_view s) {
    // A carriage return left at a line's end ("\r\r\n", or a lone "\r" in a file of "\n"
    // lines) is a blank too, so a value reads the same before and after the file is saved.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The section name of a header line, or nothing when the line is not a header.
std::optional<std::string_view> headerName(std::string_view line) {
    // A missing ']' is tolerated and anything after it is dropped: "[ Main ] x" and "[Main" both
    // give "Main".
    std::string_view t = trim(line);
    if (t.empty() || t.front() != '[') return std::nullopt;
    t.remove_prefix(1);
    if (auto close = t.find(']'); close != std::string_view::npos) t = t.substr(0, close);
    return trim(t);
}

struct TKeyLine {
    std::string_view Name;
    std::string_view Value;
};

// Splits at the first '=', so "a=b=c" is the name "a" with the value "b=c". The views point into
// the given line and are valid only while it is unchanged.
std::optional<TKeyLine> keyLine(std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '[') return std::nullopt;
    auto eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = trim(t.substr(0, eq));
    if (name.empty()) return std::nullopt;
    return TKeyLine{name, trim(t.substr(eq + 1))};
}

bool isQuoted(std::string_view v) { return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.front() == v.back(); }

std::string valueForLine(std::string_view value) {
    std::string v(value);
    for (char& c : v)
        if (c == '\r' || c == '\n') c = ' ';
    // Quotes are added where reading would strip something. The value 'a' with its own quotes is
    // stored as "'a'", and since Value removes one pair only, it reads back as 'a'.
    if (trim(v) != v || isQuoted(v)) v = '"' + v + '"';
    return v;
}

}  // namespace

bool SameIniName(std::string_view a, std::string_view b) {
    // Equal lengths are needed for indexing b in the loop. Bytes outside A to Z must match
    // exactly.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

TIniDocument TIniDocument::Parse(std::string_view text) {
    TIniDocument doc;
    if (text.empty()) return doc;
    // The first line end decides for the whole document; a text without one keeps the default
    // "\n".
    if (auto lf = text.find('\n'); lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') doc.FNewline = "\r\n";
    doc.FFinalNewline = text.back() == '\n';
    size_t start = 0;
    // A final line end adds no empty line: "a\r\nb\r\n" gives the two lines "a" and "b", and
    // FFinalNewline remembers the ending.
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        doc.FLines.emplace_back(line);
        start = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    return doc;
}

// End is exclusive, so a section without lines has End equal to Header + 1.
std::optional<TIniDocument::TSectionRange> TIniDocument::findSection(std::string_view section) const {
    for (size_t i = 0; i < FLines.size(); ++i) {
        auto name = headerName(FLines[i]);
        if (!name || !SameIniName(*name, section)) continue;
        size_t end = i + 1;
        while (end < FLines.size() && !headerName(FLines[end])) ++end;
        return TSectionRange{i, end};
    }
    return std::nullopt;
}

std::optional<size_t> TIniDocument::findKey(const TSectionRange& range, std::string_view key) const {
    for (size_t i = range.Header + 1; i < range.End; ++i)
        if (auto k = keyLine(FLines[i]); k && SameIniName(k->Name, key)) return i;
    return std::nullopt;
}

std::optional<std::string> TIniDocument::Value(std::string_view section, std::string_view key) const {
    auto range = findSection(section);
    if (!range) return std::nullopt;
    auto index = findKey(*range, key);
    if (!index) return std::nullopt;
    // findKey returned this line because keyLine accepted it, so the result can be dereferenced.
    std::string_view value = keyLine(FLines[*index])->Value;
    if (isQuoted(value)) value = value.substr(1, value.size() - 2);
    return std::string(value);
}

bool TIniDocument::SectionExists(std::string_view section) const { return findSection(section).has_value(); }

void TIniDocument::SetValue(std::string_view section, std::string_view key, std::string_view value) {
    const std::string text = valueForLine(value);
    auto range = findSection(section);
    if (!range) {
        // A blank line sets the new section apart, unless the text is empty or already ends in
        // one.
        if (!FLines.empty() && !trim(FLines.back()).empty()) FLines.emplace_back();
        FLines.push_back("[" + std::string(section) + "]");
        FLines.push_back(std::string(key) + "=" + text);
        return;
    }
    if (auto index = findKey(*range, key)) {
        // Keep the spelling and the indentation of the key as the file has them.
        std::string& line = FLines[*index];
        // Keeps everything through the first '=', the same one keyLine splits at. Setting "de" on
        // "  Lang = en" gives "  Lang =de".
        line = line.substr(0, line.find('=') + 1) + text;
        return;
    }
    // Goes right after the last key line, so blank lines and comments at the section's end stay
    // below it. With the header at 4, keys at 5 and 6 and a blank at 7, the key goes in at 7. A
    // section without keys gets it directly under the header.
    size_t insertAt = range->Header + 1;
    for (size_t i = range->Header + 1; i < range->End; ++i)
        if (keyLine(FLines[i])) insertAt = i + 1;
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::string(key) + "=" + text);
}

void TIniDocument::AddSection(std::string_view section) {
    if (findSection(section)) return;
    if (!FLines.empty() && !trim(FLines.back()).empty()) FLines.emplace_back();
    FLines.push_back("[" + std::string(section) + "]");
}

bool TIniDocument::DeleteKey(std::string_view section, std::string_view key) {
    bool removed = false;
    bool inSection = false;
    for (size_t i = 0; i < FLines.size();) {
        // Each header switches the flag, so lines before the first header never match.
        if (auto name = headerName(FLines[i])) {
            inSection = SameIniName(*name, section);
        } else if (auto k = keyLine(FLines[i]); inSection && k && SameIniName(k->Name, key)) {
            // The next line moves into position i, so i must not advance; otherwise the second of
            // two adjacent copies would be skipped.
            FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
            continue;
        }
        ++i;
    }
    return removed;
}

bool TIniDocument::DeleteSection(std::string_view section) {
    bool removed = false;
    // Line positions shift with each erase, so the search starts over. Each pass removes a
    // matching header, which ends the loop.
    while (auto range = findSection(section)) {
        FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(range->Header),
                     FLines.begin() + static_cast<std::ptrdiff_t>(range->End));
        removed = true;
    }
    return removed;
}

std::vector<std::string> TIniDocument::SectionNames() const {
    std::vector<std::string> names;
    for (const auto& line : FLines)
        if (auto name = headerName(line)) names.emplace_back(*name);
    return names;
}

std::vector<std::string> TIniDocument::KeyNames(std::string_view section) const {
    std::vector<std::string> names;
    if (auto range = findSection(section))
        for (size_t i = range->Header + 1; i < range->End; ++i)
            if (auto k = keyLine(FLines[i])) names.emplace_back(k->Name);
    return names;
}

std::string TIniDocument::Text() const {
    std::string out;
    for (size_t i = 0; i < FLines.size(); ++i) {
        out += FLines[i];
        // The last line gets a line end only if the parsed text had one; a document without lines
        // gives an empty text.
        if (i + 1 < FLines.size() || FFinalNewline) out += FNewline;
    }
    return out;
}

}  // namespace tidewell
