// The language-file reader on arbitrary file bytes: the fuzz input is written as a ".lng"
// file into a private language folder and looked up the way the windows do.
#include "settings/Language.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace tidewell;

namespace {
std::string& folder() {
    static std::string f = [] {
        char templ[] = "/tmp/tidewell-lng-fuzz-XXXXXX";
        std::string made = mkdtemp(templ) ? templ : "";
        if (!made.empty()) std::atexit([] { std::filesystem::remove_all(folder()); });
        return made;
    }();
    return f;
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
