#pragma once
// The site's network on this machine: one network namespace per host on one
// bridge (the server's host holds it), and each host a name of its own (a
// UTS namespace kept by a small holder process), as the hosts of a site have.
// Programs run on a host through nsenter; the soak's own thread joins the
// server's host, where the control panel runs.

#include <memory>
#include <string>
#include <vector>

#include "NetworkNamespaces.h"
#include "SoakProcess.h"

class SiteNetwork {
public:
    // names: each host's computer name, the server's first.
    explicit SiteNetwork(const std::vector<std::string>& names);
    SiteNetwork(const SiteNetwork&) = delete;
    SiteNetwork& operator=(const SiteNetwork&) = delete;

    bool Ready() const { return m_ready; }
    const std::string& Why() const { return m_why; }
    BridgedNamespaces& Bridge() { return m_bridge; }
    std::string Address(int host) const { return m_bridge.Address(host); }
    const std::string& NameOf(int host) const { return m_names[static_cast<size_t>(host)]; }
    // The host's network namespace.
    const std::string& NamespaceOf(int host) const { return m_bridge.Name(host); }
    // The host's end of its link.
    std::string LinkOf(int host) const { return m_bridge.LinkOf(host); }

    // The command line that runs argv on the host.
    std::vector<std::string> Inside(int host, const std::vector<std::string>& argv) const;
    // The calling thread (and the threads and processes it starts later)
    // joins the host.
    bool JoinForThisThread(int host) const;

private:
    std::string UtsOf(int host) const;

    std::vector<std::string> m_names;
    BridgedNamespaces m_bridge;
    std::vector<std::unique_ptr<SoakProcess>> m_holders;
    bool m_ready = false;
    std::string m_why;
};
