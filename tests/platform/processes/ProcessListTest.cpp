// The process list read from /proc (a made-up tree for the odd cases, the real one for a
// child of ours) and the termination request.
#include "platform/processes/ProcessList.h"

#include "DesktopTestSupport.h"

#include <spawn.h>
#include <sys/wait.h>
#include <csignal>

extern char** environ;

namespace tidewell::testing {
namespace {

using platform::processes::listProcesses;
using platform::processes::ProcessInfo;
using platform::processes::requestTermination;

const ProcessInfo* Find(const std::vector<ProcessInfo>& list, pid_t pid) {
    for (const ProcessInfo& p : list)
        if (p.Pid == pid) return &p;
    return nullptr;
}

TEST(ProcessList, ReadsOwnerAndExecutableFromAProcTree) {
    TempFolder proc;
    const std::string root = proc.Path();
    // 100: a link to its program; 200: no link (another user's), so the command line counts;
    // 300: a replaced program file; 400: no status (gone while listed); "self": not a process.
    WriteText(root + "/100/status", "Name:\ttidewell\nUid:\t1000\t1000\t1000\t1000\n");
    fs::create_symlink("/opt/norvane/Norvane Tidewell.exe", root + "/100/exe");
    WriteText(root + "/200/status", "Name:\tx\nUid:\t0\t0\t0\t0\n");
    WriteText(root + "/200/cmdline", std::string("/usr/bin/ntwNew.exe\0--flag\0", 27));
    WriteText(root + "/300/status", "Uid:\t1000\t1000\t1000\t1000\n");
    fs::create_symlink("/usr/bin/tidewell-cli (deleted)", root + "/300/exe");
    WriteText(root + "/400/cmdline", "lost");
    WriteText(root + "/self/status", "Uid:\t1\n");

    const std::vector<ProcessInfo> list = listProcesses(root);
    EXPECT_EQ(list.size(), 3u);
    const ProcessInfo* a = Find(list, 100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Uid, 1000u);
    EXPECT_EQ(a->Executable, "/opt/norvane/Norvane Tidewell.exe");
    const ProcessInfo* b = Find(list, 200);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Uid, 0u);
    EXPECT_EQ(b->Executable, "/usr/bin/ntwNew.exe");
    const ProcessInfo* c = Find(list, 300);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Executable, "/usr/bin/tidewell-cli");
    EXPECT_EQ(Find(list, 400), nullptr);
    EXPECT_TRUE(listProcesses(root + "/missing").empty());
}

TEST(ProcessList, FindsAChildAndEndsItWithATerminationRequest) {
    pid_t child = 0;
    char sleepName[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleepName, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);

    const std::vector<ProcessInfo> list = listProcesses();
    const ProcessInfo* me = Find(list, child);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->Uid, ::getuid());
    EXPECT_TRUE(me->Executable.ends_with("/sleep")) << me->Executable;
    ASSERT_NE(Find(list, ::getpid()), nullptr);

    EXPECT_TRUE(requestTermination(child));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(requestTermination(child));
    EXPECT_FALSE(requestTermination(0));
}

}  // namespace
}  // namespace tidewell::testing
