// The automatic mode and the battery rule, driven tick by tick with fake rows, a fake load
// source, a fake clock, a fake system volume and a fake power_supply tree.
#include "automode/AutoDefrag.h"
#include "engine/DefragDefine.h"
#include "worker/DefragThread.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tidewell::automode {
namespace {

namespace fs = std::filesystem;

// Feeds hand-made rows, load figures, clock times and mains states to TAutoDefrag and checks which
// volumes it starts, pauses, resumes or stops. Harness wires the fakes together; its Tick writes
// the load, has it sampled and then runs one polling tick, which reads FakeVolumes and acts
// through its commands. Those commands change the row states that the next tick sees, so a test
// walks through a run by repeating ticks and setting states by hand in between. The battery test
// does without Harness and takes its line status from a PowerTree directory.
struct FakeRow {
    char Letter;
    std::uint8_t State = esIdle;
    std::uint8_t Command = cmdManual;
};

// Rows whose commands change their state the way a worker would, and a log of commands.
class FakeVolumes final : public IAutoVolumes {
public:
    std::vector<FakeRow> Rows;
    std::vector<std::string> Log;

    int Count() const override { return int(Rows.size()); }
    char Letter(int row) const override { return Rows[row].Letter; }
    std::uint8_t State(int row) const override { return Rows[row].State; }
    std::uint8_t Command(int row) const override { return Rows[row].Command; }
    // Accepts every start and goes straight to esAnalyzing. No later call moves the row on to
    // defragmenting, so a test that needs esDefragging sets it by hand.
    bool StartAuto(int row) override {
        Log.push_back(std::string("start ") + Rows[row].Letter);
        Rows[row].State = esAnalyzing;
        Rows[row].Command = cmdAuto;
        return true;
    }
    // Any state but esAnalyzing ends as esDefragPaused, even an idle one, so an unwanted pause
    // shows in the state as well as in the log.
    void Pause(int row) override {
        Log.push_back(std::string("pause ") + Rows[row].Letter);
        Rows[row].State = Rows[row].State == esAnalyzing ? esAnalyzePaused : esDefragPaused;
    }
    void Resume(int row) override {
        Log.push_back(std::string("resume ") + Rows[row].Letter);
        Rows[row].State = Rows[row].State == esAnalyzePaused ? esAnalyzing : esDefragging;
    }
    // Goes to esIdle at once, without passing through esStopping, and leaves Command as it was.
    void Stop(int row) override {
        Log.push_back(std::string("stop ") + Rows[row].Letter);
        Rows[row].State = esIdle;
    }
};

class FakeLoad final : public ILoadSource {
public:
    // Points into the test's own variables, which must outlive this object. They are read at each
    // sample, so a test changes the load by plain assignment.
    int* Cpu;
    int* Disk;
    // Makes the processor sample throw; the disk sample goes on answering.
    bool Throw = false;
    FakeLoad(int* cpu, int* disk) : Cpu(cpu), Disk(disk) {}
    std::int32_t SampleCpu() override {
        if (Throw) throw std::runtime_error("counter gone");
        return *Cpu;
    }
    std::int32_t SampleDisk() override { return *Disk; }
};

constexpr TDateTime kNow = 46000.5;  // a day in 2025, noon
// A TDateTime counts days, so kNow - 3 * kHour is 09:00 on the same day.
constexpr TDateTime kHour = 1.0 / 24.0;

// One automatic mode with everything replaceable in reach.
struct Harness {
    int Cpu = 0;
    int Disk = 0;
    TDateTime Now = kNow;
    std::optional<char> SystemLetter = 'C';
    // Mains power by default, which keeps the battery rule from stopping volumes in the tests of
    // the automatic mode.
    win::BYTE Line = win::AC_LINE_ONLINE;
    // Not owned: the object belongs to the unique_ptr handed to Auto. It must be declared before
    // Auto, because MakeLoad sets it while Auto is being built and a later nullptr initialiser
    // would wipe that out.
    FakeLoad* Load = nullptr;
    TAutoDefrag Auto;
    TAutoSettings Settings;
    FakeVolumes Volumes;

    // The callbacks capture this and FakeLoad keeps the addresses of Cpu and Disk, so a Harness
    // has to stay where it was built.
    Harness()
        : Auto(
              MakeLoad(), [this] { return Now; },
              [this](win::SYSTEM_POWER_STATUS* s) {
                  s->ACLineStatus = Line;
                  return win::BOOL(1);
              },
              [this] { return SystemLetter; }) {}

    std::unique_ptr<ILoadSource> MakeLoad() {
        auto load = std::make_unique<FakeLoad>(&Cpu, &Disk);
        Load = load.get();
        return load;
    }

    // One second of load sampling followed by one polling tick.
    TAutoDefrag::TTickResult Tick(int cpu, int disk) {
        Cpu = cpu;
        Disk = disk;
        // Sampling comes first because Tick judges the stored figures; the other way round, each
        // tick would act on the load of the second before.
        Auto.SampleLoad();
        return Auto.Tick(Settings, Volumes);
    }
};

TEST(AutoMode, RunStartsOnThe429thIdleTickWithFiveMinutes) {
    Harness h;
    h.Settings.AutoIdleTime = 5;
    h.Settings.AutoDefragMethod = 1;
    h.Settings.EnableTrayPrompt = true;
    h.Volumes.Rows = {{'C'}, {'D'}};
    ASSERT_EQ(IdleTicksNeeded(5), 428);
    // The count has to pass 428, not just reach it: ticks 1 to 428 bring it to 428 without a
    // start, and tick 429 triggers the run.
    for (int tick = 1; tick <= 428; ++tick) {
        ASSERT_EQ(h.Tick(3, 0).Started, -1) << "tick " << tick;
    }
    EXPECT_EQ(h.Auto.IdleTicks(), 428);
    const auto result = h.Tick(3, 0);
    EXPECT_EQ(result.Started, 0);
    EXPECT_TRUE(result.ShowAutoBalloon);
    EXPECT_TRUE(h.Auto.AutoRunning());
    EXPECT_EQ(h.Auto.IdleTicks(), 0) << "the count turns into the CPU-limit counter";
    EXPECT_EQ(h.Volumes.Log, std::vector<std::string>{"start C"});

    // Only one volume per trigger, and none while the run lasts.
    for (int tick = 0; tick < 500; ++tick) h.Tick(3, 0);
    // 500 more idle ticks exceed the 428 that a trigger needs, so the idle D would appear in the
    // log if the running mode still counted towards a new start.
    EXPECT_EQ(h.Volumes.Log, std::vector<std::string>{"start C"});
}

TEST(AutoMode, IdleCountFallsByFiveOnABusyTickButNotBelowZero) {
    Harness h;
    // AutoIdleTime keeps its default, which must need at least 100 ticks; with less, a run would
    // start and reset the count before it is checked.
    h.Settings.AutoDefragMethod = 1;
    h.Volumes.Rows = {{'C'}};
    for (int tick = 0; tick < 100; ++tick) h.Tick(0, 0);
    ASSERT_EQ(h.Auto.IdleTicks(), 100);
    h.Tick(50, 0);
    EXPECT_EQ(h.Auto.IdleTicks(), 95);

    // Idle means both below 15 %: 15 on either side is busy.
    struct Case {
        int cpu, disk, before, after;
    };
    // An idle tick adds 1 and a busy one takes 5, with 0 as the floor: 10 becomes 11 or 5, while 5
    // and 4 both end at 0. Both sides busy at once still cost 5, not 10.
    const Case cases[] = {
        {14, 14, 10, 11}, {15, 0, 10, 5}, {0, 15, 10, 5}, {-1, 0, 10, 11},  // a refused sample is idle
        {90, 90, 5, 0},   {90, 0, 4, 0},  {0, 90, 0, 0},
    };
    for (const Case& c : cases) {
        // A new Harness per case, so that the count begins at 0 and the idle ticks below bring it
        // to exactly `before`.
        Harness k;
        k.Settings.AutoDefragMethod = 1;
        k.Volumes.Rows = {{'C'}};
        for (int i = 0; i < c.before; ++i) k.Tick(0, 0);
        k.Tick(c.cpu, c.disk);
        EXPECT_EQ(k.Auto.IdleTicks(), c.after) << c.cpu << "/" << c.disk << " after " << c.before;
    }
}

// Over the limit for `spell` ticks, then under it: the tick (1-based) on which the run
// resumes, or 0 when it does not within ten ticks.
int ResumeTickAfterSpell(int spell, bool diskOver) {
    Harness h;
    h.Settings.AutoIdleTime = 0;  // one idle tick starts the run
    h.Settings.AutoDefragMethod = 1;
    h.Settings.CpuLimitValue = 40;
    h.Volumes.Rows = {{'C'}};
    h.Tick(0, 0);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(h.Auto.AutoRunning());
    // Moves the fake past its analysis, so that a pause gives the esDefragPaused checked below and
    // not esAnalyzePaused.
    h.Volumes.Rows[0].State = esDefragging;
    for (int i = 0; i < spell; ++i) {
        // One side is at 60, over the limit of 40, and the other at 0, so each kind of load is
        // tested alone.
        diskOver ? h.Tick(0, 60) : h.Tick(60, 0);
        EXPECT_EQ(h.Volumes.Rows[0].State, esDefragPaused) << "over the limit pauses at once";
    }
    // During a run the same counter adds up the ticks over the limit and is capped at 5, which is
    // why a spell of 9 recovers as fast as one of 5.
    EXPECT_EQ(h.Auto.IdleTicks(), std::min(spell, 5));
    for (int tick = 1; tick <= 10; ++tick) {
        // 20 would be busy under the 15 % idle rule but is below the limit of 40; while a run
        // lasts, the limit decides.
        h.Tick(20, 0);
        if (h.Volumes.Rows[0].State == esDefragging) return tick;
    }
    return 0;
}

TEST(AutoMode, LoadOverTheLimitPausesAndTheCounterDecidesTheResume) {
    // The figures fit a counter that falls by one per tick under the limit and lets the run resume
    // once it is down to 1: a spell of 5 goes 4, 3, 2, 1 and resumes on the fourth tick, while
    // spells of 1 and 2 both resume on the first.
    const std::map<int, int> expected = {{1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {9, 4}};
    for (const auto& [spell, resumeTick] : expected) {
        EXPECT_EQ(ResumeTickAfterSpell(spell, false), resumeTick) << "processor spell " << spell;
    }
    EXPECT_EQ(ResumeTickAfterSpell(5, true), 4) << "the disk counts as well";

    // At the limit is not over it; a pause the user gave is not undone while the counter
    // stays at 0.
    Harness h;
    h.Settings.AutoIdleTime = 0;
    h.Settings.AutoDefragMethod = 1;
    h.Settings.CpuLimitValue = 40;
    h.Volumes.Rows = {{'C'}};
    h.Tick(0, 0);
    h.Volumes.Rows[0].State = esDefragging;
    h.Tick(40, 40);
    EXPECT_EQ(h.Volumes.Rows[0].State, esDefragging);
    // Set by hand to imitate the user's pause. No tick went over the limit, so the counter is 0
    // and there is nothing for the mode to resume.
    h.Volumes.Rows[0].State = esDefragPaused;
    for (int i = 0; i < 5; ++i) h.Tick(0, 0);
    EXPECT_EQ(h.Volumes.Rows[0].State, esDefragPaused);
}

struct ChoiceCase {
    const char* Name;
    int Method;
    std::string Choose;
    std::vector<FakeRow> Rows;
    std::vector<double> HoursAgo;  // per row; < 0: never defragmented
    std::optional<char> SystemLetter;
    int Expected;  // the row started, -1 for none
};

TEST(AutoMode, TheMethodPicksAtMostOneVolume) {
    const std::uint8_t busy = esDefragging;
    // A volume is old enough at three whole hours: 3 starts, while 2.99 counts as 2 and does not.
    // In "first old enough in list order" C is skipped at 1 hour, then D wins over E although both
    // were never defragmented.
    const ChoiceCase cases[] = {
        {"system volume old enough", 0, "", {{'D'}, {'C'}}, {-1, 3}, 'C', 1},
        {"system volume 2 h 59 min ago", 0, "", {{'C'}}, {2.99}, 'C', -1},
        {"system volume defragmented in the future by 4 h", 0, "", {{'C'}}, {-4}, 'C', 0},
        {"system volume busy", 0, "", {{'C', busy}}, {-1}, 'C', -1},
        {"system volume analysed counts as idle", 0, "", {{'C', esAnalyzed}}, {-1}, 'C', 0},
        {"system volume not listed", 0, "", {{'D'}}, {-1}, 'C', -1},
        {"no Windows directory", 0, "", {{'C'}}, {-1}, std::nullopt, -1},
        {"letters compared in upper case", 0, "", {{'c'}}, {-1}, 'C', 0},
        {"all: first old enough in list order", 1, "", {{'C'}, {'D'}, {'E'}}, {1, -1, -1}, 'C', 1},
        {"all: one volume busy stops everything", 1, "", {{'C'}, {'D', busy}}, {-1, -1}, 'C', -1},
        {"all: a paused volume is busy too", 1, "", {{'C'}, {'D', esDefragPaused}}, {-1, -1}, 'C', -1},
        {"all: none old enough", 1, "", {{'C'}, {'D'}}, {2, 0.5}, 'C', -1},
        {"chosen: only listed letters", 2, "E", {{'C'}, {'D'}, {'E'}}, {-1, -1, -1}, 'C', 2},
        {"chosen: lower-case choice", 2, "d", {{'C'}, {'D'}}, {-1, -1}, 'C', 1},
        {"chosen: idle rule covers unchosen rows", 2, "C", {{'C'}, {'D', busy}}, {-1, -1}, 'C', -1},
        {"unknown method", 3, "CD", {{'C'}, {'D'}}, {-1, -1}, 'C', -1},
    };
    for (const ChoiceCase& c : cases) {
        Harness h;
        h.Settings.AutoIdleTime = 0;
        h.Settings.AutoDefragMethod = c.Method;
        h.Settings.ChooseVolumes = c.Choose;
        h.SystemLetter = c.SystemLetter;
        h.Volumes.Rows = c.Rows;
        for (std::size_t i = 0; i < c.Rows.size(); ++i) {
            // Settings keep the times by letter with A at 0, so 'c' must become 'C' to reach index
            // 2; unconverted it would give 34.
            const char letter = char(std::toupper(c.Rows[i].Letter));
            // Exactly -1 stands for never and is stored as 0. Any other negative value is a time
            // ahead of the clock: -4 becomes kNow plus four hours, which counts as four hours of
            // distance.
            h.Settings.VolumeDefragTime[std::size_t(letter - 'A')] = c.HoursAgo[i] == -1 ? 0 : kNow - c.HoursAgo[i] * kHour;
        }
        const auto result = h.Tick(0, 0);
        EXPECT_EQ(result.Started, c.Expected) << c.Name;
        EXPECT_EQ(h.Auto.AutoRunning(), c.Expected >= 0) << c.Name;
        EXPECT_EQ(h.Auto.IdleTicks(), 0) << c.Name << ": the count restarts whether or not a run started";
    }
}

TEST(AutoMode, AStoppedRunKeepsTheModeQuietUntilItsNoticeCounts) {
    Harness h;
    h.Settings.AutoIdleTime = 0;
    h.Settings.AutoDefragMethod = 1;
    h.Volumes.Rows = {{'C'}, {'D'}};
    ASSERT_EQ(h.Tick(0, 0).Started, 0);
    // The state alone does not end the run for the mode: without AutoRunFinished it stays running,
    // and the idle D is not started although each of these ticks would be enough for a trigger.
    h.Volumes.Rows[0].State = esIdle;  // the user stopped it: no notice comes
    for (int i = 0; i < 20; ++i) EXPECT_EQ(h.Tick(0, 0).Started, -1);
    EXPECT_TRUE(h.Auto.AutoRunning());

    // The amounts of both calls add up, 7 + 5 = 12.
    h.Auto.AutoRunFinished(7);
    h.Auto.AutoRunFinished(5);
    EXPECT_FALSE(h.Auto.AutoRunning());
    EXPECT_EQ(h.Auto.AutoDefragCount(), 12);

    // Switched off: nothing counts and nothing starts.
    h.Settings.EnableTidewell = false;
    const int before = h.Auto.IdleTicks();
    // With AutoIdleTime at 0 a single idle tick would start a run, so -1 here comes from the
    // switch and not from a short wait.
    EXPECT_EQ(h.Tick(0, 0).Started, -1);
    EXPECT_EQ(h.Auto.IdleTicks(), before);
}

TEST(AutoMode, ARefusedStartLeavesTheModeWaiting) {
    // Reports one idle volume that could be started, so the refusal of StartAuto is what prevents
    // the run.
    class Refusing final : public IAutoVolumes {
    public:
        int Count() const override { return 1; }
        char Letter(int) const override { return 'C'; }
        std::uint8_t State(int) const override { return esIdle; }
        std::uint8_t Command(int) const override { return cmdManual; }
        bool StartAuto(int) override { return false; }
        void Pause(int) override {}
        void Resume(int) override {}
        void Stop(int) override {}
    } rows;
    Harness h;
    h.Settings.AutoIdleTime = 0;
    h.Settings.AutoDefragMethod = 1;
    h.Cpu = 0;
    // Sampled and ticked by hand because Harness::Tick would pass its own Volumes instead of these
    // rows.
    h.Auto.SampleLoad();
    EXPECT_EQ(h.Auto.Tick(h.Settings, rows).Started, -1);
    // A refused start must not set the running flag: no job exists whose end could clear it, and
    // the mode would stay quiet.
    EXPECT_FALSE(h.Auto.AutoRunning());
}

TEST(AutoMode, LoadSamplesAreKeptAndAFailingProcessorSampleReadsZero) {
    Harness h;
    h.Cpu = 37;
    h.Disk = 12;
    const auto load = h.Auto.SampleLoad();
    EXPECT_EQ(load.Cpu, 37);
    EXPECT_EQ(load.Disk, 12);
    h.Load->Throw = true;
    // The exception does not leave SampleLoad, and the result is 0 rather than the earlier 37. As
    // 0 is below 15, such a second counts as idle on the processor side.
    EXPECT_EQ(h.Auto.SampleLoad().Cpu, 0);
    EXPECT_EQ(h.Auto.CpuPercent(), 0);
    EXPECT_EQ(h.Auto.DiskPercent(), 12);
}

TEST(AutoMode, WholeHoursAndLocalNow) {
    EXPECT_EQ(TAutoDefrag::WholeHoursBetween(kNow, kNow - 3 * kHour), 3);
    EXPECT_EQ(TAutoDefrag::WholeHoursBetween(kNow - 3 * kHour, kNow), 3);
    // One second short of three hours gives 2: the part hour is cut off, not rounded.
    EXPECT_EQ(TAutoDefrag::WholeHoursBetween(kNow, kNow - 3 * kHour + 1.0 / 86400), 2);
    // 0 is the stored mark for never; 46000.5 days are 1104012 hours, so such a volume passes the
    // age rule without a special case.
    EXPECT_GT(TAutoDefrag::WholeHoursBetween(kNow, 0), 1000000);
    // Local time now lies after 2024 and before 2100 as a day count.
    const TDateTime now = TAutoDefrag::LocalNow();
    EXPECT_GT(now, 45292.0);
    EXPECT_LT(now, 73051.0);
}

// --- the battery rule over a fake /sys/class/power_supply -----------------------------------

class PowerTree {
public:
    PowerTree() {
        // A writable array, because mkdtemp replaces the X characters in place and returns a
        // pointer to this same buffer, which FRoot then copies.
        char tmpl[] = "/tmp/tidewell-power-XXXXXX";
        FRoot = mkdtemp(tmpl);
    }
    ~PowerTree() {
        // The root is a process-wide setting that outlives this object, so it is reset before the
        // directory goes; later tests would otherwise read a removed path.
        win::SetPowerSupplyRoot("");
        std::error_code ec;
        // The error_code form reports a failed removal without throwing, which a destructor must
        // not do.
        fs::remove_all(FRoot, ec);
    }
    void Supply(const std::string& name, const std::map<std::string, std::string>& attributes) {
        fs::create_directories(FRoot + "/" + name);
        // Overwrites just the attributes given and keeps the others, so a later Supply("AC",
        // online 1) leaves the type at Mains. Each stream closes at the end of its statement, so
        // the value is on disk before the next tick reads it.
        for (const auto& [key, value] : attributes) std::ofstream(FRoot + "/" + name + "/" + key) << value << "\n";
    }
    const std::string& Root() const { return FRoot; }

private:
    std::string FRoot;
};

TEST(BatteryRule, StopsWorkingVolumesOffMainsAndLeavesPausedAndIdleAlone) {
    PowerTree tree;
    tree.Supply("AC", {{"type", "Mains"}, {"online", "0"}});
    tree.Supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "64"}});
    win::SetPowerSupplyRoot(tree.Root());

    TAutoSettings settings;
    settings.EnableTidewell = false;  // the battery rule does not depend on the automatic mode
    FakeVolumes volumes;
    // C and D are working under different commands and both must stop, so the command plays no
    // part; the other rows are paused, idle, finished or already stopping.
    volumes.Rows = {{'C', esAnalyzing, cmdManual},
                    {'D', esDefragging, cmdAuto},
                    {'E', esDefragPaused, cmdManual},
                    {'F', esAnalyzePaused, cmdAuto},
                    {'G', esIdle},
                    {'H', esDefragged},
                    {'I', esStopping}};
    int cpu = 0, disk = 0;
    // Without a power callback the status comes from the tree set above. cpu and disk are declared
    // first because FakeLoad keeps their addresses.
    TAutoDefrag automatic(std::make_unique<FakeLoad>(&cpu, &disk));  // the platform's power status
    auto result = automatic.Tick(settings, volumes);
    EXPECT_EQ(result.Stopped, (std::vector<int>{0, 1}));
    EXPECT_EQ(volumes.Log, (std::vector<std::string>{"stop C", "stop D"}));

    // Switched off: nothing stopped.
    volumes.Log.clear();
    // The first tick left C idle; it has to be working again, or the empty results below would
    // prove nothing.
    volumes.Rows[0].State = esAnalyzing;
    settings.StopWhenBattary = false;
    EXPECT_TRUE(automatic.Tick(settings, volumes).Stopped.empty());
    settings.StopWhenBattary = true;

    // Back on mains, with an unknown line, or with no readable tree: nothing stopped.
    tree.Supply("AC", {{"online", "1"}});
    EXPECT_TRUE(automatic.Tick(settings, volumes).Stopped.empty());
    fs::remove_all(tree.Root() + "/AC");
    fs::remove_all(tree.Root() + "/BAT0");
    EXPECT_TRUE(automatic.Tick(settings, volumes).Stopped.empty()) << "an empty tree is an unknown line";
    win::SetPowerSupplyRoot(tree.Root() + "/missing");
    EXPECT_TRUE(automatic.Tick(settings, volumes).Stopped.empty()) << "an unreadable tree stops nothing";
    EXPECT_TRUE(volumes.Log.empty());
}

}  // namespace
}  // namespace tidewell::automode
