/*
 * Matches in one scan over the text that remembers just the latest '*'. matchOne tests one mask
 * element against one character; on a mismatch the scan goes back to that star and lets it take
 * one more character. The whole text must be used up, so an empty mask fits only an empty text.
 */
#include "engine/ExcludeMask.h"

#include <cstddef>

namespace tidewell {

namespace {

char16_t FoldCase(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

}  // namespace

// Wildcard match: '*' any run, '?' one character, '[...]' a set with ranges and '!' or '^'
// to negate. Case-insensitive for ASCII letters.
bool MatchMask(std::u16string_view mask, std::u16string_view text)
{
    size_t m = 0, t = 0, starM = std::u16string_view::npos, starT = 0;
    auto matchOne = [&](size_t& mi, char16_t ch) -> bool {
        const char16_t c = FoldCase(ch);
        if (mask[mi] == u'?') {
            ++mi;
            return true;
        }
        if (mask[mi] == u'[') {
            size_t i = mi + 1;
            bool negate = i < mask.size() && (mask[i] == u'!' || mask[i] == u'^');
            if (negate)
                ++i;
            bool found = false;
            // A ']' straight after the opening is a member, not the end: "[]a]" accepts ']' or
            // 'a'.
            bool first = true;
            while (i < mask.size() && (first || mask[i] != u']')) {
                first = false;
                char16_t lo = FoldCase(mask[i]);
                char16_t hi = lo;
                // A '-' just before the closing bracket makes no range, so "[a-]" accepts 'a' or
                // '-'.
                if (i + 2 < mask.size() && mask[i + 1] == u'-' && mask[i + 2] != u']') {
                    hi = FoldCase(mask[i + 2]);
                    i += 2;
                }
                if (c >= lo && c <= hi)
                    found = true;
                ++i;
            }
            if (i >= mask.size())  // no closing bracket: a literal '['
                return c == u'[' ? (++mi, true) : false;
            mi = i + 1;
            return found != negate;
        }
        if (FoldCase(mask[mi]) == c) {
            ++mi;
            return true;
        }
        return false;
    };
    while (t < text.size()) {
        if (m < mask.size() && mask[m] == u'*') {
            starM = ++m;
            starT = t;
            continue;
        }
        // matchOne gets a copy because a set moves the position past its bracket even when the
        // character is refused.
        size_t mi = m;
        if (m < mask.size() && matchOne(mi, text[t])) {
            m = mi;
            ++t;
            continue;
        }
        if (starM == std::u16string_view::npos)
            return false;
        // With "*ab" on "aab", 'b' fails at the second 'a'; the star then takes the first 'a' and
        // "ab" matches the rest.
        m = starM;
        t = ++starT;
    }
    // Stars left over at the end match an empty run.
    while (m < mask.size() && mask[m] == u'*')
        ++m;
    return m == mask.size();
}
}  // namespace tidewell
