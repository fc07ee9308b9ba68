#pragma once
// The Windows and Winsock codes the remote layer answers with, so that the
// callers can log them with the system's texts.

#include <cstdint>

namespace RemoteErrors {
constexpr int32_t Success = 0;
constexpr int32_t FileNotFound = 2;         // no such remote file
constexpr int32_t AccessDenied = 5;         // the account may not become root
constexpr int32_t NotSupported = 50;        // the connection cannot hold a conversation with a program
constexpr int32_t InvalidParameter = 87;    // the login's variables name no usable machine root
constexpr int32_t Cancelled = 1223;         // a computer met for the first time was not trusted
constexpr int32_t LogonFailure = 1326;      // the login was refused
constexpr int32_t HostKeyMismatch = 1396;   // the computer shows another host key than the one trusted
constexpr int32_t ConnectionAborted = 10053;  // the ssh conversation failed after the socket connected
constexpr int32_t ConnectionTimedOut = 10060;
constexpr int32_t ConnectionRefused = 10061;
constexpr int32_t HostNotFound = 11001;
}  // namespace RemoteErrors
