// The soak's administrator: the control panel's code in the soak's process,
// its intervals slower than the services' (SiteAdministrator::TimeFactor),
// logged in to a real server service at the services' clock.
#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "ServerMachine.h"
#include "SiteAdministrator.h"
#include "SoakLog.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {
constexpr double kServicesScale = 0.02;

// An announcement the administrator makes goes only while its link is up:
// the link must outlast the service's idle limit (60 s at the services'
// clock), which its keep-alives at its own clock (30 s, ten times slower)
// would not, and the link would be closed and opened again all along.
TEST(SiteAdministrator, ItsLinkOutlastsTheServicesIdleLimit) {
    ServerMachine server({{"TESSALY_TIME_SCALE", std::to_string(kServicesScale)}});
    ASSERT_TRUE(server.Start()) << server.Log();
    ScopedEnvironment env;  // the server machine's, for the administrator in this process
    for (const auto& [name, value] : server.Machine().Environment())
        if (name != "QT_QPA_PLATFORM") env.Set(name, value);
    env.Set("TESSALY_TIME_SCALE", std::to_string(kServicesScale * SiteAdministrator::TimeFactor));
    TempDir folder;
    SoakLog log(folder / "soak.log");
    std::mt19937 random(1);
    SiteAdministrator administrator(server.Machine().Root(), random, log);
    ASSERT_TRUE(administrator.Open(server.Machine().BinDir() + "/QAVServer", folder / "panel.log"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return administrator.LinkUp(); }, 15000)) << server.Log();
    // Five of the service's idle limits (1.2 s each at its clock).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 * 1200);
    while (std::chrono::steady_clock::now() < until) {
        QTest::qWait(50);
        ASSERT_TRUE(administrator.LinkUp()) << "the service closed the administrator's link\n" << server.Log();
    }
    EXPECT_EQ(server.LogCount("UI connected"), 1u) << server.Log();
}
}  // namespace
