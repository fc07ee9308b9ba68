/*
 * Compares the workstation's cached versions with what its database records and, on request,
 * forgets the files at fault. Run calls LookWhole, which gathers the database's problems, the
 * recorded files that differ and the entries no row names into one list of fault lines. Repair
 * works from that result, then Run looks a second time, so the answer rests on the state after the
 * repair. Fault lines are plain text; only the faults of recorded files are also kept as
 * FileCheck::Fault, because Repair needs their path and kind.
 */
#include "CacheCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "ConfinedPaths.h"
#include "ConsoleSwitches.h"
#include "DatabaseIntegrity.h"
#include "FileCheck.h"
#include "EncodedFile.h"
#include "FileDownload.h"
#include "FolderListing.h"
#include "GlobalsClient.h"
#include "GlobalsLog.h"
#include "ProgressLine.h"
#include "ServiceControl.h"
#include "UtilPaths.h"
#include "frmClientService.h"
#include "platform/jet/Database.h"
#include "platform/jet/JetError.h"

namespace CacheCheck {
namespace {
constexpr const char* kSwitch = "-check";
constexpr const char* kRepair = "--repair";

// A cached file as its row records it.
struct CachedFile {
    int64_t Key = 0;  // DeployedFrontendID of its version's template row
    std::string Filename;
    FileCheck::Recorded Record;
};

struct Cache {
    std::vector<CachedFile> Files;
    std::set<std::string> TemplateFolders;  // with a trailing "/"
};

// A NULL key reads as 0 instead of reaching ToLong.
int64_t Number(const Jet::Value& value) { return Jet::IsNull(value) ? 0 : Jet::ToLong(value); }

Cache ReadCache(const std::string& databasePath) {
    Jet::Database::Options options;
    // The look itself changes no row; Repair opens the database anew for its deletions.
    options.readOnly = true;
    const auto db = Jet::Database::Open(databasePath, options);
    Cache cache;
    std::map<int64_t, std::string> folders;
    // Rows without a user name are the template folders. This query must come first, since the
    // next one keeps only the files whose key is found in this map.
    db->ForEachRow("SELECT DeployedFrontendID, FrontendLocation FROM DeployedFrontends WHERE Username IS NULL", {},
                   [&](const std::vector<Jet::Value>& row) {
                       const std::string folder = Util::AddBackslash(Jet::ToText(row[1]));
                       folders[Number(row[0])] = folder;
                       cache.TemplateFolders.insert(folder);
                       return true;
                   });
    db->ForEachRow("SELECT DeployedFrontendID, Filename, FileSize, MD5Hash FROM DeployedFrontendFiles "
                   "ORDER BY DeployedFrontendID, Filename",
                   {}, [&](const std::vector<Jet::Value>& row) {
                       const auto folder = folders.find(Number(row[0]));
                       if (folder == folders.end()) return true;  // a user's copy: the frontend changes it
                       CachedFile file;
                       file.Key = folder->first;
                       file.Filename = Jet::ToText(row[1]);
                       // The folder already ends in "/", so folder and file name are simply
                       // joined. The same text is what Strays and Repair look up later, so the way
                       // it is put together must stay the same for all of them.
                       file.Record = {folder->second + file.Filename,
                                      static_cast<int64_t>(Jet::ToDouble(row[2])), Jet::ToText(row[3])};
                       cache.Files.push_back(std::move(file));
                       return true;
                   });
    return cache;
}

// One to nine digits without a leading zero: "7" and "123456789" pass, "0", "007" and "1234567890"
// do not. Folders with other names are not taken for a frontend or a version.
bool IsIdName(const std::string& name) {
    return !name.empty() && name.size() < 10 && name.front() != '0' &&
           name.find_first_not_of("0123456789") == std::string::npos;
}

// A file still arriving beside where <name> goes: ".<name>.qavpart", an
// encoded frame ".<name>.<8 digits of its digest>.qavwire", or the file being
// made from one, ".<name>.qavmade".
bool IsArriving(const std::string& path) {
    // Takes the name apart by length alone, then builds the full name again from the piece and
    // compares. The comparison decides, so a wrong cut does no harm and the leading dot needs no
    // check of its own.
    const std::string name = path.substr(path.rfind('/') + 1);
    // Drops the first character and the suffix. For ".app.accdb.qavpart", 18 characters with a
    // suffix of 8, it takes 9 characters from position 1: "app.accdb". A name too short to hold a
    // target gives "".
    const auto targetBefore = [&name](size_t suffix) {
        return name.size() > suffix + 1 ? name.substr(1, name.size() - suffix - 1) : std::string();
    };
    // The suffix lengths are measured on names made for an empty target, less the leading dot, so
    // they follow the naming functions if those change.
    const std::string part = targetBefore(FileDownload::PartialName("").size() - 1);
    const std::string made = targetBefore(EncodedFile::MadeName("").size() - 1);
    const std::string framed = targetBefore(EncodedFile::FrameName("", "00000000").size() - 1);
    // Unlike the lengths above, this position is fixed: the last 16 characters are the 8 digits
    // and ".qavwire". A change of the frame's ending has to be made here too.
    const std::string frameDigest = name.size() > 17 ? name.substr(name.size() - 16, 8) : std::string();
    const bool hex = !frameDigest.empty() &&
                     std::all_of(frameDigest.begin(), frameDigest.end(), [](unsigned char c) { return std::isxdigit(c); });
    return (!part.empty() && FileDownload::PartialName(part) == name) ||
           (!made.empty() && EncodedFile::MadeName(made) == name) ||
           (hex && !framed.empty() && EncodedFile::FrameName(framed, frameDigest) == name);
}

// Every template folder below the frontend roots: <root><id>/_template/<id>/.
std::vector<std::string> TemplateFoldersOnDisk() {
    std::vector<std::string> found;
    for (const std::string& root : ConfinedPaths::FrontendRoots().Folders)
        for (const std::string& frontend : FolderListing::SortedNamesAt(root)) {
            if (!IsIdName(frontend)) continue;
            const std::string templates = root + frontend + "/_template/";
            for (const std::string& version : FolderListing::SortedNamesAt(templates))
                if (IsIdName(version)) found.push_back(templates + version + "/");
        }
    return found;
}

// Looks both in the folders the rows name and in those found on disk, so a version whose rows are
// gone is still noticed. The set walks a folder known from both sides only once.
std::vector<FileCheck::Fault> Strays(const Cache& cache) {
    std::set<std::string> recorded;
    for (const auto& file : cache.Files) recorded.insert(file.Record.Path);
    std::set<std::string> folders = cache.TemplateFolders;
    for (const std::string& folder : TemplateFoldersOnDisk()) folders.insert(folder);
    std::vector<FileCheck::Fault> strays;
    for (const std::string& folder : folders)
        for (const std::string& entry : FileCheck::EntriesBelow(folder))
            if (recorded.count(entry) == 0 && !IsArriving(entry)) strays.push_back(FileCheck::Stray(entry));
    return strays;
}

struct Findings {
    std::vector<std::string> Faults;
    int64_t Files = 0;
    int64_t Bytes = 0;
};

struct Result {
    Findings Found;
    std::vector<FileCheck::Fault> FileFaults;  // of recorded files, for a repair
    Cache Rows;
};

// Collects faults in a fixed order: database, recorded files, strays. A null progress means a
// silent look, as after a repair.
Result LookWhole(const std::string& databasePath, ProgressLine* progress) {
    Result result;
    for (const std::string& problem : DatabaseIntegrity::Problems(databasePath))
        result.Found.Faults.push_back("database: " + databasePath + ": " + problem);
    // Database problems do not stop the look; only rows that cannot be read do. FileFaults is then
    // empty, so a repair deletes no file and no row.
    try {
        result.Rows = ReadCache(databasePath);
    } catch (const Jet::Error& error) {
        result.Found.Faults.push_back("database: " + databasePath + ": the rows of the cached files cannot be read (" +
                                      error.what() + ")");
        return result;
    }
    std::vector<FileCheck::Recorded> files;
    for (const auto& file : result.Rows.Files) {
        files.push_back(file.Record);
        // The total is made of the recorded sizes, not of what lies on the disk.
        result.Found.Bytes += file.Record.Size;
    }
    result.Found.Files = static_cast<int64_t>(files.size());
    FileCheck::Progress counted;
    if (progress) {
        progress->SetTotal(result.Found.Files, result.Found.Bytes);
        counted = [progress](int64_t bytes) { progress->Add(1, bytes); };
    }
    result.FileFaults = FileCheck::Compare(files, counted);
    for (const auto& fault : result.FileFaults) result.Found.Faults.push_back(fault.Line);
    // Strays enter as lines only and not in FileFaults, which is why Repair never touches them.
    for (const auto& fault : Strays(result.Rows)) result.Found.Faults.push_back(fault.Line);
    if (progress) progress->Finish();
    return result;
}

// Removes a cached file that is not what its row records, never through a
// link and only below the frontend roots; a folder in its place stays.
void RemoveCachedFile(const std::string& path) {
    std::string root;
    ConfinedPaths::Located located;
    // The path comes from a database row, so one that lies under no frontend root is left alone.
    if (!ConfinedPaths::FindRoot(ConfinedPaths::FrontendRoots(), path, root) ||
        ConfinedPaths::OpenParent(root, path, false, located) != 0 || located.Name.empty())
        return;
    struct stat info {};
    // Works on the name within the opened parent folder. With AT_SYMLINK_NOFOLLOW a link is seen
    // as the link itself, and unlinkat removes the link, not its target.
    if (::fstatat(located.Folder.Get(), located.Name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(info.st_mode))
        ::unlinkat(located.Folder.Get(), located.Name.c_str(), 0);
}

// Forgets the cached files at fault, so that the server sends them again.
void Repair(const std::string& databasePath, const Result& result) {
    // Gets the database's problems back out of the fault lines by cutting off the prefix LookWhole
    // put there, so the two texts must change together. A failure to read the rows carries the
    // same prefix and is therefore handed over too.
    if (DatabaseIntegrity::OnlyIndexes([&] {
            std::vector<std::string> problems;
            const std::string prefix = "database: " + databasePath + ": ";
            for (const std::string& fault : result.Found.Faults)
                if (fault.rfind(prefix, 0) == 0) problems.push_back(fault.substr(prefix.size()));
            return problems;
        }())) {
        Globals::LogMessage("Check: rebuilding the indexes of " + databasePath);
        // An empty text means success. A failed rebuild is noted, and the files at fault are still
        // dealt with.
        if (const std::string failed = DatabaseIntegrity::Reindex(databasePath); !failed.empty())
            ConsoleSwitches::Note(kSwitch, "the indexes could not be rebuilt: " + failed);
    }
    if (result.FileFaults.empty()) return;
    std::map<std::string, const CachedFile*> byPath;
    // The pointers lead into result.Rows.Files, which stays unchanged for the whole call.
    for (const auto& file : result.Rows.Files) byPath[file.Record.Path] = &file;
    try {
        const auto db = Jet::Database::Open(databasePath);
        for (const auto& fault : result.FileFaults) {
            const auto file = byPath.find(fault.Path);
            // An unreadable file keeps both its row and its bytes, so it is still a fault in the
            // second look unless it can be read by then.
            if (file == byPath.end() || fault.What == FileCheck::Fault::Kind::Unreadable) continue;
            Globals::LogMessage("Check: forgetting the cached file " + fault.Path + ", the server sends it again");
            // The file goes before its row. If the deletion of the row then throws, the next check
            // finds a recorded file missing and can repair it again; the other way round, the file
            // would be left as a stray, which no repair removes.
            RemoveCachedFile(fault.Path);
            db->Execute("DELETE FROM DeployedFrontendFiles WHERE DeployedFrontendID = ? AND Filename = ?",
                        {Jet::Value(file->second->Key), Jet::Value(file->second->Filename)});
        }
        // Closed before the service is asked to report. After an error the function returns early
        // and the service is not asked.
        db->Close();
    } catch (const Jet::Error& error) {
        ConsoleSwitches::Note(kSwitch, std::string("the cached files could not be forgotten: ") + error.what());
        return;
    }
    // The running service reports what it holds at once; a stopped one does at its next login.
    if (ServiceControl::GetServiceStatus() == 4)
        ServiceControl::SendControlEvent(frmClientService::ReportVersionsControlCode);
}
}  // namespace

// Accepts nothing besides "--repair", and Run relies on that: it takes the presence of an argument
// as the wish to repair.
bool Takes(const std::vector<std::string>& arguments) {
    return arguments.empty() || (arguments.size() == 1 && arguments[0] == kRepair);
}

int32_t Run(const std::vector<std::string>& arguments) {
    const bool repair = !arguments.empty();
    const std::string database = GlobalsClient::DatabasePath();
    struct stat info {};
    if (::stat(database.c_str(), &info) != 0)
        return ConsoleSwitches::Refuse(kSwitch, "The workstation database \"" + database +
                                                    "\" does not exist (the service makes it at its first start).");
    Result result;
    {
        // Lives only for this block, so the progress line is gone before the first fault is
        // printed.
        ProgressLine progress("Checking");
        result = LookWhole(database, &progress);
    }
    if (repair && !result.Found.Faults.empty()) {
        Repair(database, result);
        // Copied because the second look replaces the result. A line of the first look that the
        // second no longer has is told as repaired.
        const std::vector<std::string> before = result.Found.Faults;
        // Forgotten files have no row now and are not compared. Of 10 files with 2 forgotten, this
        // look counts 8 and can find them whole although the 2 have not come back yet.
        result = LookWhole(database, nullptr);
        for (const std::string& fault : before)
            if (std::find(result.Found.Faults.begin(), result.Found.Faults.end(), fault) == result.Found.Faults.end())
                ConsoleSwitches::Say("repaired: " + fault);
    }
    const auto& faults = result.Found.Faults;
    for (const std::string& fault : faults) ConsoleSwitches::Say(fault);
    Globals::LogMessage("Check of the cached versions: " + std::to_string(faults.size()) + " faults");
    if (!faults.empty())
        return ConsoleSwitches::Refuse(kSwitch, std::to_string(faults.size()) + (faults.size() == 1 ? " fault" : " faults") +
                                                    " in the cached versions");
    ConsoleSwitches::Say("The cached versions are whole: " + std::to_string(result.Found.Files) + " files, " +
                         ProgressLine::Size(result.Found.Bytes) + ".");
    return 0;
}
}  // namespace CacheCheck
