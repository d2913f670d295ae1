// The drive table's roots taken from TIDEWELL_SYS_ROOT and TIDEWELL_DEV_ROOT.
#include "platform/drives/EnvironmentRoots.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace tidewell::platform::drives {
namespace {

// setEnvironment holds one environment for the whole process, so the base given here is what both
// calls under test start from. Its four roots differ, so a mix-up between them would show.
TEST(EnvironmentRoots, NamedRootsReplaceTheirsAndTheRestStay) {
    Environment base;
    base.sysRoot = "/base/sys";
    base.devRoot = "/base/dev";
    base.procRoot = "/base/proc";
    base.configFolder = "/base/config";
    setEnvironment(base);

    struct Case {
        const char* sys;  // nullptr: not set
        const char* dev;
        const char* wantSys;
        const char* wantDev;
    } cases[] = {
        {nullptr, nullptr, "/base/sys", "/base/dev"}, {"/t/sys", nullptr, "/t/sys", "/base/dev"},
        {nullptr, "/t/dev", "/base/sys", "/t/dev"},   {"/t/sys", "/t/dev", "/t/sys", "/t/dev"},
        {"", "", "/base/sys", "/base/dev"},  // set but empty: no root
    };
    for (const Case& c : cases) {
        // A null column has to unset the variable, because the row before may have left it set:
        // row three needs no sys root right after row two set /t/sys.
        c.sys ? setenv("TIDEWELL_SYS_ROOT", c.sys, 1) : unsetenv("TIDEWELL_SYS_ROOT");
        c.dev ? setenv("TIDEWELL_DEV_ROOT", c.dev, 1) : unsetenv("TIDEWELL_DEV_ROOT");
        const Environment env = rootsFromEnvironment();
        EXPECT_EQ(env.sysRoot, c.wantSys);
        EXPECT_EQ(env.devRoot, c.wantDev);
        EXPECT_EQ(env.procRoot, "/base/proc");
        EXPECT_EQ(env.configFolder, "/base/config");
    }

    // The loop looked only at the returned value; this part checks that the apply call changes
    // what environment() reports.
    setenv("TIDEWELL_SYS_ROOT", "/applied/sys", 1);
    unsetenv("TIDEWELL_DEV_ROOT");
    applyRootsFromEnvironment();
    EXPECT_EQ(environment().sysRoot, "/applied/sys");
    EXPECT_EQ(environment().devRoot, "/base/dev");
    unsetenv("TIDEWELL_SYS_ROOT");
}

}  // namespace
}  // namespace tidewell::platform::drives
