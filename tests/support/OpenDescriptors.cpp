/*
 * Reads a process's open descriptors from the links in its /proc fd folder and formats them for a
 * test's message; a folder that cannot be opened gives an empty list.
 */
#include "OpenDescriptors.h"

#include <filesystem>

std::vector<OpenDescriptor> OpenDescriptors(pid_t pid) {
    std::vector<OpenDescriptor> descriptors;
    std::error_code error;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // A separate error, so one unreadable link does not end the walk.
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
        descriptors.push_back({it->path().filename().string(), unreadable ? "?" : target});
    }
    return descriptors;
}

std::string DescribeDescriptors(const std::vector<OpenDescriptor>& descriptors) {
    std::string text;
    for (const OpenDescriptor& descriptor : descriptors) text += descriptor.number + " -> " + descriptor.target + "\n";
    return text;
}
