#pragma once
// The other processes that hold a database file open (the file itself or its
// -wal and -shm companions), found through /proc. A repository must not be
// moved or cleared while another program can still write to it: it would go
// on writing to the moved or trashed file. Processes whose /proc entries this
// user may not read are not seen.

#include <sys/types.h>

#include <string>
#include <vector>

class DatabaseHolders {
public:
    struct Holder {
        pid_t Pid = 0;
        std::string Name;  // the program's name (its comm)
    };

    // Every process but this one that holds databaseFile or its companions.
    static std::vector<Holder> Find(const std::string& databaseFile, const std::string& procFolder = "/proc");
    // "name (process pid)" for a message.
    static std::string Describe(const Holder& holder);
};
