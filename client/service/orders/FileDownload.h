#pragma once
// The workstation's end of the server's file push: receives one file that the
// server sends in blocks on the server link, in one context.
//
// "FILE_BEGIN" [path, size, resume allowed] names the file; it is accepted
// only below the folder of a cached version (a template folder that lies
// under the frontend roots, see ConfinedPaths), every folder on the way is
// opened without following links and missing ones are created. The bytes go
// to ".<name>.qavpart" beside the target and the partial file is renamed over
// the target only when it holds exactly the announced size: until then the
// old file stays as it was. Resuming looks only at the partial file: when it
// is shorter than the size the transfer continues after its last byte; when
// it has the size it counts as complete; when larger it is written anew. A
// transfer that fails (a full disk, too much data, any error) removes its
// partial file; one that is only interrupted (the link went) keeps it for
// the resume. Nothing is written past the announced size: a block that would
// pass it fails the transfer ("Too much data") before a byte of it is written.
//
// With AcceptEncoded set (this workstation and the server both announced
// compressed transfers), a "FILE_BEGIN" of more fields may announce the file
// encoded (see CompressedTransfers): the blocks then carry a frame that is
// received as above into a partial file of its own (EncodedFile), always
// with resume, and once it is whole the file is made from it on the worker
// (Offload) and checked against the repository's digest before it takes its
// place. Any failure of an encoded transfer is answered with "FILE_FAIL" and
// its reason (logged), and the server sends the file whole.
//
// Replies (in the transfer's context): "FILE_BEGIN_OK" [position] and
// "FILE_MORE" [position] ask for the next block, "FILE_COMPLETE" ends the
// transfer, "FILE_FAIL" [reason] fails it (short or refused "FILE_BEGIN",
// too much data, any error). Complete and Failed are raised last, after the
// reply: the owner may release the object inside them.
//
// Owns: the open partial file and its folder. Shares: nothing; it reaches its
// owner only through the callbacks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConfinedPaths.h"
#include "EncodedFile.h"
#include "UniqueFd.h"

class FileDownload {
public:
    // Sends one reply to the server: context, command, parameters.
    std::function<void(const std::string& context, const std::string& command, const std::vector<std::string>& params)>
        SendToServer;
    // The folders of the cached versions (template rows' FrontendLocation);
    // by default read from the workstation database.
    std::function<std::vector<std::string>()> TemplateFolders;
    // Encoded announcements are taken (both ends announced them).
    bool AcceptEncoded = false;
    // Runs work away from the event loop, then done on it (done is not run
    // when the link that asked has gone meanwhile); by default both at once.
    std::function<void(std::function<void()> work, std::function<void()> done)> Offload;
    // Events.
    std::function<void()> Complete;
    std::function<void(const std::string& reason)> Failed;

    FileDownload();
    ~FileDownload();
    FileDownload(const FileDownload&) = delete;
    FileDownload& operator=(const FileDownload&) = delete;

    const std::string& MessageContext() const { return m_context; }
    void Init(const std::string& context) { m_context = context; }
    // One message of the transfer: the command and the whole parameter text
    // (the raw block for "FILE_DATA").
    void IncomingMessage(const std::string& cmd, const std::string& data);

    // The file that the last complete transfer put in place, as it was
    // then (its path as the server named it, its device and inode).
    struct ArrivedFile {
        std::string Path;
        uint64_t Device = 0;
        uint64_t Inode = 0;
    };
    const ArrivedFile& Arrived() const { return m_arrived; }

    // The partial file's name for a target name.
    static std::string PartialName(const std::string& name);
    // The template folders recorded in the workstation database.
    static std::vector<std::string> TemplateFoldersFromDatabase();

private:
    void Begin(const std::string& data);
    void BeginEncoded(const std::vector<std::string>& params);
    void Receive(const std::string& block);
    // The folder of a path below a template folder of a cached version and
    // the path's name in it; a refused path's Windows code (5), with why.
    int32_t Locate(const std::string& path, bool createFolders, ConfinedPaths::Located& located, std::string& why);
    // Opens the target's folder; false (after failing the transfer) when the
    // path is refused.
    bool OpenTarget(const std::string& path);
    // Opens the base of a patch; false (after failing the transfer) when it
    // is refused or missing.
    bool OpenBase(const std::string& path);
    // Opens the partial file at the position the transfer goes on from.
    void OpenPartial(bool resume);
    void Finish();
    // The frame is whole: the file is made from it.
    void Apply();
    void Applied(const EncodedFile::Outcome& outcome);
    void Reply(const std::string& command, const std::vector<std::string>& params = {});
    void Fail(const std::string& reason);
    void Close();

    std::string m_context;
    std::string m_path;
    int64_t m_size = 0;
    int64_t m_position = 0;
    UniqueFd m_folder;
    UniqueFd m_file;
    std::string m_name;
    std::string m_partial;  // the partial file's name in m_folder
    std::optional<EncodedFile::Announced> m_encoded;  // for an encoded transfer
    UniqueFd m_base;
    // Shared with an apply on the worker: it reaches this object only while it lives.
    std::shared_ptr<FileDownload*> m_self;
    ArrivedFile m_arrived;
};
