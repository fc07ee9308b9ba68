// Owner and mode set through a descriptor: what is named is what changes, a
// link in its place changes nothing.
#include "OwnerAndMode.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "UniqueFd.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {
constexpr uid_t Other = 65534;

struct stat StatOf(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

void MakeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}
}  // namespace

TEST(OwnerAndMode, TheEntryNamedGetsOwnerGroupAndModeAndALinkInItsPlaceChangesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give entries to another user";
    TempDir dir;
    WriteFileText(dir / "file", "x");
    fs::create_directory(dir / "folder");
    MakeSocket(dir / "socket");
    WriteFileText(dir / "precious", "root's");
    ::chmod((dir / "precious").c_str(), 0600);
    ASSERT_EQ(::symlink((dir / "precious").c_str(), (dir / "link").c_str()), 0);
    const UniqueFd folder(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const struct {
        const char* name;
        OwnerAndMode::Type type;
        mode_t mode;
        int error;
    } cases[] = {
        {"file", S_IFREG, 0664, 0},
        {"folder", S_IFDIR, 02770, 0},
        {"socket", S_IFSOCK, 0660, 0},
        {"link", S_IFREG, 0664, ELOOP},
        {"folder", S_IFREG, 0664, EINVAL},
        {"missing", S_IFREG, 0664, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const struct stat before = StatOf(dir / c.name);
        EXPECT_EQ(OwnerAndMode::Set(folder.Get(), c.name, c.type, Other, Other, c.mode), c.error);
        const struct stat after = StatOf(dir / c.name);
        if (c.error == 0) {
            EXPECT_EQ(after.st_uid, Other);
            EXPECT_EQ(after.st_gid, Other);
            EXPECT_EQ(after.st_mode & 07777, c.mode) << "the set-id bits survive the change of owner";
        } else {
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
    }
    const struct stat precious = StatOf(dir / "precious");
    EXPECT_EQ(precious.st_uid, 0u);
    EXPECT_EQ(precious.st_mode & 07777, 0600u);
}
