#include "DefaultHandler.h"

#include "ShellProcess.h"

namespace DefaultHandler {
int32_t Open(const std::string& target) {
    if (target.empty()) return 87;
    // "--" is not understood by xdg-open; a target that starts with "-" is
    // turned into a path so that it cannot be taken for an option.
    std::string argument = target;
    if (argument.front() == '-') argument = "./" + argument;
    return ShellProcess::Spawn({"xdg-open", argument}, false).Error;
}
}  // namespace DefaultHandler
