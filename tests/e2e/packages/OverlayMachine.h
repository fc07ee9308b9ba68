#pragma once
// A copy of this machine to install packages into as an administrator would,
// without dpkg --root: the machine's own root seen through an overlay whose
// changes land in the test's folder, in mount, network and process namespaces
// of its own (/proc, /run and /tmp its own, loopback up, nobody else's
// ports). Commands run chrooted into it, so maintainer scripts see "/" and
// the machine's installed packages satisfy the packages' dependencies.
// Everything it started dies with it: the namespaces' first process holds
// them, and its end kills the rest.
//
// Needs root and overlayfs; Ready() says whether it could be made, Why() why
// not.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"

class OverlayMachine {
public:
    // joinNetworkOf: another machine whose network this one shares (a server
    // and a workstation on one network), else a network of its own.
    explicit OverlayMachine(const OverlayMachine* joinNetworkOf = nullptr);
    // Its processes killed, and its folder removed once the last of them has
    // let go of the overlay.
    ~OverlayMachine();
    OverlayMachine(const OverlayMachine&) = delete;
    OverlayMachine& operator=(const OverlayMachine&) = delete;

    bool Ready() const { return m_holder != 0; }
    const std::string& Why() const { return m_why; }

    // Runs a shell command as root inside, both output streams together. Its
    // environment: a plain root's, dpkg's non-interactive front, and env.
    ChildResult Run(const std::string& command, const std::map<std::string, std::string>& env = {}) const;
    // Runs a shell command as root in the machine's namespaces but outside
    // its root, where the machine's root is RootBeside() (dpkg --root into it,
    // a container booted on it).
    ChildResult RunBeside(const std::string& command) const;
    std::string RootBeside() const { return m_folder / "root"; }
    // The build's checkout when it lies in the real /tmp (which the machine's
    // own /tmp hides), else ""; it is laid over the machine's root with its
    // changes in CheckoutUpperBeside().
    static std::string CheckoutBelowTmp();
    std::string CheckoutUpperBeside() const { return m_folder / "checkout-upper"; }
    // The command line prefix that enters the machine's namespaces, outside its root.
    std::vector<std::string> Beside() const;
    // The path through which the test reads and writes a path of the machine.
    std::string Outside(const std::string& path) const;
    // Copies a file of the test's into the machine.
    bool Put(const std::string& file, const std::string& path) const;
    // What the machine added or changed, as paths of the machine, below the
    // folders named (its overlay's own files).
    std::vector<std::string> Changed(const std::vector<std::string>& folders) const;
    // The pid (inside the machine) of the service that holds its locked pid
    // file, 0 when the service does not run.
    int ServicePid(const std::string& service) const;

private:
    std::vector<std::string> Enter() const;

    std::string ShowTheCheckoutBelowTmp(const std::string& root) const;
    TempDir m_folder;
    std::unique_ptr<TestProcess> m_namespaces;
    int m_holder = 0;
    std::string m_why;
};
