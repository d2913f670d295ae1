// The language-file reader on arbitrary file bytes: the fuzz input is written as a ".lng"
// file into a private language folder and looked up the way the windows do.
#include "settings/Language.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace tidewell;

namespace {
// A plain buffer, not a std::string: the exit handler that removes the folder runs after
// the destructors of function-local statics made before it was registered.
char g_folder[64] = "";
void removeFolder() { std::filesystem::remove_all(g_folder); }
std::string folder() {
    if (!g_folder[0]) {
        char templ[] = "/tmp/tidewell-lng-fuzz-XXXXXX";
        if (!mkdtemp(templ)) return {};
        std::snprintf(g_folder, sizeof g_folder, "%s", templ);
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
    for (const char* section : {"Main", "Messages", "Report", "Settings", "Fuzz"}) {
        for (const char* key : {"Caption", "Analyze", "Defrag", "1", "0x10", ""}) {
            const std::string text = language.ReadText(section, key, "<default>");
            if (language.KeyExists(section, key) == false && text != "<default>") std::abort();
        }
    }
    return 0;
}
