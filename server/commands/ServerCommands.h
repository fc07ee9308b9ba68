#pragma once
// The server program's console switches, added to its hooks by main():
//   -backup FOLDER       RepositoryBackup
//   -restore FOLDER      RepositoryRestore
//   -check [--repair]    RepositoryCheck
//   -setting [NAME [VALUE]]  ServerSettings

namespace ServerCommands {
void Install();
}  // namespace ServerCommands
