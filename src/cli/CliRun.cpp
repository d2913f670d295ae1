/*
 * Lists the available drives and runs one analysis or defragmentation from the command line.
 * RunVolumeJob turns the target into a drive letter, opens the volume for its early checks, and
 * hands the job to a TDefragThread. It then polls that worker, passing on interrupts and keys and
 * redrawing the status through TLiveView, until the worker counts the job as finished. After that
 * it reads the notices, records the run time where there is a history, and writes the report as
 * text, JSON or both. Problems are told on err and reflected in the exit code, except a run time
 * that could not be recorded, which is just a warning.
 */
#include "cli/CliRun.h"

#include "base/Utf16.h"
#include "cli/ReportView.h"
#include "cli/RunSettings.h"
#include "cli/TerminalCanvas.h"
#include "platform/drives/DriveTable.h"
#include "platform/folders/OverwrittenFile.h"
#include "platform/terminal/Terminal.h"
#include "platform/winapi/WinApi.h"
#include "worker/DefragThread.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace tidewell::cli {

namespace drives = tidewell::platform::drives;
namespace terminal = tidewell::platform::terminal;

namespace {

// Divides by 1024 until the value drops below it: 1536 becomes "1.5 KiB", while 1023 stays "1023
// B" without a decimal. The unit index stops at 4, the last entry, so larger sizes stay in TiB.
std::string HumanSize(uint64_t bytes)
{
    char buf[32];
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = double(bytes);
    int u = 0;
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    std::snprintf(buf, sizeof(buf), u ? "%.1f %s" : "%.0f %s", v, units[u]);
    return buf;
}

// Accepts "c" and "C:", but not "C:\", which is taken as a path. RunVolumeJob asks again later to
// decide whether the run has a history.
bool IsLetterTarget(const std::string& t)
{
    return (t.size() == 2 && std::isalpha(static_cast<unsigned char>(t[0])) && t[1] == ':') ||
           (t.size() == 1 && std::isalpha(static_cast<unsigned char>(t[0])));
}

// The drive a target names: a letter of the table, or an image or device given a letter
// for this process.
std::optional<drives::Drive> ResolveTarget(const std::string& target, std::ostream& err)
{
    if (IsLetterTarget(target)) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(target[0])));
        if (auto d = drives::findDrive(letter))
            return d;
        err << "tidewell-cli: there is no drive " << letter << ": (see 'tidewell-cli list')\n";
        return std::nullopt;
    }
    // Attaching yields a letter, and looking that letter up gives the same kind of Drive record as
    // a letter target, so the caller need not tell them apart.
    auto attached = drives::attachPath(target);
    if (!attached) {
        err << "tidewell-cli: the volume " << target << " cannot be opened: " << attached.error().message << "\n";
        return std::nullopt;
    }
    if (auto d = drives::findDrive(attached.value()))
        return d;
    err << "tidewell-cli: the volume " << target << " cannot be opened\n";
    return std::nullopt;
}

// The volume opened once for the whole job, through the same layer the engine uses: every
// later question and the engine's own open share its driver and its checks.
class TOpenVolume {
public:
    // Builds the device name, such as \\.\C:, without a trailing backslash, which would name the
    // root directory instead of the volume. A failed open does not throw: the handle stays
    // INVALID_HANDLE_VALUE and the caller has to test it.
    explicit TOpenVolume(char letter)
    {
        const std::u16string device = u"\\\\.\\" + std::u16string{char16_t(letter), u':'};
        // Sharing both reading and writing leaves room for the engine to open the same volume
        // while this handle is held.
        FHandle = win::CreateFileW(device.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                   nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~TOpenVolume()
    {
        if (FHandle != win::INVALID_HANDLE_VALUE)
            win::CloseHandle(FHandle);
    }
    // A copy would close the same handle a second time.
    TOpenVolume(const TOpenVolume&) = delete;
    TOpenVolume& operator=(const TOpenVolume&) = delete;
    win::HANDLE Handle() const { return FHandle; }

private:
    win::HANDLE FHandle = win::INVALID_HANDLE_VALUE;
};

// Gives an empty string when the volume does not answer. The root needs its trailing backslash
// here, unlike the device name above.
std::string FileSystemOf(const drives::Drive& drive)
{
    const std::u16string root{char16_t(drive.letter), u':', u'\\'};
    win::WCHAR name[16] = {};
    if (!win::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, 16))
        return {};
    return ondisk::utf16ToUtf8(std::u16string(name));
}

// Shows progress in one of two ways: a block redrawn in place on a terminal, or plain lines for
// output that cannot move the cursor. The stream is borrowed and must outlive the view.
class TLiveView {
public:
    TLiveView(bool live, std::ostream& out) : FLive(live), FOut(out) {}

    void Show(const std::string& status, const std::u16string& caption, const std::string& elapsed,
              const std::string& remaining, const TTerminalCanvas* canvas)
    {
        if (!FLive) {
            // Plain output: one line whenever the status word changes, at most once a second.
            const auto now = std::chrono::steady_clock::now();
            // FLastStatus changes only when a line is printed, so a status held back by the
            // one-second limit still comes out on a later call if it lasts. The test on FLines
            // lets the very first line through at once.
            if (status == FLastStatus || (now - FLastLine < std::chrono::seconds(1) && FLines > 0))
                return;
            FLastStatus = status;
            FLastLine = now;
            ++FLines;
            FOut << status << "  elapsed " << elapsed << (remaining.empty() ? "" : "  left " + remaining) << "\n";
            FOut.flush();
            return;
        }
        std::string frame;
        // Moves the cursor up over the previous frame. FDrawn has to equal the number of lines
        // that frame printed, or the picture creeps up or down the screen.
        if (FDrawn)
            frame += "\x1b[" + std::to_string(FDrawn) + "A";
        int lines = 0;
        if (canvas) {
            frame += canvas->Render();
            lines += canvas->Rows();
        }
        std::string cap = ondisk::utf16ToUtf8(caption);
        // A caption that wrapped would take a second line and upset the count in FDrawn, so it is
        // cut one short of the terminal width, with a floor of 20.
        const size_t width = size_t(std::max(20, terminal::columns() - 1));
        if (cap.size() > width)
            cap = cap.substr(0, width);
        // Each text line is cleared before it is written, since the new text may be shorter than
        // the old.
        frame +=
            "\x1b[2K" + status + "   elapsed " + elapsed + (remaining.empty() ? "" : "   left " + remaining) + "\n";
        frame += "\x1b[2K" + cap + "\n";
        frame += "\x1b[2K[p] pause  [r] resume  [Ctrl-C] stop\n";
        lines += 3;
        FDrawn = lines;
        FOut << frame;
        FOut.flush();
    }

private:
    bool FLive;
    std::ostream& FOut;
    int FDrawn = 0;
    std::string FLastStatus;
    std::chrono::steady_clock::time_point FLastLine{};
    int FLines = 0;
};

// The engine of the last job run, kept until the process ends (see RunVolumeJob).
TDefrag* gKeptEngine = nullptr;

// Takes ownership and frees the engine kept before, so a process that runs several jobs holds on
// to one engine at most.
void KeepUntilExit(std::unique_ptr<TDefrag> engine)
{
    delete std::exchange(gKeptEngine, engine.release());
}

// Hours are not wrapped into days: 3725 seconds give 01:02:05, and 100 hours simply widen the
// first field.
std::string Clock(std::chrono::steady_clock::duration d)
{
    const long s = long(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%02ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    return buf;
}

}  // namespace

// A drive with an error keeps its row, with the error in brackets after its path. An empty list is
// still a success.
int ListDrives(std::ostream& out, std::ostream&)
{
    const auto rows = drives::listDrives();
    char line[512];
    std::snprintf(line, sizeof(line), "%-6s %-6s %10s  %-9s %s\n", "Drive", "FS", "Size", "Mounted", "Device or image");
    out << line;
    for (const auto& row : rows) {
        const std::string fs = row.fileSystem.empty() ? "-" : row.fileSystem;
        const std::string mounted = row.mountPoint ? "yes" : "no";
        std::string where = row.drive.path;
        if (row.mountPoint)
            where += " (at " + *row.mountPoint + ")";
        if (!row.error.empty())
            where += " [" + row.error + "]";
        std::snprintf(line, sizeof(line), "%c:     %-6s %10s  %-9s %s\n", row.drive.letter, fs.c_str(),
                      HumanSize(row.totalBytes).c_str(), mounted.c_str(), where.c_str());
        out << line;
    }
    if (rows.empty())
        out << "(no NTFS or FAT32 volume found; give an image file or device path instead)\n";
    return kExitOk;
}

int RunVolumeJob(const TRunOptions& options, std::ostream& out, std::ostream& err)
{
    const std::optional<drives::Drive> drive = ResolveTarget(options.Target, err);
    if (!drive)
        return kExitError;
    // Declared before the worker, so on every way out it is closed after the worker has been
    // destroyed.
    const TOpenVolume opened(drive->letter);
    if (opened.Handle() == win::INVALID_HANDLE_VALUE) {
        if (win::GetLastError() == win::ERROR_UNRECOGNIZED_VOLUME)
            err << "tidewell-cli: " << drive->path
                << " holds neither an NTFS nor a FAT32 file system, or cannot be read (" << win::GetLastErrorMessage()
                << ")\n";
        else
            err << "tidewell-cli: the volume " << drive->path << " cannot be opened: " << win::GetLastErrorMessage()
                << "\n";
        return kExitError;
    }
    const std::string fileSystem = FileSystemOf(*drive);
    // Refuses, in plain words, what the worker would only find out file by file: a mounted
    // or dirty volume cannot be defragmented.
    if (options.Defragment) {
        // An empty text means no objection. An analysis skips this question.
        if (const std::string refusal = win::VolumeWriteRefusal(opened.Handle()); !refusal.empty()) {
            err << "tidewell-cli: " << drive->path << ": " << refusal << "\n";
            return kExitError;
        }
    }

    const std::u16string volume{char16_t(drive->letter), u':'};
    std::unique_ptr<TDefragThread> worker;
    try {
        worker = std::make_unique<TDefragThread>(volume);
    } catch (const std::exception& e) {
        err << "tidewell-cli: the volume " << drive->path << " cannot be opened (" << e.what() << ")\n";
        return kExitError;
    }

    std::shared_ptr<TTerminalCanvas> canvas;
    if (options.Live) {
        canvas = std::make_shared<TTerminalCanvas>();
        worker->FDefrag->FMap->AttachCanvas(canvas);
    }
    TDefrag& engine = *worker->FDefrag;
    const uint8_t command = options.Defragment ? cmdManual : cmdAnalyze;
    // Taken before the job starts: a short job may be over before the first wait, and a count read
    // after that would leave the loop waiting for another job.
    const uint64_t before = worker->JobsFinished();
    try {
        if (options.Defragment)
            worker->DefragVolume(command, options.Method);
        else
            worker->AnalyzeVolume(options.Method);
    } catch (const std::exception& e) {
        err << "tidewell-cli: " << e.what() << "\n";
        return kExitError;
    }

    std::optional<terminal::RawKeys> keys;
    if (options.Keys)
        keys.emplace();
    // With the JSON report on standard output, progress goes to err so that the two do not mix.
    TLiveView view(options.Live, options.JsonPath == "-" ? err : out);
    const auto started = std::chrono::steady_clock::now();
    bool interrupted = false;
    while (!worker->WaitJobsFinished(before, 200)) {
        // An interrupt does not leave the loop. The worker is asked to stop and polling goes on
        // until it counts the job as finished, so the report is not read while the job is still
        // running.
        if (terminal::interruptRequested()) {
            interrupted = true;
            worker->StopDefrag();
        }
        // Takes all waiting keys in one round. Without a key reader the first value is -1, so the
        // body and the next read, which would use the empty optional, are not reached.
        for (int key = keys ? keys->readKey() : -1; key != -1; key = keys->readKey()) {
            try {
                if (key == 'p' || key == 'P')
                    worker->PauseDefrag();
                else if (key == 'r' || key == 'R')
                    worker->ResumeDefrag();
            } catch (const std::exception&) {
                // A pause or resume that does not apply to the current state is ignored.
            }
        }
        const uint8_t state = engine.FState.load(std::memory_order_relaxed);
        const std::string remaining = state == esDefragging ? engine.FReport->RemainingText() : "";
        view.Show(StatusText(state, command, options.Method, engine.FMap->Position()), engine.FMap->CaptionText(),
                  Clock(std::chrono::steady_clock::now() - started), remaining, canvas.get());
    }
    // The engine lives on after this function, so the canvas is taken off its map once the last
    // frame is drawn.
    if (options.Live)
        worker->FDefrag->FMap->AttachCanvas(nullptr);

    // Empties the queue and keeps the last notice, which decides how the job ended.
    uint8_t notice = ntNone;
    for (uint8_t n = worker->TakeNotice(); n != ntNone; n = worker->TakeNotice())
        notice = n;
    // A failed run leaves before any report is made, so an existing JSON file is not touched.
    if (notice == ntFailed) {
        err << "tidewell-cli: the run on " << ondisk::utf16ToUtf8(volume) << " (" << drive->path
            << ") failed: " << worker->LastError() << "\n";
        return kExitError;
    }
    const uint8_t state = engine.FState.load(std::memory_order_relaxed);
    const bool tableLetter = IsLetterTarget(options.Target);
    TRunSettings settings;
    // A drive of the table keeps its run history in config.ini like the window's runs; an
    // image or device named by path has a letter for this process only, and none.
    if (tableLetter && notice == ntDefragged && !interrupted) {
        // Recorded before the report asks for OptimizeTime below. A failure here leaves the exit
        // code as it is.
        const std::string problem = settings.RecordRunEnd(drive->letter, options.Method);
        if (!problem.empty())
            err << "tidewell-cli: the run time was not recorded: " << problem << "\n";
    }
    const TTextLookup texts = settings.Texts();
    const TReportView report = MakeReportView(*engine.FReport, fileSystem, state, texts,
                                              tableLetter ? settings.OptimizeTime(drive->letter) : 0.0, ReportNow());
    if (interrupted)
        err << "tidewell-cli: stopped; the report shows what was done until then\n";
    if (options.JsonPath != "-") {
        out << "\n";
        WriteReportText(out, *engine.FReport, report, texts);
        out.flush();
    }
    // A stopped run still writes its reports; the exit code and the flag passed to WriteReportJson
    // tell it from a complete one.
    int exitCode = interrupted ? kExitInterrupted : kExitOk;
    if (!options.JsonPath.empty()) {
        if (options.JsonPath == "-") {
            WriteReportJson(out, *engine.FReport, report, interrupted);
            out << "\n";
        } else {
            platform::OverwrittenFile file(options.JsonPath);
            std::ostream json(&file);
            WriteReportJson(json, *engine.FReport, report, interrupted);
            json << "\n";
            // Write errors are collected here, so finish() has to come after the last output. A
            // failure replaces even the exit code of an interrupted run.
            if (const std::string problem = file.finish(); !problem.empty()) {
                err << "tidewell-cli: cannot write " << options.JsonPath << " (" << problem << ")\n";
                exitCode = kExitError;
            }
        }
    }
    // The process ends with this job. Its engine's lists and report, thousands of pieces
    // of memory, go back to the system with the process at once: freed one by one they
    // took a millisecond, a twelfth of an analysis. Only the worker thread is ended.
    KeepUntilExit(worker->Retire());
    return exitCode;
}

}  // namespace tidewell::cli
