// The acting-as-a-user tests run with an account of their own whose home lies
// in the test's folder: the program writes a passwd and a group file there
// (the fixture accounts plus "carol", uid 5003) and starts itself again with
// nss_wrapper reading them. The folder goes with the program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("TESSALY_ASUSER_ROOT") == nullptr) {
        char folder[] = "/tmp/tessaly-asuser-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return 127;
        ::chmod(folder, 0755);  // the test account walks through it to its home
        const std::string root = folder;
        const std::string fixtures = std::string(TESSALY_BUILD_SOURCE_DIR) + "/tests/fixtures/nss/";
        std::filesystem::create_directories(root + "/home/carol");
        std::ofstream(root + "/passwd") << ReadAll(fixtures + "passwd") << "carol:x:5003:5003:Carol:" << root
                                        << "/home/carol:/bin/sh\n";
        std::ofstream(root + "/group") << ReadAll(fixtures + "group") << "carol:x:5003:\ncarolsteam:x:5200:carol\n";
        ::setenv("TESSALY_ASUSER_ROOT", root.c_str(), 1);
        ::setenv("NSS_WRAPPER_PASSWD", (root + "/passwd").c_str(), 1);
        ::setenv("NSS_WRAPPER_GROUP", (root + "/group").c_str(), 1);
        ::setenv("LD_PRELOAD", "libnss_wrapper.so", 1);
        ::execv("/proc/self/exe", argv);
        return 127;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(std::getenv("TESSALY_ASUSER_ROOT"), ignored);
    return result;
}
