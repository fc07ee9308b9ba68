#pragma once
// One workstation the control panel is connected to: the open connection
// (ssh, or what a test stands in for it), the road to root on it, and the
// client's service switches run there from its deployment folder.
//
// Owns the connection; the password lives as long as the object, for sudo.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PrivilegedRunner.h"
#include "RemoteShell.h"

class RemoteWorkstation {
public:
    RemoteWorkstation(std::string computer, std::unique_ptr<RemoteShell> shell, const std::string& password);
    RemoteWorkstation(const RemoteWorkstation&) = delete;
    RemoteWorkstation& operator=(const RemoteWorkstation&) = delete;

    const std::string& Computer() const { return m_computer; }
    RemoteShell& Shell() { return *m_shell; }
    PrivilegedRunner& Privileged() { return m_privileged; }

    // The workstation's installed program folder, <machine
    // root>usr/lib/access-tessaly/ (Places.h); "" when the login could not be
    // asked for its variables.
    std::string DeploymentDirectory();
    std::string ClientProgram();

    // Runs "<deployment folder>QAVClient <switch> <arguments>" as root and
    // answers the Windows code of its outcome (ClientSwitchOutcome); 1060
    // without running anything when the folder holds no QAVClient; 5 when
    // sudo refuses.
    int32_t RunClientSwitch(const std::string& switchName, const std::vector<std::string>& arguments = {});
    // The same with a file the deployment staged as the switch's argument:
    // root takes it into a folder of its own first (StagedCopy), and a file
    // that is not what was sent answers 5 without the client running.
    int32_t RunClientSwitchOnStagedFile(const std::string& switchName, const std::string& staged, uint64_t size,
                                        const std::string& md5);
    // What the last switch run wrote (standard error, then output) on one
    // line: the client's outcome text, or the loader's words when it could
    // not start; "" when nothing ran.
    const std::string& LastClientOutput() const { return m_lastClientOutput; }

private:
    int32_t FindClient(std::string& program);
    int32_t RunAsRoot(const std::string& switchName, const std::vector<std::string>& argv);

    std::string m_computer;
    std::unique_ptr<RemoteShell> m_shell;
    PrivilegedRunner m_privileged;
    std::string m_lastClientOutput;
};
