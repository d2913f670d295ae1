/*
 * Both classes undo their effect in the destructor, so a test that ends early on a failed
 * assertion still cleans up. Declare the folder before a variable that points into it, so that the
 * variable is restored first. The environment belongs to the whole process, so tests that change
 * it must not run in parallel threads.
 */
#pragma once
// A temporary folder removed with its content at the end of a test, and a scoped change of an
// environment variable, so tests never touch the real home folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tidewell::test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tidewell-settings-XXXXXX").string();
        // mkdtemp fills in the six X in place, hence the writable buffer.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return FPath; }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : FName(name) {
        // Copied because setenv may invalidate the pointer.
        if (const char* old = std::getenv(name)) FOld = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (FOld)
            ::setenv(FName, FOld->c_str(), 1);
        else
            ::unsetenv(FName);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a literal does.
    const char* FName;
    std::optional<std::string> FOld;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace tidewell::test
