#pragma once
// The soak's site lives in a PID namespace and a mount namespace of its own,
// so that it goes with the soak however the soak ends: killed (SIGKILL), its
// caller killed, its output closed, or its own end. The calling process
// stays outside and waits; the namespace's first process (its init) reaps
// every orphan of the site (the services detach from their starters) and
// asks the kernel to kill it when the caller goes (PR_SET_PDEATHSIG); the
// soak itself is the init's one child. When the init ends, the kernel ends
// every other process of the namespace, and with them go the network
// namespaces, mounts and loop devices that only they held.
//
// The site's machines are folders of the temporary folder, which the kernel
// does not take away: the soak makes them in a folder of its own (TMPDIR),
// and a sweeper outside the namespaces removes it, with the caller's own
// temporary folders, once the caller and every process of the namespace have
// gone.
//
// Ctrl-C, SIGTERM and SIGHUP reach the soak through the caller and the init
// (the soak then stops the site and ends with its own code).

#include <functional>

class SoakInit {
public:
    // Runs soak() in a namespace of its own and returns its exit code (1
    // when the namespace could not be made). Call it before any thread exists.
    static int Run(const std::function<int()>& soak);

private:
    static int RunInNamespaces(const std::function<int()>& soak);
};
