#pragma once
// Killing the panel's repository operations at chosen points and judging
// what the next start makes of it: a machine root with the real server
// service, whose first start made the repository, and two published
// frontends; then, for each point, the operation run by tessaly-repository-step
// with the kill-point library (SIGKILL before its Nth change below the
// folders it works in), the next start (the panel's start-up, or the real
// service first), and the audit:
//  - the database whole (integrity_check) and no row without its owner;
//  - every file a row names present with its size and digest;
//  - no file or folder in the repository that no row names (the database
//    files apart), and no move left recorded;
//  - the service on the folder the panel opened, which holds every frontend
//    the operation must not lose;
//  - one sqlite_sequence row per table.
// Shared by the tests (a spread sample of points) and bench/panel (every
// point). Each point starts from the same saved state.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ServerMachine.h"
#include "UtilDigest.h"
#include "platform/jet/Database.h"
#include "support/FileText.h"
#include "support/ProgramRun.h"
#include "support/TestProcess.h"

class RepositoryKillSweep {
public:
    enum class Operation { Publish, Delete, MoveWithinVolume, MoveAcrossVolumes };

    // A counted call of the kill-point report: its number, the call and its path.
    struct Point {
        int Number = 0;
        std::string Call;
        std::string Path;
    };

    RepositoryKillSweep(Operation operation, std::string killLibrary, std::string stepProgram)
        : m_operation(operation), m_killLibrary(std::move(killLibrary)), m_stepProgram(std::move(stepProgram)) {}
    ~RepositoryKillSweep() {
        StopService();
        if (m_mounted) ::umount2(m_target.c_str(), MNT_DETACH);
    }
    RepositoryKillSweep(const RepositoryKillSweep&) = delete;
    RepositoryKillSweep& operator=(const RepositoryKillSweep&) = delete;

    // Makes the machine, the repository and its frontends, and saves that
    // state. "" when ready; otherwise why not (skip: set for a reason that
    // is no failure, such as a tmpfs that only root may mount).
    std::string Prepare(bool* skip = nullptr) {
        namespace fs = std::filesystem;
        if (skip) *skip = false;
        const std::string root = Root();
        m_repository = Bin() + "/Frontends/";
        m_hive = root + "/etc/access-tessaly/";
        m_saved = root + "/saved/";
        fs::copy_file(m_stepProgram, Bin() + "/tessaly-repository-step");
        if (m_operation == Operation::MoveAcrossVolumes) {
            m_target = root + "/tmpfs/";
            fs::create_directories(m_target);
            if (::geteuid() != 0 || ::mount("tmpfs", m_target.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0) {
                if (skip) *skip = true;
                return "mounting a tmpfs needs root";
            }
            m_mounted = true;
        } else if (m_operation == Operation::MoveWithinVolume) {
            m_target = root + "/moved/";
            fs::create_directories(m_target);
        }
        if (!m_target.empty()) WriteFileText(m_target + HeldName, HeldText);
        if (m_server.Machine().Run("QAVServer", {"-install"}).ExitCode != 0) return "the service cannot be installed";
        const std::string started = StartService();
        StopService();
        if (!started.empty()) return "the service's first start: " + started;
        const std::string source = root + "/dev/App/";
        fs::create_directories(source + "Reports");
        WriteFileText(source + "App.mdb", std::string(50000, 'a'));
        WriteFileText(source + "Reports/Header.bmp", std::string(70000, 'h'));
        WriteFileText(source + "icon.png", "icon");
        const ProgramResult setup = Step({"setup", source});
        if (setup.ExitCode != 0) return "setup: " + setup.Stderr;
        Save();
        return {};
    }

    // Runs the operation whole, counting its points; the saved state is
    // then restored. The points in order (empty when the operation failed).
    std::vector<Point> CountPoints(std::string* failure = nullptr) {
        const std::string report = Root() + "/points.txt";
        std::filesystem::remove(report);
        const ProgramResult run = Step(OperationArgs(), KillEnvironment(0, report));
        if (run.ExitCode != 0 && failure) *failure = run.Stderr;
        std::vector<Point> points = run.ExitCode == 0 ? ReadPoints(report) : std::vector<Point>{};
        Restore();
        return points;
    }

    // Kills the operation before point n and starts again (the service
    // first, or the panel first); "" when the audit finds nothing wrong,
    // else what it found. Restores the saved state afterwards.
    std::string RunPoint(int n, bool serviceFirst) {
        const std::string report = Root() + "/points.txt";
        std::filesystem::remove(report);
        const ProgramResult run = Step(OperationArgs(), KillEnvironment(n, report));
        std::string verdict;
        if (run.ExitCode != 137) verdict = "the operation was not killed (exit " + std::to_string(run.ExitCode) + ")";
        if (verdict.empty()) verdict = StartAndAudit(serviceFirst);
        if (!verdict.empty()) verdict = "killed before point " + LastLine(report) + ": " + verdict;
        Restore();
        return verdict;
    }

    // Points spread evenly over the run, each rename with the point after
    // it (a rename is where a step becomes visible), in order.
    static std::vector<int> Sample(const std::vector<Point>& points, int spread) {
        std::set<int> chosen;
        const int total = static_cast<int>(points.size());
        if (total == 0) return {};
        for (int i = 0; i < spread; ++i) chosen.insert(1 + static_cast<int>(int64_t{i} * (total - 1) / std::max(1, spread - 1)));
        for (const Point& point : points)
            if (point.Call == "rename") {
                chosen.insert(point.Number);
                if (point.Number < total) chosen.insert(point.Number + 1);
            }
        return {chosen.begin(), chosen.end()};
    }

    const std::string& Repository() const { return m_repository; }

private:
    std::string Root() const { return m_server.Machine().Root(); }
    std::string Bin() const { return m_server.Machine().BinDir(); }

    std::vector<std::string> OperationArgs() const {
        switch (m_operation) {
            case Operation::Publish: return {"publish", "2"};
            case Operation::Delete: return {"delete", "1"};
            default: return {"move", m_target};
        }
    }
    // The folders whose changes count: the repository, and for a move its
    // target and the hive's folder (where the setting and the move's record live).
    std::string KillFolders() const {
        std::string folders = Resolved(m_repository);
        if (!m_target.empty()) folders += ":" + Resolved(m_target) + ":" + Resolved(m_hive);
        return folders;
    }
    std::map<std::string, std::string> KillEnvironment(int n, const std::string& report) const {
        return {{"LD_PRELOAD", m_killLibrary},
                {"TESSALY_KILL_POINT_FOLDERS", KillFolders()},
                {"TESSALY_KILL_POINT_AT", std::to_string(n)},
                {"TESSALY_KILL_POINT_REPORT", report},
                {"ASAN_OPTIONS", ReportsOnStandardError("ASAN_OPTIONS")},
                {"UBSAN_OPTIONS", ReportsOnStandardError("UBSAN_OPTIONS")}};
    }
    // A sanitized build's runtime makes the folder of a report file (a
    // log_path) with mkdir as it starts, before the kill-point library is
    // set up to pass the call on: the step sends its reports to its standard
    // error instead, where the sweep shows them with its failure.
    static std::string ReportsOnStandardError(const char* variable) {
        const char* options = std::getenv(variable);
        return std::string(options ? options : "") + ":log_path=stderr";
    }
    static std::string Resolved(const std::string& folder) {
        std::string path = std::filesystem::weakly_canonical(folder).string();
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    }

    ProgramResult Step(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
        return m_server.Machine().Run("tessaly-repository-step", args, env);
    }

    static std::vector<Point> ReadPoints(const std::string& report) {
        std::vector<Point> points;
        std::istringstream lines(ReadFileText(report));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Point point;
            fields >> point.Number >> point.Call;
            std::getline(fields, point.Path);
            if (!point.Path.empty() && point.Path.front() == ' ') point.Path.erase(0, 1);
            points.push_back(point);
        }
        return points;
    }
    static std::string LastLine(const std::string& report) {
        const auto points = ReadPoints(report);
        if (points.empty()) return "?";
        const Point& last = points.back();
        return std::to_string(last.Number) + " (" + last.Call + " " + last.Path + ")";
    }

    // The state the points start from: the repository and the hive.
    void Save() {
        namespace fs = std::filesystem;
        fs::create_directories(m_saved);
        fs::copy(m_repository, m_saved + "repository", fs::copy_options::recursive);
        fs::copy(m_hive, m_saved + "hive", fs::copy_options::recursive);
    }
    void Restore() {
        namespace fs = std::filesystem;
        StopService();
        fs::remove_all(m_repository);
        fs::remove_all(m_hive);
        fs::copy(m_saved + "repository", m_repository, fs::copy_options::recursive);
        fs::copy(m_saved + "hive", m_hive, fs::copy_options::recursive);
        if (!m_target.empty()) {
            for (const auto& entry : fs::directory_iterator(m_target)) fs::remove_all(entry.path());
            WriteFileText(m_target + HeldName, HeldText);
        }
    }

    // Starts the real service; "" once it serves, else why not (its log's end).
    std::string StartService() {
        namespace fs = std::filesystem;
        const std::string log = Bin() + "/QAVServer.log";
        fs::remove(log);
        const ProgramResult start = m_server.Machine().Run("QAVServer", {"-start"});
        m_serviceRuns = true;
        const bool served = WaitUntil([&] {
            const std::string text = ReadFileText(log);
            return text.find("Service started") != std::string::npos ||
                   (text.find("Service process terminating") != std::string::npos) ||
                   m_server.Machine().ServicePid("QAVServer") == 0;
        }, std::chrono::seconds(30));
        const std::string text = ReadFileText(log);
        if (served && text.find("Service started") != std::string::npos) return {};
        return "exit " + std::to_string(start.ExitCode) + "; log:\n" + text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    }
    void StopService() {
        if (!m_serviceRuns) return;
        m_serviceRuns = false;
        m_server.Machine().StopService("QAVServer");
    }
    // The folder of the last database the service opened ("Database path: ...").
    std::string ServiceRepository() const {
        const std::string marker = "Database path: ";
        std::string folder;
        for (const std::string& message : LogMessages(ReadFileText(Bin() + "/QAVServer.log")))
            if (message.rfind(marker, 0) == 0) folder = message.substr(marker.size());
        return folder.empty() ? folder : std::filesystem::path(folder).parent_path().string() + "/";
    }

    std::string StartAndAudit(bool serviceFirst) {
        const bool withService = m_operation == Operation::MoveWithinVolume || m_operation == Operation::MoveAcrossVolumes;
        if (withService && serviceFirst) {
            const std::string started = StartService();
            if (!started.empty()) return "the service did not start: " + started;
            StopService();
        }
        const ProgramResult panel = Step({"start"});
        if (panel.ExitCode != 0) return "the panel's start failed: " + panel.Stderr;
        const std::string marker = "repository=";
        const auto at = panel.Stdout.find(marker);
        if (at == std::string::npos) return "the panel named no repository";
        std::string repository = panel.Stdout.substr(at + marker.size());
        repository.erase(repository.find_last_not_of("\r\n") + 1);
        if (withService) {
            if (!serviceFirst) {
                const std::string started = StartService();
                if (!started.empty()) return "the service did not start: " + started;
            }
            const std::string served = ServiceRepository();
            StopService();
            if (served != repository) return "the service serves " + served + ", the panel opened " + repository;
            if (std::filesystem::exists(m_hive + "RepositoryMove")) return "the move is still recorded";
            // A move undone brings back what the new folder held before it.
            if (Resolved(repository) == Resolved(m_repository) && ReadFileText(m_target + HeldName) != HeldText)
                return "what the new folder held is not back in it";
        }
        return Audit(repository);
    }

    // Rows of a query, columns joined with "|" (through the database layer,
    // which knows the repository's collations).
    static std::vector<std::string> Query(Jet::Database& db, const std::string& sql) {
        std::vector<std::string> rows;
        try {
            db.ForEachRow(sql, {}, [&](const std::vector<Jet::Value>& values) {
                std::string row;
                for (size_t i = 0; i < values.size(); ++i)
                    row += (i ? "|" : "") + (std::holds_alternative<Jet::Null>(values[i]) ? std::string("NULL")
                                                                                          : Jet::ToText(values[i]));
                rows.push_back(row);
                return true;
            });
        } catch (const std::exception& error) {
            return {"error: " + std::string(error.what()) + ": " + sql};
        }
        return rows;
    }

    std::string Audit(const std::string& repository) const {
        try {
            auto db = Jet::Database::Open(repository + "Frontends.mdb", Jet::Database::Options{5000, true});
            const std::string verdict = AuditRows(*db, repository);
            db->Close();
            return verdict;
        } catch (const std::exception& error) {
            return "the database in " + repository + " cannot be opened: " + error.what();
        }
    }

    std::string AuditRows(Jet::Database& db, const std::string& repository) const {
        const auto integrity = Query(db, "PRAGMA integrity_check");
        if (integrity != std::vector<std::string>{"ok"})
            return "integrity_check: " + (integrity.empty() ? std::string("no answer") : integrity.front());
        for (const char* orphans :
             {"SELECT FrontendVersionID FROM FrontendVersions WHERE FrontendID NOT IN (SELECT FrontendID FROM Frontends)",
              "SELECT FrontendVersionID FROM FrontendVersionFiles WHERE FrontendVersionID NOT IN "
              "(SELECT FrontendVersionID FROM FrontendVersions)",
              "SELECT FrontendID FROM FrontendFiles WHERE FrontendID NOT IN (SELECT FrontendID FROM Frontends)",
              "SELECT FrontendID FROM FrontendGroups WHERE FrontendID NOT IN (SELECT FrontendID FROM Frontends)",
              "SELECT name FROM sqlite_sequence GROUP BY name HAVING count(*) > 1"})
            if (!Query(db, orphans).empty()) return "rows without their owner: " + std::string(orphans);
        const auto frontends = Query(db, "SELECT FrontendID FROM Frontends");
        const size_t expected = m_operation == Operation::Delete ? 1 : 2;
        if (frontends.size() != expected && !(m_operation == Operation::Delete && frontends.size() == 2))
            return std::to_string(frontends.size()) + " frontends";
        std::set<std::string> named{"Frontends.mdb", "Frontends.mdb-wal", "Frontends.mdb-shm",
                                    "Frontends.mdb-journal"};
        for (const std::string& id : frontends) named.insert(id);
        for (const std::string& row : Query(db, "SELECT v.FrontendID || '/' || v.FrontendVersionID FROM FrontendVersions v"))
            named.insert(row);
        for (const std::string& row :
             Query(db, "SELECT v.FrontendID || '/' || v.FrontendVersionID || '/' || f.Filename, f.fileSize, f.MD5Hash "
                       "FROM FrontendVersionFiles f JOIN FrontendVersions v USING (FrontendVersionID)")) {
            const auto bar1 = row.find('|');
            const auto bar2 = row.find('|', bar1 + 1);
            const std::string file = row.substr(0, bar1);
            const std::string size = row.substr(bar1 + 1, bar2 - bar1 - 1);
            const std::string md5 = row.substr(bar2 + 1);
            const std::string path = repository + file;
            std::error_code error;
            if (!std::filesystem::is_regular_file(path, error)) return "a recorded file is missing: " + path;
            if (std::to_string(std::filesystem::file_size(path, error)) != size) return "a recorded file's size differs: " + path;
            std::string digest = Util::MD5SumOfFile(path);
            std::string lower = md5;
            std::transform(digest.begin(), digest.end(), digest.begin(), ::tolower);
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            if (digest != lower) return "a recorded file's digest differs: " + path;
            for (std::filesystem::path part = file; !part.empty(); part = part.parent_path()) named.insert(part.string());
        }
        for (auto entry = std::filesystem::recursive_directory_iterator(repository);
             entry != std::filesystem::recursive_directory_iterator(); ++entry) {
            // A volume's own trash at its top, where a move across volumes cleared the new folder to.
            if (entry.depth() == 0 && entry->path().filename().string().rfind(".Trash", 0) == 0) {
                entry.disable_recursion_pending();
                continue;
            }
            const std::string relative = std::filesystem::relative(entry->path(), repository).string();
            if (!named.count(relative)) return "no row names " + entry->path().string();
        }
        return {};
    }

    // What a move's new folder holds before the move: it goes to the Trash.
    static constexpr const char* HeldName = "notes.txt";
    static constexpr const char* HeldText = "held before the move";

    Operation m_operation;
    std::string m_killLibrary;
    std::string m_stepProgram;
    ServerMachine m_server;
    std::string m_repository;  // where the service's first start made it
    std::string m_hive;
    std::string m_saved;
    std::string m_target;      // a move's new folder
    bool m_mounted = false;
    bool m_serviceRuns = false;
};
