// The update check against a real HTTP server on the loopback address: versions, server
// failures and time-outs, the five-day throttle, both answers, and the file left behind.
#include "update/MakerLinks.h"
#include "update/ShortDate.h"
#include "update/UpdateThread.h"

#include "DesktopTestSupport.h"
#include "TestServer.h"

#include <unistd.h>

#include <future>

namespace tidewell::testing {
namespace {

using namespace tidewell::update;
using std::chrono::days;
using std::chrono::sys_days;

// The subtraction is done on sys_days, so it crosses month and year ends correctly: 5 days before
// 03/02/26 gives 02/25/26. The classic locale fixes the text as month/day/year, which the tests
// then compare with config.ini character by character.
std::string DaysAgo(int n) {
    return FormatShortDate(std::chrono::year_month_day{sys_days(Today()) - days(n)}, std::locale::classic());
}

// One throwaway installation per check. The callbacks made by Environment hold this object's
// address, so it must stay where it is and outlive any thread that got them.
struct Check {
    // Declared first because the paths below are built from it.
    TempFolder Dir;
    std::string Program = Dir.Path() + "/program";
    std::string Temp = Dir.Path() + "/tmp";
    std::string Served = Dir.Path() + "/served";
    std::string Log = Dir.Path() + "/requests.log";
    std::vector<std::string> Asked;
    std::vector<std::string> Opened;
    // Read at the moment the question is asked, not when the environment is built, so a test may
    // set it up to the call of Run.
    bool Answer = false;

    // No config.ini and no info file are created here: a fresh Check has no recorded date, and its
    // server has nothing to give until Serve is called.
    Check() {
        fs::create_directories(Program);
        fs::create_directories(Temp);
        fs::create_directories(Served + "/infofiles/tidewell");
    }
    void Serve(const std::string& info) { WriteText(Served + "/infofiles/tidewell/ntwupdate.upt", info); }
    // Replaces the whole file, so a test can later compare its full text to see whether the date
    // was touched.
    void Throttle(const std::string& date) { WriteText(Program + "/config.ini", "[update]\nlastcheckupdate=" + date + "\n"); }

    TUpdateEnvironment Environment(const std::string& base) {
        TUpdateEnvironment env;
        env.ProgramFolder = Program;
        env.TempFolder = Temp;
        env.InfoUrl = base + "/infofiles/tidewell/ntwupdate.upt";
        // The second limit is the total time-out, in milliseconds, that the silent-server test
        // measures.
        env.Limits = {500, 1500};
        // Calls the function at once on the calling thread, as no event loop runs here. The prompt
        // is therefore over before Execute returns.
        env.Synchronize = [](const std::function<void()>& f) { f(); };
        env.AskYesNo = [this](const std::string& q) {
            Asked.push_back(q);
            return Answer;
        };
        env.Open = [this](const std::string& url) { Opened.push_back(url); };
        return env;
    }

    /// Runs the check; how long it took.
    std::chrono::milliseconds Run(const std::string& base) {
        const auto start = std::chrono::steady_clock::now();
        TUpdateThread thread(Environment(base));
        // Called directly instead of starting a thread, so everything the check records can be
        // read as soon as Run returns.
        thread.Execute();
        EXPECT_TRUE(thread.LocalPath().empty() || !fs::exists(thread.LocalPath()));
        // Looks at the whole folder, which also catches a leftover under a name other than
        // LocalPath.
        EXPECT_TRUE(fs::is_empty(Temp)) << "the downloaded file was left behind";
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    std::string Requests() const { return fs::exists(Log) ? ReadText(Log) : ""; }
};

TEST(UpdateCheck, NewerVersionPromptsAndTheAnswerDecidesWhatHappens) {
    // 140 is the version to beat: 140 and 139 stay quiet, 141 prompts. The quiet rows answer Yes
    // on purpose, so a wrong prompt would also show up as an opened page and a written date.
    const struct {
        const char* info;
        bool answer;
        const char* question;  // nullptr: no prompt
        const char* opened;    // nullptr: nothing opened
    } rows[] = {
        {"[ntw]\nappver=140\n", true, nullptr, nullptr},
        {"[ntw]\nappver=139\n", true, nullptr, nullptr},
        {"[ntw]\nUpdateInfo=x\n", true, nullptr, nullptr},  // no appver: 140
        {"\x01\x02garbage\xff", true, nullptr, nullptr},
        {"[ntw]\nappver=141\nUpdateInfo=Version 1.41 is out\n", false, "Version 1.41 is out", nullptr},
        {"[ntw]\nappver=141\nApp_Url=https://dl.example/tw141\n", true, kUpdateInfoDefault, "https://dl.example/tw141"},
        {"[NTW]\nAPPVER=200\n", true, kUpdateInfoDefault, TIDEWELL_WEB_URL "/norvanetidewell.html?Str=download"},
        // A page that is no web address is never handed to the desktop.
        {"[ntw]\nappver=141\nApp_Url=/usr/bin/xterm\n", true, kUpdateInfoDefault,
         TIDEWELL_WEB_URL "/norvanetidewell.html?Str=download"},
    };
    for (const auto& row : rows) {
        Check c;
        c.Serve(row.info);
        c.Answer = row.answer;
        // Declared after the Check, so the server is gone before the folder it serves from is
        // removed.
        TestServer server({"files", c.Served, c.Log});
        c.Run(server.Url());
        // The log must hold this one line: the file is fetched once, even when its content leads
        // to no prompt.
        EXPECT_EQ(c.Requests(), "/infofiles/tidewell/ntwupdate.upt\n") << row.info;
        EXPECT_EQ(c.Asked, row.question ? std::vector<std::string>{row.question} : std::vector<std::string>{}) << row.info;
        EXPECT_EQ(c.Opened, row.opened ? std::vector<std::string>{row.opened} : std::vector<std::string>{}) << row.info;
        const std::string record = fs::exists(c.Program + "/config.ini") ? ReadText(c.Program + "/config.ini") : "";
        if (row.opened) {
            EXPECT_EQ(record, "[update]\nlastcheckupdate=" + DaysAgo(0) + "\n") << row.info;
        } else {
            EXPECT_EQ(record, "") << "only a Yes writes the date: " << row.info;
        }
    }
}

TEST(UpdateCheck, ServerFailuresShowNothingAndEndWithinTheTimeOuts) {
    Check missing;  // nothing served: 404
    TestServer files({"files", missing.Served, missing.Log});
    missing.Answer = true;
    // A 404 must end the check at once; reaching 1500 ms would mean it had waited for the total
    // time-out.
    EXPECT_LT(missing.Run(files.Url()).count(), 1500);
    EXPECT_EQ(missing.Requests(), "/infofiles/tidewell/ntwupdate.upt\n");

    Check dead;
    dead.Answer = true;
    EXPECT_LT(dead.Run("http://127.0.0.1:" + std::to_string(DeadPort())).count(), 1500);

    Check silent;
    silent.Answer = true;
    TestServer mute({"silent"});
    const auto took = silent.Run(mute.Url());
    // 100 ms of slack below the 1500 ms limit.
    EXPECT_GE(took.count(), 1400);  // it did wait for the server...
    EXPECT_LT(took.count(), 4000);  // ...and gave up at its total time-out

    // Taken by address, so the objects the callbacks wrote to are examined. All three would have
    // answered Yes, so a prompt would have left traces in each list and in config.ini.
    for (Check* c : {&missing, &dead, &silent}) {
        EXPECT_TRUE(c->Asked.empty());
        EXPECT_TRUE(c->Opened.empty());
        EXPECT_FALSE(fs::exists(c->Program + "/config.ini"));
    }
}

TEST(UpdateCheck, AfterAYesTheCheckStaysQuietForFiveDays) {
    // The boundary lies between 4 and 5 days: a date 4 days old still blocks the request, one 5
    // days old lets it through.
    const struct {
        std::string recorded;
        bool asksServer;
    } rows[] = {
        {DaysAgo(0), false}, {DaysAgo(4), false},   {DaysAgo(5), true},
        {DaysAgo(30), true}, {"not a date", false},  // reads as today
    };
    for (const auto& row : rows) {
        Check c;
        // A newer version is on offer in each row, so only the recorded date can keep the prompt
        // away.
        c.Serve("[ntw]\nappver=141\n");
        c.Throttle(row.recorded);
        TestServer server({"files", c.Served, c.Log});
        c.Run(server.Url());
        EXPECT_EQ(!c.Requests().empty(), row.asksServer) << row.recorded;
        EXPECT_EQ(c.Asked.size(), row.asksServer ? 1u : 0u) << row.recorded;
        // A No leaves the old date in place, so the next start asks again.
        EXPECT_EQ(ReadText(c.Program + "/config.ini"), "[update]\nlastcheckupdate=" + row.recorded + "\n");
    }
}

TEST(UpdateCheck, UnwritableProgramFolderSwallowsTheDate) {
    Check c;
    c.Serve("[ntw]\nappver=141\nApp_Url=https://dl.example/x\n");
    c.Answer = true;
    // A plain file in the folder's place makes writing config.ini fail even for root, whom
    // permission bits would not stop.
    fs::remove_all(c.Program);
    WriteText(c.Program, "a file where the folder should be");
    TestServer server({"files", c.Served, c.Log});
    c.Run(server.Url());
    // The failed write must not keep the page from opening.
    EXPECT_EQ(c.Opened, std::vector<std::string>{"https://dl.example/x"});
    EXPECT_EQ(ReadText(c.Program), "a file where the folder should be");
}

TEST(UpdateCheck, StartsOnItsOwnThreadOnlyWhenWantedAndAVolumeIsListed) {
    Check c;
    c.Serve("[ntw]\nappver=141\n");
    TestServer server({"files", c.Served, c.Log});
    // Either condition alone is enough to refuse: not wanted despite 3 volumes, or wanted with 0
    // volumes.
    EXPECT_FALSE(StartUpdateCheckIfWanted(false, 3, c.Environment(server.Url())));
    EXPECT_FALSE(StartUpdateCheckIfWanted(true, 0, c.Environment(server.Url())));

    // The thread the prompt came on, and its number in the kernel's list of this process's threads.
    std::promise<std::pair<std::thread::id, pid_t>> prompted;
    TUpdateEnvironment env = c.Environment(server.Url());
    // The promise is fulfilled after f returns, so the question has been answered once the future
    // is ready. A second call would throw, since a promise takes one value.
    env.Synchronize = [&](const std::function<void()>& f) {
        f();
        prompted.set_value({std::this_thread::get_id(), ::gettid()});
    };
    ASSERT_TRUE(StartUpdateCheckIfWanted(true, 1, env));
    auto done = prompted.get_future();
    // A bounded wait turns a prompt that never comes into a failure instead of a hang.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [thread, task] = done.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    // A single line also shows that the two refused starts sent no request.
    EXPECT_EQ(c.Requests(), "/infofiles/tidewell/ntwupdate.upt\n");
    // The thread ends and frees itself after the prompt. The test waits for that, so that no
    // per-thread state of its libraries (curl's, OpenSSL's) is still held when the process
    // exits and the leak checker looks.
    const std::string listed = "/proc/self/task/" + std::to_string(task);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The entry under /proc/self/task disappears when the thread ends. Until then the thread may
    // still use c and prompted, which live on this stack.
    while (fs::exists(listed) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(fs::exists(listed)) << "the check's thread is still running";
}

TEST(UpdateCheck, ServerAddressAndShortDates) {
    ::setenv("TIDEWELL_UPDATE_URL", "http://127.0.0.1:8/base/", 1);
    // The base address ends in a slash, and the result must not contain it twice.
    EXPECT_EQ(UpdateInfoUrl(), "http://127.0.0.1:8/base/infofiles/tidewell/ntwupdate.upt");
    ::unsetenv("TIDEWELL_UPDATE_URL");
    EXPECT_TRUE(UpdateInfoUrl().ends_with("/infofiles/tidewell/ntwupdate.upt"));

    const std::chrono::year_month_day d{std::chrono::year{2026}, std::chrono::month{2}, std::chrono::day{28}};
    EXPECT_EQ(FormatShortDate(d, std::locale::classic()), "02/28/26");
    EXPECT_EQ(ParseShortDate("02/28/26", std::locale::classic()), d);
    // Fits the pattern, but February has no 30th day.
    EXPECT_FALSE(ParseShortDate("02/30/26", std::locale::classic()));
    EXPECT_FALSE(ParseShortDate("", std::locale::classic()));
    EXPECT_EQ(WholeDaysSince(Today()), 0);
    EXPECT_EQ(WholeDaysSince(std::chrono::year_month_day{sys_days(Today()) - days(5)}), 5);
    // Days are counted from the present moment to midnight of the date. At 15:00, a date 5 days
    // ahead is 4 days and 9 hours away, giving 4, while one 5 days back is 5 days and 15 hours
    // away, giving 5.
    EXPECT_EQ(WholeDaysSince(std::chrono::year_month_day{sys_days(Today()) + days(5)}), 4);  // future: |diff| truncated
}

}  // namespace
}  // namespace tidewell::testing
