#pragma once
// One file entry that a copy or move run finished, as the publisher records
// it: how it arrived, the bytes written, their MD5 digest when the run takes
// digests, and the source's size and modification time before and after the
// copy, so that a source that changed while it was copied can be told apart.

#include <cstdint>
#include <string>

// A file's size and modification time (nanoseconds since 1970) as lstat saw them.
struct FileStamp {
    int64_t Size = 0;
    int64_t ModifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

struct CopiedFile {
    enum class Way {
        Copied,   // content copied in blocks (a move between volumes also deletes the source)
        Renamed,  // moved on one volume by a rename: nothing written
        Link,     // a symbolic link recreated as a link, its target untouched
    };
    std::string SourcePath;
    std::string DestinationPath;
    Way How = Way::Copied;
    int64_t BytesWritten = 0;
    // Lower-case hex; empty when the run takes no digests and for links. A
    // renamed file is digested by reading it at its new place.
    std::string Md5;
    FileStamp SourceBefore;
    FileStamp SourceAfter;
};
