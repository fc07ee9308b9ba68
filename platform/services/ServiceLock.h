#pragma once
// The pid-file lock that marks a running service, shared by the manager side
// (start, stop, status) and the service side (ServiceProcess).
//
// A service runs while some process holds an exclusive flock on its pid file.
// Status queries take a shared lock for an instant; an exclusive attempt that
// meets such a query tries again for a short while, so a query never makes a
// start fail.

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace Svc {

// Creates <root>/run/access-tessaly/ when missing (as root: group = admin
// group, mode 0775). 0 or a Windows error code.
int32_t EnsureRunFolder();
// True when the pid file is locked by a running service; pid gets the number
// written in the file (0 when unreadable).
bool ServiceLocked(const std::string& pidFile, pid_t* pid = nullptr);
// Takes the exclusive lock on fd; false when another process holds it.
bool LockExclusive(int fd);
// Replaces the file's content by the pid and a line feed.
void WritePid(int fd, pid_t pid);
// Windows error code of an errno value (the cases the layer meets).
int32_t WindowsError(int err);

}  // namespace Svc
