#pragma once
// The descriptors a process holds, each as "number -> what it points at"
// (a file's path, "socket:[inode]", "anon_inode:[pidfd]"...), so that a test
// that finds a process holding more than before can say what it holds.

#include <sys/types.h>

#include <string>
#include <vector>

std::vector<std::string> OpenDescriptors(pid_t pid);
// One line each.
std::string DescribeDescriptors(const std::vector<std::string>& descriptors);
