#pragma once
// The site's server: QAVServer installed and started through the service
// manager on a machine root of its own, on the server's host (the soak's own
// thread has joined it, so what the soak starts runs there), with the site's
// keys. Its repository lies on one of two small memory file systems of its
// own (two volumes: a move between them is a copy), which the soak can fill
// for a while.

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "GlobalsChecksum.h"
#include "support/ProgramRun.h"

class SoakVolume;

class SoakServer {
public:
    static constexpr const char* VolumeSize = "256m";

    SoakServer(double timeScale, const Globals::CheckKeys& keys, const std::string& clockStepLibrary,
               std::string outputFile);
    ~SoakServer();
    SoakServer(const SoakServer&) = delete;
    SoakServer& operator=(const SoakServer&) = delete;

    // The volumes mounted, the repository's place on the first one named in
    // the hive, the service installed and started. False with Why() set.
    bool Start();
    const std::string& Why() const { return m_why; }

    const ProgramMachine& Machine() const { return m_machine; }
    const std::string& Root() const { return m_machine.Root(); }
    int Port() const { return m_machine.ServerPort(); }
    // The environment of the server's programs (the soak takes it as its own:
    // the control panel runs beside the service, on the same machine root).
    const std::map<std::string, std::string>& Environment() const { return m_env; }
    std::string LogFile() const { return m_machine.BinDir() + "/QAVServer.log"; }

    // The running service's process, 0 when none runs.
    pid_t Pid() const { return m_machine.ServicePid("QAVServer"); }
    // Started through the service manager; true once it accepts links.
    bool StartService();
    // Stopped through the service manager (its stop control), then started.
    bool RestartService();
    void StopService() { m_machine.StopService("QAVServer"); }
    // Killed (SIGKILL), as a crash ends it.
    void KillService();
    // The machine's power cut: the repository's disk stops where it is and
    // the service dies with it. PowerBack mounts the disk again (the
    // control panel, which held the repository open, must let go first).
    bool CutPower();
    bool PowerBack(std::string& why);

    // The machine's wall clock set the seconds off the real one (0: back).
    void StepClock(long long seconds);
    // The programs replaced by a newer build's (new files renamed over the
    // old ones, as a package's upgrade does), the service restarted as the
    // package's scripts restart it; true once it runs again.
    bool Upgrade();

    // The folder of volume 0 or 1, and the repository folder on it.
    std::string Volume(int volume) const;
    std::string RepositoryOn(int volume) const { return Volume(volume) + "/Frontends/"; }
    // The volume that holds the repository now (as the hive names it).
    int RepositoryVolume() const;
    SoakVolume& Disk(int volume) { return *m_volumes[volume]; }

private:
    bool MountVolumes();
    bool Ready() const;

    ProgramMachine m_machine;
    std::map<std::string, std::string> m_env;
    std::string m_outputFile;
    std::string m_clockFile;
    std::string m_why;
    std::unique_ptr<SoakVolume> m_volumes[2];
};
