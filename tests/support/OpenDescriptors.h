#pragma once
// The descriptors a process holds, each with what it points at (a file's
// path, "socket:[inode]", "anon_inode:[pidfd]"...), so that a test that finds
// a process holding more than before can say what it holds.

#include <sys/types.h>

#include <string>
#include <vector>

struct OpenDescriptor {
    std::string number;  // its name in /proc/<pid>/fd
    std::string target;  // "?" when it could not be read
};

std::vector<OpenDescriptor> OpenDescriptors(pid_t pid);
// One line each: "number -> target".
std::string DescribeDescriptors(const std::vector<OpenDescriptor>& descriptors);
