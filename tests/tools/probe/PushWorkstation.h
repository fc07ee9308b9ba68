#pragma once
// The workstation's side of the file push, scripted: it answers "FILE_BEGIN"
// and each "FILE_DATA" as a workstation does (from position 0, "FILE_MORE"
// with the position reached, "FILE_COMPLETE" at the announced size), keeps
// or only counts and hashes the bytes, and records every other message. Tests
// change single answers through the hooks.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Md5Digest.h"
#include "WorkstationPeer.h"

namespace Probe {

struct ReceivedFile {
    int64_t announced = 0;
    int64_t position = 0;
    std::string data;  // only when the bytes are kept
    Md5Digest digest;
    std::vector<int64_t> blockSizes;
    bool complete = false;
    // An encoded transfer (see CompressedTransfers): announced counts the
    // frame's bytes, data holds the file made from it.
    std::string encoding;  // empty for a file sent whole
    int64_t size = 0;      // the file's
    std::string fileMD5, frameMD5, basePath, baseMD5;
    std::string frame;
    std::string why;  // why the file could not be made
};

class PushWorkstation {
public:
    explicit PushWorkstation(WorkstationPeer& peer) : m_peer(peer) {}

    bool keepData = true;
    // Hashes the bytes of each file as they come (ReceivedFile::digest).
    bool hashData = true;
    // The parameter text of the answer to "FILE_BEGIN"; nothing: the normal
    // answer. An answer of "-" sends nothing (a workstation gone silent).
    std::function<std::optional<std::string>(const std::string& path, int64_t size)> beginAnswer;
    // The parameter text of "FILE_MORE" after a block; nothing: the position reached.
    std::function<std::optional<std::string>(const std::string& path, int64_t position)> moreAnswer;
    // True for a file sent whole whose "FILE_COMPLETE" the script sends
    // itself (CompleteHeld), later: the file is complete meanwhile.
    std::function<bool(const std::string& path)> holdCompletion;
    // Sends the "FILE_COMPLETE" that holdCompletion kept back.
    void CompleteHeld();

    // Encoded "FILE_BEGIN"s are taken (the workstation announced them);
    // baseOf gives the bytes of a base the workstation holds (none: missing).
    bool acceptEncoded = false;
    std::function<std::optional<std::string>(const std::string& path)> baseOf;
    // An encoded file is made from its frame (with its base) and checked;
    // without, only the frame is checked against its digest as it comes,
    // and nothing of it is kept (a crowd of workstations in one machine).
    bool makeFiles = true;

    // Serves the push until stop holds for a received message (after it has
    // been answered), the link closes or the time is up. True when stopped.
    bool ServeUntil(const std::function<bool(const Message&)>& stop, int timeoutMs = 10000);
    // Serves until the file at path is complete.
    bool ServeFile(const std::string& path, int timeoutMs = 10000);

    // Every message received except the bytes of "FILE_DATA" (their
    // parameter text holds the block's size instead), in order.
    std::vector<Message> messages;
    std::map<std::string, ReceivedFile> files;
    int64_t totalBytes = 0;

    // The commands of messages, in order.
    std::vector<std::string> Commands() const;

private:
    void Answer(const Message& m);
    void Begin(const std::vector<std::string>& fields);
    // Makes the encoded file from its frame: the reply's command and parameter.
    std::pair<std::string, std::string> Make(ReceivedFile& file);
    WorkstationPeer& m_peer;
    std::string m_current;  // the path of the transfer in progress
    Message m_received;     // the last message, its room kept for the next block
};

}  // namespace Probe
