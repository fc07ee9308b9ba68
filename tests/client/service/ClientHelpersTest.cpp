// The client's platform helpers: folders, dates, GUIDs, the domain controller
// and the parsers of the server's fields.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "ClientFixture.h"
#include "GUIDModule.h"
#include "GlobalsParsers.h"
#include "MDBToolsClient.h"
#include "Registry.h"
#include "UtilClient.h"
#include "Win32Client.h"
#include "Win32System.h"

namespace {
// Checks small conversion and lookup helpers by calling them in this process and comparing the
// results with fixed values. The domain controller lookup needs the most care: its DNS questions
// go through replaceable hooks, and it remembers a controller once found, so both could carry over
// from one test to the next. The fixture therefore saves the hooks and clears the remembered name
// before each test, and undoes both afterwards. The lookup tests install lambdas that count or
// record the questions, which also shows what was not asked.
class ClientHelpers : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        m_saved = Util::DomainControllerLookupHooks();
        Util::ForgetPrimaryDomainController();
    }
    void TearDown() override {
        // The lambdas installed by the tests capture locals of the test body by reference. Those
        // are gone by now, so the hooks must be put back before anything looks up a controller
        // again.
        Util::DomainControllerLookupHooks() = m_saved;
        Util::ForgetPrimaryDomainController();
        ClientFixture::TearDown();
    }
    // ASSERT needs a function that returns void. A failure leaves only this helper, and the
    // calling test goes on.
    static void SetDomainControllerSetting(const std::string& value) {
        ASSERT_EQ(Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly\\Client",
                                                  "Domain Controller", Reg::RegValue::String(value)),
                  0);
    }

private:
    Util::DomainControllerLookup m_saved;
};
}  // namespace

TEST_F(ClientHelpers, FoldersEndInASlash) {
    EXPECT_EQ(Win32::WindowsDirectory(), root.Path() + "/");
    EXPECT_EQ(Win32::CommonAppDataPath(), root.Path() + "/var/lib/access-tessaly/");
    EXPECT_EQ(Win32::AllUsersPath(), root.Path() + "/var/lib/");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // The variable is set without a slash at its end, so the helper has to add it.
    EXPECT_EQ(Win32::UserLocalSettingsAppDataPath(), root.Path() + "/data/");
    ::unsetenv("XDG_DATA_HOME");
}

TEST_F(ClientHelpers, FileTimeStaysUtcWithoutFractions) {
    // 2024-02-29 13:45:30.999 UTC
    const timespec time{1709214330, 999000000};
    const Variant date = Win32::FileTimeToDate(time);
    EXPECT_EQ(date.GetKind(), Variant::Kind::Date);
    // Dates count days from 1899-12-30: 1709214330 s are 19782 whole days after 1970-01-01, and
    // 25569 more give 45351. The remaining 49530 s are the fraction, about 0.5733. The 999 ms are
    // dropped, not rounded up to the next second.
    EXPECT_DOUBLE_EQ(date.ToDouble(), 45351.0 + (13 * 3600 + 45 * 60 + 30) / 86400.0);
}

TEST_F(ClientHelpers, GuidsAreNewBracedAndUpperCase) {
    // The version 4 layout: the third group starts with 4, the fourth with 8, 9, A or B. With 32
    // digits, 4 hyphens and 2 braces the text has 38 characters.
    const std::regex shape("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string guid = GUIDModule::GenerateGUIDString();
        EXPECT_EQ(guid.size(), 38u);
        EXPECT_TRUE(std::regex_match(guid, shape)) << guid;
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST_F(ClientHelpers, DestinationLocationParser) {
    struct Case {
        const char* text;
        int32_t location;
    };
    // Letter case and surrounding blanks do not matter, but a tab is not stripped and the
    // underscore is required. A longer word that starts with a valid name does not match either;
    // text that is not recognised gives 0.
    const Case cases[] = {{"USER_PROFILE", 1}, {"Program_Files", 2}, {" custom ", 3}, {"\tCUSTOM", 0},
                          {"PROGRAM FILES", 0}, {"", 0},            {"USER_PROFILES", 0}};
    for (const Case& c : cases) EXPECT_EQ(StringToDestinationLocation(c.text), c.location) << c.text;
    EXPECT_NE(ReadFileText(root / "client.log").find("Assert failed: StringToDestinationLocation: Invalid location \"PROGRAM FILES\""),
              std::string::npos);
}

TEST_F(ClientHelpers, LongVectorAndAccessVersionsText) {
    EXPECT_EQ(Globals::StringToLongVector("8,9,10", ",").ToString(";"), "8;9;10");
    // Empty text gives no elements, not a single 0.
    EXPECT_EQ(Globals::StringToLongVector("", ",").Count(), 0);
    // No Access on this machine.
    EXPECT_EQ(MDBTools::InstalledAccessVersionsText(), "");
}

TEST_F(ClientHelpers, DomainControllerFromTheSetting) {
    int asked = 0;
    Util::DomainControllerLookupHooks().DnsDomain = [&] {
        ++asked;
        return std::string("corp.example");
    };
    SetDomainControllerSetting("dc1.corp.example");
    // The setting holds the bare name; the two leading backslashes are added. The second value
    // below already has them and does not get them twice.
    EXPECT_EQ(Util::PrimaryDomainController(), "\\\\dc1.corp.example");
    SetDomainControllerSetting("\\\\127.0.0.1");
    // Kept once found.
    EXPECT_EQ(Util::PrimaryDomainController(), "\\\\dc1.corp.example");
    Util::ForgetPrimaryDomainController();
    EXPECT_EQ(Util::PrimaryDomainController(), "\\\\127.0.0.1");
    // A setting answers the question by itself, so DNS is not consulted, not even after the
    // remembered name was forgotten.
    EXPECT_EQ(asked, 0);
}

TEST_F(ClientHelpers, DomainControllerIsAskedForAgainWhileThereIsNone) {
    int domainAsked = 0;
    int recordAsked = 0;
    Util::DomainControllerLookupHooks().DnsDomain = [&] {
        ++domainAsked;
        return std::string();
    };
    Util::DomainControllerLookupHooks().ServiceTarget = [&](const std::string&) {
        ++recordAsked;
        return std::string("never");
    };
    // An empty result is not remembered: three calls ask for the domain three times. Without a
    // domain there is no record name to build, so the second hook stays unused.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Util::PrimaryDomainController(), "");
    EXPECT_EQ(domainAsked, 3);
    EXPECT_EQ(recordAsked, 0);
}

TEST_F(ClientHelpers, DomainControllerFromTheServiceRecordOfTheDnsDomain) {
    std::vector<std::string> asked;
    std::string answer;
    Util::DomainControllerLookupHooks().DnsDomain = [] { return std::string("corp.example"); };
    // The answer is captured by reference, so assigning it later changes what the next lookup is
    // told.
    Util::DomainControllerLookupHooks().ServiceTarget = [&](const std::string& name) {
        asked.push_back(name);
        return answer;
    };
    EXPECT_EQ(Util::PrimaryDomainController(), "");
    answer = "dc7.corp.example";
    EXPECT_EQ(Util::PrimaryDomainController(), "\\\\dc7.corp.example");
    EXPECT_EQ(Util::PrimaryDomainController(), "\\\\dc7.corp.example");
    // Three calls but two questions: the empty first answer is not kept, the second is, and the
    // third call is served from memory.
    EXPECT_EQ(asked, (std::vector<std::string>{"_ldap._tcp.dc._msdcs.corp.example", "_ldap._tcp.dc._msdcs.corp.example"}));
}
