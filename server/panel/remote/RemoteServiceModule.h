#pragma once
// Reaching one workstation from the control panel: an ssh connection with an
// administrator's login (one per computer, opened and closed here only), the
// road to root on it, and the client service controlled there through the
// client's own switches (-stop, -uninstall, -install, -start) in the
// deployment folder, so that a workstation installed by hand and one
// installed from here have the same one service "QAVClient".
//
// Operations answer Windows codes (0 on success): 11001 host not found,
// 10061 refused, 10060 no answer, 1326 login refused, 1396 host key changed,
// 5 no way to root, 1060 no client service there, 1073 it exists, 1067 the
// client failed in another way (its text in the log).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "RemoteShell.h"
#include "RemoteWorkstation.h"
#include "SshConnection.h"
#include "StringVector.h"

namespace RemoteServiceModule {
// How connections are made; tests replace the resolver or the whole
// connection (a stand-in that plays a root login).
struct Transport {
    HostResolver Resolver;  // empty: the system's
    // Opens the connection for the login; empty: ssh.
    std::function<int32_t(const SshLogin& login, std::unique_ptr<RemoteShell>& shell)> OpenShell;
};
Transport& TransportHooks();

// A workstation whose service manager is open; nullptr for none.
using ServiceManagerHandle = RemoteWorkstation*;

// Connects to the computer with the login (only that login is tried); a
// connection this module already holds to it is closed first. wasConnected
// is always false: no connection of the panel user is ever taken over.
int32_t RemoteService_WorkstationConnect(const std::string& computer, const std::string& user,
                                         const std::string& password, bool& wasConnected);
// Ends the connection made here (0 also when there is none).
int32_t RemoteService_WorkstationDisconnect(const std::string& computer);
// Reads the login's variables and checks the road to root; errorCode 0, or
// 5 when sudo refuses, or the connection's code (1722 when not connected).
ServiceManagerHandle RemoteService_OpenServiceManager(const std::string& computer, int32_t& errorCode);
int32_t RemoteService_CloseServiceManager(ServiceManagerHandle manager);
// -install; one refused with 1072 (the old service deleted but still
// running) is tried again every second for at most 30 s.
int32_t RemoteService_ServiceCreate(ServiceManagerHandle manager);
int32_t RemoteService_ServiceDelete(ServiceManagerHandle manager);
int32_t RemoteService_ServiceStart(ServiceManagerHandle manager);
int32_t RemoteService_ServiceStop(ServiceManagerHandle manager);
// -take-site-keys: the client there takes the check value keys of the
// settings file staged at keysFile (in the login's staging folder), which
// root takes only when it has the size and MD5 digest of the file sent.
int32_t RemoteService_ServiceTakeSiteKeys(ServiceManagerHandle manager, const std::string& keysFile, uint64_t size,
                                          const std::string& md5);
// The connected computer's installed program folder (<machine root>usr/lib/access-tessaly/,
// Places.h); "" when not connected.
std::string RemoteService_DeploymentDirectory(const std::string& computer);
// The files of a client installation, relative to the deployment folder:
// the tools module, QAVClient, its template database and the icons of its
// shortcuts (icons/<group>.png). Built once; every call returns the same object.
const StringVector& RemoteService_RequiredFiles();
// The open connection to the computer, nullptr when there is none.
RemoteWorkstation* RemoteService_Workstation(const std::string& computer);
}  // namespace RemoteServiceModule
