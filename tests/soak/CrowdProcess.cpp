#include "CrowdProcess.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "SiteNetwork.h"

CrowdProcess::CrowdProcess(const std::string& self, SiteNetwork& network, int host,
                           const ScriptedCrowd::Options& options, const SoakProcess::Environment& env,
                           const std::string& outputFile) {
    std::vector<std::string> argv{self, "crowd"};
    for (const std::string& argument : Arguments(options)) argv.push_back(argument);
    m_process = std::make_unique<SoakProcess>(network.Inside(host, argv), env, outputFile, true);
}

std::vector<std::string> CrowdProcess::Arguments(const ScriptedCrowd::Options& options) {
    std::string sources;
    for (const std::string& address : options.sourceAddresses) sources += (sources.empty() ? "" : ",") + address;
    return {options.serverAddress,
            std::to_string(options.port),
            std::to_string(options.count),
            sources.empty() ? "-" : sources,
            std::to_string(options.usersPerWorkstation),
            std::to_string(options.timeScale),
            std::to_string(options.seed)};
}

ScriptedCrowd::Options CrowdProcess::Parse(const std::vector<std::string>& arguments) {
    ScriptedCrowd::Options options;
    if (arguments.size() != 7) return options;
    options.serverAddress = arguments[0];
    options.port = std::atoi(arguments[1].c_str());
    options.count = std::atoi(arguments[2].c_str());
    if (arguments[3] != "-") {
        std::istringstream list(arguments[3]);
        for (std::string address; std::getline(list, address, ',');) options.sourceAddresses.push_back(address);
    }
    options.usersPerWorkstation = std::atoi(arguments[4].c_str());
    options.timeScale = std::atof(arguments[5].c_str());
    options.seed = static_cast<unsigned>(std::strtoul(arguments[6].c_str(), nullptr, 10));
    return options;
}

bool CrowdProcess::Tell(const std::string& line) {
    if (!Running()) return false;
    const std::string text = line + "\n";
    return ::write(m_process->Input(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The first line of its answers that begins with prefix (earlier lines are
// answers nobody waited for).
std::string CrowdProcess::Answer(const std::string& prefix, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (size_t nl; (nl = m_pending.find('\n')) != std::string::npos;) {
            const std::string line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            if (line.rfind(prefix, 0) == 0) return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd ready{m_process->Output(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
        char chunk[4096];
        const ssize_t got = ::read(m_process->Output(), chunk, sizeof chunk);
        if (got <= 0) return {};
        m_pending.append(chunk, static_cast<size_t>(got));
    }
}

void CrowdProcess::Storm() { Tell("storm"); }

bool CrowdProcess::Stats(int& loggedIn, long long& lost) {
    if (!Tell("stats")) return false;
    const std::string line = Answer("stats ", 5000);
    if (line.empty()) return false;
    std::istringstream fields(line.substr(6));
    fields >> loggedIn >> lost;
    return !fields.fail();
}

bool CrowdProcess::Dump(const std::string& file) {
    return Tell("dump " + file) && Answer("dumped", 30000) == "dumped";
}
