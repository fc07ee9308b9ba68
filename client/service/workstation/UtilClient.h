#pragma once
// Room workstation: the workstation's own facilities as the client service
// uses them: the domain controller (UtilClient), the folders of the frontend
// copies (UtilClientFolders.cpp), the system's and the user's folders
// (Win32Client), the installed Access versions (MDBToolsClient), new GUIDs
// (GUIDModule) and shortcuts as desktop launchers (cShellLink).
//
// The domain controller the workstation asks for its server before it
// broadcasts.

#include <functional>
#include <string>

namespace Util {
// The domain controller's name with two leading backslashes ("\\dc1.corp"):
// the machine setting "Domain Controller" under "SOFTWARE\Access Tessaly\Client"
// when set (as written there), else the target of the DNS service record
// _ldap._tcp.dc._msdcs.<DNS domain> when the host has a DNS domain and an
// answer comes within 2000 ms; else "". A name found is kept for the life of
// the process; no name is asked for again at the next call.
std::string PrimaryDomainController();

// How the name is looked up; tests replace the parts. DnsDomain gives the
// host's DNS domain ("" for none); ServiceTarget the target host of a SRV
// record name ("" when there is none or no answer in time).
struct DomainControllerLookup {
    std::function<std::string()> DnsDomain;
    std::function<std::string(const std::string& recordName)> ServiceTarget;
};
// The lookup in use; its defaults are the host's resolver.
DomainControllerLookup& DomainControllerLookupHooks();
// Forgets the kept name (tests).
void ForgetPrimaryDomainController();
}  // namespace Util

// Folders of the frontend copies. Paths use "/" as everywhere else.
namespace Util {
// The parent folder with a trailing "/": one trailing "/" of the path is
// dropped, then everything after the last "/" left is cut off; "" when no
// "/" is left. "/a/b/" and "/a/b" both give "/a/".
std::string BackOneDir(const std::string& path);
// Removes the empty folders at and below strDirectory, then walks up and
// removes each parent that has become empty. A file (or a link) anywhere
// below keeps the folder and everything above it. The walk never removes
// strDontGoAboveDir itself or anything above it; a strDirectory outside a
// non-empty bound is a failed assertion and nothing is removed. Errors are
// ignored. Symbolic links are never followed.
void RemoveEmptyDirectories(std::string strDirectory, const std::string& strDontGoAboveDir);
}  // namespace Util
