#pragma once
// The site's check-value keys as a settings file of their own, made for one
// deployment in a private folder of the panel user (0700, the file 0600) and
// removed with the object. A workstation obeys only a server that proves
// these keys, so a deployment hands them over when the site has keys of its
// own: the file holds the two keys alone, and the workstation's client takes
// them into its protected settings, keeping the other secrets kept there.

#include <string>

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

private:
    std::string m_folder;
    std::string m_path;
};
