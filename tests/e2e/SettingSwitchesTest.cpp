// The settings a site may change, through the programs' own switches: each
// program lists its settings with their values (secrets only as set or not
// set), refuses a value the panel's checks would refuse without changing
// anything, takes a secret only from standard input, and its running
// service takes a change at once, without a restart: the server's domain in
// its locator's answers, the workstation's server address in the link it
// makes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "ClientMachine.h"
#include "Registry.h"
#include "RepositoryUpkeep.h"
#include "ServerPeer.h"
#include "WorkstationPeer.h"
#include "support/ScopedEnvironment.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps the part of each line before the first ": ", so "Startup Mode: Automatic" gives "Startup
// Mode". A line without it is kept whole, since substr accepts npos as its length.
std::vector<std::string> Names(const std::string& listing) {
    std::vector<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find(": ")));
    return names;
}

// The domain in the server's answer to a "LOCATE".
std::string LocatedDomain(int port) {
    // No reply, or one with fewer than two fields, gives an empty string, so a caller can poll
    // this until the wanted domain appears.
    const auto reply = Probe::UdpRequest("127.0.0.1", port, "1", "LOCATE", {});
    return reply && reply->Fields().size() > 1 ? reply->Fields()[1] : std::string();
}
}  // namespace

TEST(SettingSwitches, TheServersSettingsAreCheckedAndTheRunningServiceTakesThem) {
    UpkeepSite site;
    ASSERT_TRUE(site.Start()) << site.Server().Log();
    // Without a name the switch lists everything. This output is also the baseline that each
    // refused change below is compared with.
    const ProgramResult listed = site.Run({"-setting"});
    ASSERT_EQ(listed.ExitCode, 0) << listed.Stderr;
    // Compares the order as well as the names, so a new setting has to be added here at its place
    // in the listing.
    EXPECT_EQ(Names(listed.Stdout),
              (std::vector<std::string>{"Repository Path", "Startup Mode", "Send Queue Limit", "SSH Port",
                                        "Transfer Cache Size", "Administrators Group", "Domain", "Check Value Prefix",
                                        "Check Value Suffix", "Password Passphrase", "Compressed Transfers"}));
    // The leading newline ties the match to the start of a line. 16777216 is 16 times 1048576, the
    // smallest value the setting accepts.
    EXPECT_NE(listed.Stdout.find("\nStartup Mode: Automatic\nSend Queue Limit: 16777216 (not set: the default)\n"),
              std::string::npos)
        << listed.Stdout;
    EXPECT_NE(listed.Stdout.find("\nPassword Passphrase: not set\nCompressed Transfers: On (not set: the default)\n"),
              std::string::npos)
        << listed.Stdout;

    // The first argument is the setting's name and the rest are its values. The numbers lie just
    // outside or well below the accepted range: 0 for a port that starts at 1, 4096 for a limit
    // that starts at 1048576.
    const struct {
        std::vector<std::string> args;
        std::string refusal;
    } refused[] = {
        {{"Send Queue Limit", "4096"}, "\"4096\" is no number of bytes from 1048576 to 2147483647"},
        {{"SSH Port", "0"}, "\"0\" is no port number from 1 to 65535"},
        {{"SSH Port", "22", "23"}, "\"SSH Port\" takes one value"},
        {{"Transfer Cache Size", "0"}, "\"0\" is no number of MiB from 1 to 1048576"},
        {{"Compressed Transfers", "Sometimes"}, "\"Sometimes\" is neither On nor Off"},
        {{"Administrators Group", "no-such-group-here"}, "\"no-such-group-here\" is no group of this machine"},
        {{"Domain", "two words"}, "\"two words\" is no domain name (letters, digits and hyphens, at most 63)"},
        {{"Startup Mode", "Sometimes"}, "Invalid startup type"},
        {{"Repository Path", site.Root() + "/missing"}, "The repository location you specified does not exist."},
        {{"Repository Path", ""}, "You must specify a repository location."},
        {{"Password Passphrase", "in the open"},
         "\"Password Passphrase\" is a secret and is never given on the command line, where other users see it: "
         "give \"-\" and type it, or pipe it in"},
        {{"Check Value Prefix", "-"},
         "the site's keys change together: -new-site-keys gives the site keys of its own, -take-site-keys takes "
         "another machine's"},
        {{"No Such Setting"},
         "\"No Such Setting\" is no setting of this program (\"Repository Path\", \"Startup Mode\", \"Send Queue "
         "Limit\", \"SSH Port\", \"Transfer Cache Size\", \"Administrators Group\", \"Domain\", \"Check Value "
         "Prefix\", \"Check Value Suffix\", \"Password Passphrase\", \"Compressed Transfers\")"},
    };
    for (const auto& c : refused) {
        // Names the setting in the failure message, since all cases share the same checks.
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> args = {"-setting"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult run = site.Run(args);
        EXPECT_EQ(run.ExitCode, 1);
        // The whole error text must match, so nothing else may be written to standard error.
        EXPECT_EQ(run.Stderr, "-setting: " + c.refusal + "\n");
        // Lists everything again after each refusal: an identical listing shows that neither this
        // setting nor another one was changed.
        EXPECT_EQ(site.Run({"-setting"}).Stdout, listed.Stdout);
    }

    // The domain the locator answers with changes at once.
    const int pid = site.Server().Machine().ServicePid("QAVServer");
    // If the domain were SITEONE already, the wait below would succeed without any change having
    // been taken.
    ASSERT_NE(LocatedDomain(site.Server().Port()), "SITEONE");
    // The name is given in lower case and answered as "Domain", so names match without regard to
    // case and are shown in the listing's spelling.
    const ProgramResult domain = site.Run({"-setting", "domain", "SITEONE"});
    EXPECT_EQ(domain.ExitCode, 0) << domain.Stderr;
    EXPECT_EQ(domain.Stdout, "Domain: SITEONE\nThe running service has taken the change.\n");
    // Polled, because the service may take the new value a moment after the command has returned.
    EXPECT_TRUE(WaitUntil([&] { return LocatedDomain(site.Server().Port()) == "SITEONE"; }, 15s));
    EXPECT_EQ(site.Run({"-setting", "Send Queue Limit", "2097152"}).Stdout,
              "Send Queue Limit: 2097152\nThe running service has taken the change.\n");
    EXPECT_TRUE(site.Server().WaitLog("The machine settings were read again"));
    // The value is brought to its standard spelling too: "off" is stored and shown as "Off".
    EXPECT_EQ(site.Run({"-setting", "Compressed Transfers", "off"}).Stdout,
              "Compressed Transfers: Off\nThe running service has taken the change.\n");
    // Checked before the repository is moved, because that step does stop and start the service.
    EXPECT_EQ(site.Server().Machine().ServicePid("QAVServer"), pid);

    // A secret, typed in: stored in the secrets' file, never shown or logged.
    const ProgramResult secret =
        site.Server().Machine().RunWithInput("QAVServer", {"-setting", "Password Passphrase", "-"}, "tea at five\n");
    EXPECT_EQ(secret.ExitCode, 0) << secret.Stderr;
    // The answer says only that the passphrase is set, and the typed text does not appear in it.
    EXPECT_EQ(secret.Stdout, "Password Passphrase: set\n");
    {
        // The test process reads the machine's settings itself, so it must be pointed at the
        // site's root first. The block keeps that to this one check.
        const ScopedEnvironment root("TESSALY_ROOT", site.Root());
        // The input ended with a newline, but the stored passphrase does not: only the typed line
        // counts.
        EXPECT_EQ(Reg::MachineRegistry().GetString(Reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly",
                                                   "Password Passphrase"),
                  "tea at five");
    }
    EXPECT_EQ(site.Server().Log().find("tea at five"), std::string::npos);

    // The repository moved as the Options dialog moves it, the service stopped and started again.
    ASSERT_EQ(site.Fill(1 << 20), "");
    const std::string moved = site.Root() + "/srv/repository/";
    // The target folder must exist beforehand; a missing one is refused, as the "/missing" case
    // above shows.
    fs::create_directories(moved);
    const ProgramResult move = site.Run({"-setting", "Repository Path", moved});
    EXPECT_EQ(move.ExitCode, 0) << move.Stderr << site.Server().Log();
    EXPECT_EQ(move.Stdout, "Repository Path: " + moved + "\n");
    EXPECT_EQ(site.Repository(), moved);
    // The repository's own check must pass at the new place, which shows that the content is
    // usable there and not just that the path was changed.
    EXPECT_EQ(site.Run({"-check"}).ExitCode, 0);
    // Only asks that a service is running again; the id is not compared with the earlier one,
    // since a restart makes a new process.
    EXPECT_NE(site.Server().Machine().ServicePid("QAVServer"), 0);
}

TEST(SettingSwitches, TheWorkstationsServerIsSetShownAndTakenByTheRunningService) {
    ClientMachine client;
    Probe::ServerPeer server;
    // The test plays the server and listens before the service starts, so a connection made after
    // the address is set finds an open port.
    ASSERT_TRUE(server.Listen(client.Machine().ServerPort(), "127.0.0.1"));
    client.PrepareDatabase({});
    auto run = [&](const std::vector<std::string>& args) { return client.Machine().Run("QAVClient", args, client.Env()); };
    ASSERT_EQ(run({"-install"}).ExitCode, 0);
    ASSERT_EQ(run({"-start"}).ExitCode, 0) << client.Log();
    // Waits until the service has tried without an address, so that the later connection can be
    // put down to the new setting.
    ASSERT_TRUE(client.WaitLog("No domain controller, using broadcast")) << client.Log();
    const int pid = client.Machine().ServicePid("QAVClient");
    // The same sentence is expected twice: when no address was ever set, and after it has been
    // cleared.
    const std::string broadcast =
        "No server address: the workstation finds its server through the domain controller or by broadcast.\n";
    EXPECT_EQ(run({"-server"}).Stdout, broadcast);

    const ProgramResult refused = run({"-server", "not a host!"});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_EQ(refused.Stderr, "-server: \"not a host!\" is no host name or address\n");

    const ProgramResult set = run({"-server", "127.0.0.1"});
    EXPECT_EQ(set.ExitCode, 0) << set.Stderr;
    EXPECT_EQ(set.Stdout, "Server address: 127.0.0.1\nThe running service finds its server again now.\n");
    // The command's own answer is only a claim; the connection arriving here shows that the
    // running service took the address.
    EXPECT_TRUE(server.Accept(15000)) << client.Log();
    EXPECT_EQ(client.Single("SELECT ServerAddress FROM Settings"), "127.0.0.1");
    EXPECT_EQ(run({"-server"}).Stdout, "Server address: 127.0.0.1 (QAVClient -server \"\" goes back to the broadcast)\n");
    // The address can be read through the general switch as well, so both switches must show the
    // same stored value.
    EXPECT_EQ(run({"-setting", "Server Address"}).Stdout, "Server Address: 127.0.0.1\n");

    // The broadcast line is in the log since the start, so finding it again proves nothing; the
    // count has to rise above this value.
    const size_t broadcasts = client.LogCount("No domain controller, using broadcast");
    EXPECT_EQ(run({"-server", ""}).Stdout, broadcast + "The running service finds its server again now.\n");
    EXPECT_TRUE(WaitUntil([&] { return client.LogCount("No domain controller, using broadcast") > broadcasts; }, 15s));
    // Clearing the address stores NULL, not an empty text.
    EXPECT_EQ(client.Single("SELECT ServerAddress FROM Settings"), "<null>");
    // One process lived through both the setting and the clearing of the address.
    EXPECT_EQ(client.Machine().ServicePid("QAVClient"), pid);

    // The roots of CUSTOM frontends: absolute folders outside the system's own.
    EXPECT_EQ(run({"-setting", "Custom Frontend Roots", "/srv/a", "/srv/b/"}).Stdout,
              "Custom Frontend Roots: /srv/a/ /srv/b/\n");
    for (const auto& [folder, refusal] : std::vector<std::pair<std::string, std::string>>{
             {"/etc/frontends", "\"/etc/frontends\" lies in the system's own folders"},
             {"/", "\"/\" lies in the system's own folders"},
             {"srv/a", "\"srv/a\" is no absolute path without \".\" or \"..\""},
             {"/srv/../etc", "\"/srv/../etc\" is no absolute path without \".\" or \"..\""}}) {
        // A good folder, /srv/c, precedes the bad one, so the command must check the whole list
        // before it stores any of it.
        const ProgramResult run1 = run({"-setting", "Custom Frontend Roots", "/srv/c", folder});
        EXPECT_EQ(run1.ExitCode, 1);
        EXPECT_EQ(run1.Stderr, "-setting: " + refusal + "\n");
    }
    // The two roots set at first are still there and /srv/c is not, so no refused list was stored
    // even in part.
    EXPECT_EQ(run({"-setting", "Custom Frontend Roots"}).Stdout, "Custom Frontend Roots: /srv/a/ /srv/b/\n");
    // A single empty value clears the list, just as an empty address cleared the server above.
    EXPECT_EQ(run({"-setting", "Custom Frontend Roots", ""}).Stdout,
              "Custom Frontend Roots: (not set: CUSTOM frontends have no base)\n");
}
