#pragma once
// Room orders: what the server orders on this workstation's files (this
// module) and the one file it pushes at a time (FileDownload), both confined
// by the security room.
//
// The server's orders on this workstation's files and permissions: folders,
// shortcuts, owners and access lists, file facts and digests. Each handler
// checks its parameters, confines the path it is given (ConfinedPaths),
// carries the order out and answers through the reply sink in the order's
// context:
//   "GENERAL_SUCCESS" [command, the order's parameters]
//   "GENERAL_ERROR"   [code, text, command, the order's parameters]
// with 87 "Invalid parameters" for malformed parameters and 5 for a path
// outside the frontend folders. A run-time error (a shortcut target that does
// not exist, a file that cannot be read for its digest) is raised to the
// caller, whose dispatcher answers it.
//
// Owner and access-list changes act on a descriptor opened without following
// links; account names "QAV-INTERNAL\<name>" stand for the well-known
// accounts (Administrators = the admin group, Everyone = other, System = root).

#include <functional>
#include <string>
#include <vector>

#include "Accounts.h"

namespace WorkstationCommands {

// Sends one reply: context, command, parameters.
using ReplySink =
    std::function<void(const std::string& context, const std::string& command, const std::vector<std::string>& params)>;

// One order as it came from the server.
struct Order {
    std::string Context;
    std::string Command;
    std::string Data;  // the parameter text, parameters separated by NUL
    std::vector<std::string> Params;

    Order(std::string context, std::string command, std::string data);
};

// Hands work to the caller's file worker: work runs away from the loop
// thread (descriptors and memory only), then done on the loop thread, where
// a run-time error it raises is answered as the dispatcher answers one.
using Offload = std::function<void(std::function<void()> work, std::function<void()> done)>;

// Handles the order when its command is one of this module's; false for any
// other command. Orders that read whole files use offload when given.
bool Dispatch(const Order& order, const ReplySink& reply, const Offload& offload = {});

void CreateShortcut(const Order& order, const ReplySink& reply);
// Whether the server may learn that a shortcut's target exists: a regular
// file inside the frontend roots (walked without following links), or one
// that every account could find (each folder of its real path open to
// others' search). Anything else counts as missing, so the answer tells
// nothing about folders closed to others.
bool ShortcutTargetVisible(const std::string& target);
// "CREATE_DIRECTORY" and "MKDIR" (which also refuses an empty folder).
void CreateDirectory(const Order& order, const ReplySink& reply);
void AclRemoveAll(const Order& order, const ReplySink& reply);
void AclAdd(const Order& order, const ReplySink& reply);
void AclOwner(const Order& order, const ReplySink& reply);
void GetFileInfo(const Order& order, const ReplySink& reply);
// The digest is made through offload when given, else before this returns.
void GetFileMD5(const Order& order, const ReplySink& reply, const Offload& offload = {});

// The replies every order of the server link may get.
void ReplySuccess(const Order& order, const ReplySink& reply);
void ReplyError(const Order& order, const ReplySink& reply, int32_t code, const std::string& text);
void ReplyInvalid(const Order& order, const ReplySink& reply);

// The prefix of internal account names, compared with case.
constexpr const char* InternalPrefix = "QAV-INTERNAL\\";

}  // namespace WorkstationCommands
