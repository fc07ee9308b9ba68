/*
 * Looks up the user's full name in the account database, turning failures and exceptions into an
 * empty string.
 */
#include "UtilUserFullName.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "UtilIdentity.h"

namespace Util {
// Without a comma, find gives npos and substr takes the whole field.
std::string FullNameFromGecos(const std::string& gecos) { return gecos.substr(0, gecos.find(',')); }

std::string UserFullNameOf(const std::string& login) {
    try {
        if (login.empty()) return {};
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf answers -1 when it knows no limit; 16384 bytes is the start then.
        std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        // ERANGE means the buffer was too small: it doubles until it has reached 1 MiB.
        while (getpwnam_r(login.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
               buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
        }
        if (found == nullptr || found->pw_gecos == nullptr) return {};
        return FullNameFromGecos(found->pw_gecos);
    } catch (...) {
        return {};
    }
}

std::string UserFullName() {
    try {
        const std::string user = FullUsername();
        const size_t backslash = user.find('\\');
        return UserFullNameOf(backslash == std::string::npos ? user : user.substr(backslash + 1));
    } catch (...) {
        return {};
    }
}
}  // namespace Util
