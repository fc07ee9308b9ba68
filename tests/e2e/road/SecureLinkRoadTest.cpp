// The main road with the site's own keys, through a relay that a hostile
// user runs between the workstation and its server: the relay sees only the
// secure link's records (no frontend byte, no frame in the clear); what it
// adds after the login, its own orders or a record of the server's sent
// again, takes no effect: the workstation drops the link, passes the address
// over, and comes back to its real server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SecureSession.h"
#include "UtilMessage.h"
#include "WholeRoad.h"
#include "e2e/SiteKeys.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {
const Globals::CheckKeys kSiteKeys{"SiteKeyR", "SiteKeyQ"};

std::string Frame(const std::string& context, const std::string& cmd, const std::vector<std::string>& params) {
    const std::string message = Util::BuildMessage(context, cmd, Util::JoinParams(params));
    const auto n = static_cast<uint32_t>(message.size());
    std::string frame{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                      static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
    return frame + message;
}

// The file's access list as the kernel keeps it (empty when it has none beyond its mode).
std::string AccessList(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof(buffer));
    struct stat info {};
    ::stat(path.c_str(), &info);
    return std::to_string(info.st_mode) + ":" + (n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "");
}
}  // namespace

TEST(SecureLinkRoad, ARelayReadsNothingAndWhatItAddsTakesNoEffect) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the relay runs as another uid, the service sets owners";
    struct Case {
        const char* name;
        bool replay;  // a record of the server's sent again, else orders in the clear
    } cases[] = {{"orders of its own", false}, {"a record sent again", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WholeRoad road;
        ASSERT_TRUE(SetSiteKeys(road.Server().Machine().Root(), kSiteKeys));
        ASSERT_TRUE(SetSiteKeys(road.Workstation().Machine().Root(), kSiteKeys));
        ASSERT_TRUE(road.StartServer()) << road.Server().Log();

        // The relay, as an ordinary user, on a port of its own; its capture
        // and trigger in a folder that user may write.
        TempDir relayFolder;
        ASSERT_EQ(::chmod(relayFolder.Path().c_str(), 0777), 0);
        const std::string capture = relayFolder / "capture", trigger = relayFolder / "trigger";
        const int relayPort = Probe::FreePort();
        TestProcess relay("/usr/bin/setpriv",
                          {"--reuid=65534", "--regid=65534", "--clear-groups", TestProgramFolder() + "/tools/tessaly-probe",
                           "relay", "127.0.0.1", std::to_string(road.Server().Port()), std::to_string(relayPort), capture,
                           trigger});
        ASSERT_TRUE(relay.Started());
        ASSERT_TRUE(road.StartWorkstation(relayPort)) << road.Workstation().Log();
        ClientMachine& ws = road.Workstation();
        ServerMachine& server = road.Server();

        // The login and the frontend's file went through the relay.
        ASSERT_TRUE(ws.WaitLog("Server is connected", 30s)) << ws.Log() << server.Log();
        ASSERT_TRUE(ws.WaitLog("Download complete", 30s)) << ws.Log();
        const std::string file = road.TemplateFolder() + "orders.mdb";
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(file); }));
        const std::string published = ReadFileText(file);
        const std::string wire = ReadFileText(capture);
        EXPECT_GT(wire.size(), published.size());
        for (const std::string& clear : {published, std::string("HELLO"), std::string("LOGIN"), std::string("FILE_DATA"),
                                         std::string("orders.mdb")})
            EXPECT_EQ(wire.find(clear), std::string::npos) << "\"" << clear << "\" crossed the relay in the clear";

        // After the login the relay adds its own: a change of a file's access
        // list (one of the test's, which the server leaves alone), a script
        // pushed beside it and named as the new program, another server's address.
        const std::string script = road.TemplateFolder() + "QAVClient-relay";
        const std::string target = road.TemplateFolder() + "relay-target";
        WriteFileText(target, "private\n");
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        const std::string listBefore = AccessList(target);
        const std::string ran = relayFolder / "ran";
        const std::string body = "#!/bin/sh\nid > '" + ran + "'\n";
        const std::string orders =
            Frame("A1", "ACL_ADD", {"", target, "Everyone", "2032127"}) +
            Frame("PUSH", "FILE_BEGIN", {script, std::to_string(body.size()), "0"}) +
            Frame("PUSH", "FILE_DATA", {body}) + Frame("U1", "UPDATED_BINARY", {script}) +
            Frame("", "SET_SERVER", {"10.66.66.66"});
        WriteFileText(relayFolder / "trigger.new", c.replay ? std::string("replay") : orders);
        ::chmod((relayFolder / "trigger.new").c_str(), 0644);
        ASSERT_EQ(::rename((relayFolder / "trigger.new").c_str(), trigger.c_str()), 0);

        // Refused for bytes that did not come from the key's holder (a record
        // sent again fails its check; orders in the clear are no record, or
        // break the record they land in).
        const std::string refusal = "Secure link with 127.0.0.1:" + std::to_string(relayPort) + " refused: ";
        const std::string line = ws.WaitMessageStarting(refusal, 30s);
        ASSERT_NE(line, "") << ws.Log();
        EXPECT_FALSE(SecureSession::ByTheKeysHolder(line.substr(refusal.size()))) << line;
        if (c.replay) {
            EXPECT_EQ(line, refusal + SecureSession::RecordFailedCheck);
        }
        EXPECT_TRUE(ws.LogHas("Disconnected from server"));
        // The workstation comes back (through the relay, which only passes
        // bytes on now) and logs in to its real server again.
        EXPECT_TRUE(WaitUntil([&] { return ws.LogCount("Server is connected") == 2; }, 60s)) << ws.Log();
        EXPECT_TRUE(WaitUntil([&] { return server.LogCount("]: Workstation connected: ") == 2; }, 30s)) << server.Log();
        EXPECT_TRUE(ws.LogHas("Waiting before trying the server at 127.0.0.1 again"));

        // Nothing of what it added took effect.
        EXPECT_FALSE(std::filesystem::exists(script));
        EXPECT_FALSE(std::filesystem::exists(ran));
        EXPECT_EQ(AccessList(target), listBefore);
        EXPECT_EQ(ws.Single("SELECT ServerAddress FROM Settings"), "127.0.0.1");
        for (const char* effect : {"Upgrade is available", "Server says to open new connections", "QAVClient-relay"})
            EXPECT_FALSE(ws.LogHas(effect)) << effect << "\n" << ws.Log();
        EXPECT_EQ(ws.Count(line), 1);
    }
}
