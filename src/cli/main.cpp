// tidewell-cli: lists the drives, and analyses or defragments one NTFS or FAT32 volume
// (a drive letter, an image file or a block device) through its volume worker.
#include "cli/CliRun.h"
#include "platform/drives/EnvironmentRoots.h"
#include "platform/terminal/Terminal.h"
#include "platform/threads/SharedHeap.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <map>

int main(int argc, char** argv)
{
    tidewell::platform::threads::shareOneHeap();
    using namespace tidewell::cli;
    CLI::App app{"Tidewell: analyse and defragment NTFS and FAT32 volumes (drive letters, image files, devices)",
                 "tidewell-cli"};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Show the help of every command");

    const std::map<std::string, uint8_t> methods{{"defrag", 1}, {"fast", 4}, {"deep", 5}};
    TRunOptions options;
    std::string method = "defrag";

    app.add_subcommand("list", "List the drives: letter, file system, size, device or image, mounted or not");
    auto addJob = [&](const char* name, const char* help) {
        CLI::App* sub = app.add_subcommand(name, help);
        sub->add_option("TARGET", options.Target, "Drive letter (D:) or path of an image file or block device")
            ->required();
        sub->add_option("--method", method, "defrag (Defrag), fast (Fast Optimize) or deep (Deep Optimize)")
            ->check(CLI::IsMember({"defrag", "fast", "deep"}));
        sub->add_option("--json", options.JsonPath, "Write the report as JSON to FILE ('-' for standard output)");
        return sub;
    };
    CLI::App* analyze = addJob("analyze", "Analyse a volume and show its report");
    CLI::App* defrag = addJob("defrag", "Defragment (or optimise) a volume and show its report");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "tidewell-cli: " << e.what() << "\n\n" << app.help();
        return kExitUsage;
    }

    namespace terminal = tidewell::platform::terminal;
    tidewell::platform::drives::applyRootsFromEnvironment();
    if (app.got_subcommand("list"))
        return ListDrives(std::cout, std::cerr);

    options.Defragment = defrag->parsed();
    (void)analyze;
    options.Method = methods.at(method);
    options.Live = terminal::isTerminal(terminal::kStdout) && options.JsonPath != "-";
    options.Keys = terminal::isTerminal(terminal::kStdin);
    terminal::installInterruptHandler();
    // Into a file or a pipe the report goes in large writes, not one per 4 KiB (every
    // progress line is flushed as it is written all the same).
    static char outBuffer[256 << 10];
    if (!terminal::isTerminal(terminal::kStdout))
        std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    return RunVolumeJob(options, std::cout, std::cerr);
}
