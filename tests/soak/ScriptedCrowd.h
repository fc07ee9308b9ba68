#pragma once
// A crowd of scripted workstations in one process, driven from one epoll
// loop: each logs in to the server as a workstation's service does (inside
// the secure link when the site has its own keys), reports what it holds,
// keeps its link alive (an empty frame now and then, a "PING" that the
// server counts as hearing from it), connects its users' helpers, and obeys the server's
// orders as a workstation does: versions added and their files received
// (each file's bytes hashed as they come), users' copies made, made
// available and removed, permission orders answered. What it holds lives in
// memory only, as a workstation's database and disk would hold it, so that
// the soak can compare it with what the server decided. A lost link is
// connected again after the workstation's retry interval, with a jitter.
//
// Control, one line each on standard input:
//   storm          every link is closed and connected again at once
//   dump <file>    writes what every workstation holds (format in Dump),
//                  then answers "dumped"
//   stats          answers "stats <logged in> <links lost> <messages>"
//   quit           ends the process (so does the end of standard input)

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Frame.h"
#include "Md5Digest.h"

class SecureSession;
class SiteLinkKey;

class ScriptedCrowd {
public:
    struct Options {
        std::string serverAddress;
        int port = 0;
        int count = 0;
        std::vector<std::string> sourceAddresses;  // spread over the workstations
        int usersPerWorkstation = 2;
        double timeScale = 1;
        unsigned seed = 1;
    };

    explicit ScriptedCrowd(Options options);
    ~ScriptedCrowd();
    ScriptedCrowd(const ScriptedCrowd&) = delete;
    ScriptedCrowd& operator=(const ScriptedCrowd&) = delete;

    // Runs until told to quit or standard input ends; the exit code.
    int Run();

    // The computer name, UUID and user names of workstation index (the soak
    // grants frontends to them by these names).
    static std::string ComputerOf(int index);
    static std::string UuidOf(int index);
    static std::string UserOf(int index, int user);

private:
    struct VersionCopy {
        int32_t frontendID = 0, versionID = 0;
        std::string user;  // empty: the workstation's own (template) copy
        std::string location;
        int32_t total = 0;
        std::map<std::string, std::string> files;  // name -> digest of the bytes it holds
        bool withFiles = true;                     // false: made available without files
    };
    struct ReceivedFile {
        int64_t size = 0;
        std::string digest;
    };
    struct Workstation {
        int index = 0;
        int fd = -1;
        FrameBuffer in;
        std::string out;   // messages to send
        std::string wire;  // what the secure link made of them
        std::unique_ptr<SecureSession> secure;
        bool watchingOut = false;
        bool loggedIn = false;
        int64_t retryAtMs = 0;
        int64_t lastKeepAliveMs = 0;
        int64_t nextPingMs = 0;
        // The transfer in progress.
        std::string transferPath;
        int64_t transferSize = 0, transferPosition = 0;
        Md5Digest transferDigest;
        // What it holds.
        std::vector<VersionCopy> copies;
        std::map<std::string, ReceivedFile> disk;  // full path -> file
    };

    void Connect(Workstation& w);
    void Lose(Workstation& w);
    void Storm();
    void OnReadable(Workstation& w);
    void Flush(Workstation& w);
    void Watch(Workstation& w);
    bool Take(Workstation& w, std::string_view bytes);
    void Send(Workstation& w, const std::string& context, const std::string& cmd, const std::vector<std::string>& params);
    void Handle(Workstation& w, std::string_view context, std::string_view cmd, std::string_view params);
    void HandleFileData(Workstation& w, std::string_view context, std::string_view bytes);
    void HandleFileBegin(Workstation& w, const std::string& context, const std::vector<std::string>& f);
    void LoggedIn(Workstation& w);
    void AddVersion(Workstation& w, const std::vector<std::string>& f);
    void AddVersionFile(Workstation& w, const std::vector<std::string>& f);
    void Deploy(Workstation& w, const std::vector<std::string>& f, bool withFiles);
    void Remove(Workstation& w, int32_t versionID, const std::string& user);
    VersionCopy* Template(Workstation& w, int32_t versionID);
    void KeepAlive(int64_t nowMs);
    void RetryDue(int64_t nowMs);
    bool Control(const std::string& line);
    void Dump(const std::string& file) const;

    Options m_options;
    std::vector<Workstation> m_workstations;
    std::shared_ptr<const SiteLinkKey> m_key;
    int m_epoll = -1;
    std::mt19937 m_random;
    int64_t m_keepAliveMs = 0, m_retryMs = 0, m_pingMs = 0;
    int64_t m_lost = 0, m_messages = 0;
    std::string m_control;  // a part line of standard input
    std::vector<char> m_plain;
};
