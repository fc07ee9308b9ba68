#include "UtilUserFullName.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "UtilIdentity.h"

namespace Util {
std::string UserFullName() {
    try {
        const std::string user = FullUsername();
        const auto slash = user.find('\\');
        return UserFullNameOf(slash == std::string::npos ? user : user.substr(slash + 1));
    } catch (...) {
        return {};
    }
}

std::string UserFullNameOf(const std::string& login) {
    if (login.empty()) return {};
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwnam_r(login.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_gecos)
        return {};
    const std::string gecos = found->pw_gecos;
    return gecos.substr(0, gecos.find(','));
}
}  // namespace Util
