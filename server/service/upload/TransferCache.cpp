/*
 * Keeps compressed frames of files, plain or as patches against a base, in a folder of the
 * repository, and picks the smallest for each request. Candidates missing from the index are
 * queued for the makers, and requests for the same key share one making. A maker fills in its own
 * Making object; the index, queue and waiting lists are changed by the cache's methods. When a
 * request's last making ends, Settle hands over an open frame, or the reason there is none.
 */
#include "TransferCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>

#include "FolderListing.h"
#include "FrameEncoder.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "NoFollowWalk.h"
#include "RegistryKeys.h"
#include "SettingsModule.h"
#include "UtilIdentity.h"
#include "UtilText.h"
#include "platform/registry/Registry.h"

namespace {
constexpr mode_t kEntryMode = 0640;
constexpr const char* kSuffix = ".zst";
const std::string Q(1, '"');

int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs f on the loop thread once the current event is done.
void Post(std::function<void()> f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app) QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

// "<file digest>-<file size>[.from.<base digest>]": what an entry is made of.
std::string KeyOf(const std::string& fileMD5, int64_t fileSize, const std::string* baseMD5) {
    // Digests go in lower case, so one content has one key however the caller wrote its digest.
    // For 1000 bytes the plain key ends in -1000; a patch's goes on with the base's digest.
    return Util::LCase(fileMD5) + "-" + std::to_string(fileSize) + (baseMD5 ? ".from." + Util::LCase(*baseMD5) : "");
}

// An entry's file name: its key, the frame's digest and the suffix.
struct EntryFile {
    std::string key, frameMD5;
    int64_t fileSize = 0;
    static std::optional<EntryFile> Parse(const std::string& name) {
        const size_t end = name.size() - std::strlen(kSuffix);
        if (name.size() < 70 || name.compare(end, std::string::npos, kSuffix) != 0 || name[0] == '.') return std::nullopt;
        // Read from the end, since a patch's key has dots of its own: the last dot before the
        // suffix sets off the 32 characters of the frame's digest, and the key stands before it.
        const size_t dot = name.rfind('.', end - 1);
        if (dot == std::string::npos || end - dot - 1 != 32) return std::nullopt;
        EntryFile file{name.substr(0, dot), name.substr(dot + 1, 32), 0};
        const size_t dash = file.key.find('-');
        if (dash != 32) return std::nullopt;
        file.fileSize = std::atoll(file.key.c_str() + dash + 1);
        return file;
    }
};
}  // namespace

// One entry being made on a maker: what it reads, and what came of it.
struct TransferCache::Making {
    std::string key;
    std::string source, base;  // base: empty for the file on its own
    std::string fileMD5, baseMD5;
    // A descriptor of the making's own, duplicated in Need, so the maker can go on when the cache
    // closes or reopens its folder.
    UniqueFd folder;
    gid_t admins = 0;
    // Set by the maker.
    std::string error;
    std::string name;
    int64_t size = 0;
    double seconds = 0;

    void Run(const std::atomic<bool>* cancel) {
        const auto start = std::chrono::steady_clock::now();
        MakeEntry(cancel);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Writes the frame under a hidden temporary name, checks the digests, flushes the file and
    // then renames it. A failure leaves its reason in error; name is of use when error is empty.
    void MakeEntry(const std::atomic<bool>* cancel) {
        const UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        const UniqueFd from(base.empty() ? -1 : ::open(base.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!in.Valid() || (!base.empty() && !from.Valid())) {
            error = std::string("cannot open ") + (in.Valid() ? "the base" : "the file") + ": " + std::strerror(errno);
            return;
        }
        // The leading dot marks it as unfinished for LoadIndex, and the process id and this
        // object's address keep makings under way at once from sharing a name.
        const std::string temporary = "." + key + "." + std::to_string(::getpid()) + "-" +
                                      std::to_string(reinterpret_cast<uintptr_t>(this)) + ".part";
        const UniqueFd out(::openat(folder.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    kEntryMode));
        if (!out.Valid()) {
            error = std::string("cannot create the entry: ") + std::strerror(errno);
            return;
        }
        const FrameEncoder::Result made = FrameEncoder::Encode(in.Get(), from.Get(), out.Get(), cancel);
        // A file or base changed since its digest was recorded fails here, so that no frame is
        // filed under a digest its content does not have.
        if (!made.error.empty()) error = made.error;
        else if (made.fileMD5 != Util::LCase(fileMD5))
            error = "the file's bytes do not match its recorded digest (" + made.fileMD5 + ", not " + fileMD5 + ")";
        else if (!base.empty() && made.baseMD5 != Util::LCase(baseMD5))
            error = "the base's bytes do not match its recorded digest (" + made.baseMD5 + ", not " + baseMD5 + ")";
        // On disk before it has its name: an entry is whole once it is named,
        // a power cut included.
        if (error.empty() && ::fsync(out.Get()) != 0) error = std::string("cannot flush the entry: ") + std::strerror(errno);
        if (error.empty()) {
            if (::geteuid() == 0) (void)::fchown(out.Get(), 0, admins);
            name = KeyOf(fileMD5, made.fileSize, base.empty() ? nullptr : &baseMD5) + "." + made.frameMD5 + kSuffix;
            size = made.frameSize;
            // A rename within one folder is atomic: others see the whole entry under its name or
            // none.
            if (::renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) != 0)
                error = std::string("cannot keep the entry: ") + std::strerror(errno);
        }
        if (!error.empty()) ::unlinkat(folder.Get(), temporary.c_str(), 0);
    }
};

// One request: the candidates it waits for and where the choice goes.
struct TransferCache::Pending {
    Want want;
    Done done;
    int64_t fileSize = 0;
    std::vector<std::pair<std::string, int>> candidates;  // key, base index (-1: the file on its own)
    // Makings still to end, plus one held by Request while it lists the candidates; the step to
    // zero settles the request.
    int outstanding = 0;
    std::vector<std::string> failures;
};

TransferCache& TransferCache::Current() {
    static TransferCache cache;
    return cache;
}

// The makers go first, while the queue and the maps their callbacks use still exist.
TransferCache::~TransferCache() { m_makers.clear(); }

int64_t TransferCache::Bound() {
    // The setting counts units of 1048576 bytes: 512 gives 536870912. It is widened to 64 bits
    // first, since 2048 would overflow a signed 32-bit number.
    return int64_t{SettingsModule::MachineNumber(RegistryKeys::TransferCacheSize, RegistryKeys::TransferCacheSizeDefault)}
           << 20;
}

std::vector<std::string> TransferCache::Entries() const {
    std::vector<std::string> names;
    for (const auto& [name, entry] : m_entries) names.push_back(name);
    return names;
}

// Forgets the index, not the files: finished entries are listed again at the next request. Waiting
// requests are dropped without a call of their Done, and calls already posted through Later do
// nothing.
void TransferCache::Reset() {
    ++m_generation;
    for (auto& maker : m_makers) maker->Abandon();
    m_queue.clear();
    m_waiting.clear();
    m_entries.clear();
    m_bytes = 0;
    m_indexLoaded = false;
    m_folder.Reset();
    m_repository.clear();
    m_folderRefusal.clear();
}

// Makes sure m_folder is the current repository's cache folder. The index is emptied whenever the
// folder is opened anew, because its names and sizes belong to one folder.
bool TransferCache::OpenFolder(std::string& why) {
    const std::string repository = GlobalsServer::RepositoryPath();
    // A folder removed meanwhile (by hand, or by a check that emptied the
    // cache) has no link left: it is made anew, its index with it.
    struct stat folder {};
    if (m_folder.Valid() && repository == m_repository && ::fstat(m_folder.Get(), &folder) == 0 && folder.st_nlink > 0)
        return true;
    m_folder.Reset();
    m_entries.clear();
    m_bytes = 0;
    m_indexLoaded = false;
    m_repository = repository;
    const UniqueFd top = Util::MachineFolderTrust().Open(repository, why);
    if (!top.Valid()) return false;
    if (::mkdirat(top.Get(), FolderName, 02770) != 0 && errno != EEXIST) {
        why = std::string("cannot make its folder: ") + std::strerror(errno);
        return false;
    }
    m_folder.Reset(NoFollowWalk::OpenSubfolder(top.Get(), FolderName));
    if (!m_folder.Valid()) {
        why = std::string("cannot open its folder: ") + std::strerror(errno);
        return false;
    }
    // The repository's modes, whoever made the folder.
    if (::geteuid() == 0) {
        (void)::fchown(m_folder.Get(), 0, Reg::AdminGroupId(Reg::MachineRegistry()));
        (void)::fchmod(m_folder.Get(), 02770);
    }
    return true;
}

void TransferCache::LoadIndex() {
    if (m_indexLoaded) return;
    m_indexLoaded = true;
    for (const std::string& name : FolderListing::NamesIn(m_folder.Get())) {
        struct stat info {};
        if (::fstatat(m_folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        // What a making killed midway left.
        if (name[0] == '.') {
            ::unlinkat(m_folder.Get(), name.c_str(), 0);
            continue;
        }
        // A foreign name stays on disk but outside the index, so it does not count towards the
        // bound and Evict leaves it alone.
        if (!EntryFile::Parse(name)) continue;
        // The modification time stands in for the last use; Settle renews it on the file too, so
        // the order of eviction outlives a restart.
        m_entries[name] = Entry{info.st_size, info.st_mtim.tv_sec};
        m_bytes += info.st_size;
    }
}

// Asks for the file on its own and for a patch from each base that has a digest. Even when nothing
// has to be made, Done is called from the event loop, not from within this call.
void TransferCache::Request(const Want& want, Done done) {
    auto pending = std::make_shared<Pending>();
    pending->want = want;
    pending->done = std::move(done);
    std::string why;
    struct stat info {};
    if (!OpenFolder(why)) {
        if (m_folderRefusal != why) Globals::LogMessage("The transfer cache cannot be used: " + why);
        m_folderRefusal = why;
        pending->failures.push_back("the transfer cache cannot be used");
    } else if (::stat(want.source.c_str(), &info) != 0) {
        pending->failures.push_back(std::string("the file cannot be read: ") + std::strerror(errno));
    } else {
        LoadIndex();
        pending->fileSize = info.st_size;
        // The extra count keeps the request open until the last candidate is listed: with two
        // candidates to make it stands at 3 after the loop, and at 2 once Request takes its own
        // off.
        pending->outstanding = 1;  // until every candidate is asked for
        pending->candidates.emplace_back(KeyOf(want.md5, info.st_size, nullptr), -1);
        Need(pending->candidates.back().first, pending, want.source, nullptr, want.md5);
        for (size_t i = 0; i < pending->want.bases.size(); ++i) {
            const Base& base = pending->want.bases[i];
            if (base.md5.empty()) continue;
            pending->candidates.emplace_back(KeyOf(want.md5, info.st_size, &base.md5), static_cast<int>(i));
            Need(pending->candidates.back().first, pending, want.source, &base, want.md5);
        }
        if (--pending->outstanding > 0) return;
    }
    Later([this, pending] { Settle(pending); });
}

void TransferCache::Later(std::function<void()> f) {
    // The generation is taken when the call is posted and compared when it runs; a Reset in
    // between makes it do nothing.
    Post([this, generation = m_generation, f = std::move(f)] {
        if (generation == m_generation) f();
    });
}

// Does nothing when the key has an entry; otherwise the request joins the key's waiting list. Two
// bases with one digest share a key: the request then waits twice, and Made counts it down twice.
void TransferCache::Need(const std::string& key, const std::shared_ptr<Pending>& pending, const std::string& source,
                         const Base* base, const std::string& fileMD5) {
    // The prefix alone is not enough: a plain key followed by a dot also begins the names of that
    // file's patches, so the parsed key decides.
    for (const auto& [name, entry] : m_entries)
        if (name.rfind(key + ".", 0) == 0 && EntryFile::Parse(name) && EntryFile::Parse(name)->key == key) return;
    ++pending->outstanding;
    auto& waiting = m_waiting[key];
    waiting.push_back(pending);
    if (waiting.size() > 1) return;
    auto making = std::make_shared<Making>();
    making->key = key;
    making->source = source;
    making->fileMD5 = fileMD5;
    if (base) {
        making->base = base->serverPath;
        making->baseMD5 = base->md5;
    }
    making->folder.Reset(::fcntl(m_folder.Get(), F_DUPFD_CLOEXEC, 0));
    making->admins = Reg::AdminGroupId(Reg::MachineRegistry());
    m_queue.push_back(making);
    StartMakings();
}

void TransferCache::StartMakings() {
    while (static_cast<int>(m_makers.size()) < Makers) m_makers.push_back(std::make_unique<LoopWorker>());
    for (auto& maker : m_makers) {
        if (m_queue.empty()) return;
        if (maker->Busy()) continue;
        const std::shared_ptr<Making> making = m_queue.front();
        LoopWorker* worker = maker.get();
        maker->Idle = [this] { StartMakings(); };
        m_queue.pop_front();
        if (maker->Start([making, worker] { making->Run(&worker->CancelFlag()); }, [this, making] { Made(making); }))
            continue;
        // No thread to be had: never made on the loop. The making fails, so
        // that no request waits for good, and its files go whole.
        making->error = "no thread to make it on";
        // Posted, because Made can settle a request and call its Done, which must not happen while
        // this loop is going through the makers.
        Later([this, making] { Made(making); });
    }
}

void TransferCache::Made(const std::shared_ptr<Making>& making) {
    if (!making->error.empty()) {
        Globals::LogMessage(std::string("Could not make ") + (making->base.empty() ? "the compressed file" : "a patch") + " of " + Q +
                            making->source + Q + (making->base.empty() ? "" : " from " + Q + making->base + Q) + ": " +
                            making->error);
    } else if (m_folder.Valid()) {
        char took[32];
        std::snprintf(took, sizeof took, "%.3f", making->seconds);
        Globals::LogMessage("Made " + making->name + " for " + Q + making->source + Q +
                            (making->base.empty() ? "" : " from " + Q + making->base + Q) + ": " +
                            std::to_string(making->size) + " bytes in " + took + " s");
        m_entries[making->name] = Entry{making->size, NowSeconds()};
        m_bytes += making->size;
        // The new entry is spared even when it alone exceeds the bound, since the requests waiting
        // for it are settled just below.
        Evict(making->name);
    }
    const auto found = m_waiting.find(making->key);
    if (found == m_waiting.end()) return;
    // Taken out of the map before the loop: Settle calls Done, and a new request made from there
    // may change m_waiting.
    const std::vector<std::shared_ptr<Pending>> waiting = std::move(found->second);
    m_waiting.erase(found);
    for (const auto& pending : waiting) {
        if (!making->error.empty()) pending->failures.push_back(making->error);
        if (--pending->outstanding == 0) Settle(pending);
    }
}

void TransferCache::Evict(const std::string& keep) {
    const int64_t bound = Bound();
    while (m_bytes > bound) {
        auto oldest = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->first != keep && (oldest == m_entries.end() || it->second.lastUse < oldest->second.lastUse)) oldest = it;
        // Nothing but keep is left, so the cache stays above its bound: with a bound of 100 bytes
        // and keep at 150, the loop would otherwise not end.
        if (oldest == m_entries.end()) return;
        ::unlinkat(m_folder.Get(), oldest->first.c_str(), 0);
        m_bytes -= oldest->second.size;
        Globals::LogMessage("Removed " + oldest->first + " from the transfer cache (" + std::to_string(m_bytes) +
                            " bytes kept, at most " + std::to_string(bound) + ")");
        m_entries.erase(oldest);
    }
}

// Removes a spoilt frame, but only if its name still leads to the same device and inode: an entry
// made anew under that name is left alone.
void TransferCache::Discard(const Kept& entry) {
    const auto found = m_entries.find(entry.name);
    struct stat info {};
    if (found == m_entries.end() || !m_folder.Valid() ||
        ::fstatat(m_folder.Get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        static_cast<uint64_t>(info.st_dev) != entry.device || static_cast<uint64_t>(info.st_ino) != entry.inode)
        return;
    ::unlinkat(m_folder.Get(), entry.name.c_str(), 0);
    m_bytes -= found->second.size;
    m_entries.erase(found);
    Globals::LogMessage(entry.name + " does not match its digest; removed from the transfer cache");
}

void TransferCache::Settle(const std::shared_ptr<Pending>& pending) {
    Choice best;
    for (const auto& [key, baseIndex] : pending->candidates) {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            const std::optional<EntryFile> file = EntryFile::Parse(it->first);
            if (!file || file->key != key) {
                ++it;
                continue;
            }
            // Handed on open, so a later eviction can unlink the name without taking the bytes
            // from whoever reads them.
            UniqueFd fd(::openat(m_folder.Get(), it->first.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            struct stat info {};
            if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0) {
                // Removed behind the index's back.
                m_bytes -= it->second.size;
                it = m_entries.erase(it);
                continue;
            }
            // The size on disk decides. On a tie the earlier candidate stays, and the file on its
            // own comes first: a patch of 400 bytes does not replace a plain frame of 400.
            if (!best.encoded || info.st_size < best.frameSize) {
                best.encoded = true;
                best.entry = Kept{it->first, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
                best.frame = std::move(fd);
                best.frameSize = info.st_size;
                best.frameMD5 = file->frameMD5;
                best.fileSize = file->fileSize;
                best.fileMD5 = Util::LCase(pending->want.md5);
                best.base = baseIndex < 0 ? std::nullopt : std::optional<Base>(pending->want.bases[static_cast<size_t>(baseIndex)]);
            }
            ++it;
        }
    }
    if (best.encoded && best.frameSize >= best.fileSize) {
        // Noise, or a file compressed already: the frame would add bytes on
        // the wire and a making on the workstation, and save nothing.
        best = Choice{};
        best.why = "its frame is no smaller than the file";
    } else if (best.encoded) {
        // Used now: the last to be evicted.
        (void)::futimens(best.frame.Get(), nullptr);
        // The file's own time serves the next LoadIndex, this one serves Evict until then.
        if (auto used = m_entries.find(best.entry.name); used != m_entries.end()) used->second.lastUse = NowSeconds();
    } else {
        best.why = pending->failures.empty() ? "no frame could be made" : pending->failures.front();
    }
    if (pending->done) pending->done(std::move(best));
}
