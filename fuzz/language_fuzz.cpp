// The language-file reader on arbitrary file bytes: the fuzz input is written as a ".lng"
// file into a private language folder and looked up the way the windows do. The reader
// reads and parses the file anew for every lookup, and a second lookup of the same bytes
// reaches no new code, so each input makes one lookup (ReadText and KeyExists), chosen by
// the input's length: a key the file holds, names it does not hold, or the empty key.
#include "settings/IniDocument.h"
#include "settings/Language.h"
#include "settings/TextEncoding.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace tidewell;

namespace {
// A plain buffer, not a std::string: the exit handler that removes the folder runs after
// the destructors of function-local statics made before it was registered.
char g_folder[64] = "";
void removeFolder() { std::filesystem::remove_all(g_folder); }
std::string folder() {
    if (!g_folder[0]) {
        // Memory-backed when the machine has it: one file is written per input.
        struct stat st {};
        const bool shm = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode);
        char templ[] = "/dev/shm/tidewell-lng-fuzz-XXXXXX";
        char templTmp[] = "/tmp/tidewell-lng-fuzz-XXXXXX";
        char* made = mkdtemp(shm ? templ : templTmp);
        if (!made) return {};
        std::snprintf(g_folder, sizeof g_folder, "%s", made);
        std::atexit(removeFolder);
    }
    return g_folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (folder().empty()) std::abort();
    const std::string path = folder() + "/Fuzzish.lng";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    TLanguage language(folder());
    language.SelectLanguage("fuzzish");  // names match without regard to case
    if (language.CurrentFile().empty()) std::abort();

    // What the file says, read here from the same bytes: the reader must give the same.
    const TIniDocument doc = TIniDocument::Parse(DecodeText(std::string_view(reinterpret_cast<const char*>(data), size)).Utf8);
    std::vector<std::pair<std::string, std::string>> lookups = {{"Main", "Caption"}, {"Fuzz", ""}, {"", "0x10"}};
    const auto sections = doc.SectionNames();
    if (!sections.empty()) {
        const auto keys = doc.KeyNames(sections.front());
        if (!keys.empty()) lookups.emplace_back(sections.front(), keys.back());
    }
    // Most inputs look up a key the file holds, when it holds one.
    const size_t pick = size % 8;
    const auto& [section, key] = lookups[pick < 3 ? pick : lookups.size() - 1];
    const std::string text = language.ReadText(section, key, "<default>");
    const auto expected = doc.Value(section, key);
    if (language.KeyExists(section, key) != expected.has_value()) std::abort();
    if (text != expected.value_or("<default>")) std::abort();
    return 0;
}
