/*
 * Checks how ranges of subordinate uids are parsed and attributed to their owner, first on text in
 * memory, then on a file below a temporary machine root. The second test depends on TESSALY_ROOT
 * being set before the first query.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "SubordinateUids.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {
// Stands in for the account database, so parsing does not depend on the users of the machine.
std::optional<uint32_t> Logins(const std::string& login) {
    if (login == "alice") return 1000;
    if (login == "bob") return 1001;
    return std::nullopt;
}
}  // namespace

TEST(SubordinateUids, RangesCountForTheirOwnerByLoginOrUid) {
    const auto ranges = SubordinateUids::Parse(
        "# comment\n"
        "alice:100000:65536\n"
        "1001:165536:65536\n"
        "nobody-known:300000:10\n"
        "bob:bad:10\n"
        "bob:400000:0\n"
        "bob:4294967290:100\n"
        "\n",
        Logins);
    // Only the first two entries survive. The others have an unknown login, an unreadable start, a
    // count of zero, or a range running past the largest 32-bit uid.
    ASSERT_EQ(ranges.size(), 2u);
    // A range covers start to start + count - 1: 100000 + 65536 - 1 = 165535 is still alice's, and
    // 165536 is already the first uid of 1001. An owner's own uid, 1000, lies in no range.
    struct Case {
        uint32_t uid;
        std::optional<uint32_t> owner;
    } cases[] = {{99999, std::nullopt}, {100000, 1000},      {165535, 1000}, {165536, 1001},
                 {231071, 1001},        {231072, std::nullopt}, {300005, std::nullopt}, {1000, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(SubordinateUids::OwnerIn(ranges, c.uid), c.owner);
    }
}

TEST(SubordinateUids, TheMachineRootsFileIsReadOnlyWhenNoOneElseCanChangeIt) {
    TempDir root;
    std::filesystem::create_directories(root / "etc");
    const std::string file = root / "etc/subuid";
    std::ofstream(file) << std::to_string(::geteuid()) << ":500000:1000\n";
    ::chmod(file.c_str(), 0644);
    const ScopedEnvironment machineRoot("TESSALY_ROOT", root.Path());
    EXPECT_EQ(SubordinateUids::CountedAs(500999), ::geteuid());
    // The range ends at 500000 + 1000 - 1 = 500999; a uid outside it counts as itself.
    EXPECT_EQ(SubordinateUids::CountedAs(501000), 501000u);
    // A file others may change is no file at all (looked at again within a second).
    ::chmod(file.c_str(), 0666);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The earlier answer may be kept for a while, so the test polls instead of expecting the
    // change at once. The deadline only ends the wait; the check below decides.
    while (SubordinateUids::CountedAs(500999) != 500999u && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(SubordinateUids::CountedAs(500999), 500999u);
}
