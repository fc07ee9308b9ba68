#pragma once
// File work in a user's home done as that user (platform/asuser): the
// service names the account as DOMAIN\user, this module finds its uid, groups
// and home and hands the work to a child that has taken its identity.

#include <cstdint>
#include <string>

#include "AsUser.h"

namespace AccountFiles {
// The least wait for a child acting as a user, in milliseconds (scaled):
// the user can stop the child, so it is killed once its wait is over
// (1460), the wait growing with the bytes it writes.
constexpr int64_t ChildMinimumWait = 30000;
AsUser::Limits ChildLimits();

// The account of a DOMAIN\user name; 0, or 1332 when the name does not
// resolve to a user with a home.
int32_t AccountOf(const std::string& fullUsername, AsUser::Account& account);
// The DOMAIN\user name of a uid as the rest of the system writes it; "" for
// an unknown uid.
std::string FullUserNameOfUid(uint32_t uid);
// True when the DOMAIN\user name stands for that uid.
bool NameIsUid(const std::string& fullUsername, uint32_t uid);
// Deletes the file when it is there, as the account; 0 also when it was not
// there; else the Windows error code (1332 for an unknown account, 5 for a
// path outside its home, 1921 for a symbolic link in the way).
int32_t DeleteFileIfExists(const std::string& fullUsername, const std::string& path);
// The same for an account already found, with the child's limits (off the
// loop thread as below).
int32_t DeleteFileIfExists(const AsUser::Account& account, const std::string& path, const AsUser::Limits& limits);
// Deletes the file as DeleteFileIfExists does, then removes its folder and
// each folder above it that this leaves empty, up to but never including
// bound (a folder holding the file; "" removes no folder).
int32_t DeleteFileAndEmptyFolders(const std::string& fullUsername, const std::string& path, const std::string& bound);
// The same for an account already found, with the child's limits: touches
// no setting or name look-up, so it may run off the loop thread.
int32_t DeleteFileAndEmptyFolders(const AsUser::Account& account, const std::string& path, const std::string& bound,
                                  const AsUser::Limits& limits);
// Removes the folder, as the account, when it is empty, then each folder above
// it that this leaves empty, up to but never including bound. 0 also when a
// folder still held something; else the code of a child that did not finish
// (1460, 1223) or could not run (193).
int32_t RemoveEmptyFolders(const AsUser::Account& account, const std::string& folder, const std::string& bound,
                           const AsUser::Limits& limits);
}  // namespace AccountFiles
