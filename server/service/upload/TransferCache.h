#pragma once
// The frames the push sends in place of whole files (see CompressedTransfers):
// for a file of the repository, the file compressed on its own and a patch
// from each version of it a workstation holds, made once per (base, file)
// and kept in a folder of the repository, FolderName, under the repository's
// modes (root and the administrators group, nothing for others).
//
// Request hands the smallest frame among the file compressed and the patches
// from the bases offered to its callback, on the loop thread and never inside
// the call: an entry already kept is used at once, one missing is made on one
// of Makers worker threads (never on the loop, and never twice at once: a
// second request for an entry being made waits for the same making). A link
// waiting for its frame holds no other link's transfer. A making that fails
// (the repository's file or base does not match its recorded digest, a file
// or base too large for a patch, a full disk) is logged and leaves that
// candidate out; with no frame at all, or none smaller than the file, the
// callback says why, and the file goes whole. No making runs on the loop:
// when no thread can be had, it fails. An entry found spoilt by the transfer
// that read it (its bytes no longer those of its name's digest) is
// discarded and made again at the next request.
//
// Entries are named by the digests of the file and the base they were made
// from ("<file digest>-<size>[.from.<base digest>].<frame digest>.zst") and
// checked against both when made, so an entry serves every version
// and every workstation that has the same pair. The folder's total is kept
// within Bound() (the machine setting "Transfer Cache Size", MiB): after
// each making the entries used longest ago go. A transfer reads its entry
// through a descriptor handed out with it, so an entry evicted (or removed)
// while a transfer reads it stays readable to that transfer.
//
// Owns: the makers, the index of entries, the descriptor of its folder.
// One per process (Current); only the loop thread calls it.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LoopWorker.h"
#include "UniqueFd.h"

class TransferCache {
public:
    static constexpr int Makers = 2;
    // The versions a workstation holds that are offered as bases, the newest first.
    static constexpr size_t MostBases = 3;
    static constexpr const char* FolderName = ".transfer-cache";

    // A version of the file the workstation holds whole.
    struct Base {
        std::string serverPath;       // the same file of that version in the repository
        std::string md5;              // its recorded digest
        std::string workstationPath;  // where the workstation holds it
        std::string label;            // how the log names it ("version 1.2")
    };
    struct Want {
        std::string source;  // the file in the repository
        std::string md5;     // its recorded digest
        std::vector<Base> bases;
    };
    // An entry as it was handed out: its name, and the file that bore it then.
    struct Kept {
        std::string name;
        uint64_t device = 0, inode = 0;
    };
    struct Choice {
        bool encoded = false;
        std::string why;  // without a frame: why not
        UniqueFd frame;   // for reading
        Kept entry;       // where the frame was read from
        int64_t frameSize = 0, fileSize = 0;
        std::string frameMD5, fileMD5;
        std::optional<Base> base;  // for a patch
    };
    using Done = std::function<void(Choice)>;

    static TransferCache& Current();
    ~TransferCache();

    void Request(const Want& want, Done done);
    // Makes what Request would need, ahead of any request.
    void Prepare(const Want& want) {
        Request(want, [](const Choice&) {});
    }

    // An entry whose bytes a transfer found not to match the digest its name
    // carries goes (unless its name is another file's by now), so that the
    // next request makes it anew.
    void Discard(const Kept& entry);

    // The bound in bytes: the setting, read at each eviction.
    static int64_t Bound();
    // No making is under way or waiting.
    bool Idle() const { return m_queue.empty() && m_waiting.empty(); }
    // The bytes the folder's entries hold, as the index knows them.
    int64_t Bytes() const { return m_bytes; }
    // The entries' names, for the tests.
    std::vector<std::string> Entries() const;
    // The makers stop (what they make is dropped), the index is forgotten,
    // and what was asked before is never answered: the service ends its run
    // of the cache with this, so that nothing of it outlives the service.
    void Reset();

private:
    struct Making;
    struct Pending;
    struct Entry {
        int64_t size = 0;
        int64_t lastUse = 0;  // seconds, as the file's modification time keeps it
    };

    // The folder of the current repository, opened (made when missing); false with why.
    bool OpenFolder(std::string& why);
    void LoadIndex();
    void Need(const std::string& name, const std::shared_ptr<Pending>& pending, const std::string& source,
              const Base* base, const std::string& fileMD5);
    void StartMakings();
    void Made(const std::shared_ptr<Making>& making);
    void Settle(const std::shared_ptr<Pending>& pending);
    void Evict(const std::string& keep);
    // Runs f on the loop thread after the current event, unless Reset came between.
    void Later(std::function<void()> f);

    std::string m_repository;
    UniqueFd m_folder;
    bool m_indexLoaded = false;
    std::map<std::string, Entry> m_entries;
    int64_t m_bytes = 0;
    std::map<std::string, std::vector<std::shared_ptr<Pending>>> m_waiting;  // by entry being made
    std::deque<std::shared_ptr<Making>> m_queue;
    std::vector<std::unique_ptr<LoopWorker>> m_makers;
    std::string m_folderRefusal;  // logged once
    uint64_t m_generation = 0;    // raised by each Reset
};
