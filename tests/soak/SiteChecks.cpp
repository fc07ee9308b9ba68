/*
 * Judges the state of a soak's site from data read beforehand: the repository's view is set
 * against what the workstations hold, and both against the files on disk, while further checks
 * take databases, program logs, sanitizer output and memory samples. Each check gathers its
 * complaints in a local Findings and returns the Outcome made by Done, which passes when nothing
 * was added. The checks that take workstations call Coverage first, because their own loops skip a
 * workstation that could not be read and would otherwise pass without it. The checks share no
 * state and need no order among themselves.
 */
#include "SiteChecks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "Database.h"
#include "TransferCache.h"
#include "UtilDigest.h"
#include "support/FileText.h"
#include "support/ProgramRun.h"

namespace fs = std::filesystem;

namespace {
// The lambda takes an unsigned char because std::tolower is undefined for a negative value, which
// a byte above 127 is where char is signed. Names, UUIDs and digests go through here before they
// are compared, so that case alone never counts as a difference.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string VersionText(int32_t frontendID, int32_t versionID) {
    return "version #" + std::to_string(versionID) + " of frontend #" + std::to_string(frontendID);
}

// Collects findings for one check.
class Findings {
public:
    explicit Findings(std::string name) { m_outcome.name = std::move(name); }
    // Every finding is counted, but only the first FindingsShown texts are kept, so a fault
    // repeated on many workstations cannot flood the report. The verdict and the number in the
    // summary come from the count, not from the length of the list.
    void Add(const std::string& finding) {
        ++m_count;
        if (m_outcome.findings.size() < SiteChecks::FindingsShown) m_outcome.findings.push_back(finding);
    }
    // Must come after the last Add, since verdict and summary are computed here. With looked "120
    // files" and two findings the summary reads "120 files; 2 found"; with none it stays "120
    // files" and the check passes.
    SiteChecks::Outcome Done(const std::string& looked) {
        m_outcome.passed = m_count == 0;
        m_outcome.summary = looked + (m_count == 0 ? "" : "; " + std::to_string(m_count) + " found");
        return m_outcome;
    }

private:
    SiteChecks::Outcome m_outcome;
    size_t m_count = 0;
};

// A copy with an empty user is the workstation's own, from which the users' copies are told apart
// by that field throughout these checks. The pointer returned points into w.copies, so it holds
// only while w lives and its copies are not changed; it is null when the workstation has no such
// copy.
const WorkstationHoldings::Copy* TemplateOf(const WorkstationHoldings& w, int32_t versionID) {
    for (const auto& copy : w.copies)
        if (copy.user.empty() && copy.versionID == versionID) return &copy;
    return nullptr;
}

// The copy holds exactly the version's files, with their digests.
std::string Difference(const WorkstationHoldings::Copy& copy, const std::vector<RepositoryView::File>& files) {
    // Keyed by file name so that both directions can be looked up: first each wanted file among
    // the held ones, then each held file among the wanted. Only the first difference is returned,
    // missing or changed files before surplus ones, and an empty string means the copy matches.
    // Digests are compared as they stand, case included.
    std::map<std::string, std::string> wanted;
    for (const auto& file : files) wanted[file.name] = file.digest;
    for (const auto& [name, digest] : wanted) {
        const auto held = copy.files.find(name);
        if (held == copy.files.end()) return "lacks " + name;
        if (held->second.digest != digest) return "holds other bytes in " + name;
    }
    for (const auto& [name, file] : copy.files)
        if (!wanted.count(name)) return "holds " + name + ", which the version has not";
    return {};
}

bool SameUser(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// Regular files below a folder (none when it does not exist).
std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    // The error_code overloads keep the walk from throwing: a folder that does not exist sets
    // error at once and yields an empty list, and a failed step ends the walk with the files found
    // so far. The paths begin with the folder as the caller spelled it, which FilesAndRows relies
    // on when it compares them as text.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error)) files.push_back(it->path().string());
    return files;
}

// A line of a program's log: "YYYY-MM-DD HH:MM:SS [Tag Role pid] message".
struct LogLine {
    std::time_t stamp = 0;
    std::string role, message;
    int pid = 0;
};

// A line that does not begin with a full date and time, such as the continuation of a longer
// message, comes back with pid 0, and so does one whose tag has fewer than two words. Callers take
// pid 0 as "not a log line" and pass over it.
LogLine ParseLogLine(const std::string& line) {
    LogLine parsed;
    std::tm when{};
    if (line.size() < 20 || std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d", &when.tm_year, &when.tm_mon, &when.tm_mday,
                                        &when.tm_hour, &when.tm_min, &when.tm_sec) != 6)
        return parsed;
    // std::tm counts years from 1900 and months from 0, so 2024-03-05 becomes year 124 and month
    // 2. The stamp is read as local time, and tm_isdst at -1 leaves it to mktime to find out
    // whether summer time applied.
    when.tm_year -= 1900;
    when.tm_mon -= 1;
    when.tm_isdst = -1;
    parsed.stamp = std::mktime(&when);
    // The tag's first and last characters, its brackets, are cut off before it is split into
    // words; a tag of two characters or fewer gives no words.
    std::istringstream tag(LogTagOf(line).size() > 2 ? LogTagOf(line).substr(1, LogTagOf(line).size() - 2) : "");
    std::vector<std::string> words;
    for (std::string word; tag >> word;) words.push_back(word);
    if (words.size() < 2) return parsed;
    parsed.pid = std::atoi(words.back().c_str());
    // The pid is the last word and the role the one before it, but only when at least three words
    // are there: "[Tag Service 412]" gives role "Service" and pid 412, while "[Tag 412]" gives pid
    // 412 and an empty role, so that "Tag" is not mistaken for a role.
    parsed.role = words.size() >= 3 ? words[words.size() - 2] : "";
    parsed.message = LogMessageOf(line);
    return parsed;
}

// The site's coverage: what could not be read, and what the server knows that the site did not show.
void Coverage(const RepositoryView& repository, const std::vector<WorkstationHoldings>& workstations, Findings& found) {
    // Filled from readable workstations only. UUIDs and names are lowered on both sides of the
    // comparison, and the UUID is tried first, as it tells one workstation from another even after
    // a change of name.
    std::set<std::string> uuids, names;
    for (const WorkstationHoldings& w : workstations) {
        if (!w.readable) {
            found.Add(w.name + " could not be read: " + w.unreadable);
            continue;
        }
        uuids.insert(Lower(w.uuid));
        names.insert(Lower(w.name));
    }
    for (const auto& known : repository.workstations) {
        if (uuids.count(Lower(known.uuid))) continue;
        // A reinstalled workstation's earlier identity: its name is shown under its new one.
        if (names.count(Lower(known.name))) continue;
        found.Add("the server knows " + known.name + " " + known.uuid + ", which the site did not show");
    }
}

// Finds the first line of process pid with the message, as an index into lines, or -1. With prefix
// set the message may stand anywhere in the line's text; without it the whole text must equal it.
int LogLineOf(const std::vector<std::string>& lines, int pid, const std::string& message, bool prefix) {
    // The leading space and the closing bracket bound the number, so that looking for pid 12 does
    // not match a tag that ends in 312 or 123.
    const std::string tag = " " + std::to_string(pid) + "]";
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (LogTagOf(line).find(tag) == std::string::npos) continue;
        const std::string text = LogMessageOf(line);
        if (prefix ? text.find(message) != std::string::npos : text == message) return static_cast<int>(i);
    }
    return -1;
}
}  // namespace

// One line for the verdict, then each kept finding on an indented line of its own, for example
// "FAIL digests: 120 files; 2 found" with two lines below it. No line break ends the text; the
// caller adds it.
std::string SiteChecks::Outcome::Line() const {
    std::string line = std::string(passed ? "PASS " : "FAIL ") + name + ": " + summary;
    for (const std::string& finding : findings) line += "\n       " + finding;
    return line;
}

// A workstation that could not be read is left to Coverage, which has already reported it, since
// its loggedIn flag then says nothing.
SiteChecks::Outcome SiteChecks::LoggedIn(const RepositoryView& repository,
                                         const std::vector<WorkstationHoldings>& workstations) {
    Findings found("logged in");
    Coverage(repository, workstations, found);
    for (const WorkstationHoldings& w : workstations)
        if (w.readable && !w.loggedIn) found.Add(w.name + " is not logged in, as the server's list says");
    return found.Done(std::to_string(workstations.size()) + " workstations");
}

// Compares what each workstation holds with what the grants entitle it and its users to, in two
// passes: the workstation's own copies, then each user's. The own copies are judged leniently, as
// an older version among them is no finding so long as it is whole; a user must hold exactly the
// newest usable version and no copy of a frontend that is not allowed.
SiteChecks::Outcome SiteChecks::VersionsHeld(const RepositoryView& repository,
                                             const std::vector<WorkstationHoldings>& workstations) {
    Findings found("versions held");
    Coverage(repository, workstations, found);
    size_t users = 0;
    for (const WorkstationHoldings& w : workstations) {
        if (!w.readable) continue;
        const int32_t workstationID = repository.WorkstationID(w.uuid);
        if (workstationID == 0) {
            found.Add(w.name + " is not known to the server");
            continue;
        }
        // Kept parallel to w.users: an unknown user is reported but still takes a place, with ID
        // 0, because the loop over users below reads userIDs[u] for w.users[u]. Leaving unknown
        // users out would shift every later user onto another's grants.
        std::vector<int32_t> userIDs;
        for (const std::string& user : w.users) {
            userIDs.push_back(repository.UserID(user));
            if (userIDs.back() == 0) found.Add(user + " on " + w.name + " is not known to the server");
        }
        users += w.users.size();
        // Its own copies: each one whole; the newest usable version of each
        // frontend that it or one of its users may have among them.
        for (const auto& copy : w.copies) {
            if (!copy.user.empty()) continue;
            const auto files = repository.files.find(copy.versionID);
            if (files == repository.files.end()) continue;  // a version gone from the repository
            const std::string difference = Difference(copy, files->second);
            if (!difference.empty()) found.Add(w.name + "'s copy of " + VersionText(copy.frontendID, copy.versionID) + " " + difference);
        }
        for (int32_t frontendID : repository.frontends) {
            // 0 stands for no usable version, in which case there is nothing the workstation could
            // be lacking.
            const int32_t best = repository.Best(frontendID);
            if (best == 0) continue;
            // A workstation needs its own copy when it is granted the frontend itself or when at
            // least one of its users is. With no grant to the workstation but one to the second of
            // its three users, wanted becomes true at that user and stays so.
            bool wanted = repository.AllowedToWorkstation(frontendID, workstationID);
            for (int32_t userID : userIDs) wanted = wanted || repository.AllowedToUser(frontendID, userID, workstationID);
            if (wanted && !TemplateOf(w, best)) found.Add(w.name + " lacks " + VersionText(frontendID, best));
        }
        // Each user: one whole copy of the newest usable version of each
        // frontend allowed, and nothing else.
        for (size_t u = 0; u < w.users.size(); ++u) {
            const std::string& user = w.users[u];
            // Groups this user's copies by frontend, so that a second copy of the same frontend
            // shows as a list longer than one. The pointers refer to w.copies, which stays
            // unchanged while they are in use.
            std::map<int32_t, std::vector<const WorkstationHoldings::Copy*>> held;
            for (const auto& copy : w.copies)
                if (!copy.user.empty() && SameUser(copy.user, user)) held[copy.frontendID].push_back(&copy);
            for (int32_t frontendID : repository.frontends) {
                const int32_t best = repository.Best(frontendID);
                // A frontend without a usable version counts as not allowed, whatever its grants,
                // so a copy still held of it is a finding; the message below tells the two cases
                // apart by best.
                const bool allowed = best != 0 && repository.AllowedToUser(frontendID, userIDs[u], workstationID);
                const auto mine = held.find(frontendID);
                if (!allowed) {
                    if (mine != held.end())
                        found.Add(user + " on " + w.name + " holds " + VersionText(frontendID, mine->second[0]->versionID) +
                                  (best == 0 ? ", which has no usable version" : ", which is not allowed to the user"));
                    continue;
                }
                if (mine == held.end()) {
                    found.Add(user + " on " + w.name + " lacks " + VersionText(frontendID, best));
                    continue;
                }
                if (mine->second.size() > 1) found.Add(user + " on " + w.name + " holds " + std::to_string(mine->second.size()) +
                                                       " copies of frontend #" + std::to_string(frontendID));
                // Every copy the user holds is judged, a second one too.
                for (const WorkstationHoldings::Copy* copy : mine->second) {
                    if (copy->versionID != best) {
                        found.Add(user + " on " + w.name + " holds " + VersionText(frontendID, copy->versionID) +
                                  " instead of #" + std::to_string(best));
                        // A copy of another version is not compared file by file: its files would
                        // differ from those of the best version anyway and only repeat the same
                        // finding.
                        continue;
                    }
                    const std::string difference = Difference(*copy, repository.files.at(best));
                    if (!difference.empty()) found.Add(user + "'s copy on " + w.name + " " + difference);
                }
            }
        }
    }
    return found.Done(std::to_string(workstations.size()) + " workstations, " + std::to_string(users) + " users");
}

// Compares the server's record with the actual copies in both directions, without asking whether
// either is what the grants call for; that is VersionsHeld's part. A workstation with the wrong
// version passes here as long as the server records that same version.
SiteChecks::Outcome SiteChecks::ServerAgrees(const RepositoryView& repository,
                                             const std::vector<WorkstationHoldings>& workstations) {
    Findings found("the server's record");
    Coverage(repository, workstations, found);
    using Key = std::tuple<int32_t, int32_t, std::string>;  // frontend, version, user (lower case, "" for its own)
    size_t rows = 0;
    for (const WorkstationHoldings& w : workstations) {
        if (!w.readable) continue;
        const int32_t workstationID = repository.WorkstationID(w.uuid);
        if (workstationID == 0) {
            found.Add(w.name + " " + w.uuid + " is not known to the server");
            continue;
        }
        // Both sides become sets of the same key, so the order of rows does not matter and equal
        // entries fall together. A row of frontend 3, version 7 for "User1" and a copy held by
        // "USER1" both give (3, 7, "user1") and match. A row with user ID 0 gets an empty name,
        // like the workstation's own copy.
        std::set<Key> recorded, held;
        for (const auto& row : repository.deployed)
            if (row.workstationID == workstationID)
                recorded.insert({row.frontendID, row.versionID, row.userID ? Lower(repository.UserName(row.userID)) : ""});
        for (const auto& copy : w.copies) held.insert({copy.frontendID, copy.versionID, Lower(copy.user)});
        rows += recorded.size();
        for (const Key& key : recorded)
            if (!held.count(key))
                found.Add("the server records " + (std::get<2>(key).empty() ? w.name : std::get<2>(key) + " on " + w.name) +
                          " holding " + VersionText(std::get<0>(key), std::get<1>(key)) + ", which it does not hold");
        for (const Key& key : held)
            if (!recorded.count(key))
                found.Add((std::get<2>(key).empty() ? w.name : std::get<2>(key) + " on " + w.name) + " holds " +
                          VersionText(std::get<0>(key), std::get<1>(key)) + ", which the server does not record");
    }
    return found.Done(std::to_string(rows) + " rows of " + std::to_string(workstations.size()) + " workstations");
}

// Works in both directions for each place: every file that a row names must exist, and every file
// found must be named by a row. The names are matched as plain text, so repositoryFolder and each
// copy's location must end with a slash and be spelled just as the walk over the folders gives
// them.
SiteChecks::Outcome SiteChecks::FilesAndRows(const RepositoryView& repository, const std::string& repositoryFolder,
                                             const std::vector<WorkstationHoldings>& workstations,
                                             const std::vector<Folders>& folders) {
    Findings found("files and rows");
    Coverage(repository, workstations, found);
    size_t files = 0;
    // The repository: its database and each released version's files.
    std::set<std::string> named;
    // The database itself and the side files SQLite keeps beside it have no rows of their own.
    // They are entered as allowed names but not required to exist, since the side files come and
    // go with the journal mode and with open connections.
    for (const char* own : {"Frontends.mdb", "Frontends.mdb-wal", "Frontends.mdb-shm", "Frontends.mdb-journal"})
        named.insert(repositoryFolder + own);
    for (const auto& [versionID, versionFiles] : repository.files) {
        const auto version = repository.versions.find(versionID);
        if (version == repository.versions.end()) {
            found.Add("the repository has file rows of version #" + std::to_string(versionID) + ", which has no row");
            continue;
        }
        for (const auto& file : versionFiles) {
            // The repository's layout is frontend ID, then version ID, then file name: file
            // "a.mdb" of version 7 of frontend 3 lies at "3/7/a.mdb" below the folder. Digests
            // builds the same path, so a change of layout must be made in both.
            const std::string path = repositoryFolder + std::to_string(version->second.frontendID) + "/" +
                                     std::to_string(versionID) + "/" + file.name;
            named.insert(path);
            if (!fs::is_regular_file(path)) found.Add("the repository lacks " + path + ", which a row names");
        }
    }
    // The server's cache of compressed files and patches is its own, bounded by its setting.
    const std::string cache = repositoryFolder + TransferCache::FolderName + "/";
    for (const std::string& file : FilesBelow(repositoryFolder)) {
        // A match at position 0 means the path lies below the cache folder; the slash at the end
        // of cache keeps a folder whose name merely begins the same from being skipped too.
        if (file.rfind(cache, 0) == 0) continue;
        ++files;
        if (!named.count(file)) found.Add("the repository holds " + file + ", which no row names");
    }
    // Each real workstation: its copies' files and its users' shortcuts.
    for (const Folders& folder : folders) {
        const auto w = std::find_if(workstations.begin(), workstations.end(),
                                    [&](const WorkstationHoldings& h) { return h.name == folder.name; });
        if (w == workstations.end()) {
            found.Add(folder.name + " has folders but no holdings");
            continue;
        }
        if (!w->readable) continue;
        // Collected from all copies before the folders are walked, because a file found in one
        // folder may belong to any of the rows.
        std::set<std::string> rowFiles, shortcuts;
        for (const auto& copy : w->copies) {
            for (const auto& [name, file] : copy.files) {
                rowFiles.insert(copy.location + name);
                if (!fs::is_regular_file(copy.location + name))
                    found.Add(folder.name + " lacks " + copy.location + name + ", which a row names");
            }
            // The icon file is allowed beside the copy's files but its absence is no finding,
            // unlike that of a file in copy.files.
            if (!copy.iconFile.empty()) rowFiles.insert(copy.location + copy.iconFile);
            // A workstation's own copy names its shortcuts, a user's copy has them.
            if (copy.user.empty()) continue;
            for (const std::string& shortcut : {copy.desktopShortcut, copy.menuShortcut}) {
                if (shortcut.empty()) continue;
                shortcuts.insert(shortcut);
                if (!fs::is_regular_file(shortcut)) found.Add(folder.name + " lacks the shortcut " + shortcut + ", which a row names");
            }
        }
        std::vector<std::string> copyFolders = folder.userCopies;
        copyFolders.push_back(folder.cache);
        for (const std::string& below : copyFolders)
            for (const std::string& file : FilesBelow(below)) {
                ++files;
                if (!rowFiles.count(file)) found.Add(folder.name + " holds " + file + ", which no row names");
            }
        for (const std::string& below : folder.userShortcuts)
            for (const std::string& file : FilesBelow(below)) {
                ++files;
                // Other files in the shortcut folders are counted but not judged; only those with
                // the ".desktop" extension need a row that names them.
                if (fs::path(file).extension() == ".desktop" && !shortcuts.count(file))
                    found.Add(folder.name + " holds the shortcut " + file + ", which no row names");
            }
    }
    return found.Done(std::to_string(files) + " files in the repository and on " + std::to_string(folders.size()) +
                      " workstations");
}

// Reads the bytes on disk, where VersionsHeld compares only the digests recorded in the rows. A
// copy whose row is right but whose file was damaged or cut short shows up here.
SiteChecks::Outcome SiteChecks::Digests(const RepositoryView& repository, const std::string& repositoryFolder,
                                        const std::vector<WorkstationHoldings>& workstations) {
    Findings found("digests");
    Coverage(repository, workstations, found);
    size_t checked = 0;
    auto compare = [&](const std::string& path, int64_t size, const std::string& digest, const std::string& whose) {
        std::error_code error;
        const auto onDisk = fs::file_size(path, error);
        if (error) return;  // missing: the file check says so
        ++checked;
        // The size is compared first, so a file of the wrong length is reported without being read
        // for its MD5 sum. Only the computed sum is lowered, so the digests in the rows must be in
        // lower case already.
        if (static_cast<int64_t>(onDisk) != size || Lower(Util::MD5SumOfFile(path)) != digest)
            found.Add(whose + " " + path + " holds other bytes than the repository's row of its version gives");
    };
    for (const auto& [versionID, files] : repository.files) {
        const auto version = repository.versions.find(versionID);
        if (version == repository.versions.end()) continue;
        for (const auto& file : files)
            compare(repositoryFolder + std::to_string(version->second.frontendID) + "/" + std::to_string(versionID) + "/" +
                        file.name,
                    file.size, file.digest, "the repository's");
    }
    // A real workstation's copies: their bytes against the repository's file
    // of the version (the row's own digest only for a version the repository
    // no longer has).
    for (const WorkstationHoldings& w : workstations) {
        if (!w.readable) continue;
        for (const auto& copy : w.copies) {
            // A copy without a location has no files on disk to read.
            if (copy.location.empty()) continue;
            const auto versionFiles = repository.files.find(copy.versionID);
            if (versionFiles == repository.files.end()) {
                for (const auto& [name, file] : copy.files) compare(copy.location + name, file.size, file.digest, w.name + "'s");
                continue;
            }
            for (const auto& file : versionFiles->second)
                compare(copy.location + file.name, file.size, file.digest,
                        w.name + "'s copy of " + VersionText(copy.frontendID, copy.versionID) + (copy.user.empty() ? "" : " for " + copy.user) + ":");
        }
    }
    return found.Done(std::to_string(checked) + " files");
}

// Every failure becomes a finding on its own database, so one that cannot be opened or read does
// not keep the others from being checked.
SiteChecks::Outcome SiteChecks::Integrity(const std::vector<std::string>& databases) {
    Findings found("integrity");
    for (const std::string& file : databases) {
        try {
            auto db = Jet::Database::Open(file);
            // SQLite answers with a single row "ok" when the database is sound and otherwise with
            // rows describing the problems. Only the first row is read, which is enough to fail
            // the check and show where the trouble starts.
            auto rows = db->OpenRecordset("PRAGMA integrity_check");
            const std::string answer = rows->IsEOF() ? "no answer" : Jet::ToText(rows->Field(0));
            rows->Close();
            db->Close();
            if (answer != "ok") found.Add(file + ": " + answer);
        } catch (const std::exception& error) {
            found.Add(file + ": " + error.what());
        } catch (...) {
            found.Add(file + ": it could not be opened");
        }
    }
    return found.Done(std::to_string(databases.size()) + " databases");
}

// Each log is judged on its size, on the start-up block of the process log.pid, on its error lines
// and, for a service's log, on how each of its processes started and ended. An error line passes
// only when explain names a fault for the moment of its time stamp.
SiteChecks::Outcome SiteChecks::Logs(const std::vector<Log>& logs, int64_t trimBytes, const Explainer& explain) {
    Findings found("logs");
    size_t errors = 0, explained = 0, starts = 0;
    for (const Log& log : logs) {
        std::error_code error;
        const auto size = fs::file_size(log.file, error);
        if (error) {
            found.Add(log.file + " is missing");
            continue;
        }
        if (static_cast<int64_t>(size) > trimBytes)
            found.Add(log.file + " holds " + std::to_string(size) + " bytes, above its trim size");
        const std::vector<std::string> lines = LogLines(ReadFileText(log.file));
        const int first = LogLineOf(lines, log.pid, " starting (", true);
        const int command = LogLineOf(lines, log.pid, "Command line parameters: ", true);
        // A service must also have written "Service started" as a whole message. For another
        // program last repeats command, so the test below asks for its two start-up lines only.
        const int last = log.service ? LogLineOf(lines, log.pid, "Service started", false) : command;
        if (first < 0 || command < 0 || last < 0)
            found.Add(log.file + " lacks the start-up block of process " + std::to_string(log.pid));
        // The service's processes in the log (a process whose lines say
        // "Service" after its start-up lines, which carry no role): each
        // start, and how each ended.
        struct Process {
            bool started = false, service = false, stopped = false;
        };
        // Gathered over the whole log before anything is judged, since a process's start, its role
        // and its stop stand on different lines, with other processes' lines possibly between
        // them.
        std::map<int, Process> processes;
        for (const std::string& line : lines) {
            const LogLine parsed = ParseLogLine(line);
            if (parsed.pid == 0) continue;
            Process& process = processes[parsed.pid];
            if (parsed.message.find(" starting (") != std::string::npos) process.started = true;
            if (parsed.role == "Service") process.service = true;
            if (parsed.message == "Service stopped") process.stopped = true;
            // Always a finding: explain is not asked about it, so a fault active at that moment
            // excuses the error lines but not the service's ending on one.
            if (parsed.message == "Service terminating due to above error")
                found.Add(log.file + ": process " + std::to_string(parsed.pid) + " ended on an error");
            if (parsed.message.rfind("Error ", 0) != 0) continue;
            ++errors;
            const std::string faults = explain(log, parsed.stamp);
            if (!faults.empty()) {
                ++explained;
                continue;
            }
            found.Add(log.file + ": " + line.substr(0, 160) + ", with no fault on to explain it");
        }
        for (const auto& [pid, process] : processes) {
            if (!log.service || !process.service || !process.started) continue;
            ++starts;
            // The process log.pid is counted as a start but not judged on its end. For the others,
            // a pid missing from log.seen is a start the soak did not make, and one in it must
            // have logged "Service stopped" or be among those in log.ended.
            if (pid == log.pid) continue;
            if (!log.seen.count(pid)) found.Add(log.file + ": process " + std::to_string(pid) + " started, which the soak did not start");
            else if (!process.stopped && !log.ended.count(pid))
                found.Add(log.file + ": process " + std::to_string(pid) + " ended without its stop, which the soak did not end");
        }
    }
    return found.Done(std::to_string(logs.size()) + " logs, " + std::to_string(starts) + " starts, " +
                      std::to_string(errors) + " error lines (" + std::to_string(explained) + " explained by a fault of their moment)");
}

// Each file below the folder is taken as a report and its path as the finding; the content is not
// read. An empty folder name means there is nothing to look at, and the check passes and says so.
SiteChecks::Outcome SiteChecks::SanitizerReports(const std::string& folder) {
    Findings found("sanitizer reports");
    if (folder.empty()) return found.Done("not a sanitized build");
    for (const std::string& file : FilesBelow(folder)) found.Add(file);
    return found.Done("in " + folder);
}

// Holds the server to two bounds: each sample against a limit that grows with the descriptors held
// so far, and each start's median against that of the first start. The first series with the label
// and at least one sample is the baseline, so series must come in the order of the starts.
SiteChecks::Outcome SiteChecks::ServerMemory(const std::vector<ProcessSampler::Series>& series, const std::string& label,
                                             const MemoryBound& bound) {
    Findings found("the server's memory");
    long first = -1, highest = 0;
    size_t starts = 0;
    for (const ProcessSampler::Series& process : series) {
        if (process.label != label || process.samples.empty()) continue;
        ++starts;
        std::vector<long> resident;
        long most = 0;  // the descriptors it held so far: memory freed by closed links stays resident
        for (const ProcessSampler::Point& sample : process.samples) {
            resident.push_back(sample.figures.rssKiB);
            highest = std::max(highest, sample.figures.rssKiB);
            // Raised before the limit is computed, so a sample's own descriptors count for it, and
            // never lowered again. With a base of 102400 KiB, 50 KiB a descriptor and a peak of
            // 200, the limit is 112400 KiB and stays there after the links close.
            most = std::max(most, sample.figures.descriptors);
            const long limit = bound.baseKiB + bound.perDescriptorKiB * most;
            if (sample.figures.rssKiB > limit)
                found.Add("pid " + std::to_string(process.pid) + " at " + std::to_string(static_cast<long>(sample.at)) + " s: " +
                          std::to_string(sample.figures.rssKiB / 1024) + " MiB after holding at most " + std::to_string(most) +
                          " descriptors, above " + std::to_string(limit / 1024) + " MiB");
        }
        // The samples were taken in order of time and must be sorted for the median. With an even
        // number the upper of the two middle values is used: of four samples, index 2, the third
        // smallest. The list cannot be empty, as series without samples were skipped above.
        std::sort(resident.begin(), resident.end());
        const long median = resident[resident.size() / 2];
        if (first < 0) {
            first = median;
            continue;
        }
        // The median keeps a short peak from deciding the comparison between starts. With an
        // allowance of 0.25 and a first median of 80000 KiB, a later start is reported above
        // 100000 KiB.
        if (static_cast<double>(median) > static_cast<double>(first) * (1 + bound.startAllowance))
            found.Add("pid " + std::to_string(process.pid) + " held a median of " + std::to_string(median / 1024) +
                      " MiB, above its first start's " + std::to_string(first / 1024) + " MiB");
    }
    // first is still -1 when no series matched, and std::max turns that into 0 for the text; the
    // check then passes with "0 starts" in its summary.
    return found.Done(std::to_string(starts) + " starts, the first's median " + std::to_string(std::max(0L, first) / 1024) +
                      " MiB, at most " + std::to_string(highest / 1024) + " MiB (within " +
                      std::to_string(bound.baseKiB / 1024) + " MiB and " + std::to_string(bound.perDescriptorKiB) +
                      " KiB a descriptor; each start's median within " +
                      std::to_string(static_cast<int>(bound.startAllowance * 100)) + " % of the first's)");
}
