#pragma once
// A file system that a copy test mounts inside its own temporary folder (a
// small tmpfs, or a bind mount of a folder of the test) and unmounts when it
// goes. Mounting needs root: Ready() is false otherwise, with the reason in
// Why(), and the test skips.

#include <string>

class CopyTestMount {
public:
    // A tmpfs of sizeBytes at folder (created when missing).
    static CopyTestMount Tmpfs(const std::string& folder, long sizeBytes);
    // folder shows the content of original through a second mount of its file system.
    static CopyTestMount Bind(const std::string& original, const std::string& folder);

    CopyTestMount(CopyTestMount&& other) noexcept;
    CopyTestMount& operator=(CopyTestMount&&) = delete;
    ~CopyTestMount();

    bool Ready() const { return m_mounted; }
    const std::string& Why() const { return m_why; }
    const std::string& Path() const { return m_path; }
    // Makes the mounted tmpfs read-only; false with Why() on failure.
    bool RemountReadOnly();

private:
    explicit CopyTestMount(std::string path) : m_path(std::move(path)) {}
    bool CanMount();

    std::string m_path;
    bool m_mounted = false;
    std::string m_why;
};
