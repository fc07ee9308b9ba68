#pragma once
// The site's check-value keys as a settings file of their own, made for one
// deployment and removed with the object. A workstation obeys only a server
// that proves these keys, so a deployment hands them over when the site has
// keys of its own: the file holds the two keys alone, and the workstation's
// client takes them into its protected settings, keeping the other secrets
// kept there.
//
// The file lives in a folder of its own (0700) in a runtime folder no other
// user can change: as root, the machine's run folder
// (<root>/run/access-tessaly/), else the user's own runtime folder, never a
// TMPDIR that another user may control. It is opened once when written, and
// everything handed over (its bytes, its size, its digest) is read from that
// one descriptor.

#include <cstdint>
#include <string>

#include "UniqueFd.h"

class SiteKeysFile {
public:
    SiteKeysFile() = default;
    ~SiteKeysFile();
    SiteKeysFile(const SiteKeysFile&) = delete;
    SiteKeysFile& operator=(const SiteKeysFile&) = delete;

    // True when the site's keys are not the built-in ones, so workstations need them.
    static bool SiteHasKeysOfItsOwn();
    // Writes this site's keys; false (the reason in the text log) when it cannot.
    bool Create();
    // The file's path; "" before Create succeeded.
    const std::string& Path() const { return m_path; }
    // The file, open for reading from its start (pread may be used on it).
    int Fd() const { return m_file.Get(); }
    uint64_t Size() const { return m_size; }
    // The MD5 digest of the file's bytes, in lower-case hex.
    const std::string& Md5() const { return m_md5; }

private:
    bool Fail(const std::string& why);

    UniqueFd m_runtime;   // the runtime folder
    std::string m_name;   // this deployment's folder in it
    UniqueFd m_file;
    std::string m_path;
    uint64_t m_size = 0;
    std::string m_md5;
};
