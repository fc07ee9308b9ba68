#pragma once
// Watches the system's own places (MachinePlaces) and /tmp's tessaly-*
// entries through fanotify, which names the process behind each change:
// every entry made, removed, renamed, written or given other rights there,
// with its pid. The places' parent folders are watched for the places'
// names only, so a place made during the run is seen and watched from then
// on (with all it holds). Needs root (CAP_SYS_ADMIN).

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "MachinePlaces.h"

class PlaceWatch {
public:
    struct Change {
        std::string Path;
        pid_t Pid = 0;
    };

    explicit PlaceWatch(const MachinePlaces& places) : m_places(places) {}
    ~PlaceWatch();
    PlaceWatch(const PlaceWatch&) = delete;
    PlaceWatch& operator=(const PlaceWatch&) = delete;

    // False, with the reason, where fanotify cannot watch (not root, an old kernel).
    bool Start(std::string& why);
    // Readable when changes wait.
    int Descriptor() const { return m_fd; }
    // The changes that wait.
    std::vector<Change> Take();
    // True once the kernel dropped changes (the check then cannot tell all writers).
    bool Lost() const { return m_lost; }

private:
    using Wanted = std::function<bool(const std::string&)>;
    struct Folder {
        std::string Path;
        Wanted Names;          // the entries watched
        bool WatchesSubfolders;  // a subfolder made here is watched as this one is
    };

    // Watches folder (when it exists) for the wanted entries; with subfolders, its whole tree.
    void Watch(const std::string& folder, const Wanted& names, bool subfolders);
    bool IsOwnFolder(const std::string& path) const;
    // Takes in one event of the kernel's.
    void TakeEvent(const char* event, std::vector<Change>& changes);

    const MachinePlaces& m_places;
    int m_fd = -1;
    bool m_lost = false;
    std::map<std::string, Folder> m_folders;  // by the kernel's handle of the folder
};
