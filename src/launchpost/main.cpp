// launchpost /reg | /uninstall | [-O URL] NAME [ARGUMENTS...]: the browser toolbar's helper.
// It has no window of its own; "/uninstall" asks in message boxes. It always ends with 0.
#include "launchpost/Launchpost.h"
#include "launchpost/ProductTable.h"
#include "launchpost/QtPrompts.h"
#include "platform/folders/ProgramFolder.h"
#include "platform/folders/SpecialFolders.h"

#include <QApplication>

#include <cstdlib>
#include <memory>

namespace {

// Qt ends the process when it finds no display; without one nobody can answer, which
// counts as No.
bool canShowMessageBoxes() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tidewell::launchpost;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

    THost host;
    host.OwnPath = tidewell::platform::programPath();
    host.ApplicationDataFolder = tidewell::platform::applicationDataFolder();
    if (const char* home = std::getenv("HOME")) host.HomeFolder = home;
    host.ProductTable = std::string(BuiltInProductTable());
    host.Ask = [](const std::string&) { return false; };
    host.Tell = [](const std::string&) {};

    std::unique_ptr<QApplication> app;
    if (!arguments.empty() && arguments[0].size() == 10 && canShowMessageBoxes()) {
        std::string first = arguments[0];
        for (char& c : first) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (first == "/uninstall") {
            app = std::make_unique<QApplication>(argc, argv);
            host.Ask = AskInMessageBox;
            host.Tell = TellInMessageBox;
        }
    }
    return RunLaunchpost(arguments, host);
}
