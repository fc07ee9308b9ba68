/*
 * Runs the server program on a machine root of its own with two mounted disks, and lets a caller
 * crash it, cut its disk's power, shift its clock or replace its programs. The constructor only
 * prepares the environment and the keys; Start mounts the disks, names the repository's folder in
 * the registry, installs, then starts the service. A failure is kept as text in m_why, and one
 * left by the constructor makes Start give up at once. Whether the service is up or gone is found
 * by polling its process id.
 */
#include "SoakServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Registry.h"
#include "RegistryKeys.h"
#include "e2e/SiteKeys.h"
#include "SoakProcess.h"
#include "SoakVolume.h"
#include "support/FileText.h"
#include "support/TestProcess.h"

namespace fs = std::filesystem;

namespace {
// True once something accepts a TCP link on 127.0.0.1:port.
bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// Writes the file beside its place, then renames it there (a reader sees the old one or the new).
bool ReplaceFile(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::copy_file(from, to + ".new", fs::copy_options::overwrite_existing, error);
    if (error) return false;
    fs::permissions(to + ".new", fs::status(from).permissions(), error);
    fs::rename(to + ".new", to, error);
    return !error;
}
}  // namespace

SoakServer::SoakServer(double timeScale, const Globals::CheckKeys& keys, const std::string& clockStepLibrary,
                       std::string outputFile)
    : m_outputFile(std::move(outputFile)), m_clockFile(Root() + "/clock-step") {
    StepClock(0);
    std::map<std::string, std::string> env{{"TESSALY_TIME_SCALE", std::to_string(timeScale)},
                                           {"TESSALY_CLOCK_STEP_FILE", m_clockFile}};
    const char* preload = std::getenv("LD_PRELOAD");
    // A library already preloaded stays first: with "a.so" set and "b.so" given, the value is
    // "a.so:b.so"; unset or empty, it is "b.so" alone, without a leading colon.
    env["LD_PRELOAD"] = (preload && *preload ? std::string(preload) + ":" : std::string()) + clockStepLibrary;
    m_env = m_machine.Environment(env);
    if (!SetSiteKeys(Root(), keys)) m_why = "the site's keys could not be set";
}

SoakServer::~SoakServer() {
    m_machine.StopService("QAVServer");
    // A slot is null when MountVolumes did not get that far. The volumes are declared after
    // m_machine, so they are destroyed, and unmounted, before it.
    for (auto& volume : m_volumes)
        if (volume) volume->Free();
}

std::string SoakServer::Volume(int volume) const { return Root() + "/volume" + std::to_string(volume); }

bool SoakServer::MountVolumes() {
    for (int volume : {0, 1}) {
        m_volumes[volume] = std::make_unique<SoakVolume>(Root() + "/disk" + std::to_string(volume), Volume(volume));
        if (!m_volumes[volume]->Make(VolumeSize, m_why)) return false;
    }
    fs::create_directories(RepositoryOn(0));
    ::chmod(RepositoryOn(0).c_str(), 0770);
    return true;
}

bool SoakServer::Start() {
    if (!m_why.empty() || !MountVolumes()) return false;
    ::setenv("TESSALY_ROOT", Root().c_str(), 1);
    Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly, RegistryKeys::RepositoryPath,
                                    Reg::RegValue::String(RepositoryOn(0)));
    if (RunToEnd({m_machine.BinDir() + "/QAVServer", "-install"}, m_env, m_outputFile) != 0) {
        m_why = "QAVServer -install failed";
        return false;
    }
    if (!StartService()) {
        m_why = "the server service did not start";
        return false;
    }
    return true;
}

// The process id alone would come too early, before the port is open; the port alone could be
// another program's.
bool SoakServer::Ready() const { return Pid() != 0 && Accepts(Port()); }

bool SoakServer::StartService() {
    RunToEnd({m_machine.BinDir() + "/QAVServer", "-start"}, m_env, m_outputFile);
    return WaitUntil([&] { return Ready(); }, std::chrono::seconds(60));
}

bool SoakServer::RestartService() {
    m_machine.StopService("QAVServer");
    return StartService();
}

void SoakServer::KillService() {
    const pid_t pid = Pid();
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    WaitUntil([&] { return Pid() == 0; }, std::chrono::seconds(10));
}

int SoakServer::RepositoryVolume() const {
    ::setenv("TESSALY_ROOT", Root().c_str(), 1);
    Reg::RegValue value;
    Reg::MachineRegistry().GetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly, RegistryKeys::RepositoryPath,
                                    value);
    const std::string path = value.AsString();
    // Only a path that begins with volume 1's folder gives 1; an empty or other value counts as
    // volume 0.
    return path.rfind(Volume(1), 0) == 0 ? 1 : 0;
}

bool SoakServer::CutPower() {
    const pid_t pid = Pid();
    // The disk is stopped while the service still runs, so nothing it writes on its way out is
    // kept.
    const bool cut = Disk(RepositoryVolume()).CutPower();
    if (pid > 0) ::kill(pid, SIGKILL);
    // The wait stands before "&& cut" so that the killed process is waited out even when the disk
    // could not be stopped.
    return WaitUntil([&] { return Pid() == 0; }, std::chrono::seconds(10)) && cut;
}

bool SoakServer::PowerBack(std::string& why) { return Disk(RepositoryVolume()).PowerBack(why); }

void SoakServer::StepClock(long long seconds) {
    WriteFileText(m_clockFile + ".new", std::to_string(seconds) + "\n");
    std::rename((m_clockFile + ".new").c_str(), m_clockFile.c_str());
}

bool SoakServer::Upgrade() {
    const std::string build = std::getenv("TESSALY_BIN_DIR") ? std::getenv("TESSALY_BIN_DIR") : "";
    // The rename gives the name a new file while the running service keeps the old one open, so
    // the new programs count only after the restart.
    for (const char* program : {"QAVServer", "libTessalyTools.so"})
        if (!ReplaceFile(build + "/" + program, m_machine.BinDir() + "/" + program)) return false;
    return RestartService();
}
