#include "launchpost/Launchpost.h"

#include "launchpost/ProductTable.h"
#include "platform/folders/FileStore.h"
#include "platform/registry/RegistryStore.h"
#include "platform/shell/ShellOpen.h"
#include "platform/shell/StartProgram.h"
#include "settings/IniFile.h"

#include <pugixml.hpp>

#include <unistd.h>
#include <algorithm>
#include <optional>

namespace tidewell::launchpost {

namespace reg = platform::registry;
using reg::Hive;

namespace {

// Where the toolbar platform looks for launchpost.
constexpr const char* kLocationKey = "\\Software\\Conduit\\AppPaths\\NorvaneLauncher";
constexpr const char* kLocationValue = "AppPath";
// The toolbar's own uninstaller and its Internet Explorer registration.
constexpr const char* kToolbarUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvaneCom Toolbar";
constexpr const char* kUninstallStringValue = "UninstallString";
constexpr const char* kExplorerToolbarKey = "SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar";
constexpr const char* kToolbarClassId = "{7e2b9a14-c05d-4f83-b6e1-2d9f40a7c35e}";
// The names under which the toolbar appears as a Firefox extension.
constexpr std::string_view kToolbarNames[] = {"Norvane Toolbar", "NorvaneCom Toolbar"};

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string withSlash(const std::string& folder) { return folder.empty() || folder.back() == '/' ? folder : folder + "/"; }

/// The entry of the folder with that name, the exact name first, else one that differs only
/// in ASCII case (the Windows names of Firefox's files meet Linux's lower-case ones).
std::optional<std::string> findEntry(const std::string& folder, const std::string& name) {
    if (platform::pathExists(withSlash(folder) + name)) return withSlash(folder) + name;
    const auto entries = platform::listFolder(folder);
    if (!entries) return std::nullopt;
    for (const std::string& e : *entries)
        if (lowerAscii(e) == lowerAscii(name)) return withSlash(folder) + e;
    return std::nullopt;
}

std::optional<std::string> findPath(std::string folder, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const auto next = findEntry(folder, name);
        if (!next) return std::nullopt;
        folder = *next;
    }
    return folder;
}

// The extensions folder of the first profile of a profile list, when the list names one.
std::optional<std::string> extensionsFolder(const std::string& profileList) {
    const std::string path = TIniFile(profileList).ReadString("Profile0", "Path", "");
    if (path.empty()) return std::nullopt;
    std::string profile = path;
    // Firefox writes "/" on Linux; a list copied from Windows has "\" between the folders.
    std::replace(profile.begin(), profile.end(), '\\', '/');
    if (profile.front() != '/') profile = profileList.substr(0, profileList.find_last_of('/') + 1) + profile;
    return findEntry(profile, "extensions");
}

enum class TManifest { NotToolbar, Toolbar, Broken };

TManifest readManifest(const std::string& path) {
    const auto text = platform::readWholeFile(path);
    if (!text) return TManifest::NotToolbar;
    pugi::xml_document doc;
    if (!doc.load_buffer(text->data(), text->size())) return TManifest::Broken;
    const pugi::xml_node name =
        doc.find_node([](pugi::xml_node n) { return n.type() == pugi::node_element && std::string_view(n.name()) == "em:name"; });
    const std::string_view value = name.child_value();
    for (std::string_view toolbar : kToolbarNames)
        if (value == toolbar) return TManifest::Toolbar;
    return TManifest::NotToolbar;
}

// The toolbar's manifest in the profile a list names; nothing when the list, the profile or
// the toolbar is not there. Throws when a manifest is not XML: that ends the whole stage.
struct EBrokenManifest {};

std::optional<std::string> toolbarManifest(const std::string& profileList) {
    const auto extensions = extensionsFolder(profileList);
    if (!extensions) return std::nullopt;
    auto entries = platform::listFolder(*extensions);
    if (!entries) return std::nullopt;
    std::sort(entries->begin(), entries->end());
    for (const std::string& entry : *entries) {
        if (entry == "." || entry == "..") continue;
        const auto manifest = findEntry(*extensions + "/" + entry, "install.rdf");
        if (!manifest) continue;
        switch (readManifest(*manifest)) {
        case TManifest::Toolbar: return manifest;
        case TManifest::Broken: throw EBrokenManifest{};
        case TManifest::NotToolbar: break;
        }
    }
    return std::nullopt;
}

// "program parameters": the text before the first blank is the program, the words after it
// its arguments. A string without a blank is the program alone.
void runUninstallString(const std::string& command) {
    const size_t blank = command.find(' ');
    const std::string program = command.substr(0, blank);
    std::vector<std::string> arguments;
    if (blank != std::string::npos) {
        const std::string rest = command.substr(blank + 1);
        size_t begin = 0;
        while ((begin = rest.find_first_not_of(' ', begin)) != std::string::npos) {
            const size_t end = rest.find(' ', begin);
            arguments.push_back(rest.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
            begin = end;
        }
    }
    if (!program.empty()) (void)platform::shell::startProgram(program, arguments);
}

void launch(const std::vector<std::string>& arguments, const THost& host) {
    std::string url;
    std::string name;
    size_t firstParameter = 1;
    if (!arguments.empty() && lowerAscii(arguments[0]) == "-o") {
        url = arguments.size() > 1 ? arguments[1] : "";
        name = arguments.size() > 2 ? arguments[2] : "";
        firstParameter = 3;
    } else if (!arguments.empty()) {
        name = arguments[0];
    }
    // Each further argument reaches the started program as the argument it was here.
    std::vector<std::string> parameters;
    for (size_t i = firstParameter; i < arguments.size(); ++i) parameters.push_back(arguments[i]);

    const auto target = FindProduct(host.ProductTable, lowerAscii(name));
    if (!target || target->Reg.empty()) return;
    if (url.empty()) url = target->URLInfo;
    if (reg::keyExists(Hive::LocalMachine, target->Reg)) {
        const auto folder = reg::readString(Hive::LocalMachine, target->Reg, "InstallLocation");
        // Without an install folder there is no program to start (and "/" + App is not one).
        if (folder && !folder->empty()) (void)platform::shell::startProgram(withSlash(*folder) + target->App, parameters);
        return;
    }
    if (!url.empty()) platform::shell::shellOpen(url);
}

}  // namespace

void FirefoxStage(const THost& host) {
    try {
        std::vector<std::string> lists;
        if (auto list = findPath(host.ApplicationDataFolder, {"Mozilla", "FireFox", "Profiles.ini"})) lists.push_back(*list);
        if (!host.HomeFolder.empty())
            if (auto list = findPath(host.HomeFolder, {".mozilla", "firefox", "profiles.ini"})) lists.push_back(*list);
        for (const std::string& list : lists) {
            const auto manifest = toolbarManifest(list);
            if (!manifest) continue;
            if (host.Ask(kQuestion) && ::unlink(manifest->c_str()) == 0) host.Tell(kRestartNotice);
            return;
        }
    } catch (const EBrokenManifest&) {
    } catch (const std::exception&) {
    }
}

void RegistryStage(const THost& host) {
    try {
        if (reg::keyExists(Hive::LocalMachine, kToolbarUninstallKey)) {
            if (host.Ask(kQuestion))
                if (const auto command = reg::readString(Hive::LocalMachine, kToolbarUninstallKey, kUninstallStringValue))
                    runUninstallString(*command);
        } else if (reg::valueExists(Hive::LocalMachine, kExplorerToolbarKey, kToolbarClassId)) {
            if (host.Ask(kQuestion)) (void)reg::deleteValue(Hive::LocalMachine, kExplorerToolbarKey, kToolbarClassId);
        }
    } catch (const std::exception&) {
    }
}

int RunLaunchpost(const std::vector<std::string>& arguments, const THost& host) {
    try {
        const std::string first = arguments.empty() ? "" : lowerAscii(arguments[0]);
        if (first == "/reg") {
            // Refused (no right to write the machine hive): nothing is recorded, silently.
            (void)reg::writeString(Hive::LocalMachine, kLocationKey, kLocationValue, host.OwnPath, true);
        } else if (first == "/uninstall") {
            FirefoxStage(host);
            RegistryStage(host);
        } else {
            launch(arguments, host);
        }
    } catch (...) {
    }
    return 0;
}

}  // namespace tidewell::launchpost
