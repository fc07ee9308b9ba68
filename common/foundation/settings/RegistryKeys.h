#pragma once
// The one list of the registry keys and values the system uses. Roots: HKLM =
// the machine hive, HKCU = the user's hive, HKCR = HKLM\SOFTWARE\Classes.
// Window placement values are REG_SZ: "Left", "Top", "Width", "Height" whole
// pixels in decimal, "Maximized" "True" or "False", a splitter its position as
// a decimal number.

#include <cstdint>

namespace RegistryKeys {

// HKLM: the machine-wide settings key.
constexpr const char* AccessTessaly = "SOFTWARE\\Access Tessaly";
constexpr const char* RepositoryPath = "Repository Path";   // REG_SZ, repository folder with a trailing separator
// REG_SZ: the repository folder that was last made, found or moved to on this
// machine; unset until the first repository exists (a first start).
constexpr const char* RepositoryLastSeen = "Repository Last Seen";
constexpr const char* PermissionTest = "Permission Test";   // REG_DWORD 0, written and deleted at once
constexpr const char* AdministratorsGroup = "Administrators Group";  // REG_SZ group name; default: group of gid 0
constexpr const char* Domain = "Domain";                    // REG_SZ domain name of this machine when set
// Built-in keys an administrator may replace with a site's own (REG_SZ; unset: the built-in value).
constexpr const char* CheckValuePrefix = "Check Value Prefix";   // first fixed string of the check value
constexpr const char* CheckValueSuffix = "Check Value Suffix";   // second fixed string of the check value
constexpr const char* PasswordPassphrase = "Password Passphrase";  // passphrase of stored passwords
constexpr const char* PasswordPassphraseDefault = "Rw7PqLm2";
// Limits of the server service (REG_DWORD; unset or 0: the default).
constexpr const char* SendQueueLimit = "Send Queue Limit";  // bytes a connection may have waiting to be sent
constexpr int32_t SendQueueLimitDefault = 16 << 20;
// Compressed transfers of pushed files (REG_SZ): "Off" turns them off on this
// machine (the server offers them to no workstation, a workstation asks no
// server for them); unset or any other text: on.
constexpr const char* CompressedTransfers = "Compressed Transfers";
// The server's cache of compressed files and patches inside the repository,
// in MiB (REG_DWORD; unset or 0: the default).
constexpr const char* TransferCacheSize = "Transfer Cache Size";
constexpr int32_t TransferCacheSizeDefault = 2048;
// The control panel's ssh port on the workstations (REG_DWORD; unset or 0: 22).
constexpr const char* SshPort = "SSH Port";
constexpr int32_t SshPortDefault = 22;

// HKLM: the workstation's settings.
constexpr const char* ClientSettings = "SOFTWARE\\Access Tessaly\\Client";
constexpr const char* DomainController = "Domain Controller";  // REG_SZ domain controller to ask for the server

// HKLM: AccessTessaly + "\" + ProgramTag ("Server" or "Client"): the self-update state.
constexpr const char* Updating = "Updating";              // REG_DWORD 1 while a service update runs
constexpr const char* TempBinaryPath = "TempBinaryPath";  // REG_SZ temporary executable to delete

// HKCU: per-user window placement; the key is UserSettings + the caller's subkey.
constexpr const char* UserSettings = "Software\\Access Tessaly\\";
constexpr const char* ServerWindowPos = "Server\\WindowPos";  // control panel main window
constexpr const char* ClientWindowPos = "Client\\WindowPos";  // client window
constexpr const char* Left = "Left";
constexpr const char* Top = "Top";
constexpr const char* Width = "Width";
constexpr const char* Height = "Height";
constexpr const char* Maximized = "Maximized";
constexpr const char* FrontendSplitter = "Frontend Splitter";
constexpr const char* FrontendSplitterBottom = "Frontend Splitter Bottom";
constexpr const char* AdvancedSplitter = "Advanced Splitter";

// HKLM: start of the per-user helper at logon.
constexpr const char* Run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* QAVClientHelper = "QAVClientHelper";
// HKLM: service command lines of the emulated services; RunServices + "-" holds the stopped ones.
constexpr const char* RunServices = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices";
// HKLM: service records (+ ServiceName).
constexpr const char* Services = "SYSTEM\\CurrentControlSet\\Services\\";
// HKLM: event-log registration (+ ServiceName).
constexpr const char* EventLogApplication = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr const char* EventMessageFile = "EventMessageFile";  // REG_SZ file path
constexpr const char* TypesSupported = "TypesSupported";      // REG_DWORD 7
// HKCR: the file of the service control (default value).
constexpr const char* NTServiceControlServer = "CLSID\\{E7BC34A3-BA86-11CF-84B1-CBC2DA68BF6C}\\InprocServer32";
// HKLM: system values that are read.
constexpr const char* CurrentVersion = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr const char* ProgramFilesDir = "ProgramFilesDir";
constexpr const char* NetworkProvider = "System\\CurrentControlSet\\Services\\MSNP32\\NetworkProvider";
constexpr const char* AuthenticatingAgent = "AuthenticatingAgent";
constexpr const char* VNetSup = "System\\CurrentControlSet\\Services\\VxD\\VNETSUP";
constexpr const char* Workgroup = "Workgroup";

}  // namespace RegistryKeys
