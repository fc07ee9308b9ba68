#pragma once
// The logged-on user's full name, as the desktop roles send it in their
// "LOGIN" on the local link.

#include <string>

namespace Util {
// The first comma-separated field of the GECOS entry of the account that
// Util::FullUsername names (the part after the backslash); "" when the
// account cannot be looked up or the field is empty. Never reports.
std::string UserFullName();
// The same for a login name.
std::string UserFullNameOf(const std::string& login);
// The full name in a GECOS field: its first comma-separated part.
std::string FullNameFromGecos(const std::string& gecos);
}  // namespace Util
