#include "SoakServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "Registry.h"
#include "RegistryKeys.h"
#include "e2e/SiteKeys.h"
#include "SoakProcess.h"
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

std::string FillerOf(const std::string& volume) { return volume + "/filler"; }
}  // namespace

SoakServer::SoakServer(double timeScale, const Globals::CheckKeys& keys, std::string outputFile)
    : m_outputFile(std::move(outputFile)) {
    m_env = m_machine.Environment({{"TESSALY_TIME_SCALE", std::to_string(timeScale)}});
    if (!SetSiteKeys(Root(), keys)) m_why = "the site's keys could not be set";
}

SoakServer::~SoakServer() {
    m_machine.StopService("QAVServer");
    for (int volume : {0, 1}) {
        if (!m_mounted[volume]) continue;
        FreeVolume(volume);
        ::umount2(Volume(volume).c_str(), MNT_DETACH);
    }
}

std::string SoakServer::Volume(int volume) const { return Root() + "/volume" + std::to_string(volume); }

bool SoakServer::MountVolumes() {
    for (int volume : {0, 1}) {
        fs::create_directories(Volume(volume));
        const std::string options = std::string("size=") + VolumeSize + ",mode=0755";
        if (::mount("tmpfs", Volume(volume).c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            m_why = "a memory file system could not be mounted for the repository";
            return false;
        }
        m_mounted[volume] = true;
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
    return path.rfind(Volume(1), 0) == 0 ? 1 : 0;
}

void SoakServer::FillVolume(int volume) {
    const std::string filler = FillerOf(Volume(volume));
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct statvfs space {};
    if (::fstatvfs(fd, &space) == 0) {
        const off_t room = static_cast<off_t>(space.f_bavail) * static_cast<off_t>(space.f_frsize);
        ::posix_fallocate(fd, 0, room);
    }
    // What the reservation left (the file system's own rounding) goes too.
    static const char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    while (::write(fd, block, 1) > 0) {
    }
    ::close(fd);
}

void SoakServer::FreeVolume(int volume) { ::unlink(FillerOf(Volume(volume)).c_str()); }
