#pragma once
// Result codes, record values and the configuration record of the service
// manager layer, numbered as the callers know them from the Windows service
// interface.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Svc {

// Result codes (Windows error numbers).
constexpr int32_t ERROR_SUCCESS = 0;
constexpr int32_t ERROR_FILE_NOT_FOUND = 2;
constexpr int32_t ERROR_ACCESS_DENIED = 5;
constexpr int32_t ERROR_INVALID_PARAMETER = 87;
constexpr int32_t ERROR_INVALID_NAME = 123;
constexpr int32_t ERROR_BAD_EXE_FORMAT = 193;
constexpr int32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr int32_t ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr int32_t ERROR_SERVICE_DISABLED = 1058;
constexpr int32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr int32_t ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr int32_t ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr int32_t ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr int32_t ERROR_SERVICE_EXISTS = 1073;

// Service types, start types and error control as the record stores them.
constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 16;
constexpr uint32_t SERVICE_INTERACTIVE_PROCESS = 256;
constexpr uint32_t SERVICE_AUTO_START = 2;
constexpr uint32_t SERVICE_DEMAND_START = 3;
constexpr uint32_t SERVICE_DISABLED = 4;
constexpr uint32_t SERVICE_ERROR_NORMAL = 1;
constexpr uint32_t SERVICE_NO_CHANGE = 0xFFFFFFFFu;

// Control codes: 1 stops the service; 2 to 255 reach its control handler.
constexpr uint32_t SERVICE_CONTROL_STOP = 1;
constexpr uint32_t MaxControlCode = 255;
// The layer's own: a stop is withdrawn by the program that asked for it (see
// ServiceManager::WithdrawStop). Above the handler's codes, so that a service
// of an earlier build ignores it.
constexpr uint32_t StopWithdrawnCode = 0x10001;

// Current states.
constexpr uint32_t SERVICE_STOPPED = 1;
constexpr uint32_t SERVICE_RUNNING = 4;

// What a service record holds. The password of an account is never stored:
// systemd runs a service as its account (User=); without systemd a started
// service runs as the user who started it.
struct ServiceConfig {
    uint32_t ServiceType = SERVICE_WIN32_OWN_PROCESS;
    uint32_t StartType = SERVICE_DEMAND_START;
    uint32_t ErrorControl = SERVICE_ERROR_NORMAL;
    std::string BinaryPathName;  // the stored command line (ImagePath)
    std::string LoadOrderGroup;
    std::vector<std::string> Dependencies;
    std::string ServiceStartName;  // the account (ObjectName)
    std::string DisplayName;
    // The systemd unit the program asks to be run with, its command line
    // "@COMMAND@" and its folder "@FOLDER@"; empty for the layer's own. Not
    // part of the record.
    std::string UnitTemplate;
};

// Splits a stored command line into program and arguments; the caller
// supplies the system's own tokenizer so that stored lines split exactly as
// everywhere else.
using CommandLineSplitter = std::function<std::vector<std::string>(const std::string&)>;

}  // namespace Svc
