#pragma once
// What a "UI" peer (the client window) says when it opens the local link to
// the client service: "HELLO" and its "LOGIN".

#include <string>
#include <vector>

namespace UILinkMessages {
constexpr const char* Hello = "HELLO";
constexpr const char* Login = "LOGIN";
// "QAV", "UI", the program version.
std::vector<std::string> HelloParams();
// The check value of the user name, the user (DOMAIN\user), the user's full
// name, the user's local application data folder.
std::vector<std::string> LoginParams();
}  // namespace UILinkMessages
