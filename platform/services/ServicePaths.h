#pragma once
// Where the running services keep their state under the machine root:
//   <root>/run/access-tessaly/<Name>.pid  the pid file; locked (flock, exclusive)
//                                         for as long as the service runs
//   <root>/run/access-tessaly/<Name>.ctl  the service's control socket (datagrams
//                                         of one 32-bit control code, little-endian)
//   <root>/run/access-tessaly/<Name>.running  the service's pid once its start-up
//                                         is done
// and where its record lives in the machine hive.

#include <string>

namespace Svc {

// HKLM key of a service record: "SYSTEM\CurrentControlSet\Services\" + name.
std::string RecordKey(const std::string& name);
// Values of a record.
constexpr const char* ValueType = "Type";
constexpr const char* ValueStart = "Start";
constexpr const char* ValueErrorControl = "ErrorControl";
constexpr const char* ValueImagePath = "ImagePath";
constexpr const char* ValueDisplayName = "DisplayName";
constexpr const char* ValueObjectName = "ObjectName";
constexpr const char* ValueGroup = "Group";
constexpr const char* ValueDependOnService = "DependOnService";
// Set on the record of a running service that has been deleted; the record
// goes when the service stops.
constexpr const char* ValueDeleteFlag = "DeleteFlag";

// <machine root>/run/access-tessaly/ (with the trailing "/").
std::string RunFolder();
std::string PidFilePath(const std::string& name);
std::string ControlSocketPath(const std::string& name);
// Written by the running service once its start-up is done (it holds the
// pid of that service); removed when it stops.
std::string RunningFilePath(const std::string& name);

// A name that can be a record key and a file name: 1 to 256 characters, none
// of "/", "\", NUL, and not "." or "..".
bool ValidServiceName(const std::string& name);

// The environment variable through which a started service receives the
// descriptor of its locked pid file (it holds the lock from the start on).
constexpr const char* LockFdVariable = "TESSALY_SERVICE_LOCK_FD";

}  // namespace Svc
