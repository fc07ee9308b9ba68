#pragma once
// The crowd of scripted workstations as the soak holds it: this program
// started again in its crowd role on the crowd's host, told what to do and
// asked what it holds through its standard input and output.

#include <memory>
#include <string>
#include <vector>

#include "ScriptedCrowd.h"
#include "SoakProcess.h"

class SiteNetwork;

class CrowdProcess {
public:
    CrowdProcess(const std::string& self, SiteNetwork& network, int host, const ScriptedCrowd::Options& options,
                 const SoakProcess::Environment& env, const std::string& outputFile);

    bool Running() { return m_process && m_process->Running(); }
    // Every link closed and connected again at once.
    void Storm();
    // How many of its workstations are logged in, and how many links it lost
    // so far; false when it does not answer.
    bool Stats(int& loggedIn, long long& lost);
    pid_t Pid() const { return m_process ? m_process->Pid() : 0; }
    // What it holds, written to file (ScriptedCrowd's dump format).
    bool Dump(const std::string& file);

    // The command line of the crowd's role, and its options read back.
    static std::vector<std::string> Arguments(const ScriptedCrowd::Options& options);
    static ScriptedCrowd::Options Parse(const std::vector<std::string>& arguments);

private:
    bool Tell(const std::string& line);
    std::string Answer(const std::string& prefix, int timeoutMs);

    std::unique_ptr<SoakProcess> m_process;
    std::string m_pending;  // part of a line of its answers
};
