#pragma once
// One file waiting in a workstation connection's upload queue: where it comes
// from, where it goes, the permissions it gets on the workstation once it has
// arrived, and what to report when it has been processed.

#include <cstdint>
#include <string>
#include <vector>

#include "QAVObject.h"
#include "TransferCache.h"

class UploadQueueEntry : public QAVObject {
public:
    // What ACLPermission asks for after the transfer.
    static constexpr int32_t PermissionEveryoneRead = 0;
    static constexpr int32_t PermissionAdministratorsOnly = 1;
    static constexpr int32_t PermissionUserRead = 2;
    static constexpr int32_t PermissionUserOwnsReadWrite = 3;

    std::string SourceFilename;       // full path on the server
    std::string DestinationFilename;  // full path on the workstation
    std::string RelativePath;         // the name reported back with the entry
    bool ShouldResume = false;
    std::string ACLUsername;  // account for permissions 2 and 3
    int32_t ACLPermission = PermissionAdministratorsOnly;
    bool IsLastInBatch = false;
    ObjectRef EventData;  // handed back when the entry has been processed
    // The digest the repository recorded for the file (32 hexadecimal digits),
    // empty when none: the push fails when the bytes sent do not match it.
    std::string MD5Hash;
    // Versions of the file the workstation holds whole, the newest first: a
    // patch from one of them may go in place of the file (see TransferCache).
    std::vector<TransferCache::Base> Bases;
    // How an encoded transfer of the entry went before it failed ("a patch
    // from version 1.2"); the entry then goes whole, as before.
    std::string FailedWay;
};
