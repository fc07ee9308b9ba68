#pragma once
// Whether a file may be run by the root service: only the service's own
// account, root and the administrators may be able to change it, now or
// later. The file and every folder on its path (and on the path its links
// lead to) must be owned by root or by the service's uid; no account, group
// or "Everyone" entry other than those and the administrators group may grant
// write access to any of them. A link itself must be owned the same way.
//
// A folder that others may write but whose sticky bit is set (/tmp) counts as
// safe: nobody else may rename or remove the trusted entry below it, which is
// checked in turn.
//
// The check reads; it changes no owner or access entry.

#include <string>

namespace TrustedFiles {

// "" when the absolute path names a regular file that only trusted accounts
// can change; otherwise the reason, for the log.
std::string WhyUntrusted(const std::string& path);

}  // namespace TrustedFiles
