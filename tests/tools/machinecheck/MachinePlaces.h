#pragma once
// The places of a machine that the system owns, and a picture of them.
//
// The system's own places (its folders below /etc, /run, /opt and /var/lib,
// the service units and the autostart entry its programs write) are pictured
// entry by entry with their state: any change to them counts. The places the
// tests share with the rest of the machine (/tmp's tessaly-* folders, network
// namespaces, mounts, accounts, sudoers drop-ins, network links) are pictured
// by name: what a run left there counts. A root other than "/" (the check's
// own tests) moves every file place below it and leaves out mounts and links,
// which have no root.

#include <functional>
#include <map>
#include <string>
#include <vector>

// "<kind> <name>" -> state ("" for the places pictured by name).
using Picture = std::map<std::string, std::string>;

class MachinePlaces {
public:
    explicit MachinePlaces(std::string root);

    // The system's own places: every entry below its folders, and its units and autostart entries.
    Picture OwnPlaces() const;
    // The shared places, by name.
    Picture SharedPlaces() const;

    // The folders whose whole content is the system's.
    std::vector<std::string> OwnFolders() const;
    // The folders where only entries of the system's names are its own (units, autostart).
    std::vector<std::string> NamedFolders() const;
    // True for an entry name of the system in a named folder.
    static bool IsSystemName(const std::string& name);
    // The temporary folder, whose tessaly-* entries the tests make.
    std::string TemporaryFolder() const { return m_root + "tmp"; }
    static bool IsTestTemporaryName(const std::string& name) { return name.rfind("tessaly-", 0) == 0; }

private:
    void PictureTree(const std::string& folder, const std::function<bool(const std::string&)>& wanted, Picture& picture) const;

    std::string m_root;  // ends with '/'
};
